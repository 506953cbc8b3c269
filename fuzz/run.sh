#!/bin/sh
# Runs the fuzz targets one after another, single process each, at the lowest
# priority.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     targets: pdb parameter library run entry mmcif option_run
# BUILD_DIR holds fuzz_<target> (configured with -DPROTMIN_FUZZ=ON). New inputs
# go to BUILD_DIR/fuzz-corpus/<target>, failures to BUILD_DIR/fuzz-artifacts/<target>;
# the seeds in fuzz/corpus/<target> are read, never written. Exits non-zero when a
# target failed; its input is then the file named in the output: copy it to
# fuzz/regressions/<target>/ so the corpus test replays it.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR SECONDS [TARGET...]"; exit 2; }
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets="${*:-pdb parameter library run entry mmcif option_run}"
failed=""
for t in $targets; do
    exe="$build/fuzz_$t"
    [ -x "$exe" ] || { echo "missing $exe"; exit 2; }
    corpus="$build/fuzz-corpus/$t"
    artifacts="$build/fuzz-artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    case $t in
        run|option_run) maxlen=6000 ;;
        *) maxlen=8192 ;;
    esac
    # git keeps no empty directory: pass the read-only ones that exist.
    inputs=""
    for d in "$here/corpus/$t" "$here/regressions/$t"; do
        [ -d "$d" ] && inputs="$inputs $d"
    done
    dict=""
    [ -f "$here/$t.dict" ] && dict="-dict=$here/$t.dict"
    echo "== fuzz_$t for ${seconds}s"
    # close_fd_mask=1: the readers' messages go to standard output by design.
    if ! ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" nice -n 19 "$exe" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
        -close_fd_mask=1 -print_final_stats=1 $dict -artifact_prefix="$artifacts/" \
        "$corpus" $inputs 2>"$build/fuzz-$t.log"; then
        failed="$failed $t"
    fi
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|^==[0-9]+==ERROR|fuzz check failed|Test unit written|SUMMARY' \
        "$build/fuzz-$t.log"
done
if [ -n "$failed" ]; then
    echo "fuzz targets failed:$failed (logs: $build/fuzz-<target>.log)"
    exit 1
fi
echo "fuzz targets passed: $targets"
