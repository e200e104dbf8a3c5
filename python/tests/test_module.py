# SPDX-License-Identifier: Apache-2.0
"""The module itself: which file `import tarnixer` loads, meshes from arrays and files with
the command's weld, the errors it raises (the command's own lines), and the documented use."""
import importlib.machinery
import importlib.util
import os
import pathlib
import re

import numpy as np
import pytest

from conftest import (EXAMPLE, SOURCE_DIR, box_mesh, eval_values, points_near, run_tarnix,
                      tarnix_error, write_obj)


def test_import_loads_the_extension_not_the_plug_in(tarnixer):
    path = pathlib.Path(tarnixer.__file__)
    built = os.environ.get("TARNIX_PYTHON_DIR", SOURCE_DIR / "build" / "python")
    assert path.parent == pathlib.Path(built).resolve()
    assert path.name == "tarnixer" + importlib.machinery.EXTENSION_SUFFIXES[0]
    assert not (path.parent / "tarnixer.so").exists()
    # The plug-in of the same build is no Python module: were it on the path first, the
    # import would fail.
    plug_in = pathlib.Path(tarnixer.Node().module_path)
    assert plug_in.name == "tarnixer.so" and plug_in.is_file()
    found = importlib.util.spec_from_file_location("tarnixer", plug_in)
    with pytest.raises(ImportError, match="PyInit_tarnixer"):
        importlib.util.module_from_spec(found)


def test_the_version_is_the_commands(tarnixer):
    assert run_tarnix("--version") == f"tarnix {tarnixer.__version__}\n"


def test_mesh_of_arrays_is_the_mesh_of_its_file(tarnixer, tmp_path):
    points, polygons, uvs = box_mesh()
    write_obj(tmp_path / "box.obj", points, polygons, uvs)
    loaded = tarnixer.Mesh.from_file(str(tmp_path / "box.obj"))
    forms = {
        "arrays": tarnixer.Mesh(points, polygons, uvs),
        "lists": tarnixer.Mesh(points.tolist(), [list(p) for p in polygons],
                               [u.tolist() for u in uvs]),
        "float64 points": tarnixer.Mesh(points.astype(np.float64), polygons.astype(np.uint16),
                                        uvs.astype(np.float64)),
    }
    for name, mesh in forms.items():
        assert mesh.points.dtype == np.float32, name
        assert np.array_equal(mesh.points, loaded.points), name
        assert mesh.polygons == loaded.polygons == polygons.tolist(), name
        assert all(np.array_equal(a, b) for a, b in zip(mesh.uvs, loaded.uvs)), name
    assert tarnixer.Mesh(points, polygons).uvs is None


def test_float64_points_are_rounded_to_float32(tarnixer):
    points = np.array([[0.1, 1.0 / 3.0, 2.0 ** -30], [1e-3, 7.0, -0.2], [0.0, 0.5, 1.0]])
    mesh = tarnixer.Mesh(points, [[0, 1, 2]])
    assert np.array_equal(mesh.points, points.astype(np.float32))


def stl_box(path):
    """An ASCII STL of the box, a point for every triangle corner; one copy of corner 0 off
    by 1e-6, which an exact weld keeps apart and a weld within 0.001 merges."""
    points, polygons, _ = box_mesh()
    lines = ["solid box"]
    nudged = False
    for quad in polygons:
        for triangle in ((quad[0], quad[1], quad[2]), (quad[0], quad[2], quad[3])):
            lines += ["facet normal 0 0 0", "outer loop"]
            for i in triangle:
                x, y, z = points[i].tolist()
                if i == 0 and not nudged:
                    x, nudged = x + 1e-6, True
                lines.append(f"vertex {x:.9g} {y:.9g} {z:.9g}")
            lines += ["endloop", "endfacet"]
    lines.append("endsolid box")
    path.write_text("\n".join(lines) + "\n")


WELDS = [
    # weld=, the command's options, the points after the weld
    (None, [], 9),
    (False, ["--no-weld"], 36),
    (0.001, ["--weld", "0.001"], 8),
]


@pytest.mark.parametrize("weld,options,count", WELDS, ids=["default", "no weld", "within"])
def test_from_file_welds_as_the_command_does(tarnixer, tmp_path, weld, options, count):
    stl = tmp_path / "box.stl"
    stl_box(stl)
    mesh = tarnixer.Mesh.from_file(str(stl), weld=weld)
    assert len(mesh.points) == count
    assert f"points: {count}\n" in run_tarnix("info", stl, *options)
    node = tarnixer.Node()
    node.set("Distance", 0.1)
    points = points_near(mesh.points, 100, seed=4)
    expected = eval_values([stl, *options], points, ["Alpha"], [("--set", "Distance=0.1")],
                           tmp_path)
    assert np.array_equal(node.evaluate(mesh, points), expected)


def preview_points_file(tmp_path):
    path = tmp_path / "p.txt"
    path.write_text("0.1 0.2 0.3\n")
    return path


# Errors of the node: the Python call and the command line that fails the same way; the
# message is the command's line.
NODE_ERRORS = {
    "unknown label": (lambda t, n, m: n.set("Distnce", 1), ["--set", "Distnce=1"]),
    "bad angle": (lambda t, n, m: n.set("Edge Angle", "abc"), ["--set", "Edge Angle=abc"]),
    "out of range": (lambda t, n, m: n.set("Opacity", 1.5), ["--set", "Opacity=1.5"]),
    "not a choice": (lambda t, n, m: n.set("Falloff", "Steep"), ["--set", "Falloff=Steep"]),
    "bad colour": (lambda t, n, m: n.set("Base Color", (1, 0)), ["--set", "Base Color=1,0"]),
    "unknown input": (lambda t, n, m: n.connect("Nose", "noise"), ["--input", "Nose=noise"]),
    "bad texture": (lambda t, n, m: n.connect("Noise", "nois"), ["--input", "Noise=nois"]),
    "unknown output": (lambda t, n, m: n.evaluate(m, [[0, 0, 0]], outputs=["Alph"]),
                       ["--outputs", "Alph"]),
    "share without a mesh": (lambda t, n, m: (n.set("Distance", "2%"),
                                              n.evaluate(None, [[0, 0, 0]])),
                             ["--set", "Distance=2%"]),
    "threads": (lambda t, n, m: n.evaluate(m, [[0, 0, 0]], threads=0), ["--threads", "0"]),
}


@pytest.mark.parametrize("case", NODE_ERRORS, ids=list(NODE_ERRORS))
def test_node_errors_are_the_commands(tarnixer, tmp_path, case):
    call, options = NODE_ERRORS[case]
    mesh_args = ["--preview"] if case == "share without a mesh" else [EXAMPLE]
    expected = tarnix_error("eval", *mesh_args, "--points", preview_points_file(tmp_path),
                            *options)
    mesh = tarnixer.Mesh.from_file(str(EXAMPLE))
    with pytest.raises(tarnixer.Error) as raised:
        call(tarnixer, tarnixer.Node(), mesh)
    assert str(raised.value) == expected
    assert isinstance(raised.value, ValueError)


BAKE_ERRORS = {
    "size": (dict(size=(0, 5)), ["--size", "0x5"]),
    "samples": (dict(samples=17), ["--samples", "17"]),
    "padding": (dict(padding=-1), ["--padding", "-1"]),
}


@pytest.mark.parametrize("case", BAKE_ERRORS, ids=list(BAKE_ERRORS))
def test_bake_limits_are_the_commands(tarnixer, tmp_path, case):
    arguments, options = BAKE_ERRORS[case]
    expected = tarnix_error("bake", EXAMPLE, "-o", tmp_path / "x.exr", *options)
    with pytest.raises(tarnixer.Error) as raised:
        tarnixer.Node().bake(tarnixer.Mesh.from_file(str(EXAMPLE)), **arguments)
    assert str(raised.value) == expected


def test_a_refused_value_leaves_the_node_as_it_was(tarnixer, tmp_path):
    mesh = tarnixer.Mesh.from_file(str(EXAMPLE))
    points = points_near(mesh.points, 200, seed=5)
    node = tarnixer.Node()
    node["Distance"] = 0.1
    with pytest.raises(tarnixer.Error):
        node["Distance"] = -1
    with pytest.raises(tarnixer.Error):
        node.connect("Nose", "noise")
    expected = eval_values([EXAMPLE], points, ["Alpha"], [("--set", "Distance=0.1")], tmp_path)
    assert np.array_equal(node.evaluate(mesh, points), expected)


MESH_ERRORS = {
    "points not (N, 3)": (lambda p, q, u: (p[:, :2], q, None), "points: expected an (N, 3)"),
    "point not finite": (lambda p, q, u: (np.where(p == p[0, 0], np.inf, p), q, None),
                         "point 0 coordinate 0 is not a finite 32-bit float"),
    "point beyond float32": (lambda p, q, u: (p * np.float64(1e39), q, None),
                             "is not a finite 32-bit float"),
    "index past the points": (lambda p, q, u: (p, np.where(q == 7, 8, q), None),
                              "point index 8 is not one of the 8 points"),
    "negative index": (lambda p, q, u: (p, [[0, 1, -1]], None),
                       "point index -1 is not one of the 8 points"),
    "two corners": (lambda p, q, u: (p, [[0, 1]], None),
                    "polygon 0 has 2 corners: a polygon needs at least 3"),
    "float indices": (lambda p, q, u: (p, q.astype(np.float64), None),
                      "polygons: expected an array of integers"),
    "uvs of a polygon short": (lambda p, q, u: (p, q, [x[:3] for x in u]),
                               "uvs of polygon 0: expected a (u, v) for each of its 4 corners"),
    "uvs for fewer polygons": (lambda p, q, u: (p, q, u[:5]),
                               "uvs: 5 polygons' corners for 6 polygons"),
}


@pytest.mark.parametrize("case", MESH_ERRORS, ids=list(MESH_ERRORS))
def test_meshes_of_arrays_are_checked(tarnixer, case):
    make, message = MESH_ERRORS[case]
    points, polygons, uvs = make(*box_mesh())
    with pytest.raises(tarnixer.Error, match=re.escape(message)):
        tarnixer.Mesh(points, polygons, uvs)


def test_list_polygons_refuse_floats(tarnixer):
    points, _, _ = box_mesh()
    with pytest.raises(TypeError):
        tarnixer.Mesh(points, [[0, 1, 2.0]])


def test_bake_needs_polygons_and_uvs(tarnixer):
    points, polygons, uvs = box_mesh()
    node = tarnixer.Node()
    with pytest.raises(tarnixer.Error, match="has no texture coordinates"):
        node.bake(tarnixer.Mesh(points, polygons), size=(8, 8))
    with pytest.raises(tarnixer.Error, match="no polygons"):
        node.bake(tarnixer.Mesh(points, np.zeros((0, 3), np.int32)), size=(8, 8))
    no_tile = r"tile 1002 has no texture coordinates in .*\(tiles 1001\)"
    with pytest.raises(tarnixer.Error, match=no_tile):
        node.bake(tarnixer.Mesh(points, polygons, uvs), size=(8, 8), tile=1002)


def test_a_module_file_that_is_not_there(tarnixer, tmp_path):
    with pytest.raises(tarnixer.Error, match=re.escape(str(tmp_path / "none.so"))):
        tarnixer.Node(str(tmp_path / "none.so"))


def test_from_file_errors_are_the_commands(tarnixer, tmp_path):
    bad = tmp_path / "bad.obj"
    bad.write_text("v 0 0 0\nf 1 2\n")
    expected = tarnix_error("eval", bad, "--points", preview_points_file(tmp_path))
    with pytest.raises(tarnixer.Error) as raised:
        tarnixer.Mesh.from_file(str(bad))
    assert str(raised.value) == expected
    with pytest.raises(tarnixer.Error, match="bad --weld '-1'"):
        tarnixer.Mesh.from_file(str(EXAMPLE), weld=-1)


def code_block(text):
    """The indented lines after the first line that imports tarnixer, dedented."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "import tarnixer")
    indent = len(lines[start]) - len(lines[start].lstrip())
    block = []
    for line in lines[start:]:
        if not line.strip() or not line.startswith(" " * indent) and indent:
            break
        if line.startswith("```"):
            break
        block.append(line[indent:])
    return "\n".join(block)


def test_the_documented_use_runs(tarnixer, monkeypatch):
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme[readme.index("## Python"):]
    uses = {"docstring": code_block(tarnixer.__doc__), "README": code_block(section)}
    assert uses["docstring"] == uses["README"]
    assert len(uses["README"].splitlines()) == 5
    monkeypatch.chdir(SOURCE_DIR)
    scope = {}
    exec(uses["README"], scope)
    assert scope["alpha"].shape == (1, 1)
    for call in (tarnixer.Mesh.from_file, tarnixer.Node.set, tarnixer.Node.connect,
                 tarnixer.Node.evaluate, tarnixer.Node.bake, tarnixer.read_exr):
        assert call.__doc__ and len(call.__doc__.splitlines()) >= 3, call


def test_calls_from_several_threads_take_turns(tarnixer):
    from concurrent.futures import ThreadPoolExecutor
    mesh = tarnixer.Mesh.from_file(str(EXAMPLE))
    points = points_near(mesh.points, 2000, seed=6)
    nodes = []
    for distance in (0.02, 0.05, 0.1, 0.2):
        node = tarnixer.Node()
        node["Distance"] = distance
        nodes.append(node)
    one_by_one = [node.evaluate(mesh, points, outputs=("Alpha", "Color")) for node in nodes]
    bakes = [node.bake(mesh, size=(24, 24), threads=2)["Alpha"] for node in nodes]
    with ThreadPoolExecutor(max_workers=4) as pool:
        at_once = list(pool.map(
            lambda node: node.evaluate(mesh, points, outputs=("Alpha", "Color"), threads=2),
            nodes * 3))
        baked_at_once = list(pool.map(lambda node: node.bake(mesh, size=(24, 24))["Alpha"],
                                      nodes * 2))
    for k, values in enumerate(at_once):
        assert np.array_equal(values, one_by_one[k % 4]), k
    for k, texels in enumerate(baked_at_once):
        assert np.array_equal(texels, bakes[k % 4]), k
    assert len({values.tobytes() for values in one_by_one}) == 4
