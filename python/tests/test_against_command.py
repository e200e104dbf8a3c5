# SPDX-License-Identifier: Apache-2.0
"""The module answers what the tarnix command answers, bit for bit: evaluate against
`tarnix eval` (its %.17g text read back into float64), bake against the EXR files of
`tarnix bake`, on the example and on a small box made of arrays."""
import numpy as np
import pytest

from conftest import (EXAMPLE, apply_settings, arguments, box_mesh, eval_values,
                      example_settings, points_near, run_tarnix, write_obj)

# Settings given as Python values, and the --set text a user types for each (a float32 0.7
# is the double 0.699999988079071).
PYTHON_VALUES = [
    ("set", "Edge Angle", 30, "Edge Angle=30"),
    ("set", "Falloff", "Linear", "Falloff=Linear"),
    ("item", "Distance", 0.1 + 0.2, "Distance=0.30000000000000004"),
    ("set", "Invert", True, "Invert=on"),
    ("item", "Base Color", (0.15, 0.25, 0.1), "Base Color=0.15,0.25,0.1"),
    ("set", "Opacity", np.float32(0.7), "Opacity=0.699999988079071"),
    ("set", "Inner Edges", False, "Inner Edges=off"),
    ("item", "Noise", "80%", "Noise=80%"),
    ("set", "Blend", np.int64(3), "Blend=3"),
]


def give_values(node, values):
    for how, label, value, _ in values:
        if how == "set":
            node.set(label, value)
        else:
            node[label] = value


def example_points():
    text = EXAMPLE.read_text().splitlines()
    vertices = [line.split()[1:4] for line in text if line.startswith("v ")]
    return points_near(np.array(vertices, dtype=np.float32), 400, seed=1)


EVAL_CASES = {
    # name: (mesh, Python set-up, command settings, outputs)
    "example settings as text": ("example", lambda n: apply_settings(n, example_settings()),
                                 example_settings(), ("Alpha", "Color", "Bump", "Diffuse",
                                                      "Specular")),
    "Python values": ("example", lambda n: give_values(n, PYTHON_VALUES),
                      [("--set", text) for *_, text in PYTHON_VALUES], ("Alpha", "Color")),
    "shares of the diagonal": ("example",
                               lambda n: (n.set("Distance", "2%"),
                                          n.connect("Noise", "noise:scale=10%,high=1.5")),
                               [("--set", "Distance=2%"),
                                ("--input", "Noise=noise:scale=10%,high=1.5")],
                               ("Alpha", "Bump")),
    "box of arrays": ("box", lambda n: n.set("Distance", 0.12),
                      [("--set", "Distance=0.12")], ("Alpha", "Bump", "Color")),
    "preview": ("preview", lambda n: n.set("Distance", 0.3),
                [("--set", "Distance=0.3")], ("Alpha", "Color")),
}


@pytest.mark.parametrize("case", EVAL_CASES, ids=list(EVAL_CASES))
def test_evaluate_matches_tarnix_eval(tarnixer, tmp_path, case):
    kind, set_up, settings, outputs = EVAL_CASES[case]
    if kind == "example":
        mesh, mesh_args = tarnixer.Mesh.from_file(str(EXAMPLE)), [EXAMPLE]
        points = example_points()
    elif kind == "box":
        box_points, polygons, _ = box_mesh()
        write_obj(tmp_path / "box.obj", box_points, polygons)
        mesh, mesh_args = tarnixer.Mesh(box_points, polygons), [tmp_path / "box.obj"]
        points = points_near(box_points, 300, seed=2)
    else:
        mesh, mesh_args = None, ["--preview"]
        points = np.random.default_rng(3).uniform(-1.0, 1.0, size=(300, 3))
    node = tarnixer.Node()
    set_up(node)

    values = node.evaluate(mesh, points, outputs=outputs, threads=3)
    expected = eval_values(mesh_args, points, outputs, settings, tmp_path)

    assert values.dtype == np.float64 and values.shape == expected.shape
    assert np.array_equal(values, expected)
    assert np.ptp(values[:, 0]) > 0  # the alpha varies over the points: a real mask


def test_outputs_may_be_one_comma_separated_str(tarnixer):
    mesh = tarnixer.Mesh.from_file(str(EXAMPLE))
    node = tarnixer.Node()
    points = example_points()[:50]
    assert np.array_equal(node.evaluate(mesh, points, outputs="alpha, COLOR"),
                          node.evaluate(mesh, points, outputs=["Alpha", "Color"]))


def exr_texels(tarnixer, path, outputs, channels):
    """The bake's arrays as the EXR file holds them, by output name."""
    read = tarnixer.read_exr(str(path))
    names = {1: ["Y"], 3: ["R", "G", "B"]}
    arrays = {}
    for output in outputs:
        prefix = f"{output}." if len(outputs) > 1 else ""
        planes = [read[prefix + name] for name in names[channels[output]]]
        arrays[output] = planes[0] if len(planes) == 1 else np.stack(planes, axis=-1)
    return arrays


CHANNELS = {"Alpha": 1, "Color": 3, "Bump": 3, "Diffuse": 1}

BAKE_CASES = {
    # name: (mesh, outputs, size, samples, padding, tile)
    "example alpha": ("example", ("Alpha",), (64, 48), 1, 8, 1001),
    "example layers": ("example", ("Alpha", "Color", "Bump"), (40, 56), 2, 3, 1001),
    "box in tile 1002": ("box", ("Color", "Diffuse"), (32, 32), 3, 2, 1002),
}


@pytest.mark.parametrize("case", BAKE_CASES, ids=list(BAKE_CASES))
def test_bake_matches_tarnix_bake_exr(tarnixer, tmp_path, case):
    kind, outputs, (width, height), samples, padding, tile = BAKE_CASES[case]
    settings = example_settings()
    if kind == "example":
        mesh, mesh_file = tarnixer.Mesh.from_file(str(EXAMPLE)), EXAMPLE
        out, written, tiles = tmp_path / "bake.exr", tmp_path / "bake.exr", []
    else:
        points, polygons, uvs = box_mesh(u_offset=1.0)
        polygons = [list(p) for p in polygons]  # the list form of polygons
        mesh_file = tmp_path / "box.obj"
        write_obj(mesh_file, points, polygons, uvs)
        mesh = tarnixer.Mesh(points, polygons, uvs)
        out, written = tmp_path / "box.<UDIM>.exr", tmp_path / f"box.{tile}.exr"
        tiles = ["--tiles", tile]
    node = tarnixer.Node()
    apply_settings(node, settings)

    baked = node.bake(mesh, size=(width, height), outputs=outputs, samples=samples,
                      padding=padding, threads=2, tile=tile)
    run_tarnix("bake", mesh_file, "-o", out, "--size", f"{width}x{height}", "--outputs",
               ",".join(outputs), "--samples", samples, "--padding", padding, *tiles,
               "--no-progress", *arguments(settings))
    expected = exr_texels(tarnixer, written, outputs, CHANNELS)

    assert list(baked) == list(outputs)
    for output in outputs:
        shape = (height, width) if CHANNELS[output] == 1 else (height, width, 3)
        assert baked[output].dtype == np.float32 and baked[output].shape == shape, output
        assert np.array_equal(baked[output], expected[output]), output
    # The texels vary: the mask over the mesh, and the background.
    assert np.ptp(baked[outputs[0]]) > 0
