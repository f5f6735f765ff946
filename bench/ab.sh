#!/bin/sh
# bench/ab.sh A B FILE [TIMES]: compare two builds of quarvo_parse_best on
# FILE. Runs A and B in turn TIMES times (default 15), 5 rounds each, and
# prints the best MB/s of each. Alternating spreads the machine's changes of
# speed over both builds alike.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: $0 A B FILE [TIMES]" >&2
    exit 2
fi
a=$1 b=$2 file=$3 times=${4:-15}
best_a=0 best_b=0
i=0
while [ "$i" -lt "$times" ]; do
    r=$("$a" "$file" 5); [ "$r" -gt "$best_a" ] && best_a=$r
    r=$("$b" "$file" 5); [ "$r" -gt "$best_b" ] && best_b=$r
    i=$((i + 1))
done
echo "A $best_a MB/s  ($a)"
echo "B $best_b MB/s  ($b)"
