# A loop of builtins and tests.
for i in $(seq 1 40000); do
    [ "$i" = x ] || : "$i"
    test -n "$i" && true
    case $i in *5) x=$i ;; *) ;; esac
done
