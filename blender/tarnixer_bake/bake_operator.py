# SPDX-License-Identifier: Apache-2.0
"""The "Bake Edge Wear" operator: the active mesh object, as its modifiers leave it, baked
through `tarnix bake` into an image of its active material."""

import os
import shutil
import tempfile
import time

import bpy

from . import command, material, obj_export, properties


def _uv_layer(obj, mesh):
    """The evaluated mesh's UV map that is active on the object's own mesh, by name (modifiers
    keep the maps' names), else the evaluated mesh's active one."""
    active = obj.data.uv_layers.active
    if active is not None and active.name in mesh.uv_layers:
        return mesh.uv_layers[active.name]
    return mesh.uv_layers.active


def _files(obj, output, keep_folder):
    """The folder, mesh and image paths of a bake, and whether the folder is temporary."""
    if keep_folder:
        folder = os.path.abspath(bpy.path.abspath(keep_folder))
        os.makedirs(folder, exist_ok=True)
        stem = bpy.path.clean_name(obj.name)
        return (folder, os.path.join(folder, stem + ".obj"),
                os.path.join(folder, "%s_%s.exr" % (stem, bpy.path.clean_name(output))), False)
    folder = tempfile.mkdtemp(prefix="tarnixer-bake-")
    return folder, os.path.join(folder, "mesh.obj"), os.path.join(folder, "bake.exr"), True


class OBJECT_OT_tarnixer_bake_edge_wear(bpy.types.Operator):
    """Bake the node's output for the active mesh object (its modifiers applied) into an
    image on its active UV map, and add it to the object's active material"""
    bl_idname = "object.tarnixer_bake_edge_wear"
    bl_label = "Bake Edge Wear"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        obj = context.active_object
        if obj is None or obj.type != "MESH":
            cls.poll_message_set("The active object is not a mesh")
            return False
        if obj.mode != "OBJECT":
            cls.poll_message_set("Bake in Object Mode")
            return False
        return True

    def execute(self, context):
        obj = context.active_object
        prefs = properties.preferences(context)
        settings = obj.tarnixer_bake.bake_settings()
        started = time.monotonic()
        try:
            tarnix = command.find_tarnix(bpy.path.abspath(prefs.tarnix_path))
            folder, mesh_path, image_path, temporary = _files(obj, settings.output,
                                                              prefs.keep_folder)
        except (command.CommandError, OSError) as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        try:
            uv_name = self._export(context, obj, mesh_path)
            if uv_name is None:
                return {"CANCELLED"}
            warnings = command.run(command.bake_arguments(tarnix, mesh_path, image_path,
                                                          settings))
            image = material.load_image(image_path, material.image_name(obj, settings.output),
                                        settings.output, pack=temporary)
        except (command.CommandError, OSError, RuntimeError) as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        finally:
            if temporary:
                shutil.rmtree(folder, ignore_errors=True)
        target, _ = material.place_image(obj, image, settings.output, uv_name)
        for line in warnings:
            if "warning:" in line:
                self.report({"WARNING"}, line)
        self.report({"INFO"}, "Baked %s (%dx%d) into %s in %.2f s" % (
            image.name, settings.width, settings.height, target.name,
            time.monotonic() - started))
        return {"FINISHED"}

    def _export(self, context, obj, path):
        """Writes the evaluated mesh to `path`; the name of its UV map, or None (reported)."""
        depsgraph = context.evaluated_depsgraph_get()
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            uv_layer = _uv_layer(obj, mesh)
            if uv_layer is None:
                self.report({"ERROR"}, "%s has no UV map: unwrap it first (UV > Unwrap or "
                            "Smart UV Project)" % obj.name)
                return None
            if len(mesh.polygons) == 0:
                self.report({"ERROR"}, "%s has no faces to bake" % obj.name)
                return None
            obj_export.write_obj(path, mesh, uv_layer)
            return uv_layer.name
        finally:
            evaluated.to_mesh_clear()


CLASSES = (OBJECT_OT_tarnixer_bake_edge_wear,)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
