# Parameter expansion forms.
v=/usr/local/lib/libfoo.so.1.2.3
for i in $(seq 1 30000); do
    a=${v##*/} b=${v%/*} c=${v#/usr} d=${#v} e=${v%%.*} f=${x:-default} g="$a$b"
done
