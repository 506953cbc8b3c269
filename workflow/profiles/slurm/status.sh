#!/bin/sh
# Tells Snakemake how Slurm job $1 stands: running, success or failed.
if info=$(scontrol -o show job "$1" 2>&1); then
    state=$(printf '%s\n' "$info" | sed -n 's/.* JobState=\([A-Z_]*\).*/\1/p')
else
    case $info in
    # Finished long enough ago to be forgotten by the controller: ask accounting.
    *"Invalid job id"*) state=$(sacct -n -X -P -j "$1" -o State 2>/dev/null | head -n 1 | cut -d' ' -f1)
        [ -n "$state" ] || state=UNKNOWN ;;
    # The controller did not answer: ask again later.
    *) state=RUNNING ;;
    esac
fi
case $state in
COMPLETED) echo success ;;
PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | RESIZING | SIGNALING | STAGE_OUT | "") echo running ;;
*) echo failed ;;
esac
