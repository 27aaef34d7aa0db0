#!/bin/sh
# Guest half of tests/test_vm_kernel.py: module tools, watchdog and dmesg on
# a real kernel. Each case starts with "== NAME"; the host reads the console.
M=/lib/modules
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
case_() { echo "== $1"; }

case_ lsmod-empty
lsmod > /tmp/o; echo "rc=$?"; { echo; cat /proc/modules; } | cmp - /tmp/o && echo same

case_ insmod-missing-symbols
insmod $M/softdog.ko; echo "rc=$?"
case_ insmod-not-a-module
echo junk > /tmp/junk; insmod /tmp/junk; echo "rc=$?"
case_ insmod-missing-file
insmod /tmp/nothing.ko; echo "rc=$?"
case_ insmod
insmod $M/watchdog.ko; echo "rc=$?"
insmod $M/watchdog.ko; echo "rc=$?"
case_ insmod-parameters
dmesg -c > /dev/null
insmod $M/dummy.ko numdummies=2 "foo=a b"; echo "rc=$?"
ls /sys/class/net | grep dummy
dmesg | grep -o "unknown parameter '[a-z]*'"
case_ lsmod
lsmod > /tmp/o; echo "rc=$?"; { echo; cat /proc/modules; } | cmp - /tmp/o && echo same
cut -d' ' -f1,3 /proc/modules
case_ rmmod
rmmod ./drivers/net/dummy.ko; echo "rc=$?"
grep -c dummy /proc/modules
rmmod dummy; echo "rc=$?"
rmmod ./drivers/foo-bar.ko; echo "rc=$?"
rmmod -a; echo "rc=$?"
insmod $M/dummy.ko; rmmod -f -s dummy; echo "rc=$?"

case_ watchdog-background
insmod $M/softdog.ko
# Unfed, softdog would reset the guest 4 s after the open; the margin is
# for a busy emulator host.
watchdog -T 4 -t 500ms /dev/watchdog; echo "rc=$?"
sleep 7; echo alive
rmmod softdog; echo "rc=$?"
rmmod -w softdog; echo "rc=$?"
killall watchdog
i=0; while killall -0 watchdog 2>/dev/null && [ $i -lt 50 ]; do sleep 1; i=$((i + 1)); done
dmesg | grep -c 'did not stop'
rmmod softdog; echo "rc=$?"

case_ watchdog-foreground
insmod $M/softdog.ko
watchdog -F -T 4 -t 1 /dev/watchdog & W=$!
sleep 6; echo alive
kill -USR1 $W; wait $W; echo "rc=$?"
rmmod softdog; echo "rc=$?"

case_ watchdog-short-timeout
insmod $M/softdog.ko
watchdog -F -T 500ms /dev/watchdog 2>&1 & W=$!
sleep 1; kill -TERM $W; wait $W; echo "rc=$?"
rmmod softdog; echo "rc=$?"

case_ dmesg
i=0
while [ $i -lt 400 ]; do echo "filler $i: the log grows past the smallest buffer" > /dev/kmsg; i=$((i + 1)); done
dmesg > /tmp/d; echo "rc=$?"
grep -c 'filler 399:' /tmp/d
grep -v -c '^<[0-9]*>' /tmp/d
[ "$(wc -c < /tmp/d)" -gt 20000 ] && echo big
dmesg -s 100 > /tmp/s; echo "rc=$?"
[ "$(wc -c < /tmp/s)" -le 16384 ] && [ "$(wc -c < /tmp/s)" -gt 15000 ] && echo bounded
dmesg -c > /tmp/c; echo "rc=$?"
cmp -s /tmp/c /tmp/d || [ "$(wc -c < /tmp/c)" -ge "$(wc -c < /tmp/d)" ] && echo printed
dmesg | wc -c
dmesg -n 1; echo "rc=$?"; cut -f1 /proc/sys/kernel/printk
dmesg -n 9; echo "rc=$?"

# Last: a watchdog killed by SIGKILL never writes the magic 'V', so the
# guest is reset and never reaches the end of this script.
case_ unfed
insmod $M/softdog.ko
watchdog -F -T 1 /dev/watchdog & W=$!
sleep 1; kill -KILL $W
sleep 20
echo not reset
