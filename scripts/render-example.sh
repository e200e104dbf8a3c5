#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the bundled example model with the Tarnixer node: installs the packages that are
# missing, builds tarnix and tarnixer.so (Release), renders examples/panel_block.obj and
# prints where the picture went. An optional argument chooses the PNG file; more arguments go
# to tarnix render; SIZE and SAMPLES change the picture's size and rays per pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target tarnix tarnixer >/dev/null

source examples/settings.sh

out=${1:-$build/panel_block.png}
mkdir -p "$(dirname "$out")"
# A shallow bump: the chips' borders catch the light as paint edges, not grooves.
"$build/cli/tarnix" render examples/panel_block.obj -o "$out" --size "${SIZE:-960x640}" \
    --samples "${SAMPLES:-9}" \
    --bump-depth 0.03 "${settings[@]}" "${@:2}" >&2
echo "wrote $(realpath "$out")"
