#!/bin/sh
# The Snakemake workflow run locally on two small structures, one without
# hydrogens and a broken one: every input has its row, and the structures and
# energies are those protmin-batch gives for the same inputs. The structures' file
# names hold what a shell line or Snakemake could take for something else:
# blanks, quotes, $, braces, a backslash, a line break, a non-ASCII letter. Then:
# jobs are sized from protmin --count, a structure deleted is made again and
# nothing else, a bad setting is refused with the schema's message, both Slurm
# profiles hold what they should, and a killed job is tried again, bigger.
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
# 585 ATOM records; 1 183 atoms once protmin has built its hydrogens.
cp "$src/tests/data/entries/chain_a_noh.pdb" "$work/input/noh.pdb"
printf 'REMARK no atoms\n' > "$work/input/broken.pdb"
cd "$work"
workflow() {
    snakemake -s "$src/workflow/Snakefile" --cores 2 --config protmin="$protmin" protmin_options="-n 200" "$@"
}
if ! workflow > snakemake.log 2>&1; then
    cat snakemake.log
    exit 1
fi
"$batch" -q -o batch input -- -n 200 || [ $? -eq 1 ]   # 1: broken.pdb failed, as it should
test "$(grep -c ',ok,0,' results/summary.csv)" -eq 3
grep -q '^input/broken.pdb,.*,failed,3,No amino-acid ATOM record found in input/broken.pdb,' results/summary.csv
test "$(wc -l < results/summary.jsonl)" -eq 4
# Each JSON line, as protmin-batch's, names the run's log and what it was made with.
/usr/bin/python3 -c '
import json, os
for line in open("results/summary.jsonl"):
    r = json.loads(line)
    assert os.path.isfile(r["log"]) and r["options"] == ["-n", "200"] and r["version"], r
'
test -s "results/structures/trp cage's_min.pdb"
# Named like the record: braces, the backslash and the line break encoded.
test -s "results/structures/$(printf 'bpti %%7Bx%%7D "$(y)" %%5C \303\251%%0Az')_min.pdb"
test -f results/structures/broken_min.pdb && ! test -s results/structures/broken_min.pdb
test "$(head -c 8 results/energies.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a
/usr/bin/python3 "$src/tests/workflow/compare_runs.py" . results/summary.csv . batch/summary.csv

fail() { echo "FAILED: $*"; cat snakemake.log; exit 1; }
# Sizes from protmin --count: the structure without hydrogens is sized with the
# atoms protmin builds, and its job asks for memory and time from that size.
grep -qx "$(printf 'noh\t1183')" results/sizes.tsv || fail "sizes: $(cat results/sizes.tsv)"
grep -qx "$(printf 'broken\t0')" results/sizes.tsv || fail "sizes: $(cat results/sizes.tsv)"
workflow --forcerun minimise -n > snakemake.log 2>&1 || fail "dry run"
awk '/^rule minimise:/ { r = 1 } r && /wildcards: key=noh$/ { n = 1 } r && n && /resources:/ { print; exit }' snakemake.log |
    grep -q 'mem_mb=147,.*runtime=11' || fail "resources of noh"

# Nothing to do once done; a structure deleted is made again, alone.
workflow > snakemake.log 2>&1 || fail "second run"
grep -q "Nothing to be done" snakemake.log || fail "a finished workflow ran again"
rm "results/structures/noh_min.pdb"
workflow > snakemake.log 2>&1 || fail "run after deleting a structure"
test -s results/structures/noh_min.pdb || fail "the deleted structure was not made again"
test "$(grep -c '^rule minimise:' snakemake.log)" -eq 1 || fail "more than the deleted structure ran"
grep -q "wildcards: key=noh$" snakemake.log || fail "another structure ran"

# Bad settings stop before anything runs, with the schema's words.
for setting in retries=-1 small_atoms=many protmin_option=-q; do
    if snakemake -s "$src/workflow/Snakefile" -n --config protmin="$protmin" "$setting" > snakemake.log 2>&1; then
        fail "$setting was taken"
    fi
    grep -q "Error validating config file" snakemake.log || fail "$setting: no validation message"
done
grep -q "Additional properties are not allowed ('protmin_option' was unexpected)" snakemake.log || fail "the unknown key is not named"

# The profiles parse, and each sizes its cluster jobs by the Snakefile's figures
# and bundles the small ones (only Snakemake 7's runs here: make test-cluster).
/usr/bin/python3 - "$src/workflow/profiles" <<'PY' || fail "profiles"
import sys, yaml
seven = yaml.safe_load(open(sys.argv[1] + "/slurm/config.yaml"))
eight = yaml.safe_load(open(sys.argv[1] + "/slurm-executor/config.yaml"))
for word in ("--cpus-per-task={threads}", "--mem={resources.mem_mb}", "--time={resources.runtime}"):
    assert word in seven["cluster"], word
assert seven["group-components"] == eight["group-components"] == ["small=20"]
assert eight["executor"] == "slurm" and "cluster" not in eight
assert set(eight["default-resources"]) == {"runtime", "mem_mb"}, eight["default-resources"]
PY

# A job killed without a record (as by a memory or time limit), or whose run
# ran out of memory (status 5), is tried again asking for twice the memory and
# time; with no retries left the workflow fails.
mkdir -p retry/input
cp "$src/tests/data/trpcage.pdb" retry/input/
cat > retry/protmin <<SH
#!/bin/sh
case " \$* " in *" --count "* | *" --version "*) exec "$protmin" "\$@" ;; esac
if [ ! -e "$work/retry/failed" ]; then
    : > "$work/retry/failed"
    if [ "\$(cat "$work/retry/mode")" = memory ]; then
        while [ "\$1" != --result ]; do shift; done
        printf '{"status":5,"message":"not enough memory"}\n' > "\$2"
        exit 5
    fi
    kill -9 \$\$
fi
exec "$protmin" "\$@"
SH
chmod +x retry/protmin
for attempt in kill:1 memory:1 kill:0 memory:0; do
    mode=${attempt%:*} retries=${attempt#*:}
    rm -rf retry/results retry/failed
    echo "$mode" > retry/mode
    if (cd retry && snakemake -s "$src/workflow/Snakefile" --cores 1 \
            --config protmin="$work/retry/protmin" protmin_options="-n 20" retries=$retries) > snakemake.log 2>&1; then
        [ "$retries" -eq 1 ] || fail "$mode: a failed job with no retries left did not fail the workflow"
        grep -q '^input/trpcage.pdb,.*,ok,0,' retry/results/summary.csv || fail "$mode: the second attempt did not finish"
    else
        [ "$retries" -eq 0 ] || fail "$mode: the failed job was not tried again"
    fi
    grep 'resources:.*mem_mb' snakemake.log | sed 's/.*\(mem_mb=[0-9]*\).*\(runtime=[0-9]*\).*/\1 \2/' > attempts
    [ "$(cat attempts)" = "$(if [ "$retries" -eq 1 ]; then printf 'mem_mb=133 runtime=11\nmem_mb=266 runtime=22'; else
        echo 'mem_mb=133 runtime=11'; fi)" ] || fail "$attempt: attempts asked for $(cat attempts)"
done
