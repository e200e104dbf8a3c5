#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures the wall time and the peak memory of tarnix's bake and render on a big mesh and on
# the duck, before and after a change: two builds side by side, each case run by both in turn,
# their outputs compared byte for byte. Prints a Markdown table (wall, peak RSS of the process
# and its import child, bytes per triangle of the big mesh) with the processor and its vector
# extensions.
#
#   bash scripts/bench-bake-memory.sh BEFORE_BUILD AFTER_BUILD BIG_MESH [OUT_DIR]
#
# BIG_MESH is a triangle mesh with texture coordinates (the big-asset benchmark's generated
# 2000 x 2000 grid: 8 M triangles, binary PLY); the bytes per triangle divide the peak by its
# polygon count, as `tarnix info` reports it. OUT_DIR (default /tmp/bench-bake-memory) takes
# the outputs and the logs. The machine should be otherwise idle: the walls are one run each.
set -euo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: bash scripts/bench-bake-memory.sh BEFORE_BUILD AFTER_BUILD BIG_MESH [OUT_DIR]" >&2
    exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
big=$(realpath "$3")
out=${4:-/tmp/bench-bake-memory}
duck=/usr/share/assimp/models/Collada/duck.dae
all="Color,Alpha,Luminosity,Diffuse,Specular,Glossiness,Reflection,Transparency,Refraction Index,Translucency,Bump"
for b in "$before" "$after"; do
    [[ -x $b/cli/tarnix ]] || { echo "no $b/cli/tarnix" >&2; exit 2; }
done
[[ -f $duck ]] || { echo "no $duck (Debian's assimp-testmodels)" >&2; exit 2; }
rm -rf "$out"
mkdir -p "$out/before" "$out/after"

polygons() { "$1/cli/tarnix" info "$2" 2>/dev/null | sed -n 's/^polygons: //p'; }
big_polygons=$(polygons "$after" "$big")
duck_polygons=$(polygons "$after" "$duck")

# One case by one build: wall seconds and peak RSS in kB (GNU time's maximum over the process
# and the children it waited for: the import runs in a child of its own).
run() {  # side name command...
    local side=$1 name=$2
    shift 2
    /usr/bin/time -f "%e %M" -o "$out/$side/$name.time" "$@" >"$out/$side/$name.log" 2>&1
}

cases=(
    "grid bake Alpha 4096|big|bake BIG -o OUT/grid_alpha.png --size 4096x4096 --no-progress"
    "grid bake all eleven 4096|big|bake BIG -o OUT/grid_all.png --size 4096x4096 --outputs ALL --no-progress"
    "grid render 1280x720|big|render BIG -o OUT/grid_render.png --size 1280x720 --no-progress"
    "duck bake Alpha 4096, 4x4 samples|duck|bake DUCK -o OUT/duck_alpha.png --size 4096x4096 --samples 4 --no-progress"
    "duck bake all eleven 4096, 4x4 samples|duck|bake DUCK -o OUT/duck_all.png --size 4096x4096 --samples 4 --outputs ALL --no-progress"
    "duck bake all eleven 2048, EXR|duck|bake DUCK -o OUT/duck_all.exr --size 2048x2048 --outputs ALL --no-progress"
    "duck render 1280x720|duck|render DUCK -o OUT/duck_render.png --size 1280x720 --no-progress"
)

{
    echo "Processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) CPUs"
    echo "Vector extensions: $(grep -o -w -E 'sse4_2|avx|avx2|fma|avx512f|avx512bw|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"
    echo "Big mesh: $big, $big_polygons polygons; duck: $duck_polygons polygons"
    echo
    echo "| case | wall before | wall after | peak before | peak after | ratio | B/triangle before | B/triangle after |"
    echo "|---|---|---|---|---|---|---|---|"
} | tee "$out/report.md"

for entry in "${cases[@]}"; do
    IFS='|' read -r label mesh command <<<"$entry"
    name=$(echo "$label" | tr -c 'a-zA-Z0-9\n' '_')
    count=$big_polygons
    [[ $mesh == duck ]] && count=$duck_polygons
    for side in before after; do
        build=$before
        [[ $side == after ]] && build=$after
        # The words of the command, the placeholders filled in (ALL holds blanks).
        read -r -a words <<<"$command"
        args=()
        for w in "${words[@]}"; do
            w=${w//BIG/$big}
            w=${w//DUCK/$duck}
            w=${w//OUT/$out/$side}
            [[ $w == ALL ]] && w=$all
            args+=("$w")
        done
        run "$side" "$name" "$build/cli/tarnix" "${args[@]}"
    done
    read -r wall_b peak_b <"$out/before/$name.time"
    read -r wall_a peak_a <"$out/after/$name.time"
    per_b=$((peak_b * 1024 / count))
    per_a=$((peak_a * 1024 / count))
    ratio=$(awk -v a="$peak_a" -v b="$peak_b" 'BEGIN { printf "%.2f", a / b }')
    printf '| %s | %s s | %s s | %d MB | %d MB | %s | %d | %d |\n' "$label" "$wall_b" "$wall_a" \
        $((peak_b / 1024)) $((peak_a / 1024)) "$ratio" "$per_b" "$per_a" | tee -a "$out/report.md"
done

echo | tee -a "$out/report.md"
if diff -r -q -x '*.log' -x '*.time' "$out/before" "$out/after" >"$out/differences.txt"; then
    echo "Every output file is the same, byte for byte." | tee -a "$out/report.md"
else
    echo "Outputs differ:" | tee -a "$out/report.md"
    tee -a "$out/report.md" <"$out/differences.txt"
    exit 1
fi
