#!/bin/sh
# bench/ab.sh A B FILE [TIMES]: compare two builds of quarvo_parse_best on
# FILE. Runs A and B in turn TIMES times (default 30), 5 rounds each, and
# prints the best and the median of each build's figures, in MB/s.
# Alternating spreads the machine's changes of speed over both builds
# alike; on a machine whose speed wanders, the same binary against itself
# differs by 2-3 % at 10 turns and by under 1 % at 30-40.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: $0 A B FILE [TIMES]" >&2
    exit 2
fi
a=$1 b=$2 file=$3 times=${4:-30}
runs_a="" runs_b=""
i=0
while [ "$i" -lt "$times" ]; do
    runs_a="$runs_a $("$a" "$file" 5)"
    runs_b="$runs_b $("$b" "$file" 5)"
    i=$((i + 1))
done
summary() {
    # best and median of the whitespace-separated figures in $1
    echo "$1" | tr ' ' '\n' | grep . | sort -n |
        awk '{v[NR] = $1} END {printf "best %d  median %d MB/s", v[NR], v[int((NR + 1) / 2)]}'
}
echo "A $(summary "$runs_a")  ($a)"
echo "B $(summary "$runs_b")  ($b)"
