# SPDX-License-Identifier: Apache-2.0
"""The `tarnix bake` command of one bake: the settings as its arguments, and its run.

Plain Python, without Blender's modules. The command is a list of arguments handed to the
program itself, never a shell line: a path or a name cannot add an option or a command. The
only text from the user that reaches it is the paths, each absolute, so none can pass for an
option either.
"""

import dataclasses
import os
import shutil
import struct
import subprocess

# The node's outputs, as `tarnix bake --outputs` names them.
OUTPUTS = ("Alpha", "Color", "Luminosity", "Diffuse", "Specular", "Glossiness", "Reflection",
           "Transparency", "Refraction Index", "Translucency", "Bump")
# Outputs that hold a colour; the others are data (masks, amounts, a vector).
COLOR_OUTPUTS = ("Color",)
# The Falloff popup's entries, in the node's order.
FALLOFFS = ("Absolute", "Radial", "Linear", "Inv Radial")

# The command's limits, so that the panel refuses what the command would.
MAX_SIZE = 16384
MAX_SAMPLES = 16
MAX_PADDING = 4096


class CommandError(Exception):
    """A bake that did not run or did not finish: the message is for the user."""


@dataclasses.dataclass
class BakeSettings:
    """What one bake takes: the node's settings by their panel labels, and the image's."""
    distance: float = 0.5
    distance_is_share: bool = False  # distance is a percentage of the bounding box's diagonal
    edge_angle: float = 30.0  # degrees
    falloff: str = "Inv Radial"
    invert: bool = False
    perimeter_edges: bool = True
    inner_edges: bool = True
    outer_edges: bool = True
    base_color: tuple = (1.0, 1.0, 1.0)
    tarnix_color: tuple = (0.0, 0.0, 0.0)
    output: str = "Alpha"
    width: int = 2048
    height: int = 2048
    samples: int = 1
    padding: int = 8


def float32_text(value):
    """The shortest decimal that reads back as the same 32-bit float.

    Blender keeps a number field's value as a 32-bit float, so 0.05 typed into the panel is
    held as 0.0500000007450580597; the shortest text that gives those bits back is what was
    typed, 0.05, and that is what the command gets, as it would from `--set Distance=0.05`.
    """
    bits = struct.pack("<f", value)
    for digits in range(1, 10):
        text = "%.*g" % (digits, value)
        if struct.pack("<f", float(text)) == bits:
            return repr(float(text))
    return repr(float(value))


def switch_text(on):
    return "on" if on else "off"


def color_text(color):
    return ",".join(float32_text(channel) for channel in color)


def node_settings(settings):
    """The node's settings as (label, value) pairs, in the panel's order."""
    distance = float32_text(settings.distance)
    if settings.distance_is_share:
        distance += "%"
    return [
        ("Base Color", color_text(settings.base_color)),
        ("Tarnix Color", color_text(settings.tarnix_color)),
        ("Invert", switch_text(settings.invert)),
        ("Falloff", settings.falloff),
        ("Distance", distance),
        ("Edge Angle", float32_text(settings.edge_angle)),
        ("Inner Edges", switch_text(settings.inner_edges)),
        ("Outer Edges", switch_text(settings.outer_edges)),
        ("Perimeter Edges", switch_text(settings.perimeter_edges)),
    ]


def bake_arguments(tarnix, mesh_path, image_path, settings):
    """The argument list of `tarnix bake MESH -o IMAGE` with the settings."""
    if settings.output not in OUTPUTS:
        raise CommandError("unknown output %r" % settings.output)
    if settings.falloff not in FALLOFFS:
        raise CommandError("unknown falloff %r" % settings.falloff)
    for path in (mesh_path, image_path):
        if not os.path.isabs(path):
            raise CommandError("not an absolute path: %r" % path)
    args = [tarnix, "bake", mesh_path, "-o", image_path,
            "--outputs", settings.output,
            "--size", "%dx%d" % (settings.width, settings.height),
            "--samples", str(settings.samples),
            "--padding", str(settings.padding),
            "--no-progress"]
    for label, value in node_settings(settings):
        args += ["--set", "%s=%s" % (label, value)]
    return args


def find_tarnix(path):
    """The absolute path of the command: `path` itself when it names a file (a path with a
    folder in it), else the program of that name on PATH."""
    path = path.strip() or "tarnix"
    if os.sep in path:
        found = os.path.abspath(os.path.expanduser(path))
        if not (os.path.isfile(found) and os.access(found, os.X_OK)):
            raise CommandError("%s is not a program: set the tarnix command in the add-on's "
                               "preferences" % found)
        return found
    found = shutil.which(path)
    if found is None:
        raise CommandError("no %s on PATH: set the tarnix command's path in the add-on's "
                           "preferences" % path)
    return os.path.abspath(found)


def run(args):
    """Runs the command; its stderr lines (warnings) when it succeeds, CommandError with its
    last message when it fails."""
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
    except OSError as error:
        raise CommandError("could not run %s: %s" % (args[0], error.strerror)) from error
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    if done.returncode != 0:
        reason = lines[-1] if lines else "no message"
        raise CommandError("tarnix bake failed (exit status %d): %s" % (done.returncode, reason))
    return lines
