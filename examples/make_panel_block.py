#!/usr/bin/env python3
"""Writes panel_block.obj: a machined block whose top carries raised and bevelled panels,
recessed slots, bevelled pockets, a stepped terrace with square holes and a groove, so that its mesh has
perimeter-free closed surfaces with outer folds (bevel tops, block sides), inner folds
(bevel feet, slot and socket floors) and flat areas where nothing is selected.

The top is a height field over a grid of quads (each quad is kept as one polygon, planar
where the surface is flat or ramps along one axis); the sides are quads down to the base,
and the base is a single n-gon through every point of the bottom rim.

Usage: python3 make_panel_block.py [OUT.obj]   (standard library only)
"""

import sys

CELL = 0.05
X_MIN, X_MAX = -2.0, 2.0
Z_MIN, Z_MAX = -1.5, 1.5
BASE_Y = -0.6


def box_inside(x, z, x0, x1, z0, z1):
    """Distance from (x, z) to the nearest side of the rectangle, positive inside."""
    return min(x - x0, x1 - x, z - z0, z1 - z)


def ramp(inside, width):
    """0 outside, 1 deeper than `width` inside, linear between (a bevel)."""
    return min(max(inside / width, 0.0), 1.0)


def height(x, z):
    h = 0.0
    # Left: a raised panel with a bevelled rim, two recessed slots and two pockets.
    panel = ramp(box_inside(x, z, -1.8, -0.2, -1.3, 1.3), 0.1)
    h += 0.25 * panel
    for z0, z1 in ((0.45, 0.85), (-0.05, 0.25)):
        slot = ramp(box_inside(x, z, -1.5, -0.5, z0, z1), CELL)
        h -= 0.15 * slot
    for x0, x1 in ((-1.6, -1.0), (-0.9, -0.4)):
        pocket = ramp(box_inside(x, z, x0, x1, -1.1, -0.4), 0.1)  # a pocket with a bevelled lip
        h -= 0.4 * pocket
    # Right: a terrace of three steps with a groove in front and holes in the top step.
    for step, (x0, x1, z0, z1) in enumerate(((0.2, 1.8, -1.3, 1.3), (0.5, 1.8, -1.0, 1.0),
                                             (0.8, 1.8, -0.7, 0.7))):
        h += 0.12 * ramp(box_inside(x, z, x0, x1, z0, z1), CELL)
    groove = ramp(box_inside(x, z, 0.2, 1.8, -1.1, -1.0), CELL / 2)
    h -= 0.08 * groove
    for x0 in (1.0, 1.4):
        for z0 in (-0.45, 0.15):
            hole = ramp(box_inside(x, z, x0, x0 + 0.3, z0, z0 + 0.3), CELL)  # square holes
            h -= 0.5 * hole
    return round(h, 6)


def newell(points, polygon):
    n = [0.0, 0.0, 0.0]
    for j, a in enumerate(polygon):
        p, q = points[a], points[polygon[(j + 1) % len(polygon)]]
        n[0] += (p[1] - q[1]) * (p[2] + q[2])
        n[1] += (p[2] - q[2]) * (p[0] + q[0])
        n[2] += (p[0] - q[0]) * (p[1] + q[1])
    return n


def check_outward(points, polygons):
    """Every polygon faces away from the block's inside (the block is convex from below)."""
    center = (0.0, BASE_Y / 2, 0.0)
    for polygon in polygons:
        n = newell(points, polygon)
        c = [sum(points[a][axis] for a in polygon) / len(polygon) for axis in range(3)]
        outward = [c[axis] - center[axis] for axis in range(3)]
        if len(polygon) > 4 or abs(n[1]) < 1e-12:  # base and sides
            assert sum(n[a] * outward[a] for a in range(3)) > 0, polygon
        else:  # the top faces up
            assert n[1] > 0, polygon


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "panel_block.obj"
    nx = round((X_MAX - X_MIN) / CELL)
    nz = round((Z_MAX - Z_MIN) / CELL)
    points = []
    grid = {}
    for i in range(nx + 1):
        for k in range(nz + 1):
            x = round(X_MIN + i * CELL, 6)
            z = round(Z_MIN + k * CELL, 6)
            grid[i, k] = len(points)
            points.append((x, height(x, z), z))
    polygons = []
    # Top: counter-clockwise seen from above, so every normal points up.
    for i in range(nx):
        for k in range(nz):
            polygons.append((grid[i, k], grid[i, k + 1], grid[i + 1, k + 1], grid[i + 1, k]))
    # The rim, counter-clockwise seen from above (+y, with -z up the page).
    rim = [grid[i, 0] for i in range(nx)] + [grid[nx, k] for k in range(nz)]
    rim += [grid[i, nz] for i in range(nx, 0, -1)] + [grid[0, k] for k in range(nz, 0, -1)]
    rim.reverse()
    bottom = []
    for index in rim:
        x, _, z = points[index]
        bottom.append(len(points))
        points.append((x, BASE_Y, z))
    for j in range(len(rim)):
        a, b = rim[j], rim[(j + 1) % len(rim)]
        polygons.append((a, bottom[j], bottom[(j + 1) % len(rim)], b))
    polygons.append(tuple(reversed(bottom)))  # the base: one n-gon facing down
    check_outward(points, polygons)

    def fmt(v):
        text = "%.6f" % v
        text = text.rstrip("0").rstrip(".")
        return "0" if text in ("-0", "") else text

    with open(out_path, "w") as out:
        out.write("# panel_block: made by make_panel_block.py\n")
        out.write("# %d points, %d polygons\n" % (len(points), len(polygons)))
        out.write("o panel_block\n")
        for x, y, z in points:
            out.write("v %s %s %s\n" % (fmt(x), fmt(y), fmt(z)))
        for polygon in polygons:
            out.write("f " + " ".join(str(i + 1) for i in polygon) + "\n")
    print("%s: %d points, %d polygons" % (out_path, len(points), len(polygons)))


if __name__ == "__main__":
    main()
