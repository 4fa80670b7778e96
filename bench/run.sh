#!/bin/sh
# Builds kodrix and runs the benchmark; extra arguments go to benchmark.py
# (--size-mib, --rounds, --memory, --floor, ...). Inputs are kept in build/bench.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kodrix floor_copy >/dev/null
exec python3 bench/benchmark.py "$@"
