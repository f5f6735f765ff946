#!/usr/bin/env bash
# Run fuzz targets one after the other, each for SECONDS seconds over its
# seed corpus (fuzz/corpus-<target>/, which the fuzzer also grows).
# Stops at the first finding: libFuzzer saves the input under
# BUILD/artifacts/ and the log under BUILD/logs/ tells the stack.
#   usage: fuzz/run.sh BUILD SECONDS TARGET...
set -euo pipefail
build=$1 seconds=$2
shift 2
cd "$(dirname "$0")/.."
mkdir -p "$build/artifacts" "$build/logs"
for t in "$@"; do
    log=$build/logs/$t.log
    echo "fuzz_$t: ${seconds}s"
    if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
            -rss_limit_mb=2048 -dict=fuzz/json.dict -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$t-" "fuzz/corpus-$t" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz_$t found a problem: input under $build/artifacts/, log in $log" >&2
        exit 1
    fi
    sed -n 's/^stat::number_of_executed_units: */  executions: /p; s/^stat::peak_rss_mb: */  peak RSS MB: /p' "$log"
done
