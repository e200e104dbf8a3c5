#!/usr/bin/env bash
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
# 2. (Bakes 50 times in one process: not yet, see the note below.)
# 3. Runs the whole tool under ThreadSanitizer (scripts/tsan-tool.sh; TARNIX_SOAK_TSAN=0
#    leaves it out).
# OUTDIR (default build/soak) keeps the frames, rss.dat and, with gnuplot, rss.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARNIX_SOAK_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${TARNIX_SOAK_JOBS:-4}" --target tarnix tarnixer keyed_scene >/dev/null
tarnix=$build/cli/tarnix
out=$(realpath -m "${1:-$build/soak}")
rm -rf "$out" && mkdir -p "$out/frames" "$out/fresh"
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

# The 50 bakes in one process wait for an in-process loop over bake.
echo "bake: not soaked yet (no in-process bake loop); skipped"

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
EOF
    echo "plot: $out/rss.png"
fi
exit "$status"
