# Command substitution.
for i in $(seq 1 1500); do x=$(echo "$i"); done
