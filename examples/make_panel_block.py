#!/usr/bin/env python3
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

    def fmt(v):
        text = "%.6f" % v
        text = text.rstrip("0").rstrip(".")
        return "0" if text in ("-0", "") else text

    texture = {}  # each distinct (u, v) once, numbered in order of first use
    for corner_uvs in uvs:
        for uv_ in corner_uvs:
            texture.setdefault(uv_, len(texture))
    with open(out_path, "w") as out:
        out.write("# panel_block: made by make_panel_block.py\n")
        out.write("# %d points, %d polygons\n" % (len(points), len(polygons)))
        out.write("o panel_block\n")
        for x, y, z in points:
            out.write("v %s %s %s\n" % (fmt(x), fmt(y), fmt(z)))
        for u, v in texture:
            out.write("vt %s %s\n" % (fmt(u), fmt(v)))
        for polygon, corner_uvs in zip(polygons, uvs):
            corners = ("%d/%d" % (i + 1, texture[uv_] + 1) for i, uv_ in zip(polygon, corner_uvs))
            out.write("f " + " ".join(corners) + "\n")
    print("%s: %d points, %d polygons" % (out_path, len(points), len(polygons)))


if __name__ == "__main__":
    main()
