#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures our nearest-edge query against Embree's point query and CGAL's AABB tree (mixed
# points and kind by kind), the edge-set build (phase by phase), the memory per edge, the
# shading throughput over threads, and the command line's render around the node (its wall
# scaling against independent one-thread processes, a 1e6-edge render's wall against its
# frame); prints the tables and rewrites docs/performance.md, docs/performance.png and
# docs/performance-render.png.
#
#   bash scripts/bench-peers.sh           the full run (about 15 minutes)
#   bash scripts/bench-peers.sh --quick   sizes up to 1e4, short timings; writes only into
#                                         build-bench/, never into docs/
#
# JOBS sets the build's parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [[ "${1:-}" == "--quick" ]]; then
    quick=1
elif [[ $# -gt 0 ]]; then
    echo "usage: bash scripts/bench-peers.sh [--quick]" >&2
    exit 2
fi

bash scripts/deps.sh --bench

build=build-bench
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_BENCHMARKS=ON \
    -DTARNIX_BUILD_TESTS=OFF -DTARNIX_BUILD_CLI=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target bench_peers bench_edges bench_shading bench_write_mesh \
    bench_build_phases bench_render_spots bench_query_floor

out=$build/report
mkdir -p "$out"
args=()
if ((quick)); then
    args=(--benchmark_filter='1e3|1e4' --benchmark_min_time=0.05)
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== peers: ours, brute force, Embree, CGAL" >&2
"$build/bench/bench_peers" "${args[@]}" --table="$out/peers.md" --data="$out/peers.dat" \
    >"$out/peers.log"
echo "== edge-set build and query" >&2
"$build/bench/bench_edges" "${args[@]}" --table="$out/edges.md" >"$out/edges.log"
echo "== shading over threads" >&2
shading_args=()
((quick)) && shading_args=(--benchmark_min_time=0.05)
"$build/bench/bench_shading" "${shading_args[@]}" --table="$out/shading.md" >"$out/shading.log"
echo "== edge-set build by phase, one thread and every core" >&2
"$build/bench/bench_build_phases" "${args[@]}" --table="$out/phases.md" >"$out/phases.log"
echo "== render-like queries, and each edge kernel" >&2
"$build/bench/bench_render_spots" "${args[@]}" --table="$out/render_spots.md" \
    >"$out/render_spots.log"
echo "== the query's floor, and the query per kind of spot" >&2
floor_args=()
((quick)) && floor_args=(--benchmark_filter='floor|1e4' --benchmark_min_time=0.05)
"$build/bench/bench_query_floor" "${floor_args[@]}" --table="$out/query_floor.md" \
    >"$out/query_floor.log"

# The command line's render, built as shipped (Release, the fast query).
cli_build=build-bench-render-fast
cmake -S . -B "$cli_build" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF \
    -DTARNIX_CLUSTER_SEARCH_ONLY=OFF >/dev/null
cmake --build "$cli_build" -j "$jobs" --target tarnix tarnixer >/dev/null
tarnix=$cli_build/cli/tarnix
source examples/settings.sh

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# The frame time the render prints ("..., 1.234 s, ..."), from its log.
frame_seconds() { sed -n 's/.* threads, \([0-9.]*\) s, .*/\1/p' "$1" | head -1; }

# The example render on every core against `cores` independent one-thread renders at once.
echo "== frames: example render scaling against independent processes" >&2
cores=$(nproc)
frames=$out/frames
rm -rf "$frames"
mkdir -p "$frames"
example_render() {  # THREADS OUTPUT LOG
    "$tarnix" render examples/panel_block.obj -o "$2" --size 960x640 --samples 9 \
        --threads "$1" "${settings[@]}" >"$3" 2>&1
}
start=$(now)
example_render 1 "$frames/one-1.png" "$frames/one-1.log"
wall_one=$(since "$start")
start=$(now)
example_render "$cores" "$frames/one-$cores.png" "$frames/one-$cores.log"
wall_all=$(since "$start")
start=$(now)
pids=()
for ((i = 0; i < cores; ++i)); do
    example_render 1 "$frames/many-$i.png" "$frames/many-$i.log" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
wall_many=$(since "$start")
same_frames=yes
for png in "$frames"/*.png; do
    cmp -s "$frames/one-1.png" "$png" || same_frames=no
done
frame_one=$(frame_seconds "$frames/one-1.log")
frame_all=$(frame_seconds "$frames/one-$cores.log")
frame_many=$(for ((i = 0; i < cores; ++i)); do frame_seconds "$frames/many-$i.log"; done |
    sort -g | tail -1)

# A 1e6-edge render on every core: its wall against its frame, and `tarnix info` (the OBJ
# parse, the module's load and the edge-set build) on the same file.
echo "== frames: a 1e6-edge render, wall against frame" >&2
big_obj=$frames/panels-1e6.obj
"$build/bench/bench_write_mesh" panels 1000000 "$big_obj"
start=$(now)
"$tarnix" info "$big_obj" >"$frames/big-info.log" 2>&1
wall_info=$(since "$start")
start=$(now)
"$tarnix" render "$big_obj" -o "$frames/big.png" --size 960x640 --samples 9 \
    --threads "$cores" >"$frames/big.log" 2>&1
wall_big=$(since "$start")
frame_big=$(frame_seconds "$frames/big.log")
rm -f "$big_obj"

frames_md=$out/frames.md
{
    echo "| run | wall s | frame s |"
    echo "|---|---:|---:|"
    echo "| example, 1 process, 1 thread | $wall_one | $frame_one |"
    echo "| example, 1 process, $cores threads | $wall_all | $frame_all |"
    echo "| example, $cores processes of 1 thread at once | $wall_many | $frame_many (slowest) |"
    echo "| panels-1e6, \`tarnix info\` | $wall_info | - |"
    echo "| panels-1e6, 1 process, $cores threads | $wall_big | $frame_big |"
    echo
    awk -v n="$cores" -v w1="$wall_one" -v wn="$wall_all" -v wm="$wall_many" \
        -v f1="$frame_one" -v fn="$frame_all" -v fm="$frame_many" \
        -v wb="$wall_big" -v fb="$frame_big" 'BEGIN {
        printf "- The example on %d threads: wall scaling %.2fx, frame scaling %.2fx.\n", n,
            w1 / wn, f1 / fn
        printf "- %d independent one-thread processes at once: %.2fx the work of one", n,
            n * w1 / wm
        printf " (%.2fx by their slowest frame).\n", n * f1 / fm
        printf "- Wall scaling over that of the independent processes: %.2f", (w1 / wn) / (n * w1 / wm)
        printf " (frames: %.2f).\n", (f1 / fn) / (n * f1 / fm)
        printf "- The 1e6-edge render: wall %.2f s, frame %.2f s, wall / frame %.2f.\n", wb, fb,
            wb / fb
    }'
    echo "- All $((cores + 2)) example pictures byte-identical: $same_frames."
    echo
    echo "\`tarnix info\` on the 1e6-edge file:"
    echo
    sed 's/^/    /' "$frames/big-info.log"
} >"$frames_md"
[[ $same_frames == yes ]] || { echo "bench-peers.sh: the example renders differ" >&2; exit 1; }

# Baking against rendering: the example's Alpha baked into its UVs and rendered in the alpha
# view, on one thread and on every core, each command's own rate from its closing line; then
# a 4096x4096 bake on every core, wall clock of the whole command (load, build, bake, write).
rate() { grep -o "[0-9.e+]* $2/s" "$1" | head -1 | cut -d' ' -f1; }
bake_md=$out/bake.md
{
    echo "| threads | bake texels/s | render spots/s | bake / render |"
    echo "|---:|---:|---:|---:|"
    for threads in 1 "$cores"; do
        "$tarnix" bake examples/panel_block.obj -o "$frames/mask.exr" --size 1024x1024 \
            --threads "$threads" --no-progress "${settings[@]}" >"$frames/bake.log" 2>&1
        "$tarnix" render examples/panel_block.obj -o "$frames/alpha.png" --view alpha \
            --size 1024x1024 --samples 1 --threads "$threads" --no-progress "${settings[@]}" \
            >"$frames/alpha.log" 2>&1
        texels=$(rate "$frames/bake.log" texels)
        spots=$(rate "$frames/alpha.log" spots)
        awk -v t="$threads" -v b="$texels" -v r="$spots" \
            'BEGIN { printf "| %d | %.3g | %.3g | %.2f |\n", t, b, r, b / r }'
    done
    start=$(now)
    "$tarnix" bake examples/panel_block.obj -o "$frames/mask4096.exr" --size 4096x4096 \
        --threads "$cores" --no-progress "${settings[@]}" >"$frames/bake4096.log" 2>&1
    wall_bake=$(since "$start")
    echo
    echo "A 4096x4096 Alpha bake of the example on $cores threads: $wall_bake s wall for the"
    echo "whole command; its closing line:"
    echo
    sed 's/^/    /' "$frames/bake4096.log"
} >"$bake_md"

# The example render, as the README's main command makes it, with the fast query and with
# the reference module that answers by the cluster search only; both must give the same
# bytes. Skipped by --quick.
render_md=$out/render.md
if ((quick == 0)); then
    echo "== example render: fast query against the cluster search" >&2
    rows=()
    for variant in fast reference; do
        dir=build-bench-render-$variant
        flag=OFF
        [[ $variant == reference ]] && flag=ON
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF \
            -DTARNIX_CLUSTER_SEARCH_ONLY=$flag >/dev/null
        cmake --build "$dir" -j "$jobs" --target tarnix tarnixer >/dev/null
        for threads in 1 "$(nproc)"; do
            start=$(date +%s.%N)
            "$dir/cli/tarnix" render examples/panel_block.obj -o "$out/render-$variant-$threads.png" \
                --size 960x640 --samples 9 --threads "$threads" "${settings[@]}" >/dev/null 2>&1
            seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
            rows+=("$variant $threads $seconds")
        done
    done
    same=no
    cmp -s "$out/render-fast-1.png" "$out/render-reference-1.png" &&
        cmp -s "$out/render-fast-1.png" "$out/render-fast-$(nproc).png" &&
        cmp -s "$out/render-fast-1.png" "$out/render-reference-$(nproc).png" && same=yes
    {
        echo "| module | threads | seconds |"
        echo "|---|---:|---:|"
        for row in "${rows[@]}"; do
            read -r variant threads seconds <<<"$row"
            printf '| %s | %s | %.2f |\n' "$variant" "$threads" "$seconds"
        done
        echo
        echo "All four pictures byte-identical: $same."
    } >"$render_md"
    [[ $same == yes ]] || { echo "bench-peers.sh: the renders differ" >&2; exit 1; }
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
docs=docs
((quick)) && docs=$out
mkdir -p "$docs"

# The plot: queries per second against selected edges, one line per method and shape.
for shape in panels organic; do
    awk -v s="$shape" '$1 == s' "$out/peers.dat" >"$out/$shape.dat"
done
gnuplot <<EOF
set terminal pngcairo size 1000,650 font ",11"
set output "$docs/performance.png"
set title "Nearest-edge queries per second, one thread (solid: panels, dashed: organic)"
set xlabel "selected edges"
set ylabel "queries per second"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid
set key outside right
names = "ours all-edges Embree CGAL ours-clusters"
colors = "#9400d3 #009e73 #1f78b4 #e69f00 #505050"
plot for [m=0:4] "$out/panels.dat" using 2:(column(m + 3)) with linespoints lw 2 pt 7 \
         lc rgb word(colors, m + 1) title word(names, m + 1) . " (panels)", \
     for [m=0:4] "$out/organic.dat" using 2:(column(m + 3)) with linespoints lw 2 pt 5 dt 2 \
         lc rgb word(colors, m + 1) title word(names, m + 1) . " (organic)"
EOF

# The render-like spots: a spot on a polygon and its six bump samples, one thread.
gnuplot <<EOF
set terminal pngcairo size 1000,650 font ",11"
set output "$docs/performance-render.png"
set title "Render-like queries per second, one thread (solid: panels, dashed: organic)"
set xlabel "selected edges"
set ylabel "queries per second"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid
set key outside right
names = "ours Embree CGAL"
colors = "#9400d3 #1f78b4 #e69f00"
plot for [m=0:2] "$out/panels.dat" using 2:(column(m + 8)) with linespoints lw 2 pt 7 \
         lc rgb word(colors, m + 1) title word(names, m + 1) . " (panels)", \
     for [m=0:2] "$out/organic.dat" using 2:(column(m + 8)) with linespoints lw 2 pt 5 dt 2 \
         lc rgb word(colors, m + 1) title word(names, m + 1) . " (organic)"
EOF

commit=${TARNIX_COMMIT:-$(git rev-parse --short HEAD 2>/dev/null || echo "unknown")}
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
# Family, model and stepping tell apart processors that report the same name.
cpu_id=$(awk -F': *' '/^cpu family/ && !f { f = $2 } /^model\t/ && !m { m = $2 }
    /^stepping/ && !s { s = $2 } END { if (f != "") printf "family %s, model %s, stepping %s", f, m, s }' \
    /proc/cpuinfo)
[[ -n $cpu_id ]] && cpu="$cpu ($cpu_id)"
# The vector extensions the processor reports, of those that matter to the kernels.
isa=$(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2- | tr ' ' '\n' |
    grep -xE 'sse2|sse4_1|sse4_2|avx|avx2|fma|f16c|avx512f|avx512dq|avx512bw|avx512vl' |
    tr '\n' ' ' | sed 's/ $//')
compiler=$(c++ --version | head -1)
{
    echo "# Performance"
    echo
    echo "Regenerated by \`bash scripts/bench-peers.sh\` (Release build, Google Benchmark), at"
    echo "commit $commit."
    echo
    echo "Machine: $(nproc) cores, ${cpu:-unknown CPU} (vector extensions:"
    echo "${isa:-none reported}); $(uname -sr); $compiler;"
    echo "measured $(date -u '+%Y-%m-%d %H:%M UTC'). Load average (1, 5, 15 minutes) before the"
    echo "runs $load_before, after them $load_after: other work on the machine shows most in the"
    echo "figures on many threads."
    echo
    echo "## What is measured"
    echo
    echo "- Meshes: a plate of bevelled, inset panels with holes (\`panels\`: inner, outer and"
    echo "  perimeter edges) and a displaced sphere (\`organic\`), generated at about 1e3 to 1e6"
    echo "  selected edges at the node's default settings (Edge Angle 30 degrees, all three"
    echo "  edge kinds), and the example model when examples/ holds one."
    echo "- The segments are the edge set's selected edges. Query points, as 32-bit floats so"
    echo "  every engine gets exactly the same positions: a third within 1% of the reach of"
    echo "  the surface, a third within the reach (the node's default Distance, 0.5, in the"
    echo "  generated meshes' units), a third one to three bounding-box diagonals away."
    echo "- \`ours\` is \`nearestEdgeDistance\` (what the mask calls: above 100 edges the fast"
    echo "  query through the hierarchy over the clusters), \`ours-clusters\` the cluster"
    echo "  search \`searchClusters\`, which \`ours\` must match bit for bit (checked on every"
    echo "  point), \`all-edges\` the search over every edge"
    echo "  \`searchAllEdges\`. Embree 3: \`rtcPointQuery\` over the segments as user"
    echo "  primitives, whose callback computes the distance with our \`pointEdgeDistance\`"
    echo "  and shrinks the query radius. CGAL: \`AABB_tree\` of \`AABB_segment_primitive\`"
    echo "  over \`Simple_cartesian<double>\` with \`accelerate_distance_queries()\`."
    echo "- Before anything is timed, every engine's answer on every point it is timed on is"
    echo "  checked against the search over every edge: Embree must match bit for bit, the"
    echo "  others within |a - b| <= 2^-20 (a + M), M the largest coordinate magnitude"
    echo "  (16 times the rounding of one 32-bit coordinate); a mismatch ends the run."
    echo "  Above 1e5 edges only the first 999 to 10000 points are checked (kind by kind: 10000"
    echo "  spots at 1e6 edges, every spot below), so all engines"
    echo "  are timed on those."
    echo "- Kind by kind: spots on polygons (random points of the polygons' first fan"
    echo "  triangles, in 64 bits), the in-reach and the far points above, and render-like"
    echo "  sequences: a spot on a polygon followed by the six bump samples the node's bump"
    echo "  output asks, 1e-4 (as a 32-bit float, widened) ahead on x, y, z, then behind, in"
    echo "  64-bit arithmetic from the spot. Embree culls with the nearest 32-bit point and its"
    echo "  radius grows by that point's distance from the spot; its callback still measures"
    echo "  from the 64-bit spot, so it must match the search over every edge bit for bit. Both"
    echo "  the one-thread and the all-core rates are on real time. The answers are checked"
    echo "  on every timed spot first, as above."
    echo "- The build by phase runs the module's own build steps from outside, in its order,"
    echo "  through the stand-in's mesh service; each rebuilt set is checked to equal the"
    echo "  module's own build. Points: their count, scan, sort by identifier and positions."
    echo "- Build times in the peers' tables are on one build thread (Embree's device runs one"
    echo "  build thread); \"Edge-set build by phase\" below has our build on one thread and on"
    echo "  every core."
    echo "- The edge kernel is chosen at run time: the widest of SSE2, AVX and AVX-512 that the"
    echo "  processor runs. \"Each edge kernel\" below times every one it runs side by side."
    echo "- Debian's Google Benchmark library warns that it was built as DEBUG; that concerns"
    echo "  its own timing loop only, our code and the peers are built Release."
    echo
    echo "![queries per second against selected edges](performance.png)"
    echo
    echo "![render-like queries per second against selected edges](performance-render.png)"
    echo
    echo "## Nearest-edge query against the peers"
    echo
    cat "$out/peers.md"
    echo
    echo "## Edge-set build by phase"
    echo
    echo "The module's build steps run from outside in its order (capture through the mesh"
    echo "service, selection, clusters, the fast query's hierarchy), on one build thread and on"
    echo "every core (\`setBuildThreads\`), beside Embree's and CGAL's one-thread builds over"
    echo "the same segments; each the mean of the builds timed in at least half a second. As in"
    echo "the module, one \`BuildCrew\` serves the whole build: its workers start at the first"
    echo "pass that has work for them and are joined when the build ends. Capture reads the mesh"
    echo "through the host's functions on the build's thread; only the first touch of its large"
    echo "arrays runs on the workers."
    echo
    cat "$out/phases.md"
    echo
    echo "## Each edge kernel, and render-like queries on every core"
    echo
    echo "Spots of each kind, each followed by its six bump samples, on one slot per thread;"
    echo "\"ours without lists\" and \"walks\" clear the slot's memory of its last walk before"
    echo "every query, so that every query walks the hierarchy."
    echo
    cat "$out/render_spots.md"
    echo
    echo "## The query against its floor"
    echo
    echo "The floor is the least work of any query: three 16-wide node tests, each node"
    echo "chosen from the last one's answer, then 16 or 32 segment distances in our edge blocks"
    echo "through the chosen kernel, over data in the caches and over 1 GiB far above the"
    echo "last-level cache. The query is asked on one thread per kind of sample: single spots"
    echo "(on the surface, within the reach, far), a spot with its six bump samples, and the"
    echo "4 x 4 samples of a texel of a 4096 x 4096 bake, in nanoseconds per sample."
    echo
    cat "$out/query_floor.md"
    echo
    echo "## Edge-set build and query"
    echo
    echo "The build is \`findOrBuildEdgeSet\` through the stand-in host: mesh capture, edge"
    echo "selection and clustering."
    echo
    cat "$out/edges.md"
    echo
    echo "## The frame around the node"
    echo
    echo "\`tarnix render\` built Release. The example model at 960x640, 9 samples: one process"
    echo "on one thread, one on every core, and as many one-thread processes as cores at once"
    echo "(each its own picture; all must be byte-identical). Wall is the process's, frame the"
    echo "time the render prints for the frame (the shading, with the edge-set build that the"
    echo "first spot asks for; without the OBJ parse, the module's load, the ray scene's build"
    echo "and the PNG write). Then a generated panel plate of about 1e6 selected edges at the"
    echo "node's default settings, on every core, and \`tarnix info\` on the same file (the OBJ"
    echo "parse, the module's load and the edge-set build, with no render)."
    echo
    cat "$frames_md"
    echo
    echo "## Baking against rendering"
    echo
    echo "\`tarnix bake\` of the example's Alpha into its own UVs (1024x1024, one sample per"
    echo "texel, padding 8) against \`tarnix render --view alpha\` of the same mesh and settings"
    echo "(1024x1024, one sample per pixel): each command's rate as its closing line prints it."
    echo
    cat "$bake_md"
    echo
    echo "## Shading throughput"
    echo
    echo "Through the built \`tarnixer.so\` loaded as a host loads it; each thread has its own"
    echo "host thread index. Spots on the surface; every output asked for in turn."
    echo
    cat "$out/shading.md"
    if [[ -f $render_md ]] && ((quick == 0)); then
        echo
        echo "## The example render"
        echo
        echo "\`tarnix render examples/panel_block.obj\` as \`bash scripts/render-example.sh\` runs it"
        echo "(960x640, 9 samples, about 1.6 million shaded spots, each asking for the mask and"
        echo "six bump samples), wall-clock seconds including the module's load and the edge-set"
        echo "build. \`fast\` is the module as shipped; \`reference\` is built with"
        echo "\`-DTARNIX_CLUSTER_SEARCH_ONLY=ON\`, which answers every nearest-edge query by the"
        echo "cluster search."
        echo
        cat "$render_md"
    fi
} >"$docs/performance.md"

echo >&2
cat "$out/peers.md"
cat "$frames_md"
echo "wrote $docs/performance.md, $docs/performance.png and $docs/performance-render.png" >&2
