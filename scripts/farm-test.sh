#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A one-machine Slurm cluster for the farm test: installs slurm-wlm and munge when missing
# (root), writes a configuration for this machine with every file under a temporary folder,
# starts munged, slurmctld and slurmd, renders a keyed sequence and bakes two UDIM tiles
# through `tarnix submit slurm --wait`, compares every output byte for byte with a local run,
# checks two submissions into one folder at once, a request no node can hold, a command every
# task would refuse and a drained node, and stops exactly the daemons it started, by their
# process ids.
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
trap 'exit 130' INT TERM

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
    done
}

mkdir -p "$work/munge" "$work/ctld" "$work/spool"
chmod 711 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" --force
munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
    --seed-file="$work/munge/munged.seed" >"$work/munge/munged.out" 2>&1 &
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
ctld=$!
pids+=("$ctld")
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

# Work: the same frames and tiles made here and through the cluster, compared byte for byte
mesh=$root/examples/panel_block.obj
settings=(--set Distance=0.07 --set "Tarnix Color=0.78,0.75,0.7" --set "Base Specular=15%")
noise=(--input "Noise=noise:scale=8,octaves=3,low=0,high=1.6")
keys=(--key "Edge Angle=10@1,80@10" "${noise[@]}")
frames=1-10
image=(--size 160x120 --samples 2)
local=$work/local
farm="$work/farm 'shot' \$(touch pwned)"  # a folder name no script may run
mkdir -p "$local" "$farm"
failed=0

# The same file names in both folders, each equal byte for byte; `count` files expected.
compare() {
    local pattern=$1 count=$2 found=0 file name
    for file in "$local"/$pattern; do
        [[ -e $file ]] || continue
        name=$(basename "$file")
        found=$((found + 1))
        cmp -s "$file" "$farm/$name" || { echo "farm-test: $name differs" >&2; failed=1; }
    done
    ((found == count)) || { echo "farm-test: $found of $pattern here, not $count" >&2; failed=1; }
    found=$(find "$farm" -maxdepth 1 -name "$pattern" | wc -l)
    ((found == count)) || {
        echo "farm-test: $found of $pattern from the cluster, not $count" >&2
        failed=1
    }
}

# Runs `tarnix submit slurm --wait` with the arguments; stops the test when it fails.
submit_wait() {
    local status
    set +e
    "$tarnix" submit slurm --wait --cpus-per-task 2 --partition farm "$@"
    status=$?
    set -e
    echo "farm-test: submit --wait ended with status $status" >&2
    ((status == 0)) || { FARM_KEEP=1; exit 1; }
}

"$tarnix" render "$mesh" -o "$local/f%04d.png" --frames "$frames" "${image[@]}" \
    "${settings[@]}" "${keys[@]}" >"$work/local.out"
echo "farm-test: rendered keyed frames $frames here" >&2
submit_wait --chunk 3 -- render "$mesh" -o "$farm/f%04d.png" --frames "$frames" \
    "${image[@]}" "${settings[@]}" "${keys[@]}"
compare 'f*.png' 10
if cmp -s "$local/f0001.png" "$local/f0010.png"; then
    echo "farm-test: the keys changed nothing between frames 1 and 10" >&2
    failed=1
fi

# Two quads side by side, their UVs in tiles 1001 and 1002
cat >"$work/two_tiles.obj" <<'OBJ'
v 0 0 0
v 1 0 0
v 2 0 0
v 0 1 0
v 1 1 0
v 2 1 0
vt 0 0
vt 1 0
vt 2 0
vt 0 1
vt 1 1
vt 2 1
f 1/1 2/2 5/5 4/4
f 2/2 3/3 6/6 5/5
OBJ
bake=(--size 64x64 --set Distance=0.3 "${noise[@]}")
"$tarnix" bake "$work/two_tiles.obj" -o "$local/mask.<UDIM>.exr" "${bake[@]}" \
    >"$work/local-bake.out" 2>&1
echo "farm-test: baked the mesh's tiles here" >&2
submit_wait -- bake "$work/two_tiles.obj" -o "$farm/mask.<UDIM>.exr" "${bake[@]}"
compare 'mask.*.exr' 2

echo "farm-test: a render task's log:" >&2
sed 's/^/    /' "$(ls "$farm"/tarnix-render-*_1.log)" >&2
echo "farm-test: a bake task's log:" >&2
sed 's/^/    /' "$(ls "$farm"/tarnix-bake-*_1.log)" >&2
[[ ! -e $work/pwned && ! -e $farm/pwned && ! -e $root/pwned ]] || {
    echo "farm-test: a file name ran as a command" >&2
    failed=1
}
((failed == 0)) || { FARM_KEEP=1; exit 1; }
echo "farm-test: the 10 frames and 2 tiles from the cluster equal the local ones byte for byte" >&2

# Runs tarnix with the arguments, its stderr into $work/NAME.err; echoes its status.
status_of() {
    local name=$1 status
    shift
    set +e
    "$tarnix" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    set -e
    echo "$status"
}
jobs_queued() { squeue --noheader | wc -l; }

# Two submissions into one folder at once: each queues its own script
both=$work/both
mkdir -p "$both"
"$tarnix" submit slurm --wait --cpus-per-task 2 -- render "$mesh" -o "$both/a%02d.png" \
    --frames 1-3 "${image[@]}" "${settings[@]}" "${keys[@]}" >"$work/a.out" 2>&1 &
first=$!
"$tarnix" submit slurm --wait --cpus-per-task 2 -- render "$mesh" -o "$both/b%02d.png" \
    --frames 4-6 "${image[@]}" "${settings[@]}" "${keys[@]}" >"$work/b.out" 2>&1 &
second=$!
wait "$first" && wait "$second" || {
    echo "farm-test: two submissions at once failed: $(cat "$work/a.out" "$work/b.out")" >&2
    FARM_KEEP=1
    exit 1
}
for frame in 01 02 03; do cmp -s "$both/a$frame.png" "$local/f00$frame.png" || failed=1; done
for frame in 04 05 06; do cmp -s "$both/b$frame.png" "$local/f00$frame.png" || failed=1; done
scripts=$(find "$both" -maxdepth 1 -name 'tarnix-render-*.sbatch' | wc -l)
((failed == 0 && scripts == 2)) || {
    echo "farm-test: two submissions at once: frames differ or $scripts scripts, not 2" >&2
    FARM_KEEP=1
    exit 1
}
echo "farm-test: two submissions into one folder at once each rendered their own frames" >&2

# A request no node can hold, and a command every task would refuse: nothing is queued
cpus=$(($(nproc) + 1))
status=$(status_of big submit slurm --wait --cpus-per-task "$cpus" -- render "$mesh" \
    -o "$farm/g.png" "${image[@]}")
echo "farm-test: --cpus-per-task $cpus: status $status: $(cat "$work/big.err")" >&2
((status == 2 && $(jobs_queued) == 0)) || { FARM_KEEP=1; exit 1; }
status=$(status_of bogus submit slurm --wait -- render "$mesh" -o "$farm/g.png" \
    --set Bogus=1 "${image[@]}")
echo "farm-test: an unknown setting: status $status: $(cat "$work/bogus.err")" >&2
((status == 2 && $(jobs_queued) == 0)) || { FARM_KEEP=1; exit 1; }

# A drained node: the wait says why the tasks pend and gives up with the status to retry
scontrol update nodename=localhost state=drain reason=farm-test
status=$(status_of drained submit slurm --wait --down-limit 3 --cpus-per-task 2 -- render \
    "$mesh" -o "$farm/g.png" "${image[@]}")
scontrol update nodename=localhost state=resume
echo "farm-test: on a drained node, submit --wait ended with status $status:" >&2
sed 's/^/    /' "$work/drained.err" >&2
grep -q 'tasks pending' "$work/drained.err" || status=0
((status == 75)) || { FARM_KEEP=1; exit 1; }
for _ in $(seq 50); do (($(jobs_queued) == 0)) && break; sleep 0.2; done
(($(jobs_queued) == 0)) || { echo "farm-test: the job was not cancelled" >&2; FARM_KEEP=1; exit 1; }

# A cluster that does not answer: submit refuses with the status worth a retry
kill "$ctld"
wait "$ctld" 2>/dev/null || true
set +e
"$tarnix" submit slurm -- render "$mesh" -o "$farm/g.png" "${image[@]}" 2>"$work/down.err"
status=$?
set -e
echo "farm-test: with slurmctld stopped, submit ended with status $status: $(cat "$work/down.err")" >&2
((status == 75)) || { FARM_KEEP=1; exit 1; }
echo "farm-test: passed" >&2
