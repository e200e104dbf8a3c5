#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures the tarnix command on two large generated assets, phase by phase, and writes
# docs/performance-big.md: the displaced 2000 x 2000 grid (8 M triangles, binary PLY with
# texture coordinates) and the mechanical assembly (about 8.7 M triangles in 595 OBJ
# objects with materials), both written by bench_write_big. For each of `info`, `bake`
# (the grid only: the assembly has no texture coordinates) and `render` it gives the wall
# time and peak resident memory of the whole run (GNU time) and each phase's time and peak
# growth, per triangle, from TARNIX_PHASES=1 (phases run once per object are summed, their
# peaks the largest). Each run is made REPEAT times (default 3) and the least time and
# memory of each phase kept, as the machine may be shared. With BEFORE_BUILD set to another build of the command (an earlier
# commit's), every run is made with both, in turn, and the tables put them side by side.
#   [BEFORE_BUILD=DIR] scripts/bench-big.sh [BUILD_DIR [ASSET_DIR]]
#   (defaults: build, /tmp/tarnix-big)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
assets=${2:-/tmp/tarnix-big}
tarnix=$build/cli/tarnix
mkdir -p "$assets"
[[ -f $assets/grid2000.ply ]] || "$build/bench/bench_write_big" grid 2000 "$assets/grid2000.ply"
[[ -f $assets/parts.obj ]] || "$build/bench/bench_write_big" parts 1 "$assets/parts.obj"

runs=$assets/runs
rm -rf "$runs"
mkdir -p "$runs"
run() {  # label tarnix name arguments...
    local label=$1 tarnix=$2 name=$3
    shift 3
    echo "== $label $name ($rep): $tarnix $*" >&2
    TARNIX_PHASES=1 /usr/bin/time -f 'wall %e s, peak %M KB' "$tarnix" "$@" \
        >"$runs/$label-$name.$rep.out" 2>"$runs/$label-$name.$rep.err"
}
labels=(after)
[[ -n ${BEFORE_BUILD:-} ]] && labels=(before after)
tarnixOf() { [[ $1 == before ]] && echo "$BEFORE_BUILD/cli/tarnix" || echo "$build/cli/tarnix"; }
for ((rep = 1; rep <= ${REPEAT:-3}; ++rep)); do
    for label in "${labels[@]}"; do
        run "$label" "$(tarnixOf "$label")" info-grid info "$assets/grid2000.ply"
    done
    for label in "${labels[@]}"; do
        run "$label" "$(tarnixOf "$label")" info-parts info "$assets/parts.obj"
    done
    for label in "${labels[@]}"; do
        run "$label" "$(tarnixOf "$label")" bake-grid bake "$assets/grid2000.ply" \
            -o "$runs/grid.exr" --size 4096x4096
    done
    for label in "${labels[@]}"; do
        run "$label" "$(tarnixOf "$label")" render-grid render "$assets/grid2000.ply" \
            -o "$runs/grid.png" --size 1280x720
    done
    for label in "${labels[@]}"; do
        run "$label" "$(tarnixOf "$label")" render-parts render "$assets/parts.obj" \
            -o "$runs/parts.png" --size 1280x720
    done
done

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
threads=$(nproc)
vectors=$(grep -o -w -E 'sse4_2|avx|avx2|fma|avx512f|avx512bw|avx512vl|avx512dq' /proc/cpuinfo |
    sort -u | tr '\n' ' ')
python3 - "$runs" "$cpu" "$threads" "$vectors" "${labels[*]}" >docs/performance-big.md <<'PY'
import glob, re, sys
from collections import OrderedDict

runs, cpu, threads, vectors, labels = sys.argv[1:6]
labels = labels.split()
PHASE = re.compile(r"tarnix: phase (.+?): ([0-9.]+) s, peak \+([0-9.]+) MB")
WALL = re.compile(r"wall ([0-9.]+) s, peak ([0-9]+) KB")

def loadOne(path):
    phases, wall, peak = OrderedDict(), None, None
    for line in open(path, encoding="utf-8", errors="replace"):
        m = PHASE.search(line)
        if m:
            key, t, mb = m.group(1), float(m.group(2)), float(m.group(3))
            old = phases.get(key, (0.0, 0.0, 0))
            phases[key] = (old[0] + t, max(old[1], mb), old[2] + 1)
        m = WALL.search(line)
        if m:
            wall, peak = float(m.group(1)), int(m.group(2)) * 1024
    return phases, wall, peak

def least(a, b):
    return b if a is None else a if b is None else min(a, b)

def load(name):
    """The least of each figure over the repeated runs."""
    phases, wall, peak = OrderedDict(), None, None
    for path in sorted(glob.glob(f"{runs}/{name}.*.err")):
        p, w, k = loadOne(path)
        if w is None:
            continue  # a failed run
        wall, peak = least(wall, w), least(peak, k)
        for key, (t, mb, n) in p.items():
            old = phases.get(key)
            phases[key] = (t, mb, n) if old is None else (min(old[0], t), min(old[1], mb), n)
    return phases, wall, peak

def triangles(name):
    out = open(f"{runs}/{name}.1.out", encoding="utf-8", errors="replace").read()
    m = re.search(r"^polygons: (\d+)", out, re.M) or re.search(
        r"^total: points \d+, polygons (\d+)", out, re.M)
    return int(m.group(1)) if m else None

last = labels[-1]
TRIANGLES = {a: triangles(f"{last}-info-{a}") for a in ("grid", "parts")}

print("# Big assets: phases, time and memory\n")
print("Written by `scripts/bench-big.sh` (do not edit by hand). Processor: "
      f"{cpu}, {threads} hardware threads; vector extensions: {vectors.strip()}. "
      "The machine is shared, so times vary by some tens of per cent between runs; each "
      "figure is the least of the repeated runs.\n")
print("Assets (`bench_write_big`): **grid**, the displaced 2000 x 2000 grid as binary PLY with "
      f"texture coordinates ({TRIANGLES['grid']} triangles); **parts**, the mechanical "
      f"assembly as OBJ with 595 objects and 4 materials ({TRIANGLES['parts']} triangles after "
      "the repair). Bytes per triangle are the peak resident memory's growth over the phase "
      "(a phase run per object: the largest) divided by the asset's triangles; the read of a "
      "file imported in a child process reports the child's own peak on the line marked so. "
      "Phases run once per object are summed. The phases after the load that a command does "
      "not mark show only in the whole run.\n")
if len(labels) > 1:
    print("Each figure is given as before / after: `before` is the build in BEFORE_BUILD, "
          "`after` this one.\n")

def cell(values, fmt):
    return " / ".join("-" if v is None else fmt.format(v) for v in values)

for name in ["info-grid", "info-parts", "bake-grid", "render-grid", "render-parts"]:
    asset = name.split("-")[1]
    tri = TRIANGLES[asset] or 1
    runs_of = [load(f"{label}-{name}") for label in labels]
    print(f"## `{name.replace('-', '` on ')}\n")
    walls = [r[1] for r in runs_of]
    peaks = [None if r[2] is None else r[2] / 1e6 for r in runs_of]
    per = [None if r[2] is None else r[2] / tri for r in runs_of]
    print(f"Whole run: {cell(walls, '{:.2f}')} s wall, peak resident {cell(peaks, '{:.0f}')} MB "
          f"({cell(per, '{:.0f}')} B/triangle).\n")
    print("| phase | runs | time (s) | peak growth (MB) | B/triangle |")
    print("|---|---:|---:|---:|---:|")
    keys = []
    for r in runs_of:
        for key in r[0]:
            if key not in keys:
                keys.append(key)
    for key in keys:
        got = [r[0].get(key) for r in runs_of]
        count = max(g[2] for g in got if g)
        print(f"| {key} | {count} | {cell([g and g[0] for g in got], '{:.3f}')} | "
              f"{cell([g and g[1] for g in got], '{:.1f}')} | "
              f"{cell([g and g[1] * 1e6 / tri for g in got], '{:.1f}')} |")
    print()
PY
echo "wrote docs/performance-big.md" >&2
