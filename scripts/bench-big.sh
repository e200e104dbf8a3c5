#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures the tarnix command on two large generated assets, phase by phase, and writes
# docs/performance-big.md: the displaced 2000 x 2000 grid (8 M triangles, binary PLY with
# texture coordinates) and the mechanical assembly (about 8.7 M triangles in 595 OBJ
# objects with materials), both written by bench_write_big. For each of `info`, `bake`
# (the grid only: the assembly has no texture coordinates) and `render` it gives the wall
# time and peak resident memory of the whole run (GNU time) and each phase's time and peak
# growth, per triangle, from TARNIX_PHASES=1 (phases run once per object are summed, their
# peaks the largest).
#   scripts/bench-big.sh [BUILD_DIR [ASSET_DIR]]      (defaults: build, /tmp/tarnix-big)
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
run() {  # name command...
    local name=$1
    shift
    echo "== $name: $*" >&2
    TARNIX_PHASES=1 /usr/bin/time -f 'wall %e s, peak %M KB' "$@" >"$runs/$name.out" \
        2>"$runs/$name.err"
}
run info-grid "$tarnix" info "$assets/grid2000.ply"
run info-parts "$tarnix" info "$assets/parts.obj"
run bake-grid "$tarnix" bake "$assets/grid2000.ply" -o "$runs/grid.exr" --size 4096x4096
run render-grid "$tarnix" render "$assets/grid2000.ply" -o "$runs/grid.png" --size 1280x720
run render-parts "$tarnix" render "$assets/parts.obj" -o "$runs/parts.png" --size 1280x720

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
threads=$(nproc)
vectors=$(grep -o -w -E 'sse4_2|avx|avx2|fma|avx512f|avx512bw|avx512vl|avx512dq' /proc/cpuinfo |
    sort -u | tr '\n' ' ')
python3 - "$runs" "$cpu" "$threads" "$vectors" >docs/performance-big.md <<'PY'
import re, sys
from collections import OrderedDict

runs, cpu, threads, vectors = sys.argv[1:5]
TRIANGLES = {"grid": None, "parts": None}
PHASE = re.compile(r"tarnix: phase (.+?): ([0-9.]+) s, peak \+([0-9.]+) MB \(([0-9.]+) B/triangle\)")
WALL = re.compile(r"wall ([0-9.]+) s, peak ([0-9]+) KB")

def load(name):
    phases, wall, peak = OrderedDict(), None, None
    for line in open(f"{runs}/{name}.err", encoding="utf-8", errors="replace"):
        m = PHASE.search(line)
        if m:
            key = m.group(1)
            t, mb, per = float(m.group(2)), float(m.group(3)), float(m.group(4))
            old = phases.get(key, (0.0, 0.0, 0.0, 0))
            phases[key] = (old[0] + t, max(old[1], mb), max(old[2], per), old[3] + 1)
        m = WALL.search(line)
        if m:
            wall, peak = float(m.group(1)), int(m.group(2)) * 1024
    return phases, wall, peak

def triangles(name):
    out = open(f"{runs}/{name}.out", encoding="utf-8", errors="replace").read()
    m = re.search(r"^polygons: (\d+)", out, re.M) or re.search(r"^total: points \d+, polygons (\d+)", out, re.M)
    return int(m.group(1)) if m else None

for asset in TRIANGLES:
    TRIANGLES[asset] = triangles(f"info-{asset}")

print("# Big assets: phases, time and memory\n")
print("Written by `scripts/bench-big.sh` (do not edit by hand). Processor: "
      f"{cpu}, {threads} hardware threads; vector extensions: {vectors.strip()}. "
      "The machine is shared, so times vary by some tens of per cent between runs.\n")
print("Assets (`bench_write_big`): **grid**, the displaced 2000 x 2000 grid as binary PLY with "
      f"texture coordinates ({TRIANGLES['grid']} triangles after the load); **parts**, the mechanical "
      f"assembly as OBJ with 595 objects and 4 materials ({TRIANGLES['parts']} triangles after the "
      "repair). Bytes per triangle are the peak resident memory's growth over the phase "
      "(a phase run per object: the largest) divided by the asset's triangles; the read of a "
      "file imported in a child process reports the child's own peak on the line marked so.\n")
for name in ["info-grid", "info-parts", "bake-grid", "render-grid", "render-parts"]:
    phases, wall, peak = load(name)
    asset = name.split("-")[1]
    tri = TRIANGLES[asset] or 1
    print(f"## `{name.replace('-', '` on ')}\n")
    if wall is None:
        print("The run failed; see its stderr.\n")
        continue
    print(f"Whole run: {wall:.2f} s wall, peak resident {peak / 1e6:.0f} MB "
          f"({peak / tri:.0f} B/triangle).\n")
    print("| phase | runs | time (s) | peak growth (MB) | B/triangle |")
    print("|---|---:|---:|---:|---:|")
    for key, (t, mb, per, n) in phases.items():
        print(f"| {key} | {n} | {t:.3f} | {mb:.1f} | {mb * 1e6 / tri:.1f} |")
    print()
PY
echo "wrote docs/performance-big.md" >&2
