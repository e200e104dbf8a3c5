// SPDX-License-Identifier: Apache-2.0
// Hostile files of every mesh format besides OBJ through the tarnix command, and hostile
// texture coordinates through `tarnix bake`: every one gives a right answer, or one clear line
// and exit 2 with no output file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>  // mkfifo

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>  // setenv
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meshfile/mesh.h"
#include "meshfile/mesh_file.h"
#include "meshfile/test_mesh_files.h"
#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/hostile_cli.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
namespace files = meshfile::testing;
using meshfile::Mesh;
using tarnix::testing::CliResult;
using tarnix::testing::Outcome;

// Builds damaged and extreme mesh files in memory, writes each set into a folder of its own, runs
// the command on it and compares the exit, the error text and the files left behind. The builders
// start mostly from one cube and change a single thing; binary FBX has a small writer here, and
// the other formats come from the shared test helpers. Case tables hold functions that make the
// bytes, so a file is built when its test runs. One suite covers info and render, one expects
// exact refusals when an importer is ended, and one compares baked texels with eval at the same
// points. Two plain tests cover a cut compressed array and broken normals.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

/// A command's input files, name and bytes; the first is the mesh the command is given.
using MeshFiles = std::vector<std::pair<std::string, std::string>>;

// Meshes

/// The cube with a normal and texture coordinates at every corner of its quads.
Mesh texturedCube() {
    Mesh mesh = tarnix::testing::cubeObjMesh();
    for (const auto& polygon : mesh.polygons) {
        std::array<float, 3> normal{0, 0, 0};
        for (int a = 0; a < 3; ++a) {
            float sum = 0;
            for (std::uint32_t corner : polygon) sum += mesh.points[corner][a];
            normal[a] = sum / 4;  // the face centre: on one axis +-1, 0 on the others
        }
        // The four corners share their face's normal, which makes the shading equal to the flat
        // one. The test of normals that are not finite depends on this when it compares two
        // pictures.
        mesh.normals.push_back(std::vector<std::array<float, 3>>(4, normal));
        // The quads each cover the whole texture square, so they lie on top of each other there.
        // That suits the import tests; the bake cases use a square of their own.
        mesh.uvs.push_back({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    }
    return mesh;
}

// With 1e38 the coordinates still fit a float, whose largest value is about 3.4e38, but the square
// of one, 1e76, does not.
files::FileMesh scaledCube(float scale) {
    files::FileMesh cube = files::indexed(tarnix::testing::cubeObjMesh());
    for (auto& p : cube.positions) {
        for (float& c : p) c *= scale;
    }
    return cube;
}

// One number out of 24 is changed, the y of the seventh point, so the reader has to look at more
// than the first vertices to notice it.
files::FileMesh cubeWithCoordinate(float value) {
    files::FileMesh cube = files::indexed(tarnix::testing::cubeObjMesh());
    cube.positions[6][1] = value;
    return cube;
}

/// The cube with a corner of its third quad the 41st of its 8 points.
files::FileMesh pastTheVertices() {
    files::FileMesh cube = files::indexed(tarnix::testing::cubeObjMesh());
    cube.faces[2][1] = 40;
    return cube;
}

/// `mesh` and beside it one polygon of `n` corners on the unit circle about (3, 0, 0).
files::FileMesh withDisc(files::FileMesh mesh, std::uint32_t n) {
    // Taken before the points are added, so the new indices start after the existing ones: 8 to 17
    // for ten corners beside the cube, and from 0 for an empty mesh.
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.faces.emplace_back();
    for (std::uint32_t k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        // Centred at x = 3 with radius 1, the disc spans 2 to 4 and stays clear of the cube, which
        // ends at 1.
        mesh.positions.push_back({float(3 + std::cos(a)), float(std::sin(a)), 0.0f});
        mesh.faces.back().push_back(first + k);
    }
    return mesh;
}

// Binary FBX (7.4: 32-bit record offsets), written as its text form in fbxText reads: a
// record is its end's offset in the file, its property count and length, its name, its
// properties (a type letter and the value) and its nested records closed by a null record.
struct FbxRecord {
    std::string name;
    // Already encoded bytes. The record header states their length and their number separately, so
    // whatever appends here must also raise count.
    std::string properties;
    std::uint32_t count = 0;
    std::vector<FbxRecord> nested;
};

// The helpers below take a record by value and return it with one more property, so a record is
// written as nested calls from the inside out.
FbxRecord fbxRecord(const std::string& name, std::vector<FbxRecord> nested = {}) {
    return {name, "", 0, std::move(nested)};
}

// The number of bytes written comes from T and not from the letter, so the two must agree: 'I'
// goes with a 32-bit integer and 'L' with a 64-bit one. This is why callers spell out the integer
// type.
template <class T>
FbxRecord fbxValue(FbxRecord record, char type, T value) {
    record.properties += type;
    files::appendRaw(&record.properties, value);
    ++record.count;
    return record;
}

// The length goes in front and no zero byte ends the text, so a string may itself hold zero bytes,
// as the object names do.
FbxRecord fbxString(FbxRecord record, const std::string& text) {
    record.properties += 'S';
    files::appendRaw(&record.properties, static_cast<std::uint32_t>(text.size()));
    record.properties += text;
    ++record.count;
    return record;
}

// After the type letter come three words: the number of elements, the encoding (0 for plain) and
// the size in bytes. The cube's 24 coordinates as doubles give 24, 0 and 192.
template <class T>
FbxRecord fbxArray(FbxRecord record, char type, const std::vector<T>& values) {
    record.properties += type;
    for (std::uint32_t word : {static_cast<std::uint32_t>(values.size()), 0u,
                               static_cast<std::uint32_t>(values.size() * sizeof(T))}) {
        files::appendRaw(&record.properties, word);
    }
    for (T value : values) files::appendRaw(&record.properties, value);
    ++record.count;
    return record;
}

// `at` is where the record starts in the file, because the format stores absolute end offsets. The
// 13 bytes are three 4-byte words and one byte for the name's length. A connection record "C" has
// 7 bytes for its string and 9 for each of two ids, so it ends at `at` + 13 + 1 + 25.
std::string fbxBytes(const FbxRecord& record, std::size_t at) {
    const std::size_t start = at + 13 + record.name.size() + record.properties.size();
    std::string nested;
    // Each child is told its own absolute position, the start of the nested part plus what earlier
    // children took up. A wrong position here would shift the end offsets of everything below it.
    for (const FbxRecord& child : record.nested) nested += fbxBytes(child, start + nested.size());
    // The closing null record is as long as a header, and it is added before the end offset is
    // worked out so that the offset covers it. A record with no children gets none.
    if (!record.nested.empty()) nested.append(13, '\0');
    std::string out;
    for (std::size_t word :
         {start + nested.size(), std::size_t(record.count), record.properties.size()}) {
        files::appendRaw(&out, static_cast<std::uint32_t>(word));
    }
    files::appendRaw(&out, static_cast<std::uint8_t>(record.name.size()));
    return out + record.name + record.properties + nested;
}

/// `bytes` as a zlib stream of one stored (uncompressed) block.
std::string zlibStored(const std::string& bytes) {
    // Two bytes of zlib header, then the byte that marks a stored block as the last one. The
    // length is given explicitly because these are raw bytes and not text.
    std::string out("\x78\x01\x01", 3);
    // A stored block keeps its length in 16 bits, followed by the same bits inverted, so the input
    // may be at most 65535 bytes. The cube's coordinates need 192.
    files::appendRaw(&out, static_cast<std::uint16_t>(bytes.size()));
    files::appendRaw(&out, static_cast<std::uint16_t>(~bytes.size()));
    out += bytes;
    // For the single byte 97 both sums become 98, so the four bytes written are 00 62 00 62.
    std::uint32_t a = 1, b = 0;  // Adler-32, stored big-endian
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The shifts run from 24 down to 0, and each cast keeps the low byte, which puts the highest
    // byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((b << 16 | a) >> shift);
    return out;
}

/// An array of `count` values as the zlib stream `stream` (whole or not).
FbxRecord fbxDeflatedArray(FbxRecord record, char type, std::uint32_t count,
                           const std::string& stream) {
    // The encoding word is 1 here. The count is that of the inflated values, while the size is
    // that of the stream as passed in. A cut stream therefore leaves the record itself well
    // formed, and only the compressed data inside ends too early.
    record.properties += type;
    for (std::uint32_t word : {count, 1u, static_cast<std::uint32_t>(stream.size())}) {
        files::appendRaw(&record.properties, word);
    }
    record.properties += stream;
    ++record.count;
    return record;
}

using FbxConnections = std::vector<std::pair<std::int64_t, std::int64_t>>;  // child, parent

/// The mesh as a binary FBX of a geometry (id 100) and its model (200) joined by
/// `connections`; its vertices deflated and then cut to `deflatedBytes` bytes when that is
/// given.
std::string fbxBinary(const files::FileMesh& mesh,
                      const FbxConnections& connections = {{100, 200}, {200, 0}},
                      std::size_t deflatedBytes = std::string::npos) {
    std::vector<double> vertices;
    for (const auto& p : mesh.positions) vertices.insert(vertices.end(), p.begin(), p.end());
    std::vector<std::int32_t> indices;
    for (const auto& face : mesh.faces) {
        for (std::size_t k = 0; k < face.size(); ++k) {
            const auto v = static_cast<std::int32_t>(face[k]);
            // The last index of a polygon is stored as -1 - v, which marks the polygon's end. A
            // quad 0 3 2 1 becomes 0 3 2 -2, and an index of 0 can still be marked, as -1.
            indices.push_back(k + 1 == face.size() ? -1 - v : v);
        }
    }
    // An object: its id, its name and class ("test", "Geometry") and its kind.
    const auto object = [](const std::string& type, std::int64_t id) {
        // The name and class are parted by a zero byte and a 1. Given as a plain literal the text
        // would stop at the zero, so that piece carries its length.
        const std::string name = "test" + std::string("\0\x01", 2) + type;
        return fbxString(fbxString(fbxValue(fbxRecord(type), 'L', id), name), "Mesh");
    };
    FbxRecord geometry = object("Geometry", 100);
    std::string plain;
    for (double value : vertices) files::appendRaw(&plain, value);
    const auto count = static_cast<std::uint32_t>(vertices.size());
    // Without a length the vertices are written plain. With 40, the cut keeps the 7 bytes that
    // open the stream, four whole doubles and one byte of the fifth, out of 203 bytes in all.
    geometry.nested = {deflatedBytes == std::string::npos
                           ? fbxArray(fbxRecord("Vertices"), 'd', vertices)
                           : fbxDeflatedArray(fbxRecord("Vertices"), 'd', count,
                                              zlibStored(plain).substr(0, deflatedBytes)),
                       fbxArray(fbxRecord("PolygonVertexIndex"), 'i', indices),
                       fbxValue(fbxRecord("GeometryVersion"), 'I', std::int32_t(124))};
    FbxRecord model = object("Model", 200);
    model.nested = {fbxValue(fbxRecord("Version"), 'I', std::int32_t(232))};
    // "OO" links one object to another, child first. A parent of 0 is the root of the scene, so
    // the default pairs hang the geometry on the model and the model on the root.
    const auto connection = [](std::int64_t child, std::int64_t parent) {
        return fbxValue(fbxValue(fbxString(fbxRecord("C"), "OO"), 'L', child), 'L', parent);
    };
    // The connections come last in this list because the loop below adds to its back element.
    std::vector<FbxRecord> top = {
        fbxRecord("FBXHeaderExtension",
                  {fbxValue(fbxRecord("FBXHeaderVersion"), 'I', std::int32_t(1003)),
                   fbxValue(fbxRecord("FBXVersion"), 'I', std::int32_t(7400))}),
        fbxRecord("Objects", {geometry, model}), fbxRecord("Connections", {})};
    for (const auto& [child, parent] : connections) {
        top.back().nested.push_back(connection(child, parent));
    }
    // The signature contains zero bytes, so its 23 bytes are counted explicitly. With the 4-byte
    // version after it, the first record starts at offset 27.
    std::string out("Kaydara FBX Binary  \0\x1a\0", 23);
    files::appendRaw(&out, std::uint32_t(7400));
    // The current length of the output is the record's absolute position, so records must be
    // appended in file order.
    for (const FbxRecord& record : top) out += fbxBytes(record, out.size());
    // The top level is closed by a null record too, just like a nested list.
    return out + std::string(13, '\0');
}

// The formats, each as a typical exporter writes the cube, with what info counts.

struct Format {
    std::string name;
    std::function<MeshFiles()> files;
    // The count is 6 where the format keeps the quads and 12 where it stores triangles, two for
    // each face.
    long polygons;
};

std::vector<Format> formats() {
    // The functions in the table outlive this call, so they capture both meshes by value.
    const Mesh cube = tarnix::testing::cubeObjMesh(), textured = texturedCube();
    return {
        {"ply_ascii",
         [=] {
             return MeshFiles{{"m.ply", files::plyText(files::splitCorners(textured), false)}};
         },
         6},
        {"ply_binary",
         [=] {
             return MeshFiles{{"m.ply", files::plyText(files::splitCorners(textured), true)}};
         },
         6},
        {"stl_ascii",
         [=] {
             return MeshFiles{{"m.stl", files::stlText(files::indexed(cube), false)}};
         },
         12},
        {"stl_binary",
         [=] {
             return MeshFiles{{"m.stl", files::stlText(files::indexed(cube), true)}};
         },
         12},
        {"off",
         [=] {
             return MeshFiles{{"m.off", files::offText(files::indexed(cube))}};
         },
         6},
        {"gltf",
         [=] {
             const files::GltfParts parts =
                 files::gltfParts(files::splitCorners(textured), {"{}"}, "m.bin");
             // The glTF file stands first because the tests pass the first file to the command;
             // the second is the buffer that its JSON refers to by name.
             return MeshFiles{{"m.gltf", parts.json}, {"m.bin", parts.buffer}};
         },
         12},
        {"glb",
         [=] {
             return MeshFiles{{"m.glb", files::glbBytes(files::splitCorners(textured))}};
         },
         12},
        {"fbx_binary",
         [=] {
             return MeshFiles{{"m.fbx", fbxBinary(files::indexed(cube))}};
         },
         6},
        {"fbx",
         [=] {
             return MeshFiles{{"m.fbx", files::fbxText(files::indexed(cube))}};
         },
         6},
        {"dae",
         [=] {
             return MeshFiles{{"m.dae", files::daeText(files::splitCorners(cube))}};
         },
         6},
        {"3ds",
         [=] {
             return MeshFiles{{"m.3ds", files::threeDsBytes(files::indexed(cube))}};
         },
         12},
    };
}

// Cases of info and render

struct MeshCase {
    std::string name;
    std::function<MeshFiles()> files;
    Outcome info;
    Outcome render;
    long polygons;  // what info must count when it answers; -1: not checked
};

/// Each format whole, and each of its files cut at every tenth of its length.
void addTruncations(std::vector<MeshCase>* cases) {
    for (const Format& format : formats()) {
        cases->push_back({format.name + "_whole", format.files, Outcome::Answer, Outcome::Answer,
                          format.polygons});
        // The files are built once here just to count them. Only glTF has a second one, whose cuts
        // are named with "_file2".
        const std::size_t fileCount = format.files().size();
        for (std::size_t which = 0; which < fileCount; ++which) {
            const std::string name =
                format.name + (which == 0 ? "" : "_file" + std::to_string(which + 1));
            // Starts at 0, an empty file, and stops at 9, since the whole file has its own case
            // above. Unlike the cut OBJ files, which may still be read, these must be refused at
            // each of the ten lengths.
            for (int tenth = 0; tenth < 10; ++tenth) {
                cases->push_back({name + "_cut_at_" + std::to_string(tenth) + "_tenths",
                                  [files = format.files, which, tenth] {
                                      // Both the maker and the numbers are copied into the
                                      // function, because the loop variables are gone by the time
                                      // the test runs.
                                      MeshFiles all = files();
                                      std::string& bytes = all[which].second;
                                      // The product is taken first, so a file of 684 bytes cut at
                                      // three tenths keeps 205.
                                      bytes.resize(bytes.size() * tenth / 10);
                                      return all;
                                  },
                                  Outcome::Refusal, Outcome::Refusal, -1});
            }
        }
    }
}

std::vector<MeshCase> meshCases() {
    using files::FileMesh;
    // Static, so the functions below that capture nothing can still use it after this call has
    // returned.
    static const Mesh cube = tarnix::testing::cubeObjMesh();
    const auto ply = [](const FileMesh& m) {
        return MeshFiles{{"m.ply", files::plyText(m, true)}};
    };
    const auto stl = [](const FileMesh& m) {
        return MeshFiles{{"m.stl", files::stlText(m, true)}};
    };
    // Two boundaries are worth knowing when this list changes. Coordinates of 1e38 are counted by
    // info but refused by render, and a Collada polygon of 32767 corners is answered while one of
    // 100000 is refused.
    std::vector<MeshCase> cases = {
        {"ply_binary_nan_coordinate", [=] { return ply(cubeWithCoordinate(NOT_A_NUMBER)); },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"ply_binary_infinite_coordinate", [=] { return ply(cubeWithCoordinate(-INFINITE)); },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"ply_binary_coordinates_1e38", [=] { return ply(scaledCube(1e38f)); }, Outcome::Answer,
         Outcome::Refusal, 6},
        {"stl_binary_nan_coordinate", [=] { return stl(cubeWithCoordinate(NOT_A_NUMBER)); },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"stl_binary_infinite_coordinate", [=] { return stl(cubeWithCoordinate(INFINITE)); },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"stl_binary_coordinates_1e38", [=] { return stl(scaledCube(1e38f)); }, Outcome::Answer,
         Outcome::Refusal, 12},
        {"stl_binary_with_a_solid_header_cut_at_half",
         [=] {
             MeshFiles all = stl(files::indexed(cube));
             std::string& bytes = all[0].second;
             // A text STL starts with this word. Here it overwrites the first five bytes of a
             // binary file's header, so the opening word alone would suggest the wrong variant,
             // and the file is then cut in half as well.
             bytes.replace(0, 5, "solid");
             bytes.resize(bytes.size() / 2);
             return all;
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"glb_nan_coordinate",
         [] {
             return MeshFiles{{"m.glb", files::glbBytes(cubeWithCoordinate(NOT_A_NUMBER))}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"ply_ascii_nan_coordinate",
         [] {
             return MeshFiles{{"m.ply", files::plyText(cubeWithCoordinate(NOT_A_NUMBER), false)}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"ply_ascii_a_vertex_over_two_lines",
         [] {
             // The importer reads an item a line: the rest of each line shifts by one.
             std::string text = files::plyText(files::indexed(cube), false);
             // The marker and its line break are 11 characters long, so this is the start of the
             // first vertex line.
             const std::size_t data = text.find("end_header\n") + 11;
             // Finds the end of that line, goes back to its last space and breaks the line there:
             // "x y z" turns into "x y" and "z". The header's counts stay as they were.
             text[text.rfind(' ', text.find('\n', data))] = '\n';
             return MeshFiles{{"m.ply", text}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"off_cube_and_a_face_of_10_corners",
         [] {
             return MeshFiles{{"m.off", files::offText(withDisc(files::indexed(cube), 10))}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"off_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.off", files::offText(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"3ds_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.3ds", files::threeDsBytes(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"glb_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.glb", files::glbBytes(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"fbx_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.fbx", files::fbxText(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"fbx_binary_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.fbx", fbxBinary(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"dae_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.dae", files::daeText(pastTheVertices())}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"ply_ascii_index_past_the_vertices",
         [] {
             return MeshFiles{{"m.ply", files::plyText(pastTheVertices(), false)}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"off_polygon_of_100000_vertices",
         [] {
             return MeshFiles{{"m.off", files::offText(withDisc({}, 100000))}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
        {"dae_polygon_of_32767_vertices",
         [] {
             return MeshFiles{{"m.dae", files::daeText(withDisc({}, 32767))}};
         },
         Outcome::Answer, Outcome::Answer, 1},
        {"dae_polygon_of_100000_vertices",
         [] {
             return MeshFiles{{"m.dae", files::daeText(withDisc({}, 100000))}};
         },
         Outcome::Refusal, Outcome::Refusal, -1},
    };
    addTruncations(&cases);
    return cases;
}

void PrintTo(const MeshCase& c, std::ostream* out) { *out << c.name; }

/// A folder of the case's own for its files.
class HostileFolder {
  public:
    // The process id keeps parallel runs apart, and a folder left behind by an earlier process
    // with the same id is emptied first.
    explicit HostileFolder(const std::string& name)
        : dir_(fs::temp_directory_path() /
               ("tarnix_hostile_" + name + "_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs also when an assertion returns early from a test, so the files go away whatever the
    // outcome.
    ~HostileFolder() { fs::remove_all(dir_); }

    const fs::path& dir() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    /// Writes the files; the names.
    std::set<std::string> write(const MeshFiles& all) const {
        // The returned names are what the tests later hand to filesBesides, so that the inputs are
        // not taken for output.
        std::set<std::string> names;
        for (const auto& [name, bytes] : all) {
            files::writeFile(path(name), bytes);
            names.insert(name);
        }
        return names;
    }

  private:
    fs::path dir_;
};

// No shared setup: each test makes its folder as a local object.
class HostileFormats : public ::testing::TestWithParam<MeshCase> {};

TEST_P(HostileFormats, InfoAndRenderAnswerOrRefuseInOneLineAndLeaveNoFile) {
    const MeshCase& c = GetParam();
    const HostileFolder folder(c.name);
    // Built once, so info and render read the same bytes.
    const MeshFiles all = c.files();
    const std::set<std::string> inputs = folder.write(all);
    const std::string mesh = folder.path(all.front().first);

    const CliResult info = tarnix::testing::runBounded(folder.dir(), {"info", mesh});
    expectOutcome(info, c.info, "info");
    if (info.status == 0 && c.polygons >= 0) {
        // A line break on both sides, so the count has to be a whole line of the output.
        EXPECT_NE(info.out.find("\npolygons: " + std::to_string(c.polygons) + "\n"),
                  std::string::npos)
            << info.out;
    }
    const std::string image = folder.path("out.png");
    const CliResult render = tarnix::testing::runBounded(
        folder.dir(), {"render", mesh, "-o", image, "--size", "48x32", "--samples", "1",
                       "--threads", "4", "--no-progress"});
    expectOutcome(render, c.render, "render");
    RecordProperty("info_status", info.status);
    RecordProperty("info_error", info.err);
    RecordProperty("render_status", render.status);
    RecordProperty("render_error", render.err);
    // Looked at after both commands, so a file left by info would show up here as well.
    const std::vector<std::string> written = tarnix::testing::filesBesides(folder.dir(), inputs);
    EXPECT_EQ(written, render.status == 0 ? std::vector<std::string>{"out.png"}
                                          : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFormats, ::testing::ValuesIn(meshCases()),
                         [](const auto& info) { return info.param.name; });

// Files the importers do not survive, made from the cube by one change each: every one ends
// the importer's child, never the command, with one line naming the file and what ended it.

/// `text` with `from` (which it holds) replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // A needle that is missing fails the test. Otherwise the unchanged cube would be run in place
    // of the damaged one, and the case would no longer test its own damage. Only the first match
    // is replaced.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The cases edit this text by exact match, tabs and spaces included, so a change in how fbxText
// lays out its lines has to be followed here.
std::string fbxCube() { return files::fbxText(files::indexed(tarnix::testing::cubeObjMesh())); }

/// The text FBX cube skinned to one bone (model 300) by a skin (400) with one cluster (500)
/// of `indexes`, its connections and then `more`.
std::string fbxSkinnedCube(const std::string& indexes, const std::string& more) {
    const std::string identity = "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1";
    // One more than the number of commas: "0,1,2,3,4,5,6,7" has seven and gives 8. The list must
    // therefore hold at least one index.
    const std::string count = std::to_string(std::count(indexes.begin(), indexes.end(), ',') + 1);
    std::string weights;
    // One weight of 1 for each index, so the two arrays keep the same length and the index list
    // stays the only thing a case changes.
    for (std::size_t i = 0; i < std::stoul(count); ++i) weights += i ? ",1" : "1";
    const std::string objects =
        "\tModel: 300, \"Model::bone\", \"LimbNode\" {\n\t\tVersion: 232\n\t}\n"
        "\tDeformer: 400, \"Deformer::skin\", \"Skin\" {\n\t\tVersion: 101\n\t}\n"
        "\tDeformer: 500, \"SubDeformer::cluster\", \"Cluster\" {\n\t\tVersion: 100\n"
        "\t\tIndexes: *" +
        count + " {\n\t\t\ta: " + indexes +
        "\n\t\t}\n"
        "\t\tWeights: *" +
        count + " {\n\t\t\ta: " + weights +
        "\n\t\t}\n"
        "\t\tTransform: *16 {\n\t\t\ta: " +
        identity +
        "\n\t\t}\n"
        "\t\tTransformLink: *16 {\n\t\t\ta: " +
        identity + "\n\t\t}\n\t}\n";
    // The bone hangs on the root, the skin on the geometry (100), the cluster on the skin, and the
    // bone also on the cluster.
    const std::string connections =
        "\tC: \"OO\",300,0\n\tC: \"OO\",400,100\n\tC: \"OO\",500,400\n\tC: \"OO\",300,500\n";
    // The new objects go in front of the brace that closes the Objects section, and the new
    // connections follow the model's link to the root. Both anchors are written back, so the rest
    // of the file stays as it was.
    return replaced(replaced(fbxCube(), "}\nConnections:  {\n", objects + "}\nConnections:  {\n"),
                    "\tC: \"OO\",200,0\n", "\tC: \"OO\",200,0\n" + connections + more);
}

/// The text FBX cube with texture coordinates mapped as `mapping` says, through an index.
std::string fbxCubeWithUvs(const std::string& mapping) {
    std::string uvIndex;
    // There are 24 corners in six quads, and k % 4 takes each quad through the four coordinate
    // pairs: 0,1,2,3,0,1 and so on.
    for (int k = 0; k < 24; ++k) uvIndex += (k ? "," : "") + std::to_string(k % 4);
    const std::string layer =
        "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"map1\"\n"
        "\t\t\tMappingInformationType: \"" +
        mapping +
        "\"\n"
        "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
        "\t\t\tUV: *8 {\n\t\t\t\ta: 0,0,1,0,1,1,0,1\n\t\t\t}\n"
        "\t\t\tUVIndex: *24 {\n\t\t\t\ta: " +
        uvIndex +
        "\n\t\t\t}\n\t\t}\n"
        "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n"
        "\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n";
    // The layer goes in front of the geometry's version line, which is then put back, so it ends
    // up among the geometry's own records.
    return replaced(fbxCube(), "\t\tGeometryVersion: 124\n", layer + "\t\tGeometryVersion: 124\n");
}

std::string daeCube() { return files::daeText(files::indexed(tarnix::testing::cubeObjMesh())); }

/// The Collada cube placed through a controller (`c`) whose skin is `skin`, its sources and
/// vertex weights between the skin's tags.
std::string daeControlledCube(const std::string& skin) {
    // The controller's library is placed before the scenes. The scene's node is then switched from
    // the geometry to the controller, since a controller that no node uses might never be read.
    const std::string controllers = "<library_controllers><controller id=\"c\">" + skin +
                                    "</controller></library_controllers>\n";
    return replaced(
        replaced(daeCube(), "<library_visual_scenes>", controllers + "<library_visual_scenes>"),
        "<instance_geometry url=\"#m\"/>", "<instance_controller url=\"#c\"/>");
}

/// A skin of the cube on one joint, with vertex weights for `count` vertices as `pairs`
/// (joint index, weight index) give them, one pair each.
std::string daeSkin(int count, const std::string& pairs) {
    // One "1" for each vertex says that it has a single pair, so `pairs` must hold `count` pairs
    // for the skin to be consistent.
    std::string vcount;
    for (int v = 0; v < count; ++v) vcount += v ? " 1" : "1";
    // The array's id is the source's id with an "a" added: source "j" reads from "#ja". A
    // transform takes 16 numbers for its one element, the other sources one.
    const auto source = [](const std::string& id, const std::string& array,
                           const std::string& param) {
        return "<source id=\"" + id + "\">" + array + "<technique_common><accessor source=\"#" +
               id + "a\" count=\"1\" stride=\"" + (param == "TRANSFORM" ? "16" : "1") +
               "\"><param name=\"" + param + "\"/></accessor></technique_common></source>";
    };
    // The matrices are identities, and the weight list holds a single 1, so 0 is the only weight
    // index inside it.
    return "<skin source=\"#m\"><bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
           "</bind_shape_matrix>" +
           source("j", "<Name_array id=\"ja\" count=\"1\">J</Name_array>", "JOINT") +
           source("w", "<float_array id=\"wa\" count=\"1\">1</float_array>", "WEIGHT") +
           source("i",
                  "<float_array id=\"ia\" count=\"16\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
                  "</float_array>",
                  "TRANSFORM") +
           "<joints><input semantic=\"JOINT\" source=\"#j\"/><input semantic=\"INV_BIND_MATRIX\" "
           "source=\"#i\"/></joints><vertex_weights count=\"" +
           std::to_string(count) +
           "\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/><input semantic=\"WEIGHT\" "
           "source=\"#w\" offset=\"1\"/><vcount>" +
           vcount + "</vcount><v>" + pairs + "</v></vertex_weights></skin>";
}

// Joins copies with single spaces and none at either end: 3 of "0 0" give "0 0 0 0 0 0".
std::string pairsOf(int count, const std::string& pair) {
    std::string pairs;
    for (int v = 0; v < count; ++v) pairs += (v ? " " : "") + pair;
    return pairs;
}

struct ImporterCase {
    std::string name;
    std::function<MeshFiles()> files;
    std::string error;  // what the refusal says after the file's name (DIR: the folder)
    std::vector<std::string> pipes;  // named pipes made beside the files
    // When it is 0 the variable is left alone and the command uses its own limit.
    unsigned seconds = 0;            // TARNIX_IMPORT_SECONDS when not 0
};

std::vector<ImporterCase> importerCases() {
    const files::FileMesh cube = files::indexed(tarnix::testing::cubeObjMesh());
    const std::string cannot = "; the file is damaged or uses a feature it cannot read";
    // Builds the sentence expected for a signal, for instance "the FBX importer crashed (signal
    // 11, segmentation fault)" and the common ending on Linux. It may capture by reference because
    // it is called while the table is built, unlike the stored functions, which copy the cube.
    const auto crashed = [&](const std::string& format, int signal, const std::string& name) {
        return "the " + format + " importer crashed (signal " + std::to_string(signal) + ", " +
               name + ")" + cannot;
    };
    // The signal is part of the expected text, so a library that ends in another way on one of
    // these files, or reads it, makes the case fail and its entry has to be adapted.
    return {
        {"fbx_binary_model_its_own_parent",
         [=] {
             // The second pair makes model 200 its own parent, beside its proper link to the root.
             return MeshFiles{{"m.fbx", fbxBinary(cube, {{100, 200}, {200, 200}, {200, 0}})}};
         },
         crashed("FBX", SIGSEGV, "segmentation fault"),
         {},
         0},
        {"fbx_text_model_its_own_parent_spaced_otherwise",
         [] {
             // The same loop in the text form, but here it takes the place of the geometry's link,
             // and both changed lines have two spaces after the colon. Matching the usual spelling
             // of the line would not find them.
             return MeshFiles{
                 {"m.fbx", replaced(replaced(fbxCube(), "C: \"OO\",100,200", "C:  \"OO\",200,200"),
                                    "C: \"OO\",200,0", "C:  \"OO\",200,0")}};
         },
         crashed("FBX", SIGSEGV, "segmentation fault"),
         {},
         0},
        {"fbx_skin_connected_twice",
         [] {
             return MeshFiles{
                 {"m.fbx", fbxSkinnedCube("0,1,2,3,4,5,6,7", "\tC: \"OO\",500,400\n")}};
         },
         crashed("FBX", SIGABRT, "aborted"),
         {},
         0},
        {"fbx_skin_index_past_2_to_the_31",
         [] {
             // The last index is one below the least 32-bit signed integer, so it does not fit
             // such a type.
             return MeshFiles{{"m.fbx", fbxSkinnedCube("0,1,2,3,4,5,6,-2147483649", "")}};
         },
         crashed("FBX", SIGABRT, "aborted"),
         {},
         0},
        {"fbx_uvs_by_vertice_through_an_index",
         [] {
             return MeshFiles{{"m.fbx", fbxCubeWithUvs("ByVertice")}};
         },
         crashed("FBX", SIGSEGV, "segmentation fault"),
         {},
         0},
        {"dae_node_instancing_itself",
         [] {
             // The node instances itself, so following the link leads back to the same node
             // without end.
             return MeshFiles{{"m.dae", replaced(daeCube(), "<instance_geometry url=\"#m\"/>",
                                                 "<instance_geometry url=\"#m\"/>"
                                                 "<instance_node url=\"#n\"/>")}};
         },
         crashed("Collada", SIGSEGV, "segmentation fault"),
         {},
         0},
        {"dae_controller_whose_skin_is_itself",
         [] {
             // The skin names its own controller as its source, so looking for the mesh behind it
             // never arrives at a geometry. This case is ended by the time limit, which is set to
             // 3 seconds to keep the test short.
             return MeshFiles{{"m.dae", daeControlledCube("<skin source=\"#c\"><bind_shape_matrix>"
                                                          "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
                                                          "</bind_shape_matrix></skin>")}};
         },
         "the Collada importer did not finish within the limit of 3 seconds" + cannot,
         {},
         3},
        {"dae_vertex_weights_for_half_the_vertices",
         [] {
             // Four weighted vertices for a cube of eight points; the weights themselves are
             // consistent.
             return MeshFiles{{"m.dae", daeControlledCube(daeSkin(4, pairsOf(4, "0 0")))}};
         },
         crashed("Collada", SIGSEGV, "segmentation fault"),
         {},
         0},
        {"dae_vertex_weight_past_its_source",
         [] {
             // The number of weights is right, but each one points at entry 900000 of a list that
             // has one.
             return MeshFiles{{"m.dae", daeControlledCube(daeSkin(8, pairsOf(8, "0 900000")))}};
         },
         crashed("Collada", SIGABRT, "aborted"),
         {},
         0},
        {"gltf_buffer_a_named_pipe",
         [=] {
             // The buffer is not among the files written. The test makes a pipe of that name, and
             // as nothing ever writes to it, an ordinary open for reading would wait forever.
             const files::GltfParts parts = files::gltfParts(cube, {"{}"}, "pipe.bin");
             return MeshFiles{{"m.gltf", parts.json}};
         },
         "DIR/pipe.bin is not a regular file",
         {"pipe.bin"},
         0},
    };
}

void PrintTo(const ImporterCase& c, std::ostream* out) { *out << c.name; }

/// Sets an environment variable while it lives (the commands run inherit it).
class ScopedVariable {
  public:
    // An empty value sets nothing. The pointer to the name is kept and not copied, so the name
    // must outlive the object, as a string literal does.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (!value.empty()) ::setenv(name, value.c_str(), 1);
    }
    // Takes the variable away in either case and does not bring back an earlier value.
    ~ScopedVariable() { ::unsetenv(name_); }
    // A copy would unset the variable at its own end, while the original is still meant to hold
    // it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
};

class HostileImporters : public ::testing::TestWithParam<ImporterCase> {};

TEST_P(HostileImporters, InfoAndRenderRefuseInOneLineSayingWhatEndedTheImport) {
    const ImporterCase& c = GetParam();
    const HostileFolder folder(c.name);
    const MeshFiles all = c.files();
    std::set<std::string> inputs = folder.write(all);
    for (const std::string& pipe : c.pipes) {
        // Pipes are made after the ordinary files and added to the inputs, or the check at the end
        // would count them as output.
        ASSERT_EQ(::mkfifo(folder.path(pipe).c_str(), 0600), 0) << pipe;
        inputs.insert(pipe);
    }
    const std::string mesh = folder.path(all.front().first);
    // A named object, so it lives to the end of the test and both commands inherit the limit.
    const ScopedVariable seconds("TARNIX_IMPORT_SECONDS",
                                 c.seconds ? std::to_string(c.seconds) : "");
    const std::string image = folder.path("out.png");
    const std::vector<std::vector<std::string>> commands = {
        {"info", mesh},
        {"render", mesh, "-o", image, "--size", "48x32", "--samples", "1", "--no-progress"}};
    for (const auto& args : commands) {
        const CliResult result = tarnix::testing::runBounded(folder.dir(), args);
        expectOutcome(result, Outcome::Refusal, args.front());
        // Only a leading "DIR/" is replaced, and the slash is kept: "DIR/pipe.bin" becomes the
        // folder's path followed by "/pipe.bin". The table is built before the folder's name is
        // known.
        const std::string error =
            c.error.rfind("DIR/", 0) == 0 ? folder.dir().string() + c.error.substr(3) : c.error;
        // Compares the whole error output, so an extra line, such as a message from the process
        // that crashed, fails the test.
        EXPECT_EQ(result.err, "tarnix: " + mesh + ": " + error + "\n") << args.front();
    }
    EXPECT_EQ(tarnix::testing::filesBesides(folder.dir(), inputs), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, HostileImporters, ::testing::ValuesIn(importerCases()),
                         [](const auto& info) { return info.param.name; });

// A deflated FBX array cut short: the library leaves the inflater it opened allocated (inside
// zlib, which the leak check is told is not ours). In this process and in a child, the same
// answer.
TEST(HostileImport, ADeflatedArrayCutShortGivesTheSameAnswerInThisProcessAndInAChild) {
    const HostileFolder folder("deflated_cut_short");
    const std::string file = folder.path("m.fbx");
    // Forty bytes end inside the fifth of the 24 coordinates, so inflating starts well and then
    // runs out of input.
    files::writeFile(file, fbxBinary(files::indexed(tarnix::testing::cubeObjMesh()),
                                     {{100, 200}, {200, 0}}, 40));
    meshfile::MeshFileOptions options;
    Mesh contained, inProcess;
    std::string containedError, inProcessError;
    const bool loaded = meshfile::loadMeshFile(file, options, &contained, &containedError);
    options.containment.contained = false;
    // Whether the load succeeds is not fixed here. What must hold is that the result, the error
    // text and the mesh are the same on both paths.
    EXPECT_EQ(meshfile::loadMeshFile(file, options, &inProcess, &inProcessError), loaded);
    EXPECT_EQ(containedError, inProcessError);
    EXPECT_EQ(contained.points, inProcess.points);
    EXPECT_EQ(contained.polygons, inProcess.polygons);
}

// A normal that is not finite (STL exporters write them for facets of no area) is kept as
// the file gives it, and the render shades flat at that corner: the cube's normals being
// its flat ones, the same picture as the file without normals.
TEST(HostileNormals, ANormalThatIsNotFiniteShadesFlatThere) {
    files::FileMesh split = files::splitCorners(texturedCube()), broken = split, bare = split;
    // One component of one corner is enough; the normals of the other corners stay usable and must
    // still be used.
    broken.normals[5][2] = NOT_A_NUMBER;
    bare.normals.clear();
    const std::string stl = files::stlText(files::indexed(tarnix::testing::cubeObjMesh()), true);
    std::string brokenStl = stl;
    for (int axis = 0; axis < 3; ++axis) {  // the first facet's normal
        // A binary STL has an 80-byte header and a 4-byte facet count, so the first facet starts
        // at byte 84 with three floats of normal. They are copied bytewise because the string
        // gives no promise of float alignment.
        std::memcpy(&brokenStl[84 + 4 * axis], &NOT_A_NUMBER, sizeof(float));
    }
    const std::pair<MeshFiles, MeshFiles> cases[] = {
        {{{"broken.ply", files::plyText(broken, true)}},
         {{"bare.ply", files::plyText(bare, true)}}},
        {{{"broken.stl", brokenStl}}, {{"bare.stl", stl}}},
    };
    for (const auto& [withNan, without] : cases) {
        const HostileFolder folder("normals_" + withNan.front().first);
        std::vector<std::string> images;
        for (const MeshFiles& mesh : {withNan, without}) {
            folder.write(mesh);
            const std::string image = folder.path(mesh.front().first + ".png");
            const CliResult render = tarnix::testing::runBounded(
                folder.dir(), {"render", folder.path(mesh.front().first), "-o", image, "--size",
                               "48x32", "--samples", "1", "--no-progress"});
            expectOutcome(render, Outcome::Answer, mesh.front().first);
            images.push_back(tarnix::testing::readWholeFile(image));
        }
        // Checked on its own, since two images that both came back empty would compare equal.
        EXPECT_FALSE(images[0].empty()) << withNan.front().first;
        // Compared byte for byte, so two renders of the same geometry must give identical files.
        EXPECT_EQ(images[0], images[1]) << withNan.front().first;
    }
}

// Cases of bake: the unit square at z = 0 in two quads (x from 0 to 0.5 and from 0.5 to 1),
// its texture coordinates its x and y unless a case replaces a quad's, as a binary PLY.

constexpr int TEXELS = 8;  // per side: texel centres at multiples of 1/16, exact on either quad

using QuadUvs = std::vector<std::array<float, 2>>;  // empty: the quad's own x and y

struct UvCase {
    std::string name;
    QuadUvs left, right;
    Outcome bake;
};

std::vector<UvCase> uvCases() {
    // An empty list, which stands for a quad that keeps its x and y as texture coordinates.
    const QuadUvs own;
    // One coordinate that is not finite, or is as large as 1e30, refuses the bake as a whole,
    // wherever it stands. Quads without area are accepted as long as the other quad covers some
    // texels, and refused when both are like that.
    return {
        {"own_coordinates", own, own, Outcome::Answer},
        {"nan_coordinate",
         {{NOT_A_NUMBER, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}},
         own,
         Outcome::Refusal},
        {"nan_coordinate_last",
         own,
         {{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, NOT_A_NUMBER}},
         Outcome::Refusal},
        {"huge_coordinate", own, {{0.5f, 0}, {1e30f, 0}, {1, 1}, {0.5f, 1}}, Outcome::Refusal},
        // Nothing to bake: refused rather than an empty texture.
        {"all_equal", QuadUvs(4, {0.5f, 0.5f}), QuadUvs(4, {0.5f, 0.5f}), Outcome::Refusal},
        {"island_of_zero_area", own, QuadUvs(4, {0.75f, 0.25f}), Outcome::Answer},
        {"collinear_island",
         own,
         {{0.5f, 0.5f}, {0.75f, 0.5f}, {1, 0.5f}, {0.75f, 0.5f}},
         Outcome::Answer},
    };
}

void PrintTo(const UvCase& c, std::ostream* out) { *out << c.name; }

// The quads share points 1 and 4, but coordinates are stored for each corner, so a case can change
// one quad and leave its neighbour as it was.
std::string squarePly(const UvCase& c) {
    Mesh square({{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 1, 0}, {1, 1, 0}},
                {{0, 1, 4, 3}, {1, 2, 5, 4}});
    for (std::size_t q = 0; q < 2; ++q) {
        const QuadUvs& given = q == 0 ? c.left : c.right;
        QuadUvs uvs;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& p = square.points[square.polygons[q][k]];
            // Given coordinates follow the order of the quad's corners. For the left quad that is
            // points 0, 1, 4, 3, so its own would read (0, 0), (0.5, 0), (0.5, 1), (0, 1).
            uvs.push_back(given.empty() ? std::array<float, 2>{p[0], p[1]} : given[k]);
        }
        square.uvs.push_back(uvs);
    }
    return files::plyText(files::splitCorners(square), true);
}

/// The texel centres' points on the square, row by row from the top, and which of them lie in
/// a quad that keeps its own coordinates (the only ones any texel can be covered by).
struct TexelPoints {
    std::string csv;
    std::vector<bool> covered;
};

TexelPoints texelPoints(const UvCase& c) {
    TexelPoints points;
    for (int y = 0; y < TEXELS; ++y) {
        for (int x = 0; x < TEXELS; ++x) {
            // Image rows run downwards while v runs upwards, hence the 1 minus. Column 3 has u =
            // 0.4375 and lies in the left quad, column 4 has 0.5625 and lies in the right one, so
            // no centre falls on the shared edge.
            const double u = (x + 0.5) / TEXELS, v = 1 - (y + 0.5) / TEXELS;
            // The printed six decimals hold these values exactly: the smallest is 0.0625 and all
            // are multiples of it.
            points.csv += std::to_string(u) + "," + std::to_string(v) + ",0\n";
            // A quad with replaced coordinates counts as uncovered. That fits the cases that
            // answer, where the replaced quad has no area: 32 texels remain, against 64 when both
            // quads keep their own.
            points.covered.push_back((u < 0.5 ? c.left : c.right).empty());
        }
    }
    return points;
}

/// The baked values: EXR floats, or 16-bit PNG samples.
std::vector<double> bakedValues(const std::string& file) {
    std::vector<double> values;
    if (file.substr(file.size() - 4) == ".exr") {
        int width = 0;
        for (float value : tarnix::testing::exrChannel(file, "Y", &width)) values.push_back(value);
        return values;
    }
    int width = 0, height = 0, channels = 0;
    // Asks for one channel of 16-bit samples, while `channels` reports what the file really holds,
    // which is checked separately below.
    stbi_us* samples = stbi_load_16(file.c_str(), &width, &height, &channels, 1);
    EXPECT_NE(samples, nullptr) << file;
    // The expectation above does not stop the function, so this return keeps the null pointer from
    // being read. The caller's size check then fails on the empty list.
    if (samples == nullptr) return values;
    EXPECT_EQ(channels, 1);
    values.assign(samples, samples + std::size_t(width) * height);
    stbi_image_free(samples);
    return values;
}

/// What the file holds for an output value: the float itself in EXR, 0..65535 in PNG.
double stored(const std::string& file, double value) {
    // Narrowed to float first, so that an EXR texel can be compared exactly with a value read as
    // double. For PNG the same float is clamped and scaled: 0.5 gives 32767.5, which rounds to
    // 32768.
    const float texel = static_cast<float>(value);
    if (file.substr(file.size() - 4) == ".exr") return texel;
    return static_cast<double>(std::lround(std::clamp(double(texel), 0.0, 1.0) * 65535));
}

class HostileUvs : public ::testing::TestWithParam<UvCase> {};

TEST_P(HostileUvs, BakeGivesEvalWhereCoveredNothingElsewhereOrRefusesInOneLine) {
    const UvCase& c = GetParam();
    const HostileFolder folder("uv_" + c.name);
    const TexelPoints points = texelPoints(c);
    const std::set<std::string> inputs =
        folder.write({{"square.ply", squarePly(c)}, {"points.txt", points.csv}});
    const std::string mesh = folder.path("square.ply");
    // Both files go through the same folder in turn, so the first must be gone before the second
    // is checked.
    for (const char* name : {"mask.exr", "mask.png"}) {
        const std::string file = folder.path(name);
        // With no padding, texels outside the quads stay empty. Any padding would spread colour
        // into them and break the expected zeros.
        const CliResult bake = tarnix::testing::runBounded(
            folder.dir(), {"bake", mesh, "-o", file, "--size", "8x8", "--padding", "0", "--threads",
                           "3", "--no-progress"});
        expectOutcome(bake, c.bake, name);
        RecordProperty(std::string(name) + "_status", bake.status);
        RecordProperty(std::string(name) + "_error", bake.err);
        const std::vector<std::string> written =
            tarnix::testing::filesBesides(folder.dir(), inputs);
        EXPECT_EQ(written,
                  bake.status == 0 ? std::vector<std::string>{name} : std::vector<std::string>{});
        if (bake.status != 0) continue;

        const long covered = std::count(points.covered.begin(), points.covered.end(), true);
        // The separators around the number keep 32 from matching 132.
        EXPECT_NE(bake.out.find(", " + std::to_string(covered) + " texels, "), std::string::npos)
            << bake.out;
        // On a quad that keeps its own coordinates a texel at (u, v) shows the point (u, v, 0), so
        // eval at the listed points must give what bake stored there.
        const CliResult eval = tarnix::testing::runBounded(
            folder.dir(),
            {"eval", mesh, "--outputs", "Alpha", "--points", folder.path("points.txt")});
        ASSERT_EQ(eval.status, 0) << eval.err;
        const std::vector<std::string> rows = tarnix::testing::textLines(eval.out);
        const std::vector<double> values = bakedValues(file);
        // One heading line and then 64 rows, which is why row i + 1 belongs to texel i below.
        ASSERT_EQ(rows.size(), 1u + TEXELS * TEXELS) << eval.out;
        ASSERT_EQ(values.size(), std::size_t(TEXELS * TEXELS)) << file;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double want = points.covered[i] ? stored(file, std::stod(rows[i + 1])) : 0.0;
            EXPECT_EQ(values[i], want)
                << name << " texel " << i << (points.covered[i] ? "" : " (empty)");
        }
        // Removed so that the next round finds only its own image beside the inputs.
        fs::remove(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Bake, HostileUvs, ::testing::ValuesIn(uvCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
