#!/bin/sh
# Structures per hour of protmin-batch on copies of ubiquitin (1 231 atoms), one
# thread per structure, all cores, and the cost of the Snakemake workflow over the
# same set. Each run uses protmin's default minimisation (L-BFGS on the
# force-field objective until the RMS force is at most 0.5 kcal/mol/A). Builds
# nothing: configure a Release tree first (make build).
#   bench/batch_bench.sh BUILD_DIR [COPIES]       (default 32 copies)
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [copies]"
    exit 2
fi
build=$(cd "$1" && pwd)
copies=${2:-32}
root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
for f in "$build/protmin" "$build/protmin-batch"; do
    [ -x "$f" ] || { echo "$f not found: build the tree first"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/input"
i=1
while [ "$i" -le "$copies" ]; do
    cp "$root/tests/data/ubiquitin.pdb" "$work/input/ubiquitin_$i.pdb"
    i=$((i + 1))
done
export PROTMIN_DATA="$root/dat"
cd "$work"

now() { date +%s.%N; }
rate() { awk -v n="$copies" -v s="$1" 'BEGIN { printf "%.0f", n * 3600 / s }'; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') (family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')), $cores hardware threads, load average $(cut -d' ' -f1 /proc/loadavg)"
echo "pair kernel: $("$build/protmin" --version | sed -n 's/^pair kernel: //p')"
echo "$copies copies of ubiquitin (1 231 atoms), default minimisation, one thread per structure"

start=$(now)
"$build/protmin-batch" -q --no-progress -j 1 -o one input
one=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
start=$(now)
"$build/protmin-batch" -q --no-progress -j "$cores" -o all input
all=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
iterations=$(awk -F, 'NR > 1 { s += $26 } END { printf "%.0f", s / (NR - 1) }' all/summary.csv)
printf "protmin-batch -j 1:      %7.2f s  %6s structures/h\n" "$one" "$(rate "$one")"
printf "protmin-batch -j %-3s     %7.2f s  %6s structures/h  (%s iterations a structure)\n" "$cores:" "$all" "$(rate "$all")" "$iterations"

if command -v snakemake >/dev/null 2>&1; then
    start=$(now)
    snakemake -s "$root/workflow/Snakefile" --cores "$cores" --quiet \
        --config protmin="$build/protmin" > snakemake.log 2>&1 || { cat snakemake.log; exit 1; }
    flow=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    printf "workflow --cores %-3s    %7.2f s  %6s structures/h\n" "$cores:" "$flow" "$(rate "$flow")"
    awk -v f="$flow" -v b="$all" -v n="$copies" -v c="$cores" 'BEGIN {
        printf "workflow overhead: %.2f s in all, %.0f ms of core time a structure (%.0f%% over protmin-batch)\n",
            f - b, (f - b) * c * 1000 / n, (f / b - 1) * 100 }'
else
    echo "workflow: snakemake not installed"
fi
