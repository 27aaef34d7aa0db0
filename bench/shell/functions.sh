# Function calls with local variables.
g() { return 0; }
f() { local a="$1"; g "$a" b; }
for i in $(seq 1 30000); do f "$i"; done
