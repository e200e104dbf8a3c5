# SPDX-License-Identifier: Apache-2.0
"""Tarnixer's bake for Blender: the operator "Bake Edge Wear" runs `tarnix bake` on the active
mesh object as its modifiers leave it and adds the baked image to its material."""

bl_info = {
    "name": "Tarnixer Bake",
    "author": "Tarnixer",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "View3D > Sidebar > Tarnixer; Properties > Object > Bake Edge Wear",
    "description": "Bake edge wear through the tarnix command into an image texture",
    "category": "Material",
}

from . import bake_operator, panels, properties

_MODULES = (properties, bake_operator, panels)


def register():
    for module in _MODULES:
        module.register()


def unregister():
    for module in reversed(_MODULES):
        module.unregister()
