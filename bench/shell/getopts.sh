# getopts over a command line, 5,000 times.
for i in $(seq 1 5000); do
    OPTIND=1
    while getopts ab:c opt -a -b value -c -ab x; do :; done
done
