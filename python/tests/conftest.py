# SPDX-License-Identifier: Apache-2.0
"""What the Python module's tests share: the tarnix command of the same build, run as a
subprocess, the example and small meshes written as files for it, and their values read back
(eval's %.17g text, bake's EXR files)."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE_DIR / "examples" / "panel_block.obj"
EXAMPLE_SETTINGS = SOURCE_DIR / "examples" / "panel_block.settings"
TARNIX = pathlib.Path(os.environ.get("TARNIX_CLI", SOURCE_DIR / "build" / "cli" / "tarnix"))


def example_settings():
    """The example's look as (option, value) pairs: ("--set", "Distance=0.05"), ("--input", ...)."""
    pairs = []
    for line in EXAMPLE_SETTINGS.read_text().splitlines():
        line = line.split("#", 1)[0].strip()  # a settings file: comments, "Label = value"
        if not line:
            continue
        option = "--set"
        if line.startswith("--"):
            option, line = line.split(" ", 1)
        label, value = line.split("=", 1)
        pairs.append((option, label.strip() + "=" + value.strip()))
    return pairs


def apply_settings(node, pairs):
    """The same pairs given to a node, as text: --set by label and value, --input by name."""
    for option, value in pairs:
        label, text = value.split("=", 1)
        if option == "--set":
            node.set(label, text)
        else:
            assert option == "--input", option
            node.connect(label, text)


def arguments(pairs):
    return [word for pair in pairs for word in pair]


def run_tarnix(*args):
    """Runs the command; its standard output, or a failure showing its standard error."""
    done = subprocess.run([str(TARNIX), *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, f"tarnix {' '.join(map(str, args))}: {done.stderr}"
    return done.stdout


def tarnix_error(*args):
    """The one line the command prints on standard error for a bad input, without its name."""
    done = subprocess.run([str(TARNIX), *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    line = done.stderr.strip()
    assert line.startswith("tarnix: "), line
    return line[len("tarnix: "):]


def eval_values(mesh_args, points, outputs, settings, tmp_path):
    """`tarnix eval` at the points, parsed from its %.17g text into float64, row by row."""
    points_file = tmp_path / "points.txt"
    points_file.write_text("".join(f"{x!r} {y!r} {z!r}\n" for x, y, z in points.tolist()))
    text = run_tarnix("eval", *mesh_args, "--points", points_file, "--outputs", ",".join(outputs),
                      *arguments(settings))
    rows = text.splitlines()[1:]
    return np.array([[float(v) for v in row.split(",")] for row in rows], dtype=np.float64)


def write_obj(path, points, polygons, uvs=None):
    """An OBJ file of float32 points written so that they read back to themselves (%.9g)."""
    lines = [f"v {x:.9g} {y:.9g} {z:.9g}" for x, y, z in np.asarray(points, np.float32).tolist()]
    if uvs is None:
        lines += ["f " + " ".join(str(i + 1) for i in polygon) for polygon in polygons]
    else:
        corner = 0
        for polygon, polygon_uvs in zip(polygons, uvs):
            corner_uvs = np.asarray(polygon_uvs, np.float32).tolist()
            lines += [f"vt {u:.9g} {v:.9g}" for u, v in corner_uvs]
            words = []
            for i in polygon:
                corner += 1
                words.append(f"{i + 1}/{corner}")
            lines.append("f " + " ".join(words))
    path.write_text("\n".join(lines) + "\n")


def box_mesh(u_offset=0.0):
    """A box of six quads with a UV square per face, laid out in a row of six cells of one
    tile (shifted by u_offset tiles): points (8, 3), polygons (6, 4), uvs (6, 4, 2)."""
    points = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.3, 0.3) for z in (-0.4, 0.4)],
                      dtype=np.float32)
    polygons = np.array([[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1],
                         [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]], dtype=np.int32)
    cell = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]) * 0.15 + 0.01
    uvs = np.array([cell + [u_offset + 0.16 * face, 0.4] for face in range(6)], dtype=np.float32)
    return points, polygons, uvs


def points_near(points, count, seed):
    """Points about the given ones (a mesh's), some on them, the rest scattered near."""
    rng = np.random.default_rng(seed)
    picked = points[rng.integers(0, len(points), count)].astype(np.float64)
    picked[count // 4:] += rng.normal(scale=0.05, size=(count - count // 4, 3))
    return picked


@pytest.fixture(scope="session")
def tarnixer():
    import tarnixer as module
    return module
