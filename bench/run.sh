#!/bin/sh
# Prints the minimizer's timings from an already built tree (builds nothing):
#   bench/run.sh <build-dir> [extra benchmark options]
# Build first with a Release configuration, e.g.
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target bench_minimizer
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [benchmark options]"
    exit 2
fi
build=$1
shift
exe="$build/bench_minimizer"
if [ ! -x "$exe" ]; then
    echo "$exe not found: build the bench_minimizer target first"
    exit 1
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# The program's own output (including what the structure reader prints) is
# dropped; the figures come from the results file.
if ! "$exe" --benchmark_out="$results" --benchmark_out_format=csv "$@" >/dev/null 2>&1; then
    echo "$exe failed (run it directly to see why)"
    exit 1
fi

awk -F, '
    /^name,/ {
        for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }
        started = 1
        print "Setup: read, library, topology, parameters, initial energy (ms per structure)."
        print "SDIteration, CGIteration: one minimizer iteration (ms per iteration)."
        print ""
        printf "%-24s %10s %10s %10s\n", "benchmark", "ms", "atoms", "pairs"
        next
    }
    !started { next }
    {
        name = $1; gsub(/"/, "", name)
        if ($col["error_occurred"] == "true") { printf "%-24s skipped: %s\n", name, $col["error_message"]; next }
        sub(/^BM_/, "", name)
        printf "%-24s %10.3f %10d %10d\n", name, $col["s_per_op"] * 1e3, $col["atoms"], $col["pairs"]
    }
' "$results"
