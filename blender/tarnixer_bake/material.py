# SPDX-License-Identifier: Apache-2.0
"""The baked image in Blender: loaded as an image named after the object and the output, and
placed in an Image Texture node of the object's active material.

Where the node goes: a Color bake feeds the Principled BSDF's Base Color. Every other output
(the Alpha mask above all) is data whose use is the material's choice, a Mix Shader's factor
between a base and a worn shader, a Mix node's factor, a roughness, so its node is placed
beside the shader and left unconnected rather than rewiring a material it does not know.
Each bake's node reads the UV map the bake used, through a UV Map node, whatever map the
render takes by default. A second bake of the same object and output replaces the image and
reuses the node, so baking again after a change updates the material in place.
"""

import bpy

from . import command

# The nodes this add-on makes, by name (names are unique within a node tree).
IMAGE_NODE = "Tarnixer %s"
UV_NODE = "Tarnixer %s UV"
# Where the image nodes sit, from the shader node they feed.
NODE_OFFSET_X = -420.0
NODE_STEP_Y = -290.0
UV_OFFSET_X = -220.0  # from the image node

# Colour spaces that keep the file's floats as they are: the first that Blender has.
LINEAR_SPACES = ("Linear", "Linear Rec.709", "scene_linear")
DATA_SPACES = ("Non-Color", "Raw")


def _colorspace(output):
    names = bpy.types.ColorManagedInputColorspaceSettings.bl_rna.properties["name"]
    known = set(names.enum_items.keys())
    wanted = LINEAR_SPACES if output in command.COLOR_OUTPUTS else DATA_SPACES
    return next((name for name in wanted if name in known), None)


def image_name(obj, output):
    return "%s_%s" % (obj.name, output.replace(" ", "_"))


def load_image(path, name, output, pack):
    """The EXR at `path` as an image called `name`, replacing an image of that name (its users
    then use the new one). Packed into the .blend when `pack`, since `path` is then removed."""
    image = bpy.data.images.load(path, check_existing=False)
    space = _colorspace(output)
    if space is not None:
        image.colorspace_settings.name = space
    if pack:
        # The file's bytes, packed under the path Image > Unpack then writes them to, beside
        # the .blend, rather than under the temporary one.
        with open(path, "rb") as file:
            data = file.read()
        image.filepath_raw = "//textures/%s.exr" % bpy.path.clean_name(name)
        image.pack(data=data, data_len=len(data))
    old = bpy.data.images.get(name)
    if old is not None and old != image:
        old.user_remap(image)
        bpy.data.images.remove(old)
    image.name = name
    return image


def active_material(obj):
    """The object's active material, made (with nodes) when it has none."""
    material = obj.active_material
    if material is None:
        material = bpy.data.materials.new("%s_Tarnixer" % obj.name)
        if len(obj.material_slots) == 0:
            obj.data.materials.append(material)
        else:
            obj.active_material = material
    if not material.use_nodes:
        material.use_nodes = True
    return material


def _shader(tree):
    """The Principled BSDF that the active Material Output shows, else the first one, else
    None."""
    for node in tree.nodes:
        if node.type == "OUTPUT_MATERIAL" and node.is_active_output:
            surface = node.inputs["Surface"]
            if surface.is_linked and surface.links[0].from_node.type == "BSDF_PRINCIPLED":
                return surface.links[0].from_node
    return next((node for node in tree.nodes if node.type == "BSDF_PRINCIPLED"), None)


def _node(tree, kind, name, location):
    node = tree.nodes.get(name)
    if node is None or node.bl_idname != kind:
        node = tree.nodes.new(kind)
        node.name = name
        node.location = location
    node.label = name
    return node


def place_image(obj, image, output, uv_name):
    """An Image Texture node of `image` in the object's active material, reading the UV map
    `uv_name`; a Color output connected to the shader's Base Color. The material and node."""
    material = active_material(obj)
    tree = material.node_tree
    shader = _shader(tree)
    x, y = shader.location if shader is not None else (0.0, 0.0)
    row = command.OUTPUTS.index(output)
    node = _node(tree, "ShaderNodeTexImage", IMAGE_NODE % output,
                 (x + NODE_OFFSET_X, y + NODE_STEP_Y * row))
    node.image = image
    uv = _node(tree, "ShaderNodeUVMap", UV_NODE % output,
               (node.location.x + UV_OFFSET_X, node.location.y))
    uv.uv_map = uv_name
    tree.links.new(uv.outputs["UV"], node.inputs["Vector"])
    if output in command.COLOR_OUTPUTS and shader is not None:
        tree.links.new(node.outputs["Color"], shader.inputs["Base Color"])
    tree.nodes.active = node
    return material, node
