#!/usr/bin/env bash
# A one-machine Slurm cluster for the farm test: installs slurm-wlm and munge when missing
# (root), writes a configuration for this machine with every file under a temporary folder,
# starts munged, slurmctld and slurmd, renders a frame sequence through
# `tarnix submit slurm --wait`, compares every frame byte for byte with a local render, and
# stops exactly the daemons it started, by their process ids.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tarnix=${TARNIX:-$root/build/cli/tarnix}

# Packages
missing=()
command -v sbatch >/dev/null || missing+=(slurm-wlm)
command -v munged >/dev/null || missing+=(munge)
if ((${#missing[@]})); then
    if [[ $(id -u) != 0 ]]; then
        echo "farm-test: installing ${missing[*]} needs root" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ ! -x $tarnix ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j4 --target tarnix tarnixer
fi

# Daemons, stopped on exit by the process ids this script started
work=$(mktemp -d /tmp/tarnix-farm.XXXXXX)
pids=()
stop_daemons() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [[ ${FARM_KEEP:-0} == 1 ]]; then
        echo "farm-test: kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap stop_daemons EXIT

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
    done
}

mkdir -p "$work/munge" "$work/ctld" "$work/spool"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" --force
munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
    --seed-file="$work/munge/munged.seed" &
pids+=($!)

memory_mb=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=tarnixfarm
SlurmctldHost=localhost
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/ctld
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory_mb State=UNKNOWN
PartitionName=farm Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
for _ in $(seq 50); do [[ -S $work/munge/socket ]] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N localhost >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    sinfo --noheader --states=idle 2>/dev/null | grep -q . && break
    sleep 0.2
done
if ! sinfo --noheader --states=idle | grep -q .; then
    echo "farm-test: the node did not come up; logs in $work" >&2
    FARM_KEEP=1
    sinfo >&2 || true
    exit 1
fi
echo "farm-test: cluster up ($(nproc) CPUs, $memory_mb MB) in $work" >&2

# Work
FARM_STAGE=${FARM_STAGE:-all}
if [[ $FARM_STAGE == cluster ]]; then
    sbatch --parsable --wait --output="$work/hello.log" --wrap 'echo hello from $SLURM_JOB_ID'
    cat "$work/hello.log"
    exit 0
fi
