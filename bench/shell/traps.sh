# Traps: 2,000 signals to the shell itself, each running its trap.
n=0; trap 'n=x' USR1
for i in $(seq 1 2000); do kill -USR1 $$; done
