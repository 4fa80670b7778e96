#!/bin/sh
# The bytes kodrix.exe writes under Wine (files, the standard output, exit
# codes and the files left) against those of the POSIX binary, for the fixed
# command table of tools/compare-binaries.sh on one of its default inputs
# (counted from 1) or on a 16 MiB slice of the benchmark's corpus.
#   tests/windows/compare.sh POSIX_KODRIX KODRIX.EXE WINE_PREFIX N|corpus
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
posix="$1"
exe="$2"
export KODRIX_NEW_RUNNER="sh $root/tools/wine-run.sh $3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ "$4" = corpus ]; then
    python3 - "$root/bench" "$work/corpus-16m.txt" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import benchmark
with open(sys.argv[2], "wb") as f:
    f.write(benchmark.make_text(16 << 20))
PY
    input="$work/corpus-16m.txt"
else
    input="$(sh "$root/tools/compare-binaries.sh" --inputs "$work" | sed -n "$4p")"
fi
sh "$root/tools/compare-binaries.sh" "$posix" "$exe" "$input"
