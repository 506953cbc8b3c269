#!/bin/sh
# Re-records tests/data/recorded: the report (standard output) and the minimised
# structure of `protmin NAME.pdb SD SD 20 20` and `... SD CG 20 20` for each shipped
# structure, with the given protmin binary (default build/protmin), one thread and
# the baseline pair kernel, which every x86-64 machine runs (see tests/data/recorded/README.md for when
# re-recording is legitimate).
#
#     tools/record-runs.sh [build/protmin]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
protmin=$(cd "$(dirname "${1:-$here/build/protmin}")" && pwd)/$(basename "${1:-build/protmin}")
recorded="$here/tests/data/recorded"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in trpcage bpti ubiquitin; do
    for second in SD CG; do
        run="$scratch/$name-$second"
        mkdir "$run"
        cp "$here/tests/data/$name.pdb" "$run/"
        (cd "$run" && PROTMIN_DATA="$here/dat" PROTMIN_THREADS=1 PROTMIN_KERNEL=sse2 \
            "$protmin" "$name.pdb" SD "$second" 20 20 > report)
        test "$(cat "$run/status")" = 1
        cp "$run/report" "$recorded/$name.SD-$second-20-20.report"
        cp "$run/S$name.pdb" "$recorded/$name.SD-$second-20-20.pdb"
        echo "recorded $name SD $second 20 20"
    done
done
