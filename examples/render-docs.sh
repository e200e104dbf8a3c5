#!/usr/bin/env bash
# Renders the README's pictures into docs/: the example model, and the mask of each Falloff.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/render-example.sh docs/panel_block.png
tarnix=build-release/cli/tarnix
for falloff in Absolute Radial Linear "Inv Radial"; do
    name=$(echo "$falloff" | tr 'A-Z ' 'a-z_')
    "$tarnix" render examples/panel_block.obj -o "docs/falloff_$name.png" --view alpha \
        --size 360x240 --samples 4 --set Distance=0.07 --set "Falloff=$falloff" >&2
done
# The example's Alpha mask with its look's settings, baked into its UV layout.
settings=()
while IFS= read -r line; do
    [[ -n $line ]] && settings+=(--set "$line")
done < examples/panel_block.settings
"$tarnix" bake examples/panel_block.obj -o docs/panel_block_mask.png --outputs Alpha \
    --size 1024x1024 --depth 8 --no-progress "${settings[@]}" >&2
echo "wrote docs/panel_block.png, docs/falloff_*.png and docs/panel_block_mask.png"
