# read over a 100,000-line file.
while read a b; do :; done < lines100k
