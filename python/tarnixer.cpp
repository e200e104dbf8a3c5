// SPDX-License-Identifier: Apache-2.0
// The Python module `tarnixer`: meshes from files or NumPy arrays, the node set up by its
// panel's labels, evaluated at points and baked into a UV tile, through tarnixer.so loaded
// as the tarnix command loads it (python/python_node.h), and EXR files read back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>  // std::isfinite
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "cli/files/mesh_input.h"
#include "meshfile/assimp_import.h"  // meshfile::ImportLimits
#include "python/exr_file.h"
#include "python/python_node.h"

namespace py = pybind11;

namespace tarnixpy {

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

/// A mesh and what stands for it in messages: its file, or the arrays it was made of.
struct PythonMesh {
    meshfile::Mesh mesh;
    std::string name;
};

// Worded to read inside a sentence, as in bake's "the mesh of arrays has no texture coordinates:
// unwrap it first".
constexpr char ARRAYS_NAME[] = "the mesh of arrays";

// Messages thrown here reach Python as tarnixer.Error, through the exception registered in the
// module's set-up.
[[noreturn]] void fail(const std::string& message) { throw tarnixcli::CliError(message); }

/// A coordinate as the stand-in holds it: the nearest 32-bit float, which must be finite
/// (as the mesh readers require).
float storedCoordinate(double value, const std::string& where) {
    const auto stored = static_cast<float>(value);
    // Tested after the narrowing, so 1e39, finite as a double but beyond a float's range, is
    // refused along with NaN and infinity.
    if (!std::isfinite(stored)) fail(where + " is not a finite 32-bit float");
    return stored;
}

/// An (N, 3) array of numbers, as 32-bit floats.
std::vector<std::array<float, 3>> meshPoints(const py::object& points) {
    // Converts lists and other number types to a contiguous double array; what NumPy cannot
    // convert raises its Python error.
    const DoubleArray array(points);
    // The dimension count is tested first because shape(1) needs a second axis. A plain empty list
    // has one dimension and is refused; an array of shape (0, 3) passes as zero points.
    if (array.ndim() != 2 || array.shape(1) != 3) fail("points: expected an (N, 3) array");
    const auto values = array.unchecked<2>();
    std::vector<std::array<float, 3>> stored(std::size_t(array.shape(0)));
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        for (py::ssize_t axis = 0; axis < 3; ++axis) {
            stored[std::size_t(i)][std::size_t(axis)] =
                storedCoordinate(values(i, axis), "point " + std::to_string(i) + " coordinate " +
                                                      std::to_string(axis));
        }
    }
    return stored;
}

/// An integer of what Python can use as an index (int, numpy integers), never a float.
py::object indexObject(py::handle value) {
    // PyNumber_Index returns a new reference, which steal takes over without a second increment,
    // or null with a Python error set. That error is thrown on as it is, so a float such as 1.0
    // ends in a TypeError, not in a silent truncation.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    return index;
}

std::int64_t cornerIndex(py::handle corner) { return indexObject(corner).cast<std::int64_t>(); }

// Both forms of polygon input pass through here, so these rules hold for arrays and nested
// sequences alike. The polygon's position is there for the messages.
std::vector<std::uint32_t> checkedPolygon(const std::vector<std::int64_t>& corners,
                                          std::size_t polygon, std::size_t points) {
    const std::string where = "polygon " + std::to_string(polygon);
    if (corners.size() < 3) {
        fail(where + " has " + std::to_string(corners.size()) +
             " corners: a polygon needs at least 3");
    }
    if (corners.size() > meshfile::ImportLimits{}.polygonSize) {
        fail(where + " has more than the limit of " +
             std::to_string(meshfile::ImportLimits{}.polygonSize) + " corners");
    }
    std::vector<std::uint32_t> indices;
    for (const std::int64_t corner : corners) {
        // With 4 points, 0 to 3 pass. Python's habit of counting from the end with -1 is refused,
        // and the sign is tested before the unsigned comparison.
        if (corner < 0 || std::uint64_t(corner) >= points) {
            fail(where + ": point index " + std::to_string(corner) + " is not one of the " +
                 std::to_string(points) + " points");
        }
        // Narrowing keeps the value as long as the point count fits 32 bits; meshOfArrays bounds
        // that count before it asks for polygons.
        indices.push_back(static_cast<std::uint32_t>(corner));
    }
    return indices;
}

/// An (M, k) array of integers, or a sequence of sequences of them: point indices.
std::vector<std::vector<std::uint32_t>> meshPolygons(const py::object& polygons,
                                                     std::size_t points) {
    // Signed 64-bit indices are gathered first and checked afterwards, so a negative or oversized
    // index is still intact when the message prints it.
    std::vector<std::vector<std::int64_t>> lists;
    if (py::isinstance<py::array>(polygons)) {
        const auto array = py::reinterpret_borrow<py::array>(polygons);
        if (array.ndim() != 2) fail("polygons: expected an (M, k) array, or a list of sequences");
        const char kind = array.dtype().kind();
        // Must come before the conversion to IndexArray, which casts by force and would turn 1.5
        // into 1. Float and boolean arrays stop here.
        if (kind != 'i' && kind != 'u') fail("polygons: expected an array of integers");
        // Unsigned 64-bit values from 2^63 up wrap to negative numbers in this cast, so
        // checkedPolygon refuses them as out of range.
        const IndexArray indices(array);
        const auto values = indices.unchecked<2>();
        for (py::ssize_t p = 0; p < indices.shape(0); ++p) {
            lists.emplace_back();
            for (py::ssize_t k = 0; k < indices.shape(1); ++k) lists.back().push_back(values(p, k));
        }
    } else {
        // Takes whatever Python can iterate, and polygons may differ in their corner counts, which
        // the rows of a 2-D array cannot.
        for (const py::handle polygon : polygons) {
            lists.emplace_back();
            for (const py::handle corner : polygon) lists.back().push_back(cornerIndex(corner));
        }
    }
    // Counted once for both branches, before the second, checked copy is built.
    if (lists.size() > meshfile::ImportLimits{}.polygons) {
        fail("more than the limit of " + std::to_string(meshfile::ImportLimits{}.polygons) +
             " polygons");
    }
    std::vector<std::vector<std::uint32_t>> checked;
    for (std::size_t p = 0; p < lists.size(); ++p) {
        checked.push_back(checkedPolygon(lists[p], p, points));
    }
    return checked;
}

/// Per polygon, a (k, 2) array of (u, v) for its k corners; an (M, k, 2) array for polygons
/// of k corners each.
std::vector<std::vector<std::array<float, 2>>> meshUvs(
    const py::object& uvs, const meshfile::CornerTable<std::uint32_t>& polygons) {
    std::vector<std::vector<std::array<float, 2>>> stored;
    // No coordinates is an empty result, which PythonNode::bake later refuses and meshUvList turns
    // back into None.
    if (uvs.is_none()) return stored;
    // Iterating an (M, k, 2) array yields M arrays of shape (k, 2), so one loop serves both an
    // array and a list of differently sized items.
    for (const py::handle polygonUvs : uvs) {
        const std::size_t p = stored.size();
        const std::string where = "uvs of polygon " + std::to_string(p);
        // Guards the polygons[p] reads below; p is the number of polygons stored so far, which is
        // also the index of this one.
        if (p >= polygons.size()) fail("uvs: more polygons than the mesh has");
        const DoubleArray array(py::reinterpret_borrow<py::object>(polygonUvs));
        // The order matters: each shape call is reached after the dimension count has been found
        // right. A quad needs shape (4, 2), and (3, 2) or (4, 3) is refused.
        if (array.ndim() != 2 || array.shape(1) != 2 ||
            std::size_t(array.shape(0)) != polygons[p].size()) {
            fail(where + ": expected a (u, v) for each of its " +
                 std::to_string(polygons[p].size()) + " corners");
        }
        const auto values = array.unchecked<2>();
        stored.emplace_back();
        for (py::ssize_t k = 0; k < array.shape(0); ++k) {
            stored.back().push_back(
                {storedCoordinate(values(k, 0), where), storedCoordinate(values(k, 1), where)});
        }
    }
    // The loop has already refused a surplus, so this catches too few: 5 entries for a mesh of 6
    // polygons.
    if (stored.size() != polygons.size()) {
        fail("uvs: " + std::to_string(stored.size()) + " polygons' corners for " +
             std::to_string(polygons.size()) + " polygons");
    }
    return stored;
}

// The order is fixed by what each step checks against: polygons need the number of points, and uvs
// need the corner count of each finished polygon. A throw at any step leaves no Python object
// behind.
PythonMesh meshOfArrays(const py::object& points, const py::object& polygons,
                        const py::object& uvs) {
    PythonMesh made{meshfile::Mesh(meshPoints(points), {}), ARRAYS_NAME};
    if (made.mesh.points.size() > meshfile::ImportLimits{}.points) {
        fail("more than the limit of " + std::to_string(meshfile::ImportLimits{}.points) +
             " points");
    }
    made.mesh.polygons = meshPolygons(polygons, made.mesh.points.size());
    made.mesh.uvs = meshUvs(uvs, made.mesh.polygons);
    return made;
}

/// A number as the command line would give it: an integer in its digits, a float as
/// Python's repr, the shortest text that reads back to the same double.
std::string numberText(py::handle number) {
    // Integers are tried first so that 3 becomes "3" and not "3.0", and so that large ones keep
    // digits a double would round away. NumPy integers become Python ones on the way.
    if (PyIndex_Check(number.ptr())) return py::str(indexObject(number));
    // A numpy.float32 is widened to a double before its text is made, so 0.1 held in 32 bits is
    // written as 0.10000000149011612, the value it really has.
    return py::repr(py::float_(py::reinterpret_borrow<py::object>(number)));
}

bool isBool(py::handle value) {
    // numpy.bool_ is no subclass of Python's bool, hence the second test. NumPy is looked up when
    // the first test fails.
    return py::isinstance<py::bool_>(value) ||
           py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

/// A setting's value as the text `--set LABEL=VALUE` would carry: a str as it is, a bool as
/// on or off, a number by numberText, a sequence (a colour) as its items joined by commas.
std::string valueText(py::handle value) {
    // Comes first because a str is a sequence too: further down, "on" would be taken apart into
    // "o,n".
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // Has to precede the number test, since Python's bool is a kind of int and would be written as
    // a number instead of on or off.
    if (isBool(value)) return value.cast<bool>() ? "on" : "off";
    // The __float__ test lets in numbers that are neither index nor Python float, such as
    // numpy.float32.
    if (PyIndex_Check(value.ptr()) || PyFloat_Check(value.ptr()) ||
        py::hasattr(value, "__float__")) {
        return numberText(value);
    }
    if (py::isinstance<py::sequence>(value) || py::isinstance<py::array>(value)) {
        std::string text;
        // Each item goes through the same rules, so (1, 0.5, 0) becomes "1,0.5,0". Nested
        // sequences are flattened into the same list, and an empty one gives an empty text.
        for (const py::handle item : value) text += (text.empty() ? "" : ",") + valueText(item);
        return text;
    }
    // Reaches Python as a TypeError, not as tarnixer.Error: it is about the kind of the argument,
    // before any option text exists.
    throw py::type_error("a setting's value is a str, a number, a bool or a sequence of numbers");
}

/// Output names as --outputs takes them: a str (commas allowed) or a sequence of str.
std::string outputList(const py::object& outputs) {
    // Returned whole, as iterating a str would list its characters as names. The sequence ("A",
    // "B") ends up as the same "A,B".
    if (py::isinstance<py::str>(outputs)) return outputs.cast<std::string>();
    std::string list;
    for (const py::handle name : outputs) {
        if (!list.empty()) list += ',';
        list += py::cast<std::string>(name);
    }
    return list;
}

// Three cases: None keeps the default WeldOptions, False turns welding off, and a number goes
// through the command's own parser as text.
meshfile::WeldOptions weldOptions(const py::object& weld) {
    if (weld.is_none()) return {};
    // Tested before the number case, where False would read as a distance of 0 and True as 1; True
    // is refused outright.
    if (isBool(weld)) {
        if (weld.cast<bool>()) fail("weld takes None, False or a distance, not True");
        return {meshfile::WeldMode::None, 0.0};
    }
    return tarnixcli::parseWeldDistance(numberText(weld));
}

// The shape's product must equal the number of values: the new array's memory starts uninitialised
// and the copy does not check its end. Values are laid out with the last axis running fastest, so
// 4 texels by 2 rows with 3 channels needs 24 floats and the shape {2, 4, 3}.
py::array_t<float> floatArray(const std::vector<float>& values, std::vector<py::ssize_t> shape) {
    py::array_t<float> array(shape);
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// Python's None arrives as a null mesh pointer, which is passed on as the request for a preview.
// Everything that touches Python objects is done before the GIL is released or after it is held
// again.
py::array_t<double> evaluate(const PythonNode& node, const PythonMesh* mesh,
                             const py::object& points, const py::object& outputs,
                             std::int32_t threads) {
    const DoubleArray array(points);
    if (array.ndim() != 2 || array.shape(1) != 3) fail("points: expected an (N, 3) array");
    const auto values = array.unchecked<2>();
    std::vector<tarnixcli::Point> spots(std::size_t(array.shape(0)));
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        // Sample positions stay in double precision, unlike mesh points, which are rounded to
        // 32-bit floats.
        spots[std::size_t(i)] = {values(i, 0), values(i, 1), values(i, 2)};
    }
    const PythonNode copy = node;  // another thread may change the node meanwhile
    const std::string list = outputList(outputs);
    tarnixcli::Results results;
    {
        // Lets other Python threads run during the evaluation. The driver mutex is taken and let
        // go inside the call, before the GIL is taken back; holding it beyond this scope could
        // deadlock with set, which waits for it with the GIL held. The mesh is read without a
        // copy, because the bindings offer no way to change one.
        const py::gil_scoped_release release;
        results = copy.evaluate(mesh != nullptr ? &mesh->mesh : nullptr, spots, list, threads);
    }
    const auto columns = static_cast<py::ssize_t>(results.columns);
    py::array_t<double> answer({array.shape(0), columns});
    double* out = answer.mutable_data();
    // Values and written flags run in parallel, row by row: with 3 columns, k = 4 is the second
    // channel of the second point. NaN marks an unwritten value, since a 0 could be a real answer.
    for (std::size_t k = 0; k < results.values.size(); ++k) {
        out[k] = results.written[k] ? results.values[k] : std::numeric_limits<double>::quiet_NaN();
    }
    return answer;
}

py::dict bake(const PythonNode& node, const PythonMesh& mesh, std::array<std::int32_t, 2> size,
              const py::object& outputs, std::int32_t samples, std::int32_t padding,
              std::int32_t threads, std::int32_t tile) {
    const PythonNode copy = node;  // another thread may change the node meanwhile
    const std::string list = outputList(outputs);
    // Filled by position, and all six fields are of one type, so a swapped pair would still
    // compile. Python's size is (width, height), while the arrays returned are (height, width):
    // size=(4, 2) gives shape (2, 4).
    const BakeShape shape{size[0], size[1], samples, padding, threads, tile};
    BakeResult result;
    {
        // As in evaluate, the options and the output names are already copied out of Python's
        // reach, and an exception takes the GIL back as it leaves the scope.
        const py::gil_scoped_release release;
        result = copy.bake(mesh.mesh, mesh.name, list, shape);
    }
    py::dict answer;
    for (std::size_t k = 0; k < result.outputs.size(); ++k) {
        const tarnixcli::BakeOutput& output = result.outputs[k];
        // A single-channel output keeps two dimensions instead of gaining a last axis of length 1.
        // Outputs and tile values share the index k.
        std::vector<py::ssize_t> dims = {shape.height, shape.width};
        if (output.channels > 1) dims.push_back(output.channels);
        answer[py::str(output.name)] = floatArray(result.tile.values[k], dims);
    }
    return answer;
}

// Each channel becomes its own array, whatever layer it belongs to. The GIL stays held during the
// read.
py::dict readExr(const std::string& path) {
    const ExrImage image = readExrFile(path);
    py::dict channels;
    for (const ExrChannel& channel : image.channels) {
        channels[py::str(channel.name)] = floatArray(channel.samples, {image.height, image.width});
    }
    return channels;
}

// A list of arrays rather than one array, because polygons can differ in their corner counts. The
// result has the form the Mesh constructor accepts as uvs.
py::object meshUvList(const meshfile::Mesh& mesh) {
    if (mesh.uvs.empty()) return py::none();
    py::list polygons;
    for (const std::span<const std::array<float, 2>> corners : mesh.uvs) {
        // Laid out u0, v0, u1, v1 and so on, so a triangle gives 6 floats for the shape (3, 2).
        std::vector<float> flat;
        for (const std::array<float, 2>& uv : corners)
            flat.insert(flat.end(), uv.begin(), uv.end());
        polygons.append(floatArray(flat, {py::ssize_t(corners.size()), 2}));
    }
    return polygons;
}

constexpr char MODULE_DOC[] =
    R"(The Tarnixer node from Python, driven as the tarnix command drives it.

    import tarnixer
    mesh = tarnixer.Mesh.from_file("examples/panel_block.obj")
    node = tarnixer.Node()
    node["Distance"] = 0.05
    alpha = node.evaluate(mesh, [[0.1, 0.2, 0.3]])

The node is tarnixer.so loaded with dlopen, its settings applied through its panel by the
labels and with the parsing of `tarnix --set`, so `evaluate` answers what `tarnix eval`
prints and `bake` what `tarnix bake -o FILE.exr` writes, bit for bit. Errors the command
reports in one line raise tarnixer.Error (a ValueError) with that line.)";

constexpr char MESH_DOC[] = R"(A mesh as the stand-in host holds it: points as 32-bit floats,
polygons as lists of point indices, optional (u, v) per polygon corner.

Mesh(points, polygons, uvs=None): points an (N, 3) array of numbers (float64 rounded to
the nearest float32); polygons an (M, k) array of integers for polygons of k corners each,
or a list of sequences of indices (3 corners or more, each index one of the points); uvs
None or, per polygon, a (k, 2) array of its corners' (u, v) (an (M, k, 2) array for equal
sizes). The points are taken as they are: no weld.)";

constexpr char FROM_FILE_DOC[] =
    R"(Mesh.from_file(path, weld=None, repair=True): a mesh file of any format tarnix reads,
through its loader; repair=False takes it exactly as the file has it (--no-repair). weld=None welds as the command does by default (equal points become one, except
in OBJ files); False keeps the file's vertices (--no-weld); a distance merges points
within it (--weld EPS).)";

constexpr char NODE_DOC[] =
    R"(Node(module_path=None): a node of the module file (None: the build tree's tarnixer.so, the
file tarnix falls back to), loaded once here to check it. The node keeps its settings and
inputs as `tarnix` options and applies them to a new instance for every evaluate and bake,
in the command's order: settings in the order given, then inputs. Calls from several
Python threads take turns.)";

// Shared by set and __setitem__, so it has to describe both spellings.
constexpr char SET_DOC[] =
    R"(node.set(label, value), node[label] = value: `--set LABEL=VALUE`, by the label of the
node's panel (case aside). A str is parsed as --set parses it ("30%", "Linear", "on",
"2%" of the object's diagonal); an int as its digits; a float as its repr, which reads back
to the same double; a bool as on or off; a sequence as a colour r,g,b. The value is checked
at once on a new instance (a share of the object's diagonal is resolved against the mesh of
each evaluate or bake); an Error leaves the node as it was.)";

constexpr char CONNECT_DOC[] = R"(node.connect(input_name, texture): `--input NAME=TEXTURE`, e.g.
node.connect("Noise", "noise:scale=10,octaves=5"), checked as set is.)";

constexpr char EVALUATE_DOC[] =
    R"(node.evaluate(mesh, points, outputs=("Alpha",), threads=1) -> (N, channels) float64:
`tarnix eval MESH --outputs ... --points ...`, the outputs' channels in order (a colour or
vector 3, others 1), each row a point of the (N, 3) array. mesh=None evaluates as
`eval --preview`. A value the node did not write (the command leaves it empty) is NaN.
outputs: a sequence of the node's output names or one comma-separated str.)";

constexpr char BAKE_DOC[] =
    R"(node.bake(mesh, size=(2048, 2048), outputs=("Alpha",), samples=1, padding=8, threads=0,
tile=1001) -> {output name: float32 array}: the texels `tarnix bake MESH -o FILE.exr
--size WxH` writes for the UDIM tile (--tiles), row 0 the top; (H, W) for a scalar output,
(H, W, 3) for a colour or vector. threads=0: every core; the texels are the same for any
count.)";

constexpr char READ_EXR_DOC[] =
    R"(read_exr(path) -> {channel name: (H, W) float32 array}: every channel of an EXR file, as
OpenEXR reads it (Y or R, G, B for one output, LAYER.Y, LAYER.R, ... for several), for
comparing bakes with files. A helper: tarnix's bakes need nothing of it.)";

}  // namespace

}  // namespace tarnixpy

// The first argument names the initialisation function Python looks up on import, so it must match
// the extension's file name.
PYBIND11_MODULE(tarnixer, module) {
    using namespace tarnixpy;
    module.doc() = MODULE_DOC;
    module.attr("__version__") = TARNIX_VERSION;  // the version tarnix --version gives
    // Turns a CliError from any bound function into Error. Python errors raised during conversion,
    // such as a TypeError, keep their own type.
    py::register_exception<tarnixcli::CliError>(module, "Error", PyExc_ValueError);

    // Registered before Node, so that the signatures pybind11 writes for evaluate and bake can
    // name it. Its properties have no setters and return copies; evaluate and bake count on that
    // when they read a mesh with the GIL released.
    py::class_<PythonMesh>(module, "Mesh", MESH_DOC)
        .def(py::init(&meshOfArrays), py::arg("points"), py::arg("polygons"),
             py::arg("uvs") = py::none())
        .def_static(
            "from_file",
            [](const std::string& path, const py::object& weld, bool repair) {
                meshfile::MeshFileOptions options;
                // Converted before the load, so a bad weld argument fails without the file being
                // opened.
                options.weld = weldOptions(weld);
                options.repair = repair;
                // The path doubles as the mesh's name, so bake's messages point to the file.
                PythonMesh loaded{tarnixcli::loadMesh(path, options, false), path};
                return loaded;
            },
            py::arg("path"), py::arg("weld") = py::none(), py::arg("repair") = true, FROM_FILE_DOC)
        .def_property_readonly(
            "points",
            [](const PythonMesh& m) {
                std::vector<float> flat;
                for (const std::array<float, 3>& p : m.mesh.points) {
                    flat.insert(flat.end(), p.begin(), p.end());
                }
                return floatArray(flat, {py::ssize_t(m.mesh.points.size()), 3});
            },
            "The points, an (N, 3) float32 array (a copy).")
        .def_property_readonly(
            "polygons", [](const PythonMesh& m) { return m.mesh.polygons.toVectors(); },
            "The polygons, lists of point indices (a copy).")
        .def_property_readonly(
            "uvs", [](const PythonMesh& m) { return meshUvList(m.mesh); },
            "None, or per polygon a (k, 2) float32 array of its corners' (u, v).")
        .def_property_readonly(
            "name", [](const PythonMesh& m) { return m.name; },
            "The file it was read from, or what stands for its arrays in messages.")
        .def("__repr__", [](const PythonMesh& m) {
            // For a quad made of arrays: "<tarnixer.Mesh the mesh of arrays: 4 points, 1
            // polygons>".
            return "<tarnixer.Mesh " + m.name + ": " + std::to_string(m.mesh.points.size()) +
                   " points, " + std::to_string(m.mesh.polygons.size()) + " polygons>";
        });

    py::class_<PythonNode>(module, "Node", NODE_DOC)
        .def(py::init([](const py::object& path) {
                 // None becomes the empty path, which PythonNode replaces with the build tree's
                 // module. A module that fails to load throws here, so no Node object is created.
                 return PythonNode(path.is_none() ? std::string() : py::cast<std::string>(path));
             }),
             py::arg("module_path") = py::none())
        .def(
            "set",
            [](PythonNode& node, const std::string& label, const py::object& value) {
                // Runs with the GIL held, including the trial set-up and any wait for the driver,
                // so two Python threads cannot change one node's options at the same time.
                node.set(label, valueText(value));
            },
            py::arg("label"), py::arg("value"), SET_DOC)
        .def(
            "__setitem__",
            [](PythonNode& node, const std::string& label, const py::object& value) {
                // The same path as set: node["Distance"] = 0.05 stores the text "Distance=0.05".
                node.set(label, valueText(value));
            },
            SET_DOC)
        .def("connect", &PythonNode::connect, py::arg("input_name"), py::arg("texture"),
             CONNECT_DOC)
        .def("evaluate", &evaluate, py::arg("mesh"), py::arg("points"),
             py::arg("outputs") = py::make_tuple("Alpha"), py::arg("threads") = 1, EVALUATE_DOC)
        .def("bake", &bake, py::arg("mesh"),
             py::arg("size") = std::array<std::int32_t, 2>{2048, 2048},
             py::arg("outputs") = py::make_tuple("Alpha"), py::arg("samples") = 1,
             py::arg("padding") = 8, py::arg("threads") = 0, py::arg("tile") = 1001, BAKE_DOC)
        .def_property_readonly(
            "module_path", [](const PythonNode& node) { return node.options().modulePath; },
            "The module file the node loads.");

    module.def("read_exr", &readExr, py::arg("path"), READ_EXR_DOC);
}
