#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Long runs (opt-in; not part of scripts/test.sh): checks that memory stays flat and that
# every output of a long process equals a fresh process's output.
#
#   bash scripts/soak.sh [OUTDIR]
#
# 1. Renders the example for 300 frames in one process with Edge Angle keyed from 10 to
#    80 degrees over frames 1 to 300, so that every frame's new time rebuilds the edge set.
#    The process's VmRSS is sampled against the frames written; from frame 10 on it must
#    stay within 5 % of its value at frame 10. Every frame is then rendered again by a
#    fresh process and must be byte for byte the same.
# 2. Bakes the example's Alpha into a 512 x 512 texture 50 times in one process
#    (tests/bake_soak.cpp runs the bake command line again and again), VmRSS read after
#    each bake; from bake 10 on it must stay within 5 % of its value at bake 10. Each bake's
#    file must equal, byte for byte, the file of a fresh `tarnix bake` with the same
#    arguments.
# 3. Runs the whole tool under ThreadSanitizer (scripts/tsan-tool.sh; TARNIX_SOAK_TSAN=0
#    leaves it out).
# OUTDIR (default build/soak) keeps the frames, the bakes, rss.dat, bake_rss.dat and, with
# gnuplot, rss.png and bake_rss.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNIX_SOAK_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${TARNIX_SOAK_JOBS:-4}" --target tarnix tarnixer keyed_scene \
    bake_soak >/dev/null
tarnix=$build/cli/tarnix
out=$(realpath -m "${1:-$build/soak}")
rm -rf "$out" && mkdir -p "$out/frames" "$out/fresh" "$out/bakes"
frames=300

source examples/settings.sh
if "$tarnix" render --help 2>/dev/null | grep -q -- '--key'; then
    keyed=(--key "Edge Angle=10@1,80@$frames")
else  # no --key in this tarnix: the same keys through a scene file
    "$build/tests/keyed_scene" "$out/keyed.scene" 10@1 "80@$frames"
    keyed=(--scene "$out/keyed.scene")
fi
look=(examples/panel_block.obj --size 160x120 --samples 1 --threads 4 --no-progress
      "${settings[@]}" "${keyed[@]}")

# Samples a process's VmRSS (kB) against the count of files matching a glob, until it ends.
sample_rss() {  # pid glob datafile
    local pid=$1 glob=$2 data=$3 rss done
    : >"$data"
    while [[ -r /proc/$pid/status ]]; do
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        done=$(compgen -G "$glob" | wc -l || true)
        [[ -n $rss ]] && echo "$done $rss" >>"$data"
        sleep 0.05
    done
}

# From iteration 10 on, every sample within 5 % of the first one there.
check_flat() {  # datafile what
    awk -v what="$2" '
        $1 >= 10 && base == 0 { base = $2; next }
        base > 0 { if ($2 > hi) hi = $2; if (lo == 0 || $2 < lo) lo = $2 }
        END {
            if (base == 0) { printf "%s: no sample from iteration 10 on\n", what; exit 1 }
            printf "%s: VmRSS %d kB at iteration 10, %d to %d kB after\n", what, base, lo, hi
            if (hi > base * 1.05 || lo < base * 0.95) { print what ": memory not flat"; exit 1 }
        }' "$1"
}

status=0
echo "== $frames keyed frames in one process" >&2
"$tarnix" render "${look[@]}" --frames "1-$frames" -o "$out/frames/f%04d.png" >/dev/null &
pid=$!
sample_rss "$pid" "$out/frames/f*.png" "$out/rss.dat"
wait "$pid"
check_flat "$out/rss.dat" render || status=1
echo "== every frame again in a fresh process" >&2
differ=0
for ((f = 1; f <= frames; f++)); do
    "$tarnix" render "${look[@]}" --frames "$f" -o "$out/fresh/f%04d.png" >/dev/null
    cmp -s "$out/frames/$(printf f%04d.png "$f")" "$out/fresh/$(printf f%04d.png "$f")" ||
        { echo "frame $f differs from a fresh process's" >&2; differ=$((differ + 1)); }
done
echo "render: $differ of $frames frames differ from a fresh process's"
((differ == 0)) || status=1

bakes=50
bake=(bake examples/panel_block.obj -o "$out/bake.png" --outputs Alpha --size 512x512
      --threads 4 --no-progress "${settings[@]}")
echo "== $bakes bakes in one process" >&2
"$build/tests/bake_soak" "$bakes" "$out/bakes" "$out/bake_rss.dat" "${bake[@]}" >/dev/null ||
    { echo "bake: the soak's bakes failed" >&2; status=1; }
check_flat "$out/bake_rss.dat" bake || status=1
echo "== the bake again in a fresh process" >&2
"$tarnix" "${bake[@]}" >/dev/null
differ=0
for ((b = 1; b <= bakes; b++)); do
    cmp -s "$out/bake.png" "$out/bakes/$(printf bake_%03d.png "$b")" ||
        { echo "bake $b differs from a fresh process's" >&2; differ=$((differ + 1)); }
done
echo "bake: $differ of $bakes bakes differ from a fresh process's"
((differ == 0)) || status=1

if [[ ${TARNIX_SOAK_TSAN:-1} == 1 ]]; then
    echo "== the tool under ThreadSanitizer" >&2
    bash scripts/tsan-tool.sh || status=1
fi

if command -v gnuplot >/dev/null; then
    gnuplot <<EOF
set terminal pngcairo size 720,400
set output "$out/rss.png"
set xlabel "frames written"
set ylabel "VmRSS (MB)"
set key off
set title "tarnix render, 300 frames, Edge Angle keyed every frame"
plot "$out/rss.dat" using 1:(\$2/1024) with lines lw 2
set output "$out/bake_rss.png"
set xlabel "bakes done"
set title "tarnix bake, 50 bakes of 512x512 in one process"
plot "$out/bake_rss.dat" using 1:(\$2/1024) with linespoints lw 2
EOF
    echo "plots: $out/rss.png $out/bake_rss.png"
fi
exit "$status"
