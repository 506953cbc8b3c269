#!/bin/sh
# The Snakemake workflow run locally on two small structures and a broken one:
# every input has its row, and the structures and energies are those protmin-batch
# gives for the same inputs. The structures' file names hold what a shell line
# or Snakemake could take for something else: blanks, quotes, $, braces, a
# backslash, a line break, a non-ASCII letter.
#   run_local.sh PROTMIN PROTMIN_BATCH SOURCE_DIR
set -eu
protmin=$1 batch=$2 src=$3
if ! command -v snakemake >/dev/null 2>&1 || ! /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
    echo "SKIPPED: snakemake or python3-matplotlib is not installed (tools/install-deps.sh installs both)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/input"
cp "$src/tests/data/trpcage.pdb" "$work/input/trp cage's.pdb"
odd=$(printf 'bpti {x} "$(y)" \\ \303\251\nz')
cp "$src/tests/data/bpti.pdb" "$work/input/$odd.pdb"
printf 'REMARK no atoms\n' > "$work/input/broken.pdb"
cd "$work"
if ! snakemake -s "$src/workflow/Snakefile" --cores 2 \
        --config protmin="$protmin" protmin_options="-n 200" > snakemake.log 2>&1; then
    cat snakemake.log
    exit 1
fi
"$batch" -q -o batch input -- -n 200 || [ $? -eq 1 ]   # 1: broken.pdb failed, as it should
test "$(grep -c ',ok,0,' results/summary.csv)" -eq 2
grep -q '^input/broken.pdb,.*,failed,3,No amino-acid ATOM record found in input/broken.pdb,' results/summary.csv
test "$(wc -l < results/summary.jsonl)" -eq 3
test -s "results/structures/trp cage's_min.pdb"
test -s "results/structures/${odd}_min.pdb"
test "$(head -c 8 results/energies.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
/usr/bin/python3 "$src/tests/workflow/compare_runs.py" . results/summary.csv . batch/summary.csv
