#!/bin/sh
# The workflow through a real Slurm scheduler: starts a one-node cluster on this
# machine (munged, slurmctld and slurmd with their own key, socket, ports and
# state under a scratch directory), runs the workflow through its Slurm profile
# on three shipped structures, runs it again locally, and checks that both give
# the same structures byte for byte and the same summary energies. Every daemon it
# started is stopped on the way out, whatever happened.
#   tests/cluster/run_slurm_test.sh [BUILD_DIR]      (root, or sudo for apt-get)
# SLURM_TEST_PORT (default 16817) and the next port are used by the daemons.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
protmin=$build/protmin
port=${SLURM_TEST_PORT:-16817}
[ -x "$protmin" ] || { echo "no $protmin: build it first (make test-cluster does)"; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "the daemons of the test cluster run as root: run this as root"; exit 2; }

missing=""
for need in slurmctld:slurm-wlm munged:munge snakemake:snakemake; do
    command -v "${need%%:*}" >/dev/null 2>&1 || missing="$missing ${need#*:}"
done
/usr/bin/python3 -c "import matplotlib" 2>/dev/null || missing="$missing python3-matplotlib"
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    # The packages would start system-wide daemons of their own; a policy that
    # refuses service starts keeps the machine as it was (the test starts its own).
    policy=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        policy=/usr/sbin/policy-rc.d
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod 755 "$policy"
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null || { [ -z "$policy" ] || rm -f "$policy"; exit 1; }
    [ -z "$policy" ] || rm -f "$policy"
fi

work=$(mktemp -d /tmp/protmin-slurm.XXXXXX)
chmod 755 "$work"
pids=""
cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    if [ -n "$pids" ]; then
        # Jobs first, so that no job step outlives its slurmd.
        scancel --partition=protmintest >/dev/null 2>&1 || true
        for pid in $pids; do kill "$pid" 2>/dev/null || true; done
        for pid in $pids; do
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
        done
        wait 2>/dev/null || true
    fi
    if [ "$status" -ne 0 ] && [ -d "$work/log" ]; then
        for f in "$work"/log/*; do echo "---- $f"; tail -n 30 "$f"; done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$work/munge" "$work/log" "$work/state" "$work/spool" "$work/etc"
# munged wants its socket's directory searchable by all and writable by none.
chmod 755 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key"
munged -F --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
    --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
    --log-file="$work/log/munged.log" > "$work/log/munged.out" 2>&1 &
pids="$pids $!"

host=$(hostname -s)
# This machine as it is: its CPUs and memory, as slurmd sees them.
node=$(slurmd -C | head -n 1)
cat > "$work/etc/slurm.conf" <<EOF
ClusterName=protmintest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
MailProg=/bin/true
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=protmintest Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/etc/slurm.conf"
for _ in $(seq 100); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$work/munge/munge.socket" ] || { echo "munged did not start"; exit 1; }
slurmctld -D -i > "$work/log/slurmctld.out" 2>&1 &
pids="$pids $!"
slurmd -D -N "$host" > "$work/log/slurmd.out" 2>&1 &
pids="$pids $!"

state=""
deadline=$(($(date +%s) + 60))
while [ "$(date +%s)" -lt "$deadline" ]; do
    state=$(timeout 5 sinfo -h -N -o %T 2>/dev/null | head -n 1 || true)
    [ "$state" = idle ] && break
    sleep 0.5
done
[ "$state" = idle ] || { echo "the node did not come up (state '$state')"; exit 1; }
echo "Slurm $(sinfo -V | cut -d' ' -f2): node $host idle ($(echo "$node" | sed 's/.*\(CPUs=[0-9]*\).*\(RealMemory=[0-9]*\).*/\1 \2/'))"

# The same inputs, the same options, once through Slurm and once locally.
for run in cluster local; do
    mkdir -p "$work/$run/input"
    cp "$src/tests/data/trpcage.pdb" "$src/tests/data/bpti.pdb" "$src/tests/data/ubiquitin.pdb" "$work/$run/input/"
done
options="-m SD,LBFGS -n 20,300"
# trpcage (304 atoms) and BPTI (892) are small and share one Slurm job;
# ubiquitin (1 231) has its own.
settings="small_atoms=1000"
cd "$work/cluster"
started=$(date +%s.%N)
if ! snakemake -s "$src/workflow/Snakefile" --profile "$src/workflow/profiles/slurm" \
        --config protmin="$protmin" protmin_options="$options" $settings > "$work/log/snakemake-cluster.log" 2>&1; then
    cat "$work/log/snakemake-cluster.log"
    exit 1
fi
cluster_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
# Two Slurm jobs: one group job holding the two small structures, and
# ubiquitin's own, each asking for what its structures' sizes gave.
jobs=$(ls slurm-logs | wc -l)
[ "$jobs" -eq 2 ] || { echo "expected 2 Slurm jobs, found $jobs:"; ls slurm-logs; exit 1; }
ls slurm-logs/protmin-GROUP-* slurm-logs/protmin-minimise-ubiquitin-* > /dev/null
grep -h "Submitted" "$work/log/snakemake-cluster.log" | head -n 3
# What each asked for: memory 128 MB + 16 kB an atom, 10 minutes + one per
# 4 million atoms squared; the group job the sum of its members' threads and
# memory, the longest of their times (they run side by side). A group job is
# named after one of its structures, whichever Snakemake takes first.
asked=$(scontrol -o show job | while read -r line; do
    echo "$line" | tr ' ' '\n' | grep -E '^(JobName|NumCPUs|MinMemoryNode|TimeLimit)=' | sort | tr '\n' ' '; echo
done | sed 's/protmin-GROUP-[^ ]*/protmin-GROUP/' | sort)
echo "$asked"
[ "$asked" = "JobName=protmin-GROUP MinMemoryNode=276M NumCPUs=2 TimeLimit=00:11:00 
JobName=protmin-minimise-ubiquitin MinMemoryNode=148M NumCPUs=1 TimeLimit=00:11:00 " ] ||
    { echo "the Slurm jobs did not ask for the sizes expected"; exit 1; }
cd "$work/local"
started=$(date +%s.%N)
if ! snakemake -s "$src/workflow/Snakefile" --cores 2 \
        --config protmin="$protmin" protmin_options="$options" $settings > "$work/log/snakemake-local.log" 2>&1; then
    cat "$work/log/snakemake-local.log"
    exit 1
fi
local_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "workflow through Slurm: $cluster_seconds s; locally: $local_seconds s"
/usr/bin/python3 "$src/tests/workflow/compare_runs.py" "$work/cluster" "$work/cluster/results/summary.csv" \
    "$work/local" "$work/local/results/summary.csv"
test -s "$work/cluster/results/energies.png"
echo "cluster test passed: 3 structures in 2 Slurm jobs"
