#!/usr/bin/env bash
# Renders the bundled example model with the Tarnixer node: installs the packages that are
# missing, builds tarnix and tarnixer.so (Release), renders examples/panel_block.obj and
# prints where the picture went. An optional argument chooses the PNG file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarnix tarnixer >/dev/null

# The example's look: one panel setting (LABEL=VALUE) a line.
settings=()
while IFS= read -r line; do
    [[ -n $line ]] && settings+=(--set "$line")
done < examples/panel_block.settings

out=${1:-$build/panel_block.png}
mkdir -p "$(dirname "$out")"
"$build/cli/tarnix" render examples/panel_block.obj -o "$out" --size 960x640 --samples 9 \
    "${settings[@]}" >&2
echo "wrote $(realpath "$out")"
