#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the order of the folders: a file may include headers of its own folder and of the
folders below it, never of a folder above it.

LAYERS is the order, lowest first; it is written here and nowhere else. A folder not in the
list takes the place of its nearest listed parent. Unit tests (`*_test.cpp`) sit beside their
code but use the test kit and the stand-in host, so they are checked at the test kit's place.

    python3 scripts/check-layers.py [ROOT]    exit 1 and one line per include out of order
"""
import pathlib
import re
import subprocess
import sys

LAYERS = [
    # the module
    "host",        # the host's C interface
    "base",        # allocation, threads, vectors, the module-wide service pointers
    "edges",       # mesh capture and edge selection
    "distance",    # edge clusters, hierarchies and the nearest-edge query
    "cache",       # the object edge sets: find, build, publish, mark stale, free; per-thread slots
    "node",        # node instance, settings, persistence
    "shading",     # edge mask and output evaluation
    "panel",       # the node panel
    "module",      # the descriptor and activation
    # the tool around it
    "meshfile",    # mesh files: detection, checks, readers, repair and weld
    "standin",     # the stand-in host
    "cli/files",   # files in and out: images, points, mesh input, frame and tile lists, errors
    "cli/setup",   # setting up the node: settings, keys, inputs, the module's ABI
    "cli/render",  # the renderer and its command
    "cli/bake",    # the baker and its command
    "cli/farm",    # cluster submission
    "cli",         # the command line: parsing and the small commands
    "python",      # the Python module, over the same node set-up and bake as the command
    "testkit",     # what the tests share
    "tests",       # end-to-end tests
    "bench",       # benchmarks
    "fuzz",        # fuzz harnesses
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    """The listed folder a path belongs to (its nearest listed parent), or None."""
    parts = pathlib.PurePosixPath(path).parts[:-1]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in LAYERS:
            return folder
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    files = subprocess.run(["git", "-C", str(root), "ls-files", "*.h", "*.cpp", "*.c"],
                           check=True, capture_output=True, text=True).stdout.split()
    rank = {folder: i for i, folder in enumerate(LAYERS)}
    faults = []
    for name in files:
        own = "testkit" if name.endswith("_test.cpp") else layer_of(name)
        if own is None:
            faults.append(f"{name}: its folder is not in the order of folders")
            continue
        text = (root / name).read_text(encoding="utf-8", errors="replace")
        for line_no, target in ((text.count("\n", 0, m.start()) + 1, m.group(1))
                                for m in INCLUDE.finditer(text)):
            if "/" not in target:
                continue  # a header beside the file
            theirs = layer_of(target)
            if theirs is None:
                faults.append(f"{name}:{line_no}: includes {target}, outside the order")
            elif rank[theirs] > rank[own]:
                faults.append(f"{name}:{line_no}: {own}/ includes {target} from {theirs}/,"
                              " a folder above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} include(s) out of order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
