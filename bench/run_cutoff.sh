#!/bin/sh
# Cost of one evaluation with a 12 A cut-off by structure size, on one thread:
# mtase5k and synthetic complexes of it (bench/make_complex.py) of 20k, 80k, 320k
# and 1.3M atoms, made in a scratch directory and removed afterwards. The largest
# needs about 5 GB and some minutes to prepare. Builds nothing:
#   bench/run_cutoff.sh <build-dir> [--quick] [ATOMS ...]
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [--quick] [ATOMS ...]"
    exit 2
fi
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bench_cutoff"
if [ ! -x "$exe" ]; then
    echo "$exe not found: build the tree first"
    exit 1
fi
quick=
if [ "${1:-}" = "--quick" ]; then
    quick=--quick
    shift
fi
if [ $# -eq 0 ]; then
    set -- 20000 80000 320000 1300000
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/protmin-cutoff-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files="$root/bench/data/mtase5k.pdb"
for n in "$@"; do
    python3 "$root/bench/make_complex.py" "$n" "$scratch/complex$n.pdb" --chain "$root/bench/data/mtase5k.pdb"
    files="$files $scratch/complex$n.pdb"
done
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) hardware threads"
# shellcheck disable=SC2086
PROTMIN_DATA="${PROTMIN_DATA:-$root/dat}" "$exe" $quick $files
