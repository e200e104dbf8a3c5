# SPDX-License-Identifier: Apache-2.0
"""The bake's settings, kept on each object (`object.tarnixer_bake`), and the add-on's
preferences: where the tarnix command is and where to keep the files of a bake."""

import bpy
from bpy.props import (BoolProperty, EnumProperty, FloatProperty, FloatVectorProperty,
                       IntProperty, StringProperty)

from . import command


def _items(names):
    return [(name.upper().replace(" ", "_"), name, "") for name in names]


OUTPUT_ITEMS = _items(command.OUTPUTS)
FALLOFF_ITEMS = _items(command.FALLOFFS)
_OUTPUT_NAMES = {item[0]: item[1] for item in OUTPUT_ITEMS}
_FALLOFF_NAMES = {item[0]: item[1] for item in FALLOFF_ITEMS}


class TarnixerBakeSettings(bpy.types.PropertyGroup):
    distance_mode: EnumProperty(
        name="Distance In",
        items=[("UNITS", "Object Units", "Distance in the object's own units"),
               ("SHARE", "Share of Diagonal",
                "Distance as a percentage of the diagonal of the object's bounding box")],
        default="UNITS")
    distance: FloatProperty(
        name="Distance", description="How far from a selected edge the wear reaches, in the "
        "object's own units (its transform not applied)", default=0.5, min=0.0, soft_max=10.0,
        step=1, precision=4)
    distance_share: FloatProperty(
        name="Distance", description="How far from a selected edge the wear reaches, as a "
        "percentage of the diagonal of the object's bounding box", default=2.0, min=0.0,
        soft_max=100.0, step=10, precision=3, subtype="PERCENTAGE")
    edge_angle: FloatProperty(
        name="Edge Angle", description="Degrees: edges folded more than this are selected",
        default=30.0, min=0.0, max=180.0, step=100, precision=2)
    falloff: EnumProperty(name="Falloff", items=FALLOFF_ITEMS, default="INV_RADIAL")
    invert: BoolProperty(name="Invert", default=False)
    perimeter_edges: BoolProperty(name="Perimeter Edges", default=True,
                                  description="Select the borders of the surface")
    inner_edges: BoolProperty(name="Inner Edges", default=True,
                              description="Select folds that turn inward (valleys)")
    outer_edges: BoolProperty(name="Outer Edges", default=True,
                              description="Select folds that turn outward (ridges)")
    base_color: FloatVectorProperty(name="Base Color", subtype="COLOR", size=3, min=0.0,
                                    max=1.0, default=(1.0, 1.0, 1.0))
    tarnix_color: FloatVectorProperty(name="Tarnix Color", subtype="COLOR", size=3, min=0.0,
                                      max=1.0, default=(0.0, 0.0, 0.0))
    output: EnumProperty(name="Output", items=OUTPUT_ITEMS, default="ALPHA",
                         description="The node's output to bake")
    width: IntProperty(name="Width", default=2048, min=1, max=command.MAX_SIZE,
                       soft_max=8192)
    height: IntProperty(name="Height", default=2048, min=1, max=command.MAX_SIZE,
                        soft_max=8192)
    samples: IntProperty(name="Samples", description="N: NxN samples per texel, averaged",
                         default=1, min=1, max=command.MAX_SAMPLES)
    padding: IntProperty(name="Padding", description="Texels around each UV island that "
                         "take the island edge's value", default=8, min=0,
                         max=command.MAX_PADDING, soft_max=64)

    def bake_settings(self):
        """These settings as the command takes them."""
        share = self.distance_mode == "SHARE"
        return command.BakeSettings(
            distance=self.distance_share if share else self.distance,
            distance_is_share=share,
            edge_angle=self.edge_angle,
            falloff=_FALLOFF_NAMES[self.falloff],
            invert=self.invert,
            perimeter_edges=self.perimeter_edges,
            inner_edges=self.inner_edges,
            outer_edges=self.outer_edges,
            base_color=tuple(self.base_color),
            tarnix_color=tuple(self.tarnix_color),
            output=_OUTPUT_NAMES[self.output],
            width=self.width,
            height=self.height,
            samples=self.samples,
            padding=self.padding)


class TarnixerBakePreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    tarnix_path: StringProperty(
        name="tarnix Command", subtype="FILE_PATH", default="tarnix",
        description="The tarnix program: a name found on PATH, or the path of the file")
    keep_folder: StringProperty(
        name="Keep Files In", subtype="DIR_PATH", default="",
        description="A folder where each bake's mesh (OBJECT.obj) and image "
        "(OBJECT_OUTPUT.exr) stay, the image loaded from there; empty: a temporary folder, "
        "removed after the bake, and the image packed into the .blend")

    def draw(self, context):
        self.layout.prop(self, "tarnix_path")
        self.layout.prop(self, "keep_folder")


def preferences(context):
    return context.preferences.addons[__package__].preferences


CLASSES = (TarnixerBakeSettings, TarnixerBakePreferences)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.Object.tarnixer_bake = bpy.props.PointerProperty(type=TarnixerBakeSettings)


def unregister():
    del bpy.types.Object.tarnixer_bake
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
