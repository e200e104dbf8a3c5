#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes panel_block.obj: a machined block whose top carries raised and bevelled panels,
recessed slots, bevelled pockets, a stepped terrace with square holes and a groove, so that its mesh has
perimeter-free closed surfaces with outer folds (bevel tops, block sides), inner folds
(bevel feet, slot and socket floors) and flat areas where nothing is selected.

The top is a height field over a grid of quads, each kept as one polygon where it is
planar (the surface is flat or ramps along one axis) and cut into two triangles where it
is not (the mitred corners of bevels), along the diagonal that follows the surface's fold;
the sides are quads down to the base, and the base is a single n-gon through every point
of the bottom rim.

Every polygon corner has texture coordinates (`vt`), an unwrap of the top, the base and
the four sides into separate islands of one scale inside 0..1, none overlapping, each
seen from outside the right way round.

Beside it, bolted_block.obj: the same block and a bolt (a closed cylinder) through it, as
two objects (`o`) of two materials (`usemtl`), the bolt's texture coordinates in the part of
0..1 the block leaves free.

Usage: python3 make_panel_block.py [OUT.obj [BOLTED.obj]]   (standard library only)
"""

import math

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


# Texture layout, in model units before the common scale: the top and the base side by
# side, the four sides in two rows above them.
UV_GAP = 0.2
UV_SIDE_ROW = Z_MAX - Z_MIN + UV_GAP


def uv_scale():
    width = 2 * (X_MAX - X_MIN) + UV_GAP
    height = UV_SIDE_ROW + 2 * (-BASE_Y) + UV_GAP
    return 0.98 / max(width, height)


def uv(u, v):
    s = uv_scale()
    return (round(0.01 + s * u, 6), round(0.01 + s * v, 6))


def top_uv(point):
    x, _, z = point
    return uv(x - X_MIN, Z_MAX - z)  # seen from above, -z up the page


def base_uv(point):
    x, _, z = point
    return uv((X_MAX - X_MIN) + UV_GAP + (X_MAX - x), Z_MAX - z)  # seen from below


def side_uv(point, side):
    """A point of a side quad: u along the side seen from outside, v up from the base."""
    x, y, z = point
    along = {"front": x - X_MIN, "right": Z_MAX - z, "back": X_MAX - x, "left": z - Z_MIN}[side]
    origin = {"front": 0.0, "right": X_MAX - X_MIN + UV_GAP, "back": 0.0,
              "left": X_MAX - X_MIN + UV_GAP}[side]
    row = UV_SIDE_ROW + (0.0 if side in ("front", "right") else -BASE_Y + UV_GAP)
    return uv(origin + along, row + (y - BASE_Y))


def side_of(p, q):
    """Which side of the block the rim edge p-q lies on."""
    if p[2] == q[2] == Z_MAX:
        return "front"
    if p[0] == q[0] == X_MAX:
        return "right"
    if p[2] == q[2] == Z_MIN:
        return "back"
    assert p[0] == q[0] == X_MIN, (p, q)
    return "left"


def top_polygons(points, grid, nx, nz):
    """The top's quads, counter-clockwise seen from above; a twisted one as two triangles."""
    polygons = []
    for i in range(nx):
        for k in range(nz):
            a, b, c, d = grid[i, k], grid[i, k + 1], grid[i + 1, k + 1], grid[i + 1, k]
            ha, hb, hc, hd = (points[v][1] for v in (a, b, c, d))
            if abs((ha + hc) - (hb + hd)) < 1e-9:
                polygons.append((a, b, c, d))
                continue
            # Fold along the diagonal whose middle lies on the surface.
            x = (points[a][0] + points[c][0]) / 2
            z = (points[a][2] + points[c][2]) / 2
            if abs(height(x, z) - (ha + hc) / 2) <= abs(height(x, z) - (hb + hd) / 2):
                polygons += [(a, b, c), (a, c, d)]
            else:
                polygons += [(a, b, d), (b, c, d)]
    return polygons


def max_twist(points, polygons):
    """The largest distance of a quad's corner from the plane of its other three."""
    worst = 0.0
    for polygon in polygons:
        if len(polygon) != 4:
            continue
        p = [points[v] for v in polygon]
        u = [p[1][a] - p[0][a] for a in range(3)]
        w = [p[3][a] - p[0][a] for a in range(3)]
        n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
        length = sum(c * c for c in n) ** 0.5
        d = sum((p[2][a] - p[0][a]) * n[a] for a in range(3)) / length
        worst = max(worst, abs(d))
    return worst


def block():
    """The block's points, polygons and per-corner texture coordinates."""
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
    polygons = top_polygons(points, grid, nx, nz)
    uvs = [[top_uv(points[v]) for v in polygon] for polygon in polygons]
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
        side = (a, bottom[j], bottom[(j + 1) % len(rim)], b)
        polygons.append(side)
        name = side_of(points[a], points[b])
        uvs.append([side_uv(points[v], name) for v in side])
    base = tuple(reversed(bottom))  # one n-gon facing down
    polygons.append(base)
    uvs.append([base_uv(points[v]) for v in base])
    check_outward(points, polygons)
    assert max_twist(points, polygons) < 1e-6, max_twist(points, polygons)
    assert all(0.0 <= c <= 1.0 for corner_uvs in uvs for uv_ in corner_uvs for c in uv_)
    return points, polygons, uvs


# The bolt: a closed cylinder standing through the left panel's flat rim, from below the
# base to above the panel, its faces outward.
BOLT_X, BOLT_Z, BOLT_RADIUS, BOLT_SIDES = -1.0, 1.05, 0.12, 24
BOLT_LOW, BOLT_HIGH = -0.8, 0.45


def bolt():
    """The bolt's points, polygons and texture coordinates (v above 0.6, which the block
    leaves free)."""
    points, polygons, uvs = [], [], []
    for y in (BOLT_LOW, BOLT_HIGH):
        for i in range(BOLT_SIDES):
            angle = 2 * math.pi * i / BOLT_SIDES
            points.append((round(BOLT_X + BOLT_RADIUS * math.cos(angle), 6), y,
                           round(BOLT_Z + BOLT_RADIUS * math.sin(angle), 6)))
    n = BOLT_SIDES
    for i in range(n):
        j = (i + 1) % n
        polygons.append((i, n + i, n + j, j))
        u0, u1 = 0.01 + 0.6 * i / n, 0.01 + 0.6 * (i + 1) / n
        uvs.append([(round(u0, 6), 0.6), (round(u0, 6), 0.8), (round(u1, 6), 0.8),
                    (round(u1, 6), 0.6)])

    def cap_uv(v, cu, cv):
        angle = 2 * math.pi * (v % n) / n
        return (round(cu + 0.08 * math.cos(angle), 6), round(cv + 0.08 * math.sin(angle), 6))

    top = tuple(range(2 * n - 1, n - 1, -1))
    bottom = tuple(range(n))
    polygons += [top, bottom]
    uvs += [[cap_uv(v, 0.75, 0.7) for v in top], [cap_uv(v, 0.92, 0.7) for v in bottom]]
    for polygon in polygons:
        normal = newell(points, polygon)
        c = [sum(points[a][axis] for a in polygon) / len(polygon) for axis in range(3)]
        outward = (c[0] - BOLT_X, c[1] - (BOLT_LOW + BOLT_HIGH) / 2, c[2] - BOLT_Z)
        assert sum(normal[a] * outward[a] for a in range(3)) > 0, polygon
    return points, polygons, uvs


def fmt(v):
    text = "%.6f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def write_obj(out_path, title, objects):
    """Writes the objects, each (name, material or None, points, polygons, uvs), in order."""
    texture = {}  # each distinct (u, v) once, numbered in order of first use
    for _, _, _, _, uvs in objects:
        for corner_uvs in uvs:
            for uv_ in corner_uvs:
                texture.setdefault(uv_, len(texture))
    total_points = sum(len(o[2]) for o in objects)
    total_polygons = sum(len(o[3]) for o in objects)
    with open(out_path, "w") as out:
        out.write("# %s: made by make_panel_block.py\n" % title)
        out.write("# %d points, %d polygons\n" % (total_points, total_polygons))
        first = 1
        for name, material, points, polygons, uvs in objects:
            out.write("o %s\n" % name)
            for x, y, z in points:
                out.write("v %s %s %s\n" % (fmt(x), fmt(y), fmt(z)))
            if first == 1:
                for u, v in texture:
                    out.write("vt %s %s\n" % (fmt(u), fmt(v)))
            if material is not None:
                out.write("usemtl %s\n" % material)
            for polygon, corner_uvs in zip(polygons, uvs):
                corners = ("%d/%d" % (i + first, texture[uv_] + 1)
                           for i, uv_ in zip(polygon, corner_uvs))
                out.write("f " + " ".join(corners) + "\n")
            first += len(points)
    print("%s: %d points, %d polygons" % (out_path, total_points, total_polygons))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "panel_block.obj"
    bolted_path = sys.argv[2] if len(sys.argv) > 2 else "bolted_block.obj"
    points, polygons, uvs = block()
    write_obj(out_path, "panel_block", [("panel_block", None, points, polygons, uvs)])
    bolt_points, bolt_polygons, bolt_uvs = bolt()
    write_obj(bolted_path, "bolted_block",
              [("panel_block", "cast_iron", points, polygons, uvs),
               ("bolt", "steel", bolt_points, bolt_polygons, bolt_uvs)])


if __name__ == "__main__":
    main()
