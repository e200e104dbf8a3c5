// SPDX-License-Identifier: Apache-2.0
// Tests of our own binary PLY reader: every file of the layout it reads gives exactly the
// mesh the library's importer gives (points, corners, normals, texture coordinates, bit for
// bit), and every other layout is left to the importer.
#include "meshfile/ply_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "meshfile/test_mesh_files.h"

namespace meshfile {
namespace {

namespace fs = std::filesystem;

// A binary PLY file from its vertex properties (each a 32-bit float unless its type is
// given), the vertex values, row by row, and the faces.
struct PlyCase {
    const char* name;
    std::vector<std::string> properties;  // "x", or "double x" for another type
    // One row per vertex, with its values in the order of `properties`; plyBytes takes the type of
    // a value from its column, so a row must not be longer than that list.
    std::vector<std::vector<double>> vertices;
    // Signed, so that a case can hold a negative index: -1 goes out as four bytes of 0xFF.
    std::vector<std::vector<std::int32_t>> faces;
    // Changes only the format line of the header. The values are written as the same binary bytes
    // whatever it says, so the ASCII and big-endian cases differ from a readable file in that line
    // alone.
    const char* format = "binary_little_endian 1.0";
    // Also header text only: plyBytes still writes one byte for each corner count and four for
    // each index.
    const char* faceList = "list uchar int vertex_indices";
    std::string trailer = "";  // bytes after the faces
};

// Every type but double is narrowed to a float. That is where the case of a point not finite gets
// its coordinate: 1e300 is past the largest float, about 3.4e38, and becomes infinity.
void putValue(std::string* out, const std::string& type, double value) {
    if (type == "double") {
        out->append(reinterpret_cast<const char*>(&value), sizeof value);
    } else {
        const float f = static_cast<float>(value);
        out->append(reinterpret_cast<const char*>(&f), sizeof f);
    }
}

// Builds the header first, collecting one type per property on the way, because the vertex loop
// needs the types to choose between 4 and 8 bytes for each value.
std::string plyBytes(const PlyCase& c) {
    std::string out = std::string("ply\nformat ") + c.format + "\ncomment test\n";
    out += "element vertex " + std::to_string(c.vertices.size()) + "\n";
    std::vector<std::string> types;
    for (const std::string& property : c.properties) {
        const std::size_t space = property.find(' ');
        // "x" has no space, so its type is float and its line reads "property float x"; "double x"
        // brings its own type and is copied into the line as it stands.
        types.push_back(space == std::string::npos ? "float" : property.substr(0, space));
        out += "property " + (space == std::string::npos ? "float " + property : property) + "\n";
    }
    out += "element face " + std::to_string(c.faces.size()) + "\nproperty " + c.faceList +
           "\nend_header\n";
    for (const auto& vertex : c.vertices) {
        for (std::size_t k = 0; k < vertex.size(); ++k) putValue(&out, types[k], vertex[k]);
    }
    for (const auto& face : c.faces) {
        // The count takes a single byte, so a face of a case can have at most 255 corners.
        out.push_back(static_cast<char>(face.size()));
        for (std::int32_t index : face) {
            out.append(reinterpret_cast<const char*>(&index), sizeof index);
        }
    }
    return out + c.trailer;
}

class PlyReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("tarnix_ply_reader_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// What the importer gives for the bytes.
    Mesh imported(const std::string& bytes, const char* name) {
        // The importer reads from a path, so the bytes go to disk first. The case's name becomes
        // the file name and therefore must not contain a slash.
        const std::string path = (dir_ / (std::string(name) + ".ply")).string();
        testing::writeFile(path, bytes);
        Mesh mesh;
        ImportStats stats;
        std::string error;
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
        // After a failure the mesh is still returned, and the caller's comparisons run on it.
        EXPECT_TRUE(importMeshFile(path, ImportFormat::Ply, ImportLimits{}, &mesh, &stats, &error))
            << name << ": " << error;
        EXPECT_EQ(stats.skippedPrimitives, 0u) << name;
        return mesh;
    }

    fs::path dir_;
};

// Compares bytes and not values, so 0.0 and -0.0 count as different and a last-bit rounding
// difference shows. The check for empty keeps null data pointers away from memcmp.
template <typename T>
bool sameBytes(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
// Vectors need an overload of their own: T cannot be deduced through the conversion from a vector
// to a span.
template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <typename T>
void expectSameLists(const CornerTable<T>& ours, const CornerTable<T>& theirs, const char* what,
                     const char* name) {
    // A difference in size ends only this function, not the test that called it, and keeps the
    // loop from indexing past the shorter table.
    ASSERT_EQ(ours.size(), theirs.size()) << name << " " << what;
    for (std::size_t p = 0; p < ours.size(); ++p) {
        EXPECT_TRUE(sameBytes<T>(ours[p], theirs[p])) << name << " " << what << " of polygon " << p;
    }
}

// Two faces of different sizes that share points 1 and 2. The highest index is 4, so a case that
// uses them needs five points.
const std::vector<std::vector<std::int32_t>> QUAD_AND_TRIANGLE = {{0, 1, 2, 3}, {1, 4, 2}};

TEST_F(PlyReaderTest, GivesTheImportersMeshBitForBit) {
    // Each case adds something that could go wrong on its own. Values such as 0.1 and 0.3 have no
    // exact float, so a different rounding would show. The third case stores u and v first and
    // then z, y, x, so offsets have to come from the header. In the fourth, no face uses point 1,
    // yet it must stay in the points, or the indices 2 and 3 would mean other points.
    const std::vector<PlyCase> cases = {
        {"points only",
         {"x", "y", "z"},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.1}, {0, 1, 0}, {2, 0.5, -0.3}},
         QUAD_AND_TRIANGLE},
        {"normals and s t",
         {"x", "y", "z", "nx", "ny", "nz", "s", "t"},
         {{0, 0, 0, 0, 0, 1, 0, 0},
          {1, 0, 0, 0, 0.6, 0.8, 1, 0},
          {1, 1, 0.1, 0.1, 0.2, 0.97, 1, 1},
          {0, 1, 0, 0, 0, 1, 0, 1},
          {2, 0.5, -0.3, -0.5, 0, 0.86, 0.3, 0.7}},
         QUAD_AND_TRIANGLE},
        {"u v first, then the position",
         {"u", "v", "z", "y", "x"},
         {{0.1, 0.2, 0, 0, 0},
          {0.3, 0.4, 0, 0, 1},
          {0.5, 0.6, 0.1, 1, 1},
          {0.7, 0.8, 0, 1, 0},
          {0.9, 1.0, -0.3, 0.5, 2}},
         QUAD_AND_TRIANGLE},
        {"a point no face uses",
         {"x", "y", "z"},
         {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {1, 1, 0}},
         {{0, 2, 3}}},
        {"a polygon of eight corners",
         {"x", "y", "z"},
         {{1, 0, 0},
          {0.7, 0.7, 0},
          {0, 1, 0},
          {-0.7, 0.7, 0},
          {-1, 0, 0},
          {-0.7, -0.7, 0},
          {0, -1, 0},
          {0.7, -0.7, 0}},
         {{0, 1, 2, 3, 4, 5, 6, 7}}},
    };
    for (const PlyCase& c : cases) {
        const std::string bytes = plyBytes(c);
        Mesh ours;
        // ASSERT, because after a refusal there would be no mesh of ours to compare.
        ASSERT_TRUE(readPlainPly(bytes, ImportLimits{}, &ours)) << c.name;
        const Mesh theirs = imported(bytes, c.name);
        EXPECT_TRUE(sameBytes(ours.points, theirs.points)) << c.name << " points";
        expectSameLists(ours.polygons, theirs.polygons, "corners", c.name);
        // The tables' sizes are compared too, so for a file without normals both sides must agree
        // on how their absence is stored.
        expectSameLists(ours.normals, theirs.normals, "normals", c.name);
        expectSameLists(ours.uvs, theirs.uvs, "texture coordinates", c.name);
        EXPECT_TRUE(ours.materials.empty()) << c.name;
    }
}

TEST_F(PlyReaderTest, LeavesEveryOtherLayoutToTheImporter) {
    const std::vector<std::vector<double>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<std::vector<std::int32_t>> two = {{0, 1, 2}, {0, 2, 3}};
    // Each case departs from a readable square in one respect. A case with an empty vertex list
    // gets its rows in the loop below.
    std::vector<PlyCase> cases = {
        {"big-endian", {"x", "y", "z"}, square, two, "binary_big_endian 1.0"},
        {"ASCII", {"x", "y", "z"}, square, two, "ascii 1.0"},
        {"a coordinate of 64 bits", {"double x", "y", "z"}, square, two},
        {"a property it does not read", {"x", "y", "z", "red"}, {}, two},
        {"one normal coordinate alone", {"x", "y", "z", "nx"}, {}, two},
        {"u without v", {"x", "y", "z", "u"}, {}, two},
        {"32-bit corner counts",
         {"x", "y", "z"},
         square,
         two,
         "binary_little_endian 1.0",
         "list uint int vertex_indices"},
        {"a face of two corners", {"x", "y", "z"}, square, {{0, 1, 2}, {2, 3}}},
        {"a negative index", {"x", "y", "z"}, square, {{0, 1, 2}, {0, -1, 3}}},
        {"an index past the points", {"x", "y", "z"}, square, {{0, 1, 2}, {0, 2, 4}}},
        {"bytes after the faces",
         {"x", "y", "z"},
         square,
         two,
         "binary_little_endian 1.0",
         "list uchar int vertex_indices",
         "x"},
        {"no faces", {"x", "y", "z"}, square, {}},
        {"a point not finite",
         {"x", "y", "z"},
         {{0, 0, 0}, {1, 0, 0}, {1, 1e300, 0}, {0, 1, 0}},
         two},
    };
    for (PlyCase& c : cases) {
        if (c.vertices.empty()) {
            for (const auto& p : square) {
                std::vector<double> row = p;
                // Pads the square's rows to the number of properties, so the data match the header
                // and only the property itself can cause the refusal: with "red" added, {1, 0, 0}
                // becomes {1, 0, 0, 0.5}.
                row.resize(c.properties.size(), 0.5);
                c.vertices.push_back(row);
            }
        }
        Mesh mesh;
        // A marker of one point. The square has four, so a reader that stored its points before it
        // refused the file would change the count.
        mesh.points = {{7, 7, 7}};
        EXPECT_FALSE(readPlainPly(plyBytes(c), ImportLimits{}, &mesh)) << c.name;
        EXPECT_EQ(mesh.points.size(), 1u) << c.name << ": the mesh is left as it was";
    }
    // A file cut short anywhere in its data.
    const PlyCase whole = {"square",
                           {"x", "y", "z", "u", "v"},
                           {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}},
                           two};
    const std::string bytes = plyBytes(whole);
    // 11 is the length of "end_header\n", so `data` is the offset of the first vertex byte.
    const std::size_t data = bytes.find("end_header\n") + 11;
    Mesh mesh;
    // The whole file must be read first; otherwise the refusals below would not show that the cut
    // causes them.
    ASSERT_TRUE(readPlainPly(bytes, ImportLimits{}, &mesh));
    // From no data at all to one byte short. The vertices take 4 * 5 * 4 = 80 bytes and the faces
    // 2 * (1 + 3 * 4) = 26, so 106 lengths are tried.
    for (std::size_t size = data; size < bytes.size(); ++size) {
        EXPECT_FALSE(readPlainPly(std::string_view(bytes).substr(0, size), ImportLimits{}, &mesh))
            << size;
    }
}

TEST_F(PlyReaderTest, LeavesFilesPastTheLimitsToTheImportersRefusal) {
    const PlyCase c = {"square",
                       {"x", "y", "z"},
                       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                       {{0, 1, 2}, {0, 2, 3}}};
    // Each of the three limits is set one below what the file has (4 points, 2 polygons, 3
    // corners) while the others keep their defaults, so each must cause a refusal alone.
    ImportLimits fewPoints;
    fewPoints.points = 3;
    ImportLimits fewPolygons;
    fewPolygons.polygons = 1;
    ImportLimits smallPolygons;
    smallPolygons.polygonSize = 2;
    Mesh mesh;
    for (const ImportLimits& limits : {fewPoints, fewPolygons, smallPolygons}) {
        EXPECT_FALSE(readPlainPly(plyBytes(c), limits, &mesh));
    }
    // The same bytes pass under the default limits, so the refusals above came from the limits.
    EXPECT_TRUE(readPlainPly(plyBytes(c), ImportLimits{}, &mesh));
    EXPECT_EQ(mesh.polygons.size(), 2u);
}

// Enough faces for the reader to split them among threads: the parts join in file order.
TEST_F(PlyReaderTest, ReadsManyFacesInFileOrderOnSeveralThreads) {
    PlyCase c = {"strip", {"x", "y", "z", "s", "t"}, {}, {}};
    constexpr int QUADS = 300'000;
    // One column more than there are quads, as each quad lies between two columns. Column i holds
    // the points 2i (y = 0) and 2i + 1 (y = 1).
    for (int i = 0; i <= QUADS; ++i) {
        c.vertices.push_back({double(i), 0, 0, i * 1e-6, 0});
        c.vertices.push_back({double(i), 1, 0.25 * (i % 3), i * 1e-6, 1});
    }
    for (int i = 0; i < QUADS; ++i) {
        // Quads alternate with pairs of triangles: a quad takes 17 bytes and a triangle 13, so
        // where a face begins cannot be worked out from its number alone. Quad 0 is {0, 2, 3, 1};
        // quad 1 becomes {2, 4, 5} and {2, 5, 3}. In all this makes 450,000 faces.
        if (i % 2 == 0) {
            c.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
        } else {
            c.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
            c.faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
        }
    }
    const std::string bytes = plyBytes(c);
    Mesh ours;
    ASSERT_TRUE(readPlainPly(bytes, ImportLimits{}, &ours));
    const Mesh theirs = imported(bytes, c.name);
    EXPECT_TRUE(sameBytes(ours.points, theirs.points));
    // Indices grow along the strip, so parts joined in the wrong order would differ from the
    // importer's corners.
    expectSameLists(ours.polygons, theirs.polygons, "corners", c.name);
    expectSameLists(ours.uvs, theirs.uvs, "texture coordinates", c.name);
}

}  // namespace
}  // namespace meshfile
