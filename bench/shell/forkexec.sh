# Fork and exec of a small program.
for i in $(seq 1 1500); do /bin/true "$i"; done
