#!/bin/sh
# Prints the timing table of bench_minimizer for ubiquitin and the large chains,
# on one thread and on all hardware threads. Builds nothing: configure a Release
# tree first, e.g.
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build
#   bench/run.sh build [--quick] [structure.pdb ...]
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [--quick] [structure.pdb ...]"
    exit 2
fi
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bench_minimizer"
protmin="$build/protmin"
for f in "$exe" "$protmin"; do
    if [ ! -x "$f" ]; then
        echo "$f not found: build the tree first"
        exit 1
    fi
done
quick=
if [ "${1:-}" = "--quick" ]; then
    quick=--quick
    shift
fi
if [ $# -eq 0 ]; then
    set -- "$root/tests/data/ubiquitin.pdb" "$root"/bench/data/mtase*.pdb
fi
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'sse2|avx|avx2|fma|avx512f|avx512dq|avx512vl' | tr '\n' ' ')
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) hardware threads"
echo "vector flags: $flags"
exec "$exe" --protmin "$protmin" $quick "$@"
