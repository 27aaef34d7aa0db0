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
# Copies of dummy.ko with one symbol version changed on the host: the
# kernel checks module_layout first (ENOEXEC), other symbols when it
# resolves them (EINVAL); no current kernel answers ESRCH.
case_ insmod-bad-version
insmod /test/dummy-layout.ko; echo "rc=$?"
insmod /test/dummy-symbol.ko; echo "rc=$?"
dmesg | grep -o 'disagrees about version of symbol [a-z_]*'
grep -c dummy /proc/modules
# Opening the file refused with EPERM (/dev/port without CAP_SYS_RAWIO):
# the one kernel answer that becomes -1.
case_ insmod-open-refused
setpriv --bounding-set=-sys_rawio --inh-caps=-sys_rawio insmod /dev/port; echo "rc=$?"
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
insmod $M/dummy.ko; rmmod -w dummy; echo "rc=$?"

case_ watchdog-background
insmod $M/softdog.ko
# Unfed, softdog would reset the guest 4 s after the open; the margin is
# for a busy emulator host.
watchdog -T 4 -t 500ms /dev/watchdog; echo "rc=$?"
sleep 7; echo alive
cat /sys/class/watchdog/watchdog0/timeout
rmmod softdog; echo "rc=$?"
rmmod -w softdog; echo "rc=$?"
# watchdog is in use by softdog, which depends on it: that holds even when
# forced. (Forcing out softdog itself, held only by the open device, would
# succeed on this kernel and leave the device's code freed under it.)
rmmod -f watchdog; echo "rc=$?"
grep -c '^softdog ' /proc/modules
killall watchdog
i=0; while killall -0 watchdog 2>/dev/null && [ $i -lt 50 ]; do sleep 1; i=$((i + 1)); done
dmesg | grep -c 'did not stop'
rmmod softdog; echo "rc=$?"

case_ watchdog-foreground
insmod $M/softdog.ko
watchdog -F -T 10 /dev/watchdog & W=$!
sleep 1; cat /sys/class/watchdog/watchdog0/timeout
kill -USR1 $W; wait $W; echo "rc=$?"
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
while [ $i -lt 1000 ]; do echo "filler $i: the log grows past the smallest buffer" > /dev/kmsg; i=$((i + 1)); done
printf 'escaped \\ \001 bytes\n' > /dev/kmsg
printf 'two\nlines\n' > /dev/kmsg
# Read through /dev/kmsg, record by record: seen open while the reader of
# the pipe holds the output back.
mknod /tmp/fifo p
dmesg > /tmp/fifo & P=$!
exec 3< /tmp/fifo
sleep 1; ls -l /proc/$P/fd | grep -c /dev/kmsg
cat <&3 > /tmp/d; exec 3<&-; wait $P; echo "rc=$?"
grep -c 'filler 999:' /tmp/d
grep -v -c '^<[0-9]*>\[' /tmp/d
grep -c '^<12>\[ *[0-9]*\.[0-9]*\] lines$' /tmp/d
[ "$(wc -c < /tmp/d)" -gt 65536 ] && echo big
# The same bytes as the one-request read and clear (anything logged since
# can only come after them).
dmesg -c > /tmp/c; echo "rc=$?"
cmp -n "$(wc -c < /tmp/d)" /tmp/c /tmp/d && echo same
dmesg | wc -c
# Only the newest records that fit 16384 bytes, as klogctl cuts them.
i=0
while [ $i -lt 400 ]; do echo "filler $i: the log grows past the smallest buffer" > /dev/kmsg; i=$((i + 1)); done
dmesg -s 100 > /tmp/s; echo "rc=$?"
[ "$(wc -c < /tmp/s)" -le 16384 ] && [ "$(wc -c < /tmp/s)" -gt 15000 ] && echo bounded
dmesg -c -s 100 > /tmp/cs; cmp /tmp/s /tmp/cs && echo same
# A record the kernel cuts (a prefix on each of its lines) and a log
# without times.
printf 'long %0900d\n1\n2\n3\n4\n5\n6\n7\n8\n9\n' 0 > /dev/kmsg
dmesg > /tmp/l; dmesg -c > /tmp/lc; cmp /tmp/l /tmp/lc && echo same
grep -c '^<12>\[ *[0-9]*\.[0-9]*\] 9$' /tmp/l
echo N > /sys/module/printk/parameters/time
echo untimed > /dev/kmsg
dmesg > /tmp/t; dmesg -c > /tmp/tc; cmp /tmp/t /tmp/tc && echo same
cat /tmp/t
echo Y > /sys/module/printk/parameters/time
dmesg -n 1; echo "rc=$?"; cut -f1 /proc/sys/kernel/printk
dmesg -n 9; echo "rc=$?"

# Last: a watchdog killed by SIGKILL never writes the magic 'V', so the
# guest is reset and never reaches the end of this script.
# Once modules are disabled every load and removal is refused; softdog
# stays for the last case.
case_ modules-disabled
insmod $M/softdog.ko; echo "rc=$?"
echo 1 > /proc/sys/kernel/modules_disabled
insmod $M/dummy.ko; echo "rc=$?"
rmmod softdog; echo "rc=$?"

case_ unfed
watchdog -F -T 1 /dev/watchdog & W=$!
sleep 1; kill -KILL $W
sleep 20
echo not reset
