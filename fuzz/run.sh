#!/bin/sh
# Runs every fuzz target for a bounded time from the committed seed corpus.
# New inputs go to build/fuzz/work, crashes to build/fuzz/artifacts; copy an
# input that found a fault into fuzz/corpus/<target>/ so that it is kept.
#   fuzz/run.sh [seconds per target, default 60]
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${1:-60}"
passed=0
failed=0
mkdir -p build/fuzz/artifacts
for source in fuzz/fuzz_*.cpp; do
    target="${source#fuzz/fuzz_}"
    target="${target%.cpp}"
    work="$root/build/fuzz/work/$target"
    mkdir -p "$work"
    echo "fuzzing $target for $seconds s"
    if "$root/build/fuzz/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=8192 \
        -artifact_prefix="$root/build/fuzz/artifacts/$target-" -print_final_stats=1 2> "build/fuzz/$target.log"; then
        passed=$((passed + 1))
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build/fuzz/$target.log" || true
    else
        failed=$((failed + 1))
        tail -n 40 "build/fuzz/$target.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
test "$failed" -eq 0
