#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole tarnix command under ThreadSanitizer, 15 threads: a render of three frames whose
# Edge Angle changes each frame (new times free stale edge sets while threads ran), a bake of
# the example's UV texture, and an eval of 20,000 points. Embree is not instrumented; no
# suppressions are needed.
#
#   bash scripts/tsan-tool.sh [BUILD_DIR]     (default build-tsan; configured with the CLI)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_SANITIZE=thread \
    -DTARNIX_BUILD_CLI=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tarnix tarnixer keyed_scene
tarnix=$dir/cli/tarnix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS=halt_on_error=1:exitcode=66

source examples/settings.sh
"$dir/tests/keyed_scene" "$work/keyed.scene" 10@1 80@3
python3 - "$work/points.txt" <<'PY'
import random, sys
r = random.Random(3)
with open(sys.argv[1], "w") as f:
    for _ in range(20000):
        f.write("%.6g,%.6g,%.6g\n" % (r.uniform(-2, 2), r.uniform(-0.5, 0.5), r.uniform(-1.5, 1.5)))
PY

echo "tsan: render" >&2
"$tarnix" render examples/panel_block.obj -o "$work/f%d.png" --frames 1-3 --size 160x120 \
    --samples 2 --threads 15 --no-progress --scene "$work/keyed.scene" "${settings[@]}" >/dev/null
echo "tsan: bake" >&2
"$tarnix" bake examples/panel_block.obj -o "$work/mask.exr" --outputs Alpha,Color \
    --size 256x256 --samples 2 --threads 15 --no-progress "${settings[@]}" >/dev/null
echo "tsan: eval" >&2
"$tarnix" eval examples/panel_block.obj --points "$work/points.txt" --threads 15 \
    --outputs Alpha,Color,Bump "${settings[@]}" >/dev/null
echo "tsan: no race reported" >&2
