# Background jobs: 2,000 rounds of a job and wait.
for i in $(seq 1 2000); do /bin/true & wait; done
