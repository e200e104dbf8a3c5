# SPDX-License-Identifier: Apache-2.0
"""The add-on inside Blender, headless; run by scripts/blender-test.sh:

    blender --background --factory-startup --python-exit-code 1 --python bake_test.py -- \
        --tarnix build/cli/tarnix --zip build/tarnixer_bake.zip --example examples/panel_block.obj \
        --work FOLDER

Installs the zip as a user does, enables it, and bakes two scenes made here (a cube unwrapped
with Smart UV Project under a Bevel modifier, and the example OBJ imported, n-gons and all)
with a table of settings. For each bake: the mesh the add-on wrote is the evaluated mesh bit
for bit; `tarnix bake` run here on that file with the settings written out by hand gives the
same EXR bytes as the add-on's run; the pixels of the image the add-on packed, and of that
image saved by Blender as a 32-bit float EXR, equal those of the command's EXR as Blender
reads it; and the image sits in the material where the add-on says. Then re-baking, errors,
hostile names and paths, and the glTF export of the command when it has one. Ends with one
line `bake_test: N passed, N failed, N skipped`; exits 1 when any failed.
"""

import array
import glob
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import bpy
import mathutils

ADDON = "tarnixer_bake"


def _arguments():
    args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    named = dict(zip(args[::2], args[1::2]))
    missing = [key for key in ("--tarnix", "--zip", "--example", "--work") if key not in named]
    if missing:
        raise RuntimeError("bake_test: missing %s" % ", ".join(missing))
    return {key[2:]: os.path.abspath(value) for key, value in named.items()}


ARGS = _arguments()
# A folder name no path may run as a command, nor split into arguments.
HOSTILE = "kept 'q' \"$(touch pwned)\"; `touch pwned` -o x"
SIZE = (96, 64)  # not square, so that width and height cannot trade places unseen


# Scenes

def clear_scene():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials):
        for item in list(collection):
            collection.remove(item)
    for image in list(bpy.data.images):
        if image.type == "IMAGE":
            bpy.data.images.remove(image)


def bevelled_cube():
    """A cube, turned in its own space so that its coordinates take every digit of a float,
    unwrapped by Smart UV Project, under a Bevel modifier; a second UV map, shrunk, is the one
    the render takes, while the unwrap stays the active one."""
    bpy.ops.mesh.primitive_cube_add(size=2.0)
    obj = bpy.context.active_object
    obj.data.transform(mathutils.Matrix.Rotation(0.3, 4, "Z") @
                       mathutils.Matrix.Rotation(0.2, 4, "X"))
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.uv.smart_project(island_margin=0.02)
    bpy.ops.object.mode_set(mode="OBJECT")
    unwrap = obj.data.uv_layers.active
    render = obj.data.uv_layers.new(name="Render")
    for corner in render.data:
        corner.uv = corner.uv * 0.5
    render.active_render = True
    obj.data.uv_layers.active = unwrap
    bevel = obj.modifiers.new("Bevel", "BEVEL")
    bevel.width = 0.15
    bevel.segments = 1  # two folds of 45 degrees along each edge
    return obj


def panel_block():
    bpy.ops.wm.obj_import(filepath=ARGS["example"])
    return bpy.context.active_object


SCENES = {"bevelled cube": bevelled_cube, "panel block": panel_block}


def make_scene(name):
    clear_scene()
    obj = SCENES[name]()
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    settings = obj.tarnixer_bake
    settings.width, settings.height = SIZE
    return obj


# Settings: the add-on's properties, and the same bake written as the command's arguments.
# "defaults" gives the command no --set, no --samples and no --padding: the add-on's defaults
# must be the command's.
CASES = [
    ("defaults", {}, []),
    ("switches", {"distance": 0.05, "edge_angle": 40.0, "falloff": "LINEAR", "invert": True,
                  "inner_edges": False, "samples": 2, "padding": 3},
     ["--set", "Distance=0.05", "--set", "Edge Angle=40", "--set", "Falloff=Linear",
      "--set", "Invert=on", "--set", "Inner Edges=off", "--samples", "2", "--padding", "3"]),
    ("share", {"distance_mode": "SHARE", "distance_share": 2.5, "edge_angle": 12.5,
               "falloff": "RADIAL", "inner_edges": False, "perimeter_edges": False},
     ["--set", "Distance=2.5%", "--set", "Edge Angle=12.5", "--set", "Falloff=Radial",
      "--set", "Inner Edges=off", "--set", "Perimeter Edges=off"]),
    ("color", {"output": "COLOR", "base_color": (0.2, 0.4, 0.6),
               "tarnix_color": (0.9, 0.85, 0.1), "distance": 0.2, "falloff": "ABSOLUTE"},
     ["--outputs", "Color", "--set", "Base Color=0.2,0.4,0.6",
      "--set", "Tarnix Color=0.9,0.85,0.1", "--set", "Distance=0.2",
      "--set", "Falloff=Absolute"]),
]
OUTPUT_OF = {"COLOR": "Color"}


def output_of(values):
    return OUTPUT_OF.get(values.get("output", "ALPHA"), "Alpha")


# Helpers

def preferences():
    return bpy.context.preferences.addons[ADDON].preferences


def bake():
    return bpy.ops.object.tarnixer_bake_edge_wear()


def pixels(image):
    values = array.array("f", bytes(4 * len(image.pixels)))
    image.pixels.foreach_get(values)
    return values


def load(path):
    return bpy.data.images.load(path, check_existing=False)


def tarnix_bake(mesh, out, extra):
    command = [ARGS["tarnix"], "bake", mesh, "-o", out, "--size", "%dx%d" % SIZE,
               "--no-progress"] + extra
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def kept_files(obj, output, folder):
    stem = bpy.path.clean_name(obj.name)
    return (os.path.join(folder, stem + ".obj"),
            os.path.join(folder, "%s_%s.exr" % (stem, output)))


def temporary_folders():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "tarnixer-bake-*")))


def read_obj(path):
    """The OBJ's points and UVs as 32-bit float bits, and its faces as (point, uv) index
    lists counted from 0."""
    points, uvs, faces = [], [], []
    with open(path, encoding="ascii") as file:
        for line in file:
            words = line.split()
            if not words or words[0] == "#":
                continue
            if words[0] == "v":
                points.append(struct.pack("<3f", *map(float, words[1:])))
            elif words[0] == "vt":
                uvs.append(struct.pack("<2f", *map(float, words[1:])))
            elif words[0] == "f":
                faces.append([tuple(int(i) - 1 for i in corner.split("/"))
                              for corner in words[1:]])
            else:
                raise AssertionError("unexpected OBJ statement %r" % words[0])
    return points, uvs, faces


def mesh_points(path):
    """The OBJ's points as the floats its text gives."""
    with open(path, encoding="ascii") as file:
        return [tuple(map(float, line.split()[1:])) for line in file if line.startswith("v ")]


def command_defaults():
    """The values `tarnix panel` shows for the node's settings, by label, and the defaults of
    `tarnix bake --help`'s --size, --samples and --padding."""
    panel = subprocess.run([ARGS["tarnix"], "panel"], capture_output=True, text=True,
                           check=True).stdout
    values = {}
    for line in panel.splitlines():
        words = line.split("  ")
        words = [w.strip() for w in words if w.strip()]
        if len(words) >= 3:
            values[words[0]] = words[2]
    help_text = subprocess.run([ARGS["tarnix"], "bake", "--help"], capture_output=True,
                               text=True, check=True).stdout
    for option in ("samples", "padding"):
        values["--" + option] = re.search(r"--%s INT=(\d+)" % option, help_text).group(1)
    values["--size"] = re.search(r"--size TEXT .*\(default (\d+x\d+)\)",
                                 help_text).group(1)
    return values


class FakeLayout:
    """A layout that checks what a panel draws: every property exists, the operator too."""

    def __init__(self, test):
        self.test = test
        self.drawn = []

    def column(self, **_):
        return self

    row = column

    def prop(self, data, name, **_):
        self.test.assertIn(name, data.bl_rna.properties.keys())
        self.drawn.append(name)

    def operator(self, idname, **_):
        module, name = idname.split(".")
        self.test.assertTrue(hasattr(getattr(bpy.ops, module), name), idname)
        self.drawn.append(idname)


# Tests

class AddonTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=ARGS["work"])
        preferences().tarnix_path = ARGS["tarnix"]
        preferences().keep_folder = ""

    def assertSameFloats(self, got, want, what):
        self.assertEqual(len(got), len(want), what)
        if got.tobytes() != want.tobytes():
            diffs = [i for i in range(len(got)) if struct.pack("<f", got[i]) !=
                     struct.pack("<f", want[i])]
            self.fail("%s: %d of %d floats differ, first at %d: %r, not %r" % (
                what, len(diffs), len(got), diffs[0], got[diffs[0]], want[diffs[0]]))

    def test_zip_installs_the_operator_panels_and_preferences(self):
        self.assertTrue(hasattr(bpy.ops.object, "tarnixer_bake_edge_wear"))
        self.assertEqual(bpy.types.VIEW3D_PT_tarnixer_bake.bl_category, "Tarnixer")
        self.assertEqual(bpy.types.OBJECT_PT_tarnixer_bake.bl_context, "object")
        prefs = preferences()
        self.assertEqual(prefs.bl_rna.properties["tarnix_path"].default, "tarnix")
        obj = make_scene("bevelled cube")
        for output in ("ALPHA", "COLOR"):
            obj.tarnixer_bake.output = output
            layout = FakeLayout(self)
            sys.modules[ADDON].panels.draw_settings(layout, obj)
            for name in ("distance", "edge_angle", "falloff", "invert", "perimeter_edges",
                         "inner_edges", "outer_edges", "output", "width", "height", "samples",
                         "padding", "object.tarnixer_bake_edge_wear"):
                self.assertIn(name, layout.drawn)
            self.assertEqual("base_color" in layout.drawn, output == "COLOR")

    def test_defaults_are_the_commands(self):
        want = command_defaults()
        settings = make_scene("bevelled cube").tarnixer_bake
        for key in settings.bl_rna.properties.keys():
            if key not in ("rna_type", "name", "width", "height"):
                settings.property_unset(key)
        settings.width = settings.bl_rna.properties["width"].default
        settings.height = settings.bl_rna.properties["height"].default
        given = settings.bake_settings()
        addon = sys.modules[ADDON].command
        for label, value in addon.node_settings(given):
            with self.subTest(setting=label):
                shown = want[label]
                if label == "Edge Angle":
                    shown = shown.replace(" degrees", "")
                if label in ("Distance", "Edge Angle"):
                    self.assertEqual(float(value), float(shown))
                elif "Color" in label:
                    self.assertEqual([float(c) for c in value.split(",")],
                                     [float(c) for c in shown.split(",")])
                else:
                    self.assertEqual(value, shown)
        self.assertEqual(str(given.samples), want["--samples"])
        self.assertEqual(str(given.padding), want["--padding"])
        self.assertEqual("%dx%d" % (given.width, given.height), want["--size"])
        self.assertEqual(given.output, "Alpha")

    def test_export_is_the_evaluated_mesh(self):
        for scene in SCENES:
            with self.subTest(scene=scene):
                obj = make_scene(scene)
                preferences().keep_folder = os.path.join(self.work, scene)
                self.assertEqual(bake(), {"FINISHED"})
                mesh_path, _ = kept_files(obj, "Alpha", preferences().keep_folder)
                points, uvs, faces = read_obj(mesh_path)

                evaluated = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
                mesh = evaluated.to_mesh()
                uv = mesh.uv_layers[obj.data.uv_layers.active.name]
                want_points = [struct.pack("<3f", *v.co) for v in mesh.vertices]
                want_uvs = [struct.pack("<2f", *c.uv) for c in uv.data]
                want_faces = [[(mesh.loops[i].vertex_index, i) for i in p.loop_indices]
                              for p in mesh.polygons]
                render_uvs = [struct.pack("<2f", *c.uv) for c in mesh.uv_layers[-1].data]
                evaluated.to_mesh_clear()

                self.assertEqual(points, want_points)
                self.assertEqual(uvs, want_uvs)
                self.assertEqual(faces, want_faces)
                if scene == "bevelled cube":
                    # the modifier applied, and the active map taken, not the render's
                    self.assertGreater(len(points), len(obj.data.vertices))
                    self.assertNotEqual(uvs, render_uvs)
                    # coordinates that fewer digits than repr() gives would not keep
                    short = [struct.pack("<f", float("%.6g" % c)) != struct.pack("<f", c)
                             for v in mesh_points(mesh_path) for c in v]
                    self.assertTrue(any(short))
                else:
                    self.assertEqual(len(points), 5221)
                    self.assertGreater(max(len(f) for f in faces), 4)  # the base's n-gon

    def test_bake_equals_the_command_bit_for_bit(self):
        for scene in SCENES:
            masks = {}
            for name, values, extra in CASES:
                with self.subTest(scene=scene, case=name):
                    masks[name] = self.check_case(scene, name, values, extra)
            alphas = [masks[name].tobytes() for name, values, _ in CASES
                      if output_of(values) == "Alpha" and name in masks]
            self.assertEqual(len(set(alphas)), len(alphas), "settings that change no texel")

    def check_case(self, scene, name, values, extra):
        output = output_of(values)
        obj = make_scene(scene)
        for key, value in values.items():
            setattr(obj.tarnixer_bake, key, value)

        # The add-on's bake, its files kept in a folder of a hostile name
        folder = os.path.join(self.work, name, HOSTILE)
        preferences().keep_folder = folder
        self.assertEqual(bake(), {"FINISHED"})
        mesh_path, image_path = kept_files(obj, output, folder)

        # The command, run here on the add-on's mesh with the settings written by hand
        outside = os.path.join(self.work, name, "outside.exr")
        done = tarnix_bake(mesh_path, outside, extra)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(outside, "rb") as a, open(image_path, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the add-on's EXR is not the command's")
        want = pixels(load(outside))

        # The default bake: a temporary folder, removed, and the image packed
        before = temporary_folders()
        preferences().keep_folder = ""
        self.assertEqual(bake(), {"FINISHED"})
        self.assertEqual(temporary_folders(), before, "a temporary folder was left")
        image = bpy.data.images["%s_%s" % (obj.name, output)]
        self.assertIsNotNone(image.packed_file)
        self.assertEqual(tuple(image.size), SIZE)
        got = pixels(image)
        self.assertSameFloats(got, want, "the packed image's pixels")

        # The image as Blender saves it, a 32-bit float EXR, read back
        scene_settings = bpy.context.scene.render.image_settings
        scene_settings.file_format = "OPEN_EXR"
        scene_settings.color_depth = "32"
        saved = os.path.join(self.work, name, "saved.exr")
        image.save_render(saved, scene=bpy.context.scene)
        again = load(saved)
        again.colorspace_settings.name = image.colorspace_settings.name
        self.assertSameFloats(pixels(again), want, "the image Blender saved")

        # Something to compare: texels worn, unworn and uncovered, or a gradient between
        rgb = [got[i:i + 3].tobytes() for i in range(0, len(got), 4)]
        self.assertGreaterEqual(len(set(rgb)), 3)
        self.check_material(obj, image, output)

        # Unpacked beside the .blend, the image is the command's file
        bpy.ops.wm.save_as_mainfile(filepath=os.path.join(self.work, name, "scene.blend"))
        image.unpack(method="WRITE_ORIGINAL")
        unpacked = os.path.join(self.work, name, "textures", "%s.exr" % bpy.path.clean_name(
            image.name))
        with open(outside, "rb") as a, open(unpacked, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the unpacked image is not the command's")
        return got

    def check_material(self, obj, image, output):
        tree = obj.active_material.node_tree
        node = tree.nodes["Tarnixer %s" % output]
        self.assertEqual(node.image, image)
        vector = node.inputs["Vector"].links
        self.assertEqual(len(vector), 1)
        self.assertEqual(vector[0].from_node.uv_map, obj.data.uv_layers.active.name)
        targets = [(link.to_node.type, link.to_socket.name)
                   for socket in node.outputs for link in socket.links]
        want = [("BSDF_PRINCIPLED", "Base Color")] if output == "Color" else []
        self.assertEqual(targets, want)
        self.assertEqual(image.colorspace_settings.is_data, output != "Color")

    def test_rebake_replaces_the_image_and_keeps_the_node(self):
        obj = make_scene("bevelled cube")
        material = bpy.data.materials.new("Own")
        material.use_nodes = True
        obj.data.materials.append(material)
        self.assertEqual(bake(), {"FINISHED"})
        first = pixels(bpy.data.images[obj.name + "_Alpha"])
        mine = material.node_tree.nodes.new("ShaderNodeTexImage")  # a user's own use of it
        mine.image = bpy.data.images[obj.name + "_Alpha"]
        obj.tarnixer_bake.distance = 0.1
        self.assertEqual(bake(), {"FINISHED"})

        self.assertEqual(obj.active_material, material)
        self.assertEqual(len(bpy.data.materials), 1)
        images = [i for i in bpy.data.images if i.name.startswith(obj.name + "_Alpha")]
        self.assertEqual(len(images), 1)
        nodes = [n for n in material.node_tree.nodes if n.name.startswith("Tarnixer Alpha")]
        self.assertEqual(sorted(n.type for n in nodes), ["TEX_IMAGE", "UVMAP"])
        self.assertEqual(material.node_tree.nodes["Tarnixer Alpha"].image, images[0])
        self.assertEqual(mine.image, images[0])
        self.assertNotEqual(pixels(images[0]).tobytes(), first.tobytes())

    def test_an_object_without_material_gets_one(self):
        obj = make_scene("panel block")
        self.assertEqual(len(obj.material_slots), 0)
        obj.tarnixer_bake.output = "COLOR"
        self.assertEqual(bake(), {"FINISHED"})
        self.assertEqual(len(obj.material_slots), 1)
        self.assertEqual(obj.active_material.name, obj.name + "_Tarnixer")
        self.check_material(obj, bpy.data.images[obj.name + "_Color"], "Color")

    def test_hostile_names_and_paths_run_no_command(self):
        obj = make_scene("bevelled cube")
        obj.name = "Cube \"$(touch pwned)\"; `touch pwned` ../../x"
        program = os.path.join(self.work, HOSTILE, "tar nix")
        os.makedirs(os.path.dirname(program))
        os.symlink(ARGS["tarnix"], program)
        preferences().tarnix_path = program
        folder = os.path.join(self.work, HOSTILE, "kept")
        preferences().keep_folder = folder
        cwd = os.getcwd()
        os.chdir(self.work)
        try:
            self.assertEqual(bake(), {"FINISHED"})
        finally:
            os.chdir(cwd)
        self.assertIn(obj.name + "_Alpha", bpy.data.images)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(os.path.basename(p) for p in kept_files(obj, "Alpha", folder)))
        for root in (self.work, cwd, ARGS["work"], os.path.dirname(folder)):
            self.assertFalse(os.path.exists(os.path.join(root, "pwned")), root)

    def test_errors_are_reported_and_leave_nothing(self):
        def no_program(obj):
            preferences().tarnix_path = os.path.join(self.work, "none", "tarnix")

        def not_on_path(obj):
            preferences().tarnix_path = "no-such-tarnix"

        def no_uv_map(obj):
            while obj.data.uv_layers:
                obj.data.uv_layers.remove(obj.data.uv_layers[0])

        def uvs_that_tile(obj):
            for corner in obj.data.uv_layers.active.data:
                corner.uv = (corner.uv[0] + 1.5, corner.uv[1])

        cases = [
            (no_program, "is not a program"),
            (not_on_path, "no no-such-tarnix on PATH"),
            (no_uv_map, "has no UV map"),
            (uvs_that_tile, "tarnix bake failed (exit status 2)"),
        ]
        for change, message in cases:
            with self.subTest(case=change.__name__):
                obj = make_scene("bevelled cube")
                preferences().tarnix_path = ARGS["tarnix"]
                change(obj)
                before = temporary_folders()
                with self.assertRaises(RuntimeError) as raised:
                    bake()
                self.assertIn(message, str(raised.exception))
                self.assertEqual(temporary_folders(), before)
                self.assertNotIn(obj.name + "_Alpha", bpy.data.images)
                self.assertIsNone(obj.active_material)

    def test_poll_wants_a_mesh_in_object_mode(self):
        obj = make_scene("bevelled cube")
        self.assertTrue(bpy.ops.object.tarnixer_bake_edge_wear.poll())
        bpy.ops.object.mode_set(mode="EDIT")
        self.assertFalse(bpy.ops.object.tarnixer_bake_edge_wear.poll())
        bpy.ops.object.mode_set(mode="OBJECT")
        bpy.ops.object.camera_add()
        self.assertFalse(bpy.ops.object.tarnixer_bake_edge_wear.poll())
        bpy.context.view_layer.objects.active = obj
        self.assertTrue(bpy.ops.object.tarnixer_bake_edge_wear.poll())

    # ---- glTF export of the command ---------------------------------------------------
    # Runs once `tarnix bake -o asset.glb` writes a glTF asset; until then the command
    # refuses the extension and this test skips, saying so.
    def test_gltf_asset_imports_with_its_textures(self):
        asset = os.path.join(self.work, "asset.glb")
        done = tarnix_bake(ARGS["example"], asset, [])
        if done.returncode != 0:
            self.skipTest("tarnix bake -o asset.glb is refused: %s" %
                          (done.stderr.strip().splitlines() or ["no message"])[-1])
        clear_scene()
        import numpy  # Debian's numpy has no numpy.bool, which Blender 3.4's importer names
        if not hasattr(numpy, "bool"):
            numpy.bool = bool
        self.assertEqual(bpy.ops.import_scene.gltf(filepath=asset), {"FINISHED"})
        meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]
        # each mesh once, however many nodes place it, as the file counts them
        data = {o.data.name: o.data for o in meshes}
        self.assertEqual(sum(len(m.vertices) for m in data.values()), glb_vertex_count(asset))
        for obj in meshes:
            tree = obj.active_material.node_tree
            shader = next(n for n in tree.nodes if n.type == "BSDF_PRINCIPLED")
            for socket in ("Base Color", "Normal"):
                with self.subTest(object=obj.name, socket=socket):
                    self.assertTrue(shader.inputs[socket].is_linked)
                    self.assertTrue(texture_upstream(shader.inputs[socket]))


def glb_vertex_count(path):
    """The POSITION count of every mesh primitive in a binary glTF file's JSON chunk."""
    with open(path, "rb") as file:
        data = file.read()
    length, kind = struct.unpack_from("<I4s", data, 12)
    assert kind == b"JSON", kind
    gltf = json.loads(data[20:20 + length])
    return sum(gltf["accessors"][p["attributes"]["POSITION"]]["count"]
               for mesh in gltf["meshes"] for p in mesh["primitives"])


def texture_upstream(socket):
    """Whether an Image Texture node feeds `socket`, directly or through other nodes (the
    importer puts a Normal Map node before the normal texture)."""
    for link in socket.links:
        node = link.from_node
        if node.type == "TEX_IMAGE" or any(texture_upstream(s) for s in node.inputs):
            return True
    return False


def main():
    os.makedirs(ARGS["work"], exist_ok=True)
    bpy.ops.preferences.addon_install(filepath=ARGS["zip"], overwrite=True)
    bpy.ops.preferences.addon_enable(module=ADDON)
    if ADDON not in bpy.context.preferences.addons:
        raise RuntimeError("bake_test: the add-on did not enable")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(AddonTest)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    # A test fails once however many of its subtests do
    failed = len({getattr(test, "test_case", test).id()
                  for test, _ in result.failures + result.errors})
    skipped = len(result.skipped)
    print("bake_test: %d passed, %d failed, %d skipped" % (
        result.testsRun - failed - skipped, failed, skipped))
    for test, reason in result.skipped:
        print("bake_test: skipped %s: %s" % (test.id().split(".")[-1], reason))
    if failed:
        raise RuntimeError("bake_test: %d failed" % failed)


main()
