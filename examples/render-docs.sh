#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the README's pictures into docs/: the example model, a sheet of small pictures of
# the main settings (docs/sheet/*.png, one per setting and value), the mask of each Falloff,
# the selected edges and a turntable of them, and the Falloff curves as a plot (gnuplot:
# scripts/deps.sh --bench installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/render-example.sh docs/panel_block.png
tarnix=build-release/cli/tarnix
mesh=examples/panel_block.obj

for falloff in Absolute Radial Linear "Inv Radial"; do
    name=$(echo "$falloff" | tr 'A-Z ' 'a-z_')
    "$tarnix" render "$mesh" -o "docs/falloff_$name.png" --view alpha \
        --size 360x240 --samples 4 --set Distance=0.07 --set "Falloff=$falloff" >&2
done

# The sheet: the example's look with one setting changed per picture.
mkdir -p docs/sheet
sheet() {
    local name=$1
    shift
    SIZE=240x160 SAMPLES=4 bash scripts/render-example.sh "docs/sheet/$name.png" --no-progress \
        "$@" >/dev/null
}
sheet distance_0.02 --set Distance=0.02
sheet distance_0.1 --set Distance=0.1
sheet edge_angle_10 --set "Edge Angle=10"
sheet edge_angle_60 --set "Edge Angle=60"
sheet inner_off --set "Inner Edges=off"
sheet outer_off --set "Outer Edges=off"
sheet perimeter_off --set "Perimeter Edges=off"
sheet invert_on --set Invert=on
sheet opacity_50 --set Opacity=50%
sheet blend_multiply --set Blend=Multiply
sheet blend_screen --set Blend=Screen
sheet blend_difference --set Blend=Difference

# Seeing what is selected: the example's selected edges over it, and a turntable of four
# frames of that view laid out as one sheet.
SIZE=480x320 bash scripts/render-example.sh docs/panel_block_edges.png --view edges \
    --no-progress >/dev/null
turntable=$(mktemp -d)
SIZE=320x214 bash scripts/render-example.sh "$turntable/frame.png" --view edges --turntable 4 \
    --no-progress >/dev/null
"$tarnix" sheet -o docs/panel_block_turntable.png "$turntable"/frame_000{1,2,3,4}.png \
    --labels "az 35,az 125,az 215,az 305" >&2
rm -rf "$turntable"

# The curves, from the node itself: Alpha at points 0 to 1.2 Distance from one edge of a
# cube, along its top face.
cube=$(mktemp --suffix=.obj)
data=$(mktemp)
trap 'rm -f "$cube" "$data"' EXIT
printf 'v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n%s' \
    'f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n' | sed 's/\\n/\n/g' >"$cube"
points=$(for i in $(seq 0 120); do echo "$(echo "1 - $i * 0.005" | bc -l),0,1"; done)
columns=()
for falloff in Absolute Radial Linear "Inv Radial"; do
    columns+=("$(echo "$points" | "$tarnix" eval "$cube" --set Distance=0.5 \
        --set "Falloff=$falloff" | tail -n +2)")
done
paste -d ' ' <(seq 0 120 | awk '{print $1 / 100}') <(echo "${columns[0]}") \
    <(echo "${columns[1]}") <(echo "${columns[2]}") <(echo "${columns[3]}") >"$data"
gnuplot <<PLOT
set terminal png size 640,400
set output "docs/falloff_curves.png"
set xlabel "distance from the edge / Distance"
set ylabel "Alpha"
set key top right
set grid
plot "$data" using 1:2 with lines lw 2 title "Absolute", \
     "" using 1:3 with lines lw 2 title "Radial", \
     "" using 1:4 with lines lw 2 title "Linear", \
     "" using 1:5 with lines lw 2 title "Inv Radial"
PLOT

# The example's Alpha mask with its look's settings, baked into its UV layout.
source examples/settings.sh
"$tarnix" bake "$mesh" -o docs/panel_block_mask.png --outputs Alpha \
    --size 1024x1024 --depth 8 --no-progress "${settings[@]}" >&2
# The bolt through the block, with Contact Edges on and off.
for contact in on off; do
    "$tarnix" render examples/bolted_block.obj -o "docs/contact_edges_$contact.png" \
        --size 800x600 --camera az=-20,el=40,zoom=1.8 --settings examples/panel_block.settings \
        --set "Contact Edges=$contact" --no-progress >&2
done

echo "wrote docs/panel_block.png, docs/sheet/*.png, docs/falloff_*.png, docs/falloff_curves.png,"
echo "docs/panel_block_edges.png, docs/panel_block_turntable.png, docs/panel_block_mask.png and"
echo "docs/contact_edges_on.png, docs/contact_edges_off.png"
