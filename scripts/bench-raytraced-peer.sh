#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bake against a ray-traced peer, opt-in: Blender's Cycles baking the usual edge-wear
# material (a Bevel node's normal against the surface normal, bench/peer_bake_blender.py) and
# `tarnix bake` baking Alpha, on the example (with its settings, and without its noise input)
# and two of Debian's assimp test models (assimp-testmodels), at 1024x1024 with equal samples
# per texel (Cycles 16, 64, 256 against tarnix --samples 4, 8, 16, a 4x4, 8x8, 16x16 grid),
# every core on both sides. Times the Blender bake call alone, the whole Blender process, the
# tarnix bake as it reports it and the whole tarnix process, each run REPEATS times (median),
# and compares the two masks; writes docs/performance-peer-bake.md with the tables, the notes
# of docs/peer-bake/notes.md, and docs/peer-bake/*.png, each model's masks side by side in 512
# px cells. Prints "skipped: no blender" and exits 0 when Blender is missing.
#
#   bash scripts/bench-raytraced-peer.sh            the full run (about 8 minutes)
#   bash scripts/bench-raytraced-peer.sh --quick    one run each, 256x256, into build-rel/peer-bake/
#
# BLENDER (default blender), REPEATS (default 3), JOBS (the build's parallelism, default 4).
# tarnix is built first (Release, build-rel/), so a re-run measures the tree as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
if [[ ${1:-} == --quick ]]; then
    quick=1
elif [[ $# -gt 0 ]]; then
    echo "usage: bash scripts/bench-raytraced-peer.sh [--quick]" >&2
    exit 2
fi

blender=${BLENDER:-blender}
if ! command -v "$blender" >/dev/null; then
    echo "bench-raytraced-peer: skipped: no blender"
    exit 0
fi

build=build-rel
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-4}" --target tarnix tarnixer >/dev/null
tarnix=$root/$build/cli/tarnix

size=1024
repeats=${REPEATS:-3}
docs=$root/docs
if ((quick)); then
    size=256
    repeats=1
    docs=$root/$build/peer-bake
fi
threads=$(nproc)
work=$(mktemp -d /tmp/tarnix-peer-bake.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs/peer-bake"

assimp=/usr/share/assimp/models
# name | mesh | tarnix's object option (or -) | Distance: "settings" (the example's settings
# file's), or a share of the diagonal | tarnix's other options, split at spaces
models=(
    "panel_block|examples/panel_block.obj|-|settings|--settings examples/panel_block.settings"
    "panel_block_no_noise|examples/panel_block.obj|-|settings|--set Falloff=Absolute"
    "duck|$assimp/Collada/duck.dae|-|2%|"
    "clearcoat_sample|$assimp/glTF2/ClearCoat-glTF/ClearCoatTest.gltf|BaseLayerSample|2%|"
)
for model in "${models[@]}"; do
    IFS='|' read -r _ mesh _ <<<"$model"
    if [[ ! -f $mesh ]]; then
        echo "bench-raytraced-peer: $mesh is missing (apt-get install assimp-testmodels)" >&2
        exit 1
    fi
done
# Cycles samples per texel : tarnix --samples (N x N per texel)
pairs=("16:4" "64:8" "256:16")

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
results=$work/results.tsv
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for model in "${models[@]}"; do
    IFS='|' read -r name mesh object distance options <<<"$model"
    read -r -a look <<<"$options"
    select=()
    [[ $object != - ]] && select=(--object "$object")
    info=$("$tarnix" info "$mesh" "${select[@]}")
    points=$(awk '$1 == "points:" {print $2}' <<<"$info")
    polygons=$(awk '$1 == "polygons:" {print $2}' <<<"$info")
    diagonal=$(awk '$1 == "diagonal:" {print $2}' <<<"$info")
    if [[ $distance == settings ]]; then
        radius=$(awk -F'=' '$1 ~ /^Distance *$/ {gsub(/ /, "", $2); print $2}' \
            examples/panel_block.settings)
    else
        # One number for both sides: the share of the diagonal in object units, 4 digits.
        radius=$(awk -v d="$diagonal" -v s="${distance%\%}" 'BEGIN {printf "%.4g", d * s / 100}')
    fi
    look+=(--set "Distance=$radius")
    load=$(cut -d' ' -f1 /proc/loadavg)
    # The peer reads the mesh tarnix reads: an OBJ as it is (tarnix keeps its vertices as
    # points); any other format as the PLY tarnix writes of it, the file's own vertices,
    # normals and UVs, one face per polygon (checked against tarnix's count).
    if [[ $mesh == *.obj ]]; then
        peer_mesh=$root/$mesh
        expect=(--expect-vertices "$points" --expect-faces "$polygons")
    else
        peer_mesh=$work/$name.ply
        "$tarnix" bake "$mesh" "${select[@]}" --vertex-colors -o "$peer_mesh" --no-progress \
            >/dev/null 2>&1
        expect=(--expect-faces "$polygons")
    fi
    for pair in "${pairs[@]}"; do
        peer_samples=${pair%%:*}
        grid=${pair##*:}
        bakes=() processes=() ours=() our_bakes=()
        for ((run = 1; run <= repeats; run++)); do
            start=$(now)
            "$blender" --background --factory-startup --python-exit-code 1 \
                --python "$root/bench/peer_bake_blender.py" -- --mesh "$peer_mesh" \
                --out "$work/${name}_peer_$peer_samples.png" --size "$size" \
                --samples "$peer_samples" --radius "$radius" --threads "$threads" \
                "${expect[@]}" >"$work/blender.log" 2>&1 || {
                cat "$work/blender.log" >&2
                exit 1
            }
            end=$(now)
            line=$(grep '^peer: ' "$work/blender.log")
            bakes+=("$(python3 -c 'import json, sys; print(json.loads(sys.argv[1][6:])["bake_s"])' "$line")")
            processes+=("$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
            start=$(now)
            "$tarnix" bake "$mesh" "${select[@]}" -o "$work/${name}_tarnix_$grid.png" \
                --outputs Alpha --size "${size}x$size" --samples "$grid" --threads "$threads" \
                "${look[@]}" --no-progress >"$work/tarnix.log" 2>&1 || {
                cat "$work/tarnix.log" >&2
                exit 1
            }
            end=$(now)
            ours+=("$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
            # The bake's own time, as its `wrote` line gives it.
            our_bakes+=("$(sed -n 's/^wrote .*, \([0-9.]*\) s, .*/\1/p' "$work/tarnix.log")")
        done
        "$blender" --background --factory-startup --python-exit-code 1 \
            --python "$root/bench/peer_bake_blender.py" -- compare \
            --tarnix "$work/${name}_tarnix_$grid.png" --peer "$work/${name}_peer_$peer_samples.png" \
            --tarnix-out "$work/${name}_tarnix8_$grid.png" \
            --peer-out "$work/${name}_peer8_$peer_samples.png" >"$work/compare.log" 2>&1 || {
            cat "$work/compare.log" >&2
            exit 1
        }
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$mesh" \
            "$object" "$radius" "$peer_samples" "$grid" "$(median "${bakes[@]}")" \
            "$(median "${processes[@]}")" "$(median "${ours[@]}")" \
            "$(sed -n 's/^peer: //p' "$work/blender.log")" "$(median "${our_bakes[@]}")" \
            "$(sed -n 's/^compare: //p' "$work/compare.log")" "$options" "$load" >>"$results"
        printf 'bench-raytraced-peer: %s, %d per texel: peer bake %s s, peer process %s s, tarnix %s s\n' \
            "$name" "$peer_samples" "$(median "${bakes[@]}")" "$(median "${processes[@]}")" \
            "$(median "${ours[@]}")" >&2
    done
done

# The pictures: a sheet per model, masks side by side in 512 px cells, a row for the fewest
# and the most samples (the middle count is in the tables). The example's sheet also shows
# tarnix's mask without the noise input; the peer's bake is the same for both.
# sheet name | columns, each MODEL:SIDE
sheets=(
    "panel_block|panel_block:tarnix panel_block_no_noise:tarnix panel_block:peer"
    "duck|duck:tarnix duck:peer"
    "clearcoat_sample|clearcoat_sample:tarnix clearcoat_sample:peer"
)
sheet_pairs=("${pairs[0]}" "${pairs[-1]}")
cell=512
((quick)) && cell=256
rm -f "$docs"/peer-bake/*.png
for sheet in "${sheets[@]}"; do
    IFS='|' read -r name columns <<<"$sheet"
    read -r -a columns <<<"$columns"
    images=() labels=()
    for pair in "${sheet_pairs[@]}"; do
        for column in "${columns[@]}"; do
            model=${column%%:*}
            if [[ ${column##*:} == tarnix ]]; then
                images+=("$work/${model}_tarnix8_${pair##*:}.png")
                label="tarnix Alpha ${pair##*:}x${pair##*:}"
                [[ $model == *_no_noise ]] && label+=" (no noise input)"
            else
                images+=("$work/${model}_peer8_${pair%%:*}.png")
                label="Cycles bevel ${pair%%:*} samples"
            fi
            labels+=("$label")
        done
    done
    "$tarnix" sheet -o "$docs/peer-bake/$name.png" --columns "${#columns[@]}" \
        --cell "${cell}x$cell" --labels "$(IFS=,; echo "${labels[*]}")" "${images[@]}" >/dev/null
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -E '^(sse|ssse|avx|fma)' | sort -u |
    tr '\n' ' ')
version=$("$blender" --version 2>/dev/null | head -n 1)
python3 - "$results" "$docs/performance-peer-bake.md" "$cpu" "$flags" "$threads" "$version" \
    "$size" "$repeats" "$load_before" "$load_after" "$(git rev-parse --short HEAD)" <<'EOF'
import json, sys
results, out, cpu, flags, threads, version, size, repeats, before, after, commit = sys.argv[1:]
rows = [line.rstrip("\n").split("\t") for line in open(results)]
names = []
for row in rows:
    if row[0] not in names:
        names.append(row[0])
peer = json.loads(rows[0][9])
text = f"""# The bake against a ray-traced peer

Made by `bash scripts/bench-raytraced-peer.sh` (at commit {commit}); re-run it to refresh this
page and its pictures.

- Processor: {cpu}, {threads} hardware threads; vector extensions: {flags.strip()}
- Peer: {version}, Cycles on the CPU, {threads} threads (fixed), bake type Emit
- Both sides: {size}x{size} texels, the same samples per texel, {threads} threads; each time is
  the median of {repeats} runs; load average (1, 5, 15 min) before {before}, after {after}: the
  machine may be shared, so compare the ratios of one run rather than times across runs
- The peer's material: Bevel node (radius = tarnix's Distance, {peer["bevel_samples"]} rays per
  evaluation, its default), 1 - dot(Bevel normal, Geometry Normal) through a clamped Map Range
  from 0..{peer["map_max"]} onto 0..1, into an Emission shader; Cycles samples = samples per
  texel, no adaptive sampling, no denoising, margin 8 texels (extend), as tarnix's padding 8
- tarnix: `tarnix bake MESH -o mask.png --outputs Alpha --size {size}x{size} --samples N
  --threads {threads}` (an N x N grid per texel), with the model's settings below
- *peer bake*: `bpy.ops.object.bake` alone; *peer process*: the whole `blender -b` run
  (start-up, import, material, bake, 16-bit PNG); *tarnix bake*: the bake's time as its `wrote`
  line reports it; *tarnix process*: the whole `tarnix bake` (load, edge set, bake, 16-bit PNG);
  *ratio*: the peer's time over tarnix's (above 1: tarnix is faster); *mean diff*: the mean
  absolute difference of the two masks over the whole image (0 to 1)

"""
for name in names:
    mine = [r for r in rows if r[0] == name]
    mesh, obj, radius, options, load = mine[0][1], mine[0][2], mine[0][3], mine[0][12], mine[0][13]
    info = json.loads(mine[0][9])
    where = f"`{mesh.replace('/usr/share/assimp/models/', 'assimp-testmodels ')}`"
    if obj != "-":
        where += f", object `{obj}`"
    look = " ".join(filter(None, [options, f"--set Distance={radius}"]))
    text += f"## {name}\n\n{where}: {info['vertices']} vertices and {info['faces']} faces in Blender; "
    text += f"tarnix with `{look}`; the Bevel radius {radius}. Load average at the start: {load}.\n\n"
    text += "| samples per texel | peer bake s | peer process s | tarnix bake s | tarnix process s "
    text += "| ratio bake | ratio process | mean diff |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n"
    for r in mine:
        bake, proc, ours, our_bake = float(r[6]), float(r[7]), float(r[8]), float(r[10])
        diff = json.loads(r[11])["mean_abs_diff"]
        text += f"| {r[4]} ({r[5]}x{r[5]}) | {bake:.2f} | {proc:.2f} | {our_bake:.2f} | {ours:.2f} "
        text += f"| {bake / our_bake:.2f} | {proc / ours:.2f} | {diff:.3f} |\n"
    if name == "panel_block_no_noise":
        text += "\nIts masks are in the middle column of panel_block's pictures above.\n\n"
    else:
        text += f"\n![tarnix's Alpha beside the peer's mask on {name}, {rows[0][4]} and "
        text += f"{rows[-1][4]} samples per texel](peer-bake/{name}.png)\n\n"
open(out, "w").write(text)
EOF
if [[ -f $root/docs/peer-bake/notes.md ]] && ((!quick)); then
    cat "$root/docs/peer-bake/notes.md" >>"$docs/performance-peer-bake.md"
fi
echo "bench-raytraced-peer: wrote $docs/performance-peer-bake.md" >&2
