# SPDX-License-Identifier: Apache-2.0
"""A mesh written as OBJ for the command, exactly as Blender holds it.

Points are the mesh's vertices in their order, in object space; polygons are Blender's,
triangles and n-gons alike, each corner with its point and its texture coordinates. Every
number is the repr() of the 32-bit float Blender stores (as Python's float holds it exactly):
a decimal that reads back as that very value, so the command sees the same positions and UVs
bit for bit. One `vt` line is
written per polygon corner (loop), in loop order. No name from the scene is written: the file
holds numbers and statements only.
"""

import os
import tempfile
from array import array


def _floats(collection, attribute, count):
    values = array("f", bytes(4 * count))
    collection.foreach_get(attribute, values)
    return values


def _ints(collection, attribute, count):
    values = array("i", bytes(4 * count))
    collection.foreach_get(attribute, values)
    return values


def obj_lines(mesh, uv_layer):
    """The OBJ file's lines for `mesh` with the UV map `uv_layer` (one of mesh.uv_layers)."""
    points = len(mesh.vertices)
    loops = len(mesh.loops)
    polygons = len(mesh.polygons)
    co = _floats(mesh.vertices, "co", 3 * points)
    uv = _floats(uv_layer.data, "uv", 2 * loops)
    loop_points = _ints(mesh.loops, "vertex_index", loops)
    starts = _ints(mesh.polygons, "loop_start", polygons)
    totals = _ints(mesh.polygons, "loop_total", polygons)

    lines = ["# %d points, %d polygons, %d corners\n" % (points, polygons, loops)]
    lines.extend("v %r %r %r\n" % (co[i], co[i + 1], co[i + 2]) for i in range(0, 3 * points, 3))
    lines.extend("vt %r %r\n" % (uv[i], uv[i + 1]) for i in range(0, 2 * loops, 2))
    for start, total in zip(starts, totals):
        corners = " ".join("%d/%d" % (loop_points[loop] + 1, loop + 1)
                           for loop in range(start, start + total))
        lines.append("f %s\n" % corners)
    return lines


def write_obj(path, mesh, uv_layer):
    """Writes the file under a temporary name of its folder, then renames it: a bake that
    stops half way never leaves half a mesh under the name."""
    fd, partial = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tarnixer-",
                                   suffix=".obj.tmp")
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as file:
            file.writelines(obj_lines(mesh, uv_layer))
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise
