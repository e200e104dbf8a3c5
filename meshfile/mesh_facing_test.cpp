// SPDX-License-Identifier: Apache-2.0
// Tests of the facing of closed parts: which parts are closed, which face inward (cavities
// inside a part not among them), turning them outward with their normals, and the reversal
// of one polygon.
#include "meshfile/mesh_facing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "meshfile/mesh_report.h"

namespace meshfile {
namespace {

using Point = std::array<float, 3>;

/// `mesh` with every polygon reversed: the same surface, facing the other way.
Mesh inverted(Mesh mesh) {
    // Reversal keeps each first corner, so inverting twice gives the same corner lists back, and
    // turnOutward's result can be compared exactly with the original.
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) reversePolygon(&mesh, p);
    return mesh;
}

Mesh moved(Mesh mesh, const Point& by) {
    for (Point& p : mesh.points) {
        for (int axis = 0; axis < 3; ++axis) p[axis] += by[axis];
    }
    return mesh;
}

/// The parts of `meshes` as one mesh.
Mesh joined(const std::vector<Mesh>& meshes) {
    // Only points and polygons are carried over, not normals or texture coordinates. No points are
    // merged, so meshes that touch or overlap still share no edge and stay separate parts.
    Mesh out;
    for (const Mesh& mesh : meshes) {
        const auto base = static_cast<std::uint32_t>(out.points.size());
        out.points.insert(out.points.end(), mesh.points.begin(), mesh.points.end());
        for (const auto corners : mesh.polygons) {
            std::vector<std::uint32_t> polygon = corners.toVector();
            // Indices count from the mesh's own first point. In a second cube they are shifted by
            // the 8 points of the first.
            for (std::uint32_t& index : polygon) index += base;
            out.polygons.push_back(polygon);
        }
    }
    return out;
}

/// The cube with each corner's normal that of its face, times `sign`.
Mesh cubeWithNormals(const Mesh& cube, float sign) {
    Mesh mesh = cube;
    for (const auto& polygon : mesh.polygons) {
        // The normal follows the polygon's winding, so for an inverted cube a sign of 1 gives
        // normals that point inward.
        const std::array<double, 3> n = newellNormal(mesh, polygon);
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const Point unit{sign * static_cast<float>(n[0] / length),
                         sign * static_cast<float>(n[1] / length),
                         sign * static_cast<float>(n[2] / length)};
        // One normal repeated for every corner keeps normals parallel to polygons.
        mesh.normals.emplace_back(polygon.size(), unit);
    }
    return mesh;
}

/// A tilted quad and its other side, each side cut into triangles along another diagonal:
/// closed, but its positions, rounded to 32 bits off their plane, enclose a volume of
/// -8e-9 (of a diagonal of about 2) that is only rounding.
Mesh doubleSidedSheet() {
    Mesh mesh;
    const float x[] = {0.1f, 1.4f, 1.2f, -0.1f}, y[] = {0.37f, 0.11f, 1.7f, 1.3f};
    for (int k = 0; k < 4; ++k) mesh.points.push_back({x[k], y[k], 0.3f * x[k] + 0.7f * y[k]});
    // The first two triangles share the diagonal 0-2, the last two 1-3. Each of the six edges is
    // thus used once in each direction, which makes the sheet closed.
    mesh.polygons = {{0, 1, 2}, {0, 2, 3}, {1, 0, 3}, {1, 3, 2}};
    return mesh;
}

TEST(MeshFacing, FindsTheClosedPartsThatFaceInward) {
    Mesh openCube = cubeMesh();
    // Without its last side quad the cube has four edges that are used only once.
    openCube.polygons.pop_back();
    Mesh oneFaceFlipped = cubeMesh();
    // Polygon 2 is a side quad. Reversed, it runs its four edges the same way as its neighbours
    // do, so no edge of it is paired and the whole part counts as open.
    reversePolygon(&oneFaceFlipped, 2);
    // All three are centred on the origin and nest without touching.
    const Mesh big = cubeMesh(4.0f), hollow = cubeMesh(2.0f), island = cubeMesh(1.0f);
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t closed, inward;
    };
    // Nesting is decided by parity. The wall of half size 2 lies inside one part, so its negative
    // volume marks a cavity; the inverted island lies inside two, so it counts as inward. With
    // both cubes inverted, only the outer one, inside none, is inward.
    const Case cases[] = {
        {"outward cube", cubeMesh(), 1, 0},
        {"inward cube", inverted(cubeMesh()), 1, 1},
        {"inward cube far from the origin", moved(inverted(cubeMesh()), {1e6f, -2e6f, 3e6f}), 1, 1},
        {"inward L prism", inverted(lShapeMesh()), 1, 1},
        {"two cubes, the second inward",
         joined({cubeMesh(), moved(inverted(cubeMesh()), {3, 0, 0})}), 2, 1},
        {"a cavity (an inward wall inside a part)", joined({big, inverted(hollow)}), 2, 0},
        {"an island in the cavity", joined({big, inverted(hollow), island}), 3, 0},
        {"an inward island in the cavity", joined({big, inverted(hollow), inverted(island)}), 3, 1},
        {"an inward part inside an inward one", joined({inverted(big), inverted(hollow)}), 2, 1},
        {"a sheet and its other side (flat)", doubleSidedSheet(), 1, 0},
        {"open: a face missing", openCube, 0, 0},
        {"open: a quad", quadMesh(), 0, 0},
        {"not closed: one face wound the other way", oneFaceFlipped, 0, 0},
        {"empty", Mesh{}, 0, 0},
    };
    for (const Case& c : cases) {
        const FacingStats stats = findFacing(c.mesh);
        EXPECT_EQ(stats.closedParts, c.closed) << c.name;
        EXPECT_EQ(stats.inwardParts, c.inward) << c.name;
        // findFacing only counts, so turnedParts keeps its initial zero.
        EXPECT_EQ(stats.turnedParts, 0u) << c.name;
    }
}

TEST(MeshFacing, TurnsInwardPartsOutwardAndLeavesTheRest) {
    const Mesh cavity = joined({cubeMesh(4.0f), inverted(cubeMesh(2.0f))});
    struct Case {
        const char* name;
        Mesh mesh, expected;
        std::size_t turned;
    };
    const Case cases[] = {
        {"inward cube", inverted(cubeMesh()), cubeMesh(), 1},
        {"outward cube", cubeMesh(), cubeMesh(), 0},
        {"two cubes, the second inward",
         joined({cubeMesh(), moved(inverted(cubeMesh()), {3, 0, 0})}),
         joined({cubeMesh(), moved(cubeMesh(), {3, 0, 0})}), 1},
        {"a cavity", cavity, cavity, 0},
    };
    for (const Case& c : cases) {
        // turnOutward works in place, and the cases are const.
        Mesh mesh = c.mesh;
        const FacingStats stats = turnOutward(&mesh);
        EXPECT_EQ(stats.turnedParts, c.turned) << c.name;
        // inwardParts is counted before the turning, so it equals turnedParts rather than dropping
        // to zero.
        EXPECT_EQ(stats.inwardParts, c.turned) << c.name;
        EXPECT_EQ(mesh.points, c.expected.points) << c.name;
        EXPECT_EQ(mesh.polygons, c.expected.polygons) << c.name;
        // A second look at the turned mesh must find nothing left to turn.
        EXPECT_EQ(findFacing(mesh).inwardParts, 0u) << c.name;
    }
}

TEST(MeshFacing, TurnedNormalsFaceOutwardWithTheirPart) {
    const Mesh outward = cubeWithNormals(cubeMesh(), 1.0f);
    struct Case {
        const char* name;
        Mesh mesh;
    };
    // Either way the normals end up as the outward cube's.
    const Case cases[] = {
        {"normals along the inward winding are negated",
         cubeWithNormals(inverted(cubeMesh()), 1.0f)},
        {"normals that already pointed outward stay", inverted(outward)},
    };
    // In the first case the normals agree with the inward winding, their sum against the Newell
    // normals is positive, and they are negated. In the second they oppose it, the sum is
    // negative, and they are only reordered.
    for (const Case& c : cases) {
        Mesh mesh = c.mesh;
        // Stops the test if the cube was not turned, as the comparisons below would then mean
        // little.
        ASSERT_EQ(turnOutward(&mesh).turnedParts, 1u) << c.name;
        EXPECT_EQ(mesh.polygons, outward.polygons) << c.name;
        EXPECT_EQ(mesh.normals, outward.normals) << c.name;
    }
}

TEST(MeshFacing, APolygonReversesFromItsFirstCornerWithWhatItCarries) {
    Mesh mesh = quadMesh();
    // A second polygon of another size, directly after the first, would show a reversal that ran
    // past its four corners.
    mesh.polygons.push_back({0, 1, 2});
    // The x values number the corners from 1 to 7 across both polygons, so each one can be
    // followed to its new place; they are not unit normals.
    mesh.normals = {{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
                    {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}};
    mesh.uvs = {{{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{5, 0}, {6, 0}, {7, 0}}};
    reversePolygon(&mesh, 0);
    EXPECT_EQ(mesh.polygons[0], (std::vector<std::uint32_t>{0, 3, 2, 1}));
    EXPECT_EQ(mesh.normals[0], (std::vector<Point>{{1, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(mesh.uvs[0], (std::vector<std::array<float, 2>>{{1, 0}, {4, 0}, {3, 0}, {2, 0}}));
    EXPECT_EQ(mesh.polygons[1], (std::vector<std::uint32_t>{0, 1, 2}));  // the others stay
    // A mesh without normals or texture coordinates: reversePolygon must skip the empty tables and
    // leave them empty.
    Mesh bare = quadMesh();
    reversePolygon(&bare, 0);
    EXPECT_EQ(bare.polygons[0], (std::vector<std::uint32_t>{0, 3, 2, 1}));
    EXPECT_TRUE(bare.normals.empty());
}

}  // namespace
}  // namespace meshfile
