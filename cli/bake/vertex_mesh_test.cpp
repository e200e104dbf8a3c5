// SPDX-License-Identifier: Apache-2.0
// The vertices of a file's corners and their tangents, on meshes made in code.
#include "cli/bake/vertex_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cli/files/cli_error.h"

namespace tarnixcli {
namespace {

using Uv = std::array<float, 2>;
using Normal = std::array<float, 3>;

/// Two unit quads side by side in z = 0, sharing the edge x = 1: points 1 and 4.
meshfile::Mesh twoQuads() {
    // Point 1 is the first quad's corner 1 and the second's corner 0; point 4 is corner 2 and
    // corner 3. Where both are shared, the second quad therefore reads 1, 4, 5, 2 in vertex
    // numbers.
    return meshfile::Mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                          {{0, 1, 4, 3}, {1, 2, 5, 4}});
}

// Each case alters a fresh pair of quads and gives the vertex count and the polygons in vertex
// numbers. The same mesh serves as file and object, so only the corners' own data can split a
// vertex.
TEST(VertexMesh, CornersEqualBitForBitShareAVertex) {
    struct Case {
        const char* what;
        void (*change)(meshfile::Mesh*);
        std::size_t vertices;
        std::vector<std::vector<std::uint32_t>> polygons;
    };
    const Case cases[] = {
        {"no normals or UVs: the flat normals are equal",
         [](meshfile::Mesh*) {},
         6,
         {{0, 1, 2, 3}, {1, 4, 5, 2}}},
        {"the UVs of one image",
         [](meshfile::Mesh* m) {
             // Both quads give point 1 the coordinate (0.5, 0) and point 4 (0.5, 1), so the 8
             // corners still make 6 vertices.
             m->uvs = {{Uv{0, 0}, Uv{0.5f, 0}, Uv{0.5f, 1}, Uv{0, 1}},
                       {Uv{0.5f, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0.5f, 1}}};
         },
         6,
         {{0, 1, 2, 3}, {1, 4, 5, 2}}},
        {"a UV seam along the shared edge",
         [](meshfile::Mesh* m) {
             // u is 0.4 on one side of the edge and 0.6 on the other, so both of its points split
             // and each quad has four vertices of its own.
             m->uvs = {{Uv{0, 0}, Uv{0.4f, 0}, Uv{0.4f, 1}, Uv{0, 1}},
                       {Uv{0.6f, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0.6f, 1}}};
         },
         8,
         {{0, 1, 2, 3}, {4, 5, 6, 7}}},
        {"file normals that differ at the shared edge",
         [](meshfile::Mesh* m) {
             // Only the second quad's corner at point 1 is tilted. Point 1 splits, point 4 stays
             // shared as vertex 2, and the count is 7.
             const Normal up{0, 0, 1}, tilted{0.6f, 0, 0.8f};
             m->normals = {{up, up, up, up}, {tilted, up, up, up}};
         },
         7,
         {{0, 1, 2, 3}, {4, 5, 6, 2}}},
        {"the same point given at -0 and +0",
         [](meshfile::Mesh* m) {
             // Point 6 lies where point 0 does but with a negative zero in x. The first quad now
             // starts at it, and the added triangle starts at point 0, which must become a new
             // vertex, number 6.
             m->points.push_back({-0.0f, 0, 0});
             m->polygons[0][0] = 6;
             m->polygons.push_back({0, 1, 4});
         },
         7,
         {{0, 1, 2, 3}, {1, 4, 5, 2}, {6, 1, 2}}},
    };
    for (const Case& c : cases) {
        meshfile::Mesh file = twoQuads();
        c.change(&file);
        const VertexMesh mesh = vertexMesh(file, file, -1.0);
        EXPECT_EQ(mesh.positions.size(), c.vertices) << c.what;
        EXPECT_EQ(mesh.normals.size(), c.vertices) << c.what;
        EXPECT_EQ(mesh.polygons, c.polygons) << c.what;
        for (std::size_t p = 0; p < file.polygons.size(); ++p) {
            for (std::size_t k = 0; k < file.polygons[p].size(); ++k) {
                // Compares bytes, because == takes -0 and +0 as equal and would not notice the
                // last case's two points being joined.
                EXPECT_EQ(std::memcmp(&mesh.positions[mesh.polygons[p][k]],
                                      &file.points[file.polygons[p][k]], sizeof(Normal)),
                          0)
                    << c.what << ": polygon " << p << " corner " << k;
            }
        }
        // Texture coordinates and tangents come together: one for each vertex, or none at all.
        EXPECT_EQ(mesh.uvs.size(), file.uvs.empty() ? 0 : c.vertices) << c.what;
        EXPECT_EQ(mesh.tangents.size(), mesh.uvs.size()) << c.what;
    }
}

TEST(VertexMesh, NormalsAreTheRendersOfTheWeldedObject) {
    // The cube's points one per corner in the file; welded, its faces smooth across its edges.
    const std::vector<std::array<float, 3>> corners = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1},
                                                       {-1, 1, -1},  {-1, -1, 1}, {1, -1, 1},
                                                       {1, 1, 1},    {-1, 1, 1}};
    const std::vector<std::vector<std::uint32_t>> quads = {
        {0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    // file gets 24 points, each used by one corner, and object has 8 shared ones. Both have the
    // same six quads in the same corner order, as vertexMesh requires.
    meshfile::Mesh file, object(corners, quads);
    for (const auto& quad : quads) {
        file.polygons.emplace_back();
        for (std::uint32_t point : quad) {
            // The index is taken before the point is added, when the size is still the number that
            // point will get.
            file.polygons.appendCorner(static_cast<std::uint32_t>(file.points.size()));
            file.points.push_back(corners[point]);
        }
    }
    // At this angle each corner keeps its face's normal. Three faces meet at each of the cube's 8
    // points, which makes 24 vertices.
    EXPECT_EQ(vertexMesh(file, object, -1.0).positions.size(), 24u);
    // 100 degrees is more than the 90 between neighbouring faces, so the three normals at a point
    // become one. The file's corners then match in position and normal and join into 8 vertices,
    // although its points are separate.
    const VertexMesh smooth = vertexMesh(file, object, 100.0 * M_PI / 180.0);
    ASSERT_EQ(smooth.positions.size(), 8u);
    // The smooth normal points from the centre through the cube's corner: at (1,1,1) each
    // component is 1/sqrt(3), about 0.577.
    for (std::size_t i = 0; i < 8; ++i) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(smooth.normals[i][a], smooth.positions[i][a] / std::sqrt(3.0f)) << i;
        }
    }
    // Two quads against six polygons must be refused.
    EXPECT_THROW(vertexMesh(file, twoQuads(), -1.0), CliError);
}

TEST(VertexMesh, PolygonsFanFromTheirFirstCorner) {
    // The polygon of two corners gives no triangle, the pentagon three and the last one, hence 4
    // in all. The point (5,5,5) belongs to no polygon.
    const meshfile::Mesh pentagon(
        {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}, {5, 5, 5}},
        {{0, 1}, {0, 1, 2, 3, 4}, {1, 2, 3}});
    const VertexMesh mesh = vertexMesh(pentagon, pentagon, -1.0);
    ASSERT_EQ(mesh.triangles.size(), 4u);
    const std::uint32_t polygon[] = {1, 1, 1, 2};
    const std::array<std::uint32_t, 3> vertices[] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {1, 2, 3}};
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(mesh.triangles[t].polygon, polygon[t]) << t;
        // Turns vertices back into the file's point numbers by position, which is unique here. The
        // test then does not depend on how the corners were joined or numbered.
        std::array<std::uint32_t, 3> points{};
        for (int k = 0; k < 3; ++k) {
            const std::array<float, 3>& p = mesh.positions[mesh.triangles[t].vertices[k]];
            for (std::uint32_t i = 0; i < pentagon.points.size(); ++i) {
                if (pentagon.points[i] == p) points[k] = i;
            }
        }
        EXPECT_EQ(points, vertices[t]) << t;
    }
}

// In the case with u along -x, the first triangle has texture differences (-1,0) and (-1,1), so r
// is -1, dP/du is (-1,0,0) and dP/dv is (0,1,0). cross(n, t) is then (0,-1,0), against dP/dv, and
// the handedness is -1.
TEST(VertexMesh, TangentsFollowUAndTheirHandednessV) {
    // A unit square in z = 0, normal +z, with its texture laid on in four ways.
    struct Case {
        const char* what;
        Uv uv[4];  // of the corners (0,0), (1,0), (1,1), (0,1)
        std::array<float, 4> tangent;
    };
    // In the last case r is 0 for both triangles, so the sums stay zero: the tangent comes from
    // axisTangent and the handedness from a dot product of 0, which counts as +1.
    const Case cases[] = {
        {"u along x, v along y", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 0, 0, 1}},
        {"u along y, v along -x", {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, {0, 1, 0, 1}},
        {"mirrored: u along -x", {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {-1, 0, 0, -1}},
        {"mirrored: v along -y", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {1, 0, 0, -1}},
        {"no texture extent: the x axis",
         {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
         {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        meshfile::Mesh square({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
        square.uvs = {{c.uv[0], c.uv[1], c.uv[2], c.uv[3]}};
        const VertexMesh mesh = vertexMesh(square, square, -1.0);
        ASSERT_EQ(mesh.tangents.size(), 4u) << c.what;
        for (const std::array<float, 4>& tangent : mesh.tangents) {
            for (int a = 0; a < 4; ++a) EXPECT_NEAR(tangent[a], c.tangent[a], 1e-7) << c.what;
        }
    }
}

TEST(VertexMesh, TangentsArePerpendicularToCurvedNormals) {
    // A strip whose file normals lean along x: the tangent leans the other way, still unit.
    meshfile::Mesh strip({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    strip.uvs = {{Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 1}}};
    // The texture runs along x, so (1,0,0) less its part along this normal is (0.64, 0, -0.48),
    // which has length 0.8. Normalized, that is the (0.8, 0, -0.6) expected below.
    const Normal lean{0.6f, 0, 0.8f};
    strip.normals = {{lean, lean, lean, lean}};
    const VertexMesh mesh = vertexMesh(strip, strip, -1.0);
    for (const std::array<float, 4>& t : mesh.tangents) {
        EXPECT_NEAR(t[0] * lean[0] + t[1] * lean[1] + t[2] * lean[2], 0.0, 1e-7);
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0, 1e-6);
        EXPECT_NEAR(t[0], 0.8, 1e-6);
        EXPECT_NEAR(t[2], -0.6, 1e-6);
        // cross(n, t) is (0,1,0), the way v runs. The handedness is set to exactly 1 or -1, so it
        // is compared without a tolerance.
        EXPECT_EQ(t[3], 1.0f);
    }
}

}  // namespace
}  // namespace tarnixcli
