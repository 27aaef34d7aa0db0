# Here-documents read line by line.
for i in $(seq 1 3000); do
    read a b <<EOF
$i two
EOF
done
while read line; do :; done < lines
