# SPDX-License-Identifier: Apache-2.0
"""The bake's panel, in the 3D View's sidebar (tab Tarnixer) and in Properties > Object: the
active object's settings and the bake button."""

import bpy


def draw_settings(layout, obj):
    settings = obj.tarnixer_bake
    layout.use_property_split = True
    layout.use_property_decorate = False

    column = layout.column()
    column.prop(settings, "distance_mode")
    column.prop(settings, "distance_share" if settings.distance_mode == "SHARE" else "distance")
    column.prop(settings, "edge_angle")
    column.prop(settings, "falloff")
    column.prop(settings, "invert")

    column = layout.column(heading="Edges")
    column.prop(settings, "perimeter_edges", text="Perimeter")
    column.prop(settings, "inner_edges", text="Inner")
    column.prop(settings, "outer_edges", text="Outer")

    column = layout.column()
    column.prop(settings, "output")
    if settings.output == "COLOR":
        column.prop(settings, "base_color")
        column.prop(settings, "tarnix_color")
    row = column.row(align=True)
    row.prop(settings, "width", text="Size")
    row.prop(settings, "height", text="")
    column.prop(settings, "samples")
    column.prop(settings, "padding")

    layout.operator("object.tarnixer_bake_edge_wear", icon="RENDER_STILL")


class _TarnixerBakePanel:
    bl_label = "Bake Edge Wear"

    @classmethod
    def poll(cls, context):
        return context.object is not None and context.object.type == "MESH"

    def draw(self, context):
        draw_settings(self.layout, context.object)


class VIEW3D_PT_tarnixer_bake(_TarnixerBakePanel, bpy.types.Panel):
    bl_space_type = "VIEW_3D"
    bl_region_type = "UI"
    bl_category = "Tarnixer"


class OBJECT_PT_tarnixer_bake(_TarnixerBakePanel, bpy.types.Panel):
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"
    bl_options = {"DEFAULT_CLOSED"}


CLASSES = (VIEW3D_PT_tarnixer_bake, OBJECT_PT_tarnixer_bake)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
