// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

using meshfile::Mesh;
using standin::IdMode;
using testing::EdgeFixture;
using testing::EdgePoints;
using testing::hasEdge;
using testing::Point;

constexpr IdMode ID_MODES[] = {IdMode::Ordered, IdMode::Scrambled};
const double RIGHT_ANGLE = std::acos(0.0);

const char* modeName(IdMode mode) { return mode == IdMode::Ordered ? "ordered" : "scrambled"; }

// The L prism with its side quads before its caps, so that every edge's first polygon is a
// convex quad.
Mesh sidesFirstLShape() {
    Mesh mesh = meshfile::lShapeMesh();
    std::vector<std::vector<std::uint32_t>> polygons = mesh.polygons.toVectors();
    std::rotate(polygons.begin(), polygons.begin() + 2, polygons.end());
    mesh.polygons = polygons;
    return mesh;
}

// Three quads on the edge (0,0,0)-(0,0,1): A in the plane y = 0 towards -x, B folding 45
// degrees one way from A's continuation, C 45 degrees the other way (B and C meet at 90).
Mesh finMesh() {
    const float s = 0.70710677f;
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 1},
                   {s, s, 0}, {s, s, 1}, {s, -s, 0}, {s, -s, 1}};
    mesh.polygons = {{2, 0, 1, 3}, {1, 0, 4, 5}, {1, 0, 6, 7}};
    return mesh;
}

// Two unit quads side by side; with `split` the points at x = 1 are doubled (equal
// positions, different identifiers).
Mesh twoQuads(bool split) {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    if (!split) {
        mesh.polygons = {{0, 1, 2, 3}, {1, 4, 5, 2}};
        return mesh;
    }
    mesh.points.push_back({1, 0, 0});
    mesh.points.push_back({1, 1, 0});
    mesh.polygons = {{0, 1, 2, 3}, {6, 4, 5, 7}};
    return mesh;
}

// Structural rules of every ready set: ascending (start, end) with start < end, vertices in
// ascending identifier order and all used, per-edge vectors and inverse squared lengths.
void expectWellFormed(const ObjectEdgeSet* set, const std::vector<HostPointId>& ids,
                      const Mesh& mesh) {
    std::vector<int> uses(set->vertexCount, 0);
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        const EdgeVertices& edge = set->edges[e];
        ASSERT_LT(edge.start, edge.end);
        ASSERT_LT(edge.end, set->vertexCount);
        if (e > 0) {
            const EdgeVertices& before = set->edges[e - 1];
            EXPECT_TRUE(before.start < edge.start ||
                        (before.start == edge.start && before.end < edge.end));
        }
        ++uses[edge.start];
        ++uses[edge.end];
        const Vec3f& a = set->vertices[edge.start];
        const Vec3f& b = set->vertices[edge.end];
        Vec3f d{b.x - a.x, b.y - a.y, b.z - a.z};
        EXPECT_EQ(set->edgeVectors[e].x, d.x);
        EXPECT_EQ(set->edgeVectors[e].y, d.y);
        EXPECT_EQ(set->edgeVectors[e].z, d.z);
        EXPECT_EQ(set->edgeInvLengthSq[e], 1.0f / ((d.x * d.x + d.y * d.y) + d.z * d.z));
    }
    for (std::uint32_t v = 0; v < set->vertexCount; ++v) EXPECT_GT(uses[v], 0) << v;
    // Vertices by identifier: find each one's file point by position (unique in these meshes).
    HostPointId previous = 0;
    for (std::uint32_t v = 0; v < set->vertexCount; ++v) {
        Point p = testing::toPoint(set->vertices[v]);
        auto found = std::find(mesh.points.begin(), mesh.points.end(), p);
        ASSERT_NE(found, mesh.points.end());
        HostPointId id = ids[static_cast<std::size_t>(found - mesh.points.begin())];
        if (v > 0) {
            EXPECT_LT(previous, id) << "vertex " << v;
        }
        previous = id;
    }
}

struct SwitchCase {
    const char* name;
    bool perimeter, inner, outer;
    double angle;
    std::uint32_t edges;
    std::uint32_t vertices;
};

void runSwitchCases(const Mesh& mesh, const std::vector<SwitchCase>& cases) {
    for (IdMode mode : ID_MODES) {
        for (const SwitchCase& c : cases) {
            EdgeFixture fixture;
            fixture.setSwitches(c.perimeter, c.inner, c.outer, c.angle);
            standin::ObjectOptions options;
            options.ids = mode;
            HostItemId object = fixture.addObject(mesh, options);
            ObjectEdgeSet* set = fixture.build(object);
            ASSERT_NE(set, nullptr) << c.name;
            EXPECT_EQ(set->ready, 1) << c.name;
            EXPECT_EQ(set->edgeCount, c.edges) << c.name << ", " << modeName(mode);
            EXPECT_EQ(set->vertexCount, c.vertices) << c.name << ", " << modeName(mode);
            expectWellFormed(set, fixture.host().pointIds(object), mesh);
        }
    }
}

TEST(EdgeSelectionTest, Cube) {
    runSwitchCases(
        meshfile::cubeMesh(),
        {
            {"outer at 30 degrees", false, false, true, testing::DEFAULT_EDGE_ANGLE, 12, 8},
            {"inner only", false, true, false, testing::DEFAULT_EDGE_ANGLE, 0, 0},
            {"no perimeter on a closed mesh", true, false, false, 0.1, 0, 0},
            {"angle just below the fold", false, false, true, std::nextafter(RIGHT_ANGLE, 0.0), 12,
             8},
            {"angle equal to the fold", false, true, true, RIGHT_ANGLE, 0, 0},
            {"angle above the fold", true, true, true, 2.0, 0, 0},
        });
}

TEST(EdgeSelectionTest, Quad) {
    runSwitchCases(meshfile::quadMesh(), {
                                             {"perimeter on", true, false, false, 0.5, 4, 4},
                                             {"perimeter off", false, true, true, 0.5, 0, 0},
                                             {"all off", false, false, false, 0.5, 0, 0},
                                         });
}

TEST(EdgeSelectionTest, FlatFolds) {
    // Four coplanar quads: 12 edges, 8 on the perimeter, 4 inside at a fold of -0.0.
    Mesh grid = meshfile::gridMesh(2);
    runSwitchCases(grid,
                   {
                       {"angle 0, both kinds", false, true, true, 0.0, 0, 0},
                       {"angle below 0 takes flat folds as outer", false, false, true, -0.01, 4, 5},
                       {"and as inner", false, true, false, -0.01, 4, 5},
                       {"perimeter", true, true, true, 0.0, 8, 8},
                   });
}

TEST(EdgeSelectionTest, LShapedSolid) {
    const Point lowInner{1, 1, 0}, highInner{1, 1, 1};
    const Point c0{2, 1, 0}, d0{1, 1, 0};
    for (IdMode mode : ID_MODES) {
        EdgeFixture fixture;
        // Sides first: every edge is judged from a convex quad, so inner and outer follow
        // the geometry: one concave edge, 17 convex ones.
        fixture.setSwitches(false, true, false);
        ObjectEdgeSet* inner = fixture.buildMesh(sidesFirstLShape(), mode);
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(inner->edgeCount, 1u) << modeName(mode);
        EXPECT_TRUE(hasEdge(inner, lowInner, highInner));
        fixture.setSwitches(false, false, true);
        ObjectEdgeSet* outer = fixture.buildMesh(sidesFirstLShape(), mode);
        EXPECT_EQ(outer->edgeCount, 17u) << modeName(mode);
        EXPECT_FALSE(hasEdge(outer, lowInner, highInner));
        // Caps first: the bottom cap is the first polygon of its edges, and its off-edge
        // vertex is its vertex 0, (0, 2, 0). For the cap edge (2,1,0)-(1,1,0) that vertex
        // lies in front of the side's plane y = 1, so the convex edge counts as inner.
        fixture.setSwitches(false, true, false);
        ObjectEdgeSet* capsFirst = fixture.buildMesh(meshfile::lShapeMesh(), mode);
        ASSERT_EQ(capsFirst->edgeCount, 2u) << modeName(mode);
        EXPECT_TRUE(hasEdge(capsFirst, lowInner, highInner));
        EXPECT_TRUE(hasEdge(capsFirst, c0, d0));
    }
}

TEST(EdgeSelectionTest, EdgeOfThreePolygonsComparesLaterOnesWithTheFirstOnly) {
    runSwitchCases(finMesh(), {
                                  // A-B is a convex 45-degree fold, A-C a concave one.
                                  {"outer at 30", false, false, true, 0.5, 1, 2},
                                  {"inner at 30", false, true, false, 0.5, 1, 2},
                                  // B-C would fold 90 degrees, but they are never compared.
                                  {"both at 60", false, true, true, 1.05, 0, 0},
                                  {"perimeter", true, false, false, 1.05, 9, 8},
                              });
}

TEST(EdgeSelectionTest, CoincidentPointsWithDifferentIdentifiers) {
    runSwitchCases(twoQuads(false), {{"shared points", true, true, true, 0.5, 6, 6}});
    // Split: each quad keeps its own edge at x = 1; those two edges are equal in position
    // but distinct, so the positions-are-unique check of expectWellFormed does not apply.
    for (IdMode mode : ID_MODES) {
        EdgeFixture fixture;
        fixture.setSwitches(true, false, false);
        ObjectEdgeSet* set = fixture.buildMesh(twoQuads(true), mode);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->edgeCount, 8u) << modeName(mode);
        EXPECT_EQ(set->vertexCount, 8u) << modeName(mode);
    }
}

TEST(EdgeSelectionTest, EdgesBetweenEqualPositionsAreNeverSelected) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Mesh mesh;
        std::uint32_t edges;
    };
    const Case cases[] = {
        {"a polygon repeating a point", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 1, 2}}}, 3},
        {"two coincident points joined",
         {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}}},
         3},
        {"NaN coordinates equal nothing", {{{nan, 0, 0}, {nan, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}}, 3},
    };
    for (IdMode mode : ID_MODES) {
        for (const Case& c : cases) {
            EdgeFixture fixture;
            fixture.setSwitches(true, true, true, -1.0);
            ObjectEdgeSet* set = fixture.buildMesh(c.mesh, mode);
            ASSERT_NE(set, nullptr) << c.name;
            EXPECT_EQ(set->edgeCount, c.edges) << c.name << ", " << modeName(mode);
            for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
                EXPECT_NE(set->edges[e].start, set->edges[e].end) << c.name;
            }
        }
    }
}

TEST(EdgeSelectionTest, PolygonsOfFewerThanThreeVerticesAddNothing) {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    mesh.polygons = {{0}, {1, 2}, {2}, {0, 2}};
    runSwitchCases(mesh, {{"all on", true, true, true, -1.0, 0, 0}});
    // With one triangle added, only its three edges count.
    mesh.polygons.push_back({0, 1, 2});
    runSwitchCases(mesh, {{"plus a triangle", true, false, false, 0.5, 3, 3}});
}

TEST(EdgeSelectionTest, UnusedPointsAreDropped) {
    Mesh mesh = meshfile::quadMesh();
    mesh.points.insert(mesh.points.begin(), {{5, 5, 5}, {6, 6, 6}});
    for (const auto polygon : mesh.polygons) {
        for (auto& index : polygon) index += 2;
    }
    mesh.polygons.push_back({0, 1});  // a two-point polygon: no edges
    runSwitchCases(mesh, {{"perimeter", true, false, false, 0.5, 4, 4}});
}

// A bumpy height field of triangles (planar faces, so no fold is judged differently by
// which end of the edge comes first).
Mesh bumpyTriangles() {
    Mesh grid = meshfile::gridMesh(6);
    Mesh mesh;
    mesh.points = grid.points;
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        mesh.points[i][2] = static_cast<float>((i * 7919) % 13) * 0.05f;
    }
    for (const auto& quad : grid.polygons) {
        mesh.polygons.push_back({quad[0], quad[1], quad[2]});
        mesh.polygons.push_back({quad[0], quad[2], quad[3]});
    }
    return mesh;
}

// The same edges in both identifier modes, only their order and numbering differ.
TEST(EdgeSelectionTest, IdentifierModesSelectTheSameEdges) {
    std::vector<std::vector<EdgePoints>> results;
    for (IdMode mode : ID_MODES) {
        EdgeFixture fixture;
        fixture.setSwitches(true, true, true, 0.3);
        Mesh mesh = bumpyTriangles();
        ObjectEdgeSet* set = fixture.buildMesh(mesh, mode);
        ASSERT_NE(set, nullptr);
        std::vector<EdgePoints> edges = testing::edgePoints(set);
        for (EdgePoints& edge : edges) {
            if (edge.second < edge.first) std::swap(edge.first, edge.second);
        }
        std::sort(edges.begin(), edges.end());
        results.push_back(edges);
    }
    EXPECT_GT(results[0].size(), 24u);
    EXPECT_EQ(results[0], results[1]);
}

// Hinges: two unit quads on the edge (0, 0, z)-(0, 0, z + 1), the first in the plane y = 0
// towards -x, the second turned by `turn` about the edge from the first one's continuation
// (both ways, so that folds come out inner and outer); hinge k at z = 2k.
struct Hinges {
    Mesh mesh;
    std::vector<double> cosine;  // of each hinge's normals, as the selection takes it
    std::vector<double> side;    // of the first quad's off-edge vertex against the second
};

Vec3f difference(const Point& a, const Point& b) {
    return Vec3f{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float dotOf(const Vec3f& a, const Vec3f& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// A polygon's unit normal from its vertices 0, 1 and last, in 32-bit floats with the
// length taken in 64 bits.
Vec3f unitNormal(const Mesh& mesh, const std::vector<std::uint32_t>& polygon) {
    const Point& p0 = mesh.points[polygon[0]];
    const Vec3f u = difference(mesh.points[polygon[1]], p0);
    const Vec3f w = difference(mesh.points[polygon.back()], p0);
    const Vec3f n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    const auto length = static_cast<float>(std::sqrt(static_cast<double>(dotOf(n, n))));
    return Vec3f{n.x / length, n.y / length, n.z / length};
}

Hinges makeHinges(const std::vector<double>& turns) {
    Hinges h;
    for (std::size_t k = 0; k < turns.size(); ++k) {
        const float z = 2.0f * float(k);
        const auto first = static_cast<std::uint32_t>(h.mesh.points.size());
        const float x = float(std::cos(turns[k]));
        const float y = float(std::sin(turns[k]));
        h.mesh.points.insert(
            h.mesh.points.end(),
            {{0, 0, z}, {0, 0, z + 1}, {-1, 0, z}, {-1, 0, z + 1}, {x, y, z}, {x, y, z + 1}});
        const std::vector<std::uint32_t> a = {first + 2, first, first + 1, first + 3};
        const std::vector<std::uint32_t> b = {first + 1, first, first + 4, first + 5};
        h.mesh.polygons.push_back(a);
        h.mesh.polygons.push_back(b);
        const Vec3f na = unitNormal(h.mesh, a);
        const Vec3f nb = unitNormal(h.mesh, b);
        h.cosine.push_back(static_cast<double>(dotOf(na, nb)));
        // The first quad's off-edge vertex is its vertex 0, taken from the edge's lower end.
        const Vec3f v = difference(h.mesh.points[first + 2], h.mesh.points[first]);
        h.side.push_back(static_cast<double>(dotOf(nb, v)));
    }
    return h;
}

// The fold test written out: the signed angle from acos, against the Edge Angle.
bool foldSelected(double c, double s, double angle, bool inner, bool outer) {
    const double a = s < 0 ? std::acos(c) : -0.0 - std::acos(c);
    return (a > angle && outer) || (a < -angle && inner);
}

TEST(EdgeSelectionTest, FoldsAtTheEdgeAngleFollowTheirAcos) {
    // Turns 2e-8 apart around 30 degrees, and a few far from it, both ways.
    std::vector<double> turns;
    for (int k = -60; k <= 60; ++k) {
        for (double sign : {1.0, -1.0}) turns.push_back(sign * (std::acos(-1.0) / 6 + k * 2e-8));
    }
    for (double t : {0.0, 0.3, 1.0, 2.0, 3.0, 3.1415}) turns.push_back(t);
    const Hinges hinges = makeHinges(turns);
    // Edge Angles exactly at some hinges' folds and one step beside them, at 30 degrees,
    // and where the fold bounds are not taken (near 0 and pi, below 0).
    std::vector<double> angles = {testing::DEFAULT_EDGE_ANGLE, 1e-4, 3.1415, -0.5, -1e-4};
    for (std::size_t k : {std::size_t{0}, std::size_t{61}, std::size_t{120}, std::size_t{241}}) {
        const double at = std::acos(hinges.cosine[k]);
        angles.insert(angles.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 4.0)});
    }
    const struct { bool inner, outer; } kinds[] = {{false, true}, {true, false}, {true, true}};
    EdgeFixture fixture;
    for (double angle : angles) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << ", inner " << kind.inner
                                              << ", outer " << kind.outer);
            fixture.setSwitches(false, kind.inner, kind.outer, angle);
            ObjectEdgeSet* set = fixture.buildMesh(hinges.mesh, IdMode::Ordered);
            ASSERT_NE(set, nullptr);
            std::vector<bool> selected(turns.size(), false);
            for (const EdgePoints& edge : testing::edgePoints(set)) {
                ASSERT_EQ(edge.first[0], 0.0f);
                ASSERT_EQ(edge.second[0], 0.0f);
                selected[std::size_t(edge.first[2] / 2)] = true;
            }
            std::uint32_t expected = 0;
            for (std::size_t k = 0; k < turns.size(); ++k) {
                const bool want =
                    foldSelected(hinges.cosine[k], hinges.side[k], angle, kind.inner, kind.outer);
                expected += want ? 1 : 0;
                EXPECT_EQ(selected[k], want) << "hinge " << k << ", turn " << turns[k];
            }
            EXPECT_EQ(set->edgeCount, expected);
        }
    }
}

}  // namespace
}  // namespace tarnix
