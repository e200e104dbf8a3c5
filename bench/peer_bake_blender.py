# SPDX-License-Identifier: Apache-2.0
"""The ray-traced peer of `tarnix bake`, run inside Blender by scripts/bench-raytraced-peer.sh:

    blender --background --factory-startup --python-exit-code 1 \
        --python bench/peer_bake_blender.py -- --mesh MESH.obj|.ply --out MASK.png \
        --size 1024 --samples 16 --radius 0.05 --threads 15 [--expect-vertices N --expect-faces N]

Builds the usual edge-wear material of a path tracer and bakes it with Cycles on the CPU: a
Bevel node of the given radius rounds the shading normal over the surface around each point,
its dot product with the Geometry node's Normal says how far the two part, and 1 - dot goes
through a clamped Map Range (0 to --map-max onto 0 to 1) into an Emission shader, baked as EMIT
into a float image on the mesh's active UV map, --samples samples per texel (no adaptive
sampling, no denoising), --margin texels of extension around the islands, a fixed number of
threads. Only bpy.ops.object.bake is timed. The mesh is imported as it is given: OBJ through
Blender's OBJ importer without any axis change, PLY (the binary PLY `tarnix bake --vertex-colors`
writes: the file's own vertices, normals and UVs) through its PLY importer. That importer drops
the normals, so they are read from the file here and set as the mesh's custom normals, smooth
shading as the file means it; the positions and UVs Blender holds are checked against the file
bit for bit (as 32-bit floats). The script checks that Blender holds the counts the caller
expects and that there is a UV map.

Where polygons overlap in UV space, Blender's bake keeps the polygon it rasterises last and
tarnix the first in file order; the polygons are put in the reverse order before the bake
(--keep-order leaves them), so both keep the same polygon and the masks can be compared there.

Prints one line `peer: {json}` with the bake's seconds, the counts and the box, and writes the
mask as a PNG (Blender's own writer, 16-bit; linear values, as the image is Non-Color data).

    blender ... --python bench/peer_bake_blender.py -- compare --tarnix A.png --peer B.png \
        --tarnix-out A8.png --peer-out B8.png

reads two masks of one size (tarnix's Alpha PNG and the peer's), writes each as an 8-bit grey
PNG tagged as linear data (gAMA 1.0) for the pictures, and prints `compare: {json}`: each
mask's mean over the image, the mean absolute difference, and the share of texels whose values
differ by more than 0.5.
"""

import argparse
import json
import struct
import sys
import time
import zlib

import bpy


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1 :] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="peer_bake_blender.py")
    p.add_argument("--mesh", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--size", type=int, default=1024)
    p.add_argument("--samples", type=int, required=True, help="Cycles samples per texel")
    p.add_argument("--radius", type=float, required=True, help="the Bevel radius, object units")
    p.add_argument("--bevel-samples", type=int, default=4, help="rays of the Bevel node (2-128)")
    p.add_argument("--map-max", type=float, default=0.05, help="1 - dot that maps to a mask of 1")
    p.add_argument("--threads", type=int, required=True)
    p.add_argument("--margin", type=int, default=8)
    p.add_argument("--keep-order", action="store_true", help="bake the polygons in file order")
    p.add_argument("--expect-vertices", type=int)
    p.add_argument("--expect-faces", type=int)
    return p.parse_args(argv)


def fail(message):
    print("peer: error: " + message, file=sys.stderr)
    sys.exit(1)


def import_mesh(path):
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    lower = path.lower()
    if lower.endswith(".obj"):
        # Forward Y, up Z is Blender's own frame: the file's coordinates are kept as they are.
        bpy.ops.wm.obj_import(filepath=path, forward_axis="Y", up_axis="Z")
    elif lower.endswith(".ply"):
        bpy.ops.import_mesh.ply(filepath=path)
    else:
        fail("the peer reads OBJ or PLY, not " + path)
    meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]
    if not meshes:
        fail("no mesh object after importing " + path)
    bpy.ops.object.select_all(action="DESELECT")
    for o in meshes:
        o.select_set(True)
    bpy.context.view_layer.objects.active = meshes[0]
    if len(meshes) > 1:
        bpy.ops.object.join()
    obj = bpy.context.view_layer.objects.active
    if obj.data.uv_layers.active is None:
        fail(path + " has no UV map in Blender")
    return obj


PLY_TYPES = {"float": "f", "float32": "f", "double": "d", "uchar": "B", "uint8": "B",
             "char": "b", "int8": "b", "ushort": "H", "short": "h", "uint": "I", "int": "i",
             "uint32": "I", "int32": "i"}


def reverse_polygons(obj):
    """Puts the mesh's polygons in the reverse order; vertices and UVs stay as they are."""
    import bmesh

    mesh = obj.data
    bm = bmesh.new()
    bm.from_mesh(mesh)
    bm.faces.ensure_lookup_table()
    count = len(bm.faces)
    bm.faces.sort(key=lambda face: count - face.index)
    bm.to_mesh(mesh)
    bm.free()


def read_ply_vertices(path):
    """The vertex element of a binary little-endian PLY: a dict of property name to values."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    if "format binary_little_endian 1.0" not in header:
        fail(path + ": the peer reads binary little-endian PLY only")
    count, names, layout, element = 0, [], "<", None
    for line in header:
        words = line.split()
        if words[:1] == ["element"]:
            element = words[1]
            if element == "vertex":
                count = int(words[2])
        elif words[:1] == ["property"] and element == "vertex":
            if words[1] == "list":
                fail(path + ": a list property in the vertex element")
            layout += PLY_TYPES[words[1]]
            names.append(words[2])
    stride = struct.calcsize(layout)
    values = {name: [] for name in names}
    for row in struct.iter_unpack(layout, data[end : end + stride * count]):
        for name, value in zip(names, row):
            values[name].append(value)
    return values


def match_ply(obj, path):
    """Gives the mesh the PLY's normals and checks its positions and UVs against the file."""
    ply = read_ply_vertices(path)
    mesh = obj.data
    if len(mesh.vertices) != len(ply["x"]):
        fail("Blender holds %d vertices, the PLY %d" % (len(mesh.vertices), len(ply["x"])))
    for i, v in enumerate(mesh.vertices):
        if tuple(v.co) != (ply["x"][i], ply["y"][i], ply["z"][i]):
            fail("vertex %d is at %s in Blender, %s in the PLY" % (i, tuple(v.co), ply["x"][i]))
    uv = mesh.uv_layers.active.data
    for loop in mesh.loops:
        i = loop.vertex_index
        if tuple(uv[loop.index].uv) != (ply["s"][i], ply["t"][i]):
            fail("the UV of vertex %d differs from the PLY's" % i)
    if "nx" in ply:
        normals = [(ply["nx"][i], ply["ny"][i], ply["nz"][i]) for i in range(len(ply["nx"]))]
        for poly in mesh.polygons:
            poly.use_smooth = True
        mesh.use_auto_smooth = True
        mesh.normals_split_custom_set_from_vertices(normals)


def edge_wear_material(radius, bevel_samples, map_max, image):
    mat = bpy.data.materials.new("peer_edge_wear")
    mat.use_nodes = True
    nodes = mat.node_tree.nodes
    links = mat.node_tree.links
    nodes.clear()
    bevel = nodes.new("ShaderNodeBevel")
    bevel.samples = bevel_samples
    bevel.inputs["Radius"].default_value = radius
    geometry = nodes.new("ShaderNodeNewGeometry")
    dot = nodes.new("ShaderNodeVectorMath")
    dot.operation = "DOT_PRODUCT"
    links.new(bevel.outputs["Normal"], dot.inputs[0])
    links.new(geometry.outputs["Normal"], dot.inputs[1])
    one_minus = nodes.new("ShaderNodeMath")
    one_minus.operation = "SUBTRACT"
    one_minus.inputs[0].default_value = 1.0
    links.new(dot.outputs["Value"], one_minus.inputs[1])
    ramp = nodes.new("ShaderNodeMapRange")
    ramp.clamp = True
    ramp.inputs["From Min"].default_value = 0.0
    ramp.inputs["From Max"].default_value = map_max
    ramp.inputs["To Min"].default_value = 0.0
    ramp.inputs["To Max"].default_value = 1.0
    links.new(one_minus.outputs["Value"], ramp.inputs["Value"])
    emission = nodes.new("ShaderNodeEmission")
    emission.inputs["Strength"].default_value = 1.0
    links.new(ramp.outputs["Result"], emission.inputs["Color"])
    output = nodes.new("ShaderNodeOutputMaterial")
    links.new(emission.outputs["Emission"], output.inputs["Surface"])
    # The bake writes into the active Image Texture node of the material.
    target = nodes.new("ShaderNodeTexImage")
    target.image = image
    nodes.active = target
    return mat


def read_mask(path):
    """A PNG's first channel as linear floats, top row first."""
    import numpy

    image = bpy.data.images.load(path)
    image.colorspace_settings.name = "Non-Color"
    width, height = image.size
    pixels = numpy.empty(width * height * image.channels, dtype=numpy.float32)
    image.pixels.foreach_get(pixels)
    # Blender keeps the bottom row first.
    return pixels.reshape(height, width, image.channels)[::-1, :, 0].copy()


def write_grey8(path, mask):
    import numpy

    height, width = mask.shape
    rows = numpy.zeros((height, width + 1), dtype=numpy.uint8)  # filter type 0 a row
    rows[:, 1:] = numpy.rint(numpy.clip(mask, 0.0, 1.0) * 255.0).astype(numpy.uint8)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"gAMA", struct.pack(">I", 100000)))
        f.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 9)))
        f.write(chunk(b"IEND", b""))


def compare(argv):
    p = argparse.ArgumentParser(prog="peer_bake_blender.py compare")
    p.add_argument("--tarnix", required=True)
    p.add_argument("--peer", required=True)
    p.add_argument("--tarnix-out", required=True)
    p.add_argument("--peer-out", required=True)
    args = p.parse_args(argv)
    ours = read_mask(args.tarnix)
    theirs = read_mask(args.peer)
    if ours.shape != theirs.shape:
        fail("the masks differ in size: %s and %s" % (ours.shape, theirs.shape))
    write_grey8(args.tarnix_out, ours)
    write_grey8(args.peer_out, theirs)
    difference = abs(ours.astype("float64") - theirs.astype("float64"))
    report = {"mean_tarnix": float(ours.mean(dtype="float64")),
              "mean_peer": float(theirs.mean(dtype="float64")),
              "mean_abs_diff": float(difference.mean()),
              "share_far": float((difference > 0.5).mean())}
    print("compare: " + json.dumps(report))


def main():
    argv = sys.argv[sys.argv.index("--") + 1 :] if "--" in sys.argv else []
    if argv[:1] == ["compare"]:
        compare(argv[1:])
        return
    args = arguments()
    obj = import_mesh(args.mesh)
    if not args.keep_order:
        reverse_polygons(obj)
    if args.mesh.lower().endswith(".ply"):
        match_ply(obj, args.mesh)
    mesh = obj.data
    counts = {"vertices": len(mesh.vertices), "faces": len(mesh.polygons)}
    if args.expect_vertices is not None and counts["vertices"] != args.expect_vertices:
        fail("Blender holds %d vertices, expected %d" % (counts["vertices"], args.expect_vertices))
    if args.expect_faces is not None and counts["faces"] != args.expect_faces:
        fail("Blender holds %d faces, expected %d" % (counts["faces"], args.expect_faces))
    low = [min(v.co[i] for v in mesh.vertices) for i in range(3)]
    high = [max(v.co[i] for v in mesh.vertices) for i in range(3)]

    image = bpy.data.images.new("peer_mask", args.size, args.size, alpha=False, float_buffer=True)
    image.colorspace_settings.name = "Non-Color"
    image.generated_color = (0.0, 0.0, 0.0, 1.0)
    mat = edge_wear_material(args.radius, args.bevel_samples, args.map_max, image)
    mesh.materials.clear()
    mesh.materials.append(mat)
    for poly in mesh.polygons:
        poly.material_index = 0

    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = args.samples
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.cycles.bake_type = "EMIT"
    scene.render.threads_mode = "FIXED"
    scene.render.threads = args.threads
    scene.render.bake.margin = args.margin
    scene.render.bake.margin_type = "EXTEND"
    scene.render.bake.use_clear = True

    start = time.perf_counter()
    result = bpy.ops.object.bake(type="EMIT", margin=args.margin, margin_type="EXTEND",
                                 use_clear=True)
    seconds = time.perf_counter() - start
    if "FINISHED" not in result:
        fail("the bake did not finish: %s" % (result,))

    image.filepath_raw = args.out
    image.file_format = "PNG"
    image.save()
    report = {"bake_s": seconds, "samples": args.samples, "bevel_samples": args.bevel_samples,
              "radius": args.radius, "map_max": args.map_max, "size": args.size,
              "threads": scene.render.threads,
              "order": "file" if args.keep_order else "reversed", "box": [low, high], "blender": bpy.app.version_string}
    report.update(counts)
    print("peer: " + json.dumps(report))


main()
