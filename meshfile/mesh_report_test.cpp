// SPDX-License-Identifier: Apache-2.0
// Tests of the mesh report.
#include "meshfile/mesh_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "meshfile/mesh_builders.h"

namespace meshfile {
namespace {

TEST(MeshReport, CountsWhatMakesSelectionSurprising) {
    Mesh twisted = quadMesh();
    twisted.points[2][2] = 0.035f;  // one corner lifted out of the others' plane
    Mesh zeroArea;
    zeroArea.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    zeroArea.polygons = {{0, 1, 2}, {0, 1, 3}, {3, 3, 1}};
    Mesh fin;  // three quads on the edge (0,0,0)-(0,0,1)
    fin.points = {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 1},
                  {1, 1, 0}, {1, 1, 1}, {1, -1, 0}, {1, -1, 1}};
    fin.polygons = {{2, 0, 1, 3}, {1, 0, 4, 5}, {1, 0, 6, 7}};
    Mesh twiceRound;  // 0 1 0 2 3: the edge 0-1 there and back, then round a triangle
    twiceRound.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 0}};
    twiceRound.polygons = {{0, 1, 0, 2, 3}};
    Mesh shortOnes;  // a polygon of two corners, and a triangle with two at one place
    shortOnes.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    shortOnes.polygons = {{0, 1}, {0, 1, 2}};
    struct Case {
        const char* name;
        Mesh mesh;
        double tolerance;
        std::size_t zeroArea, nonManifold, nonPlanar, edgeRepeating, lone, fewCorners;
    };
    const Case cases[] = {
        {"cube", cubeMesh(), 0.0, 0, 0, 0, 0, 0, 0},
        {"twisted quad beyond the tolerance", twisted, 0.005, 0, 0, 1, 0, 4, 0},
        {"twisted quad within it", twisted, 0.01, 0, 0, 0, 0, 4, 0},
        // 3 3 1 goes from 3 to 1 and back: its edge 1-3 twice.
        {"a line and a repeated point", zeroArea, 0.0, 2, 0, 0, 1, 3, 0},
        {"fin", fin, 0.0, 0, 1, 0, 0, 9, 0},
        {"an edge twice around a polygon", twiceRound, 0.0, 0, 0, 0, 1, 4, 0},
        // The edge 1-2 of the triangle is alone but of no length.
        {"two corners, and an edge of no length", shortOnes, 0.0, 2, 0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const MeshReport report = reportMesh(c.mesh, c.tolerance);
        EXPECT_EQ(report.zeroAreaPolygons, c.zeroArea) << c.name;
        EXPECT_EQ(report.nonManifoldEdges, c.nonManifold) << c.name;
        EXPECT_EQ(report.nonPlanarPolygons, c.nonPlanar) << c.name;
        EXPECT_EQ(report.edgeRepeatingPolygons, c.edgeRepeating) << c.name;
        EXPECT_EQ(report.loneEdges, c.lone) << c.name;
        EXPECT_EQ(report.fewCornerPolygons, c.fewCorners) << c.name;
    }
}

TEST(MeshReport, BoxAndDiagonal) {
    Mesh mesh = cubeMesh(2.0f);
    mesh.points.push_back({5.0f, -2.0f, 2.0f});
    const MeshReport report = reportMesh(mesh, 0.0);
    EXPECT_FALSE(report.empty);
    EXPECT_EQ(report.low, (std::array<float, 3>{-2, -2, -2}));
    EXPECT_EQ(report.high, (std::array<float, 3>{5, 2, 2}));
    EXPECT_EQ(report.diagonal, std::sqrt(49.0 + 16.0 + 16.0));
    EXPECT_EQ(boxDiagonal(mesh), report.diagonal);
    EXPECT_TRUE(reportMesh(Mesh{}, 0.0).empty);
    EXPECT_EQ(boxDiagonal(Mesh{}), 0.0);
}

// The count of non-manifold edges as it was made before it grouped the uses under their
// lower point: every polygon's distinct edges counted in an ordered map.
std::size_t mappedNonManifoldEdges(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const auto& polygon : mesh.polygons) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const std::uint32_t a = polygon[k], b = polygon[(k + 1) % polygon.size()];
            if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (const auto& edge : edges) ++uses[edge];
    }
    return static_cast<std::size_t>(
        std::count_if(uses.begin(), uses.end(), [](const auto& use) { return use.second > 2; }));
}

// Random polygons over few points, so that edges are shared by many polygons, repeat within
// a polygon and join a point to itself.
TEST(MeshReport, NonManifoldEdgesCountAsAnOrderedMapOfTheEdgesCounts) {
    std::mt19937 random(7);
    for (const std::uint32_t points : {3u, 8u, 40u, 400u}) {
        for (const std::uint32_t polygons : {1u, 10u, 300u, 3000u}) {
            Mesh mesh;
            mesh.points.resize(points);
            std::uniform_int_distribution<std::uint32_t> point(0, points - 1);
            std::uniform_int_distribution<int> corners(3, 7);
            for (std::uint32_t p = 0; p < polygons; ++p) {
                std::vector<std::uint32_t> polygon(static_cast<std::size_t>(corners(random)));
                for (std::uint32_t& v : polygon) v = point(random);
                mesh.polygons.push_back(polygon);
            }
            EXPECT_EQ(reportMesh(mesh, 0.0).nonManifoldEdges, mappedNonManifoldEdges(mesh))
                << points << " points, " << polygons << " polygons";
        }
    }
}

// A mesh large enough to be judged in several parts, with every figure at stake: quads of a
// grid with corners lifted out of their planes, polygons of zero area, and fins on some of
// its edges. Each figure is the same on one thread as on any other number, and the count of
// non-manifold edges is the ordered map's.
TEST(MeshReport, FiguresAreTheSameOnAnyNumberOfThreads) {
    Mesh mesh = gridMesh(600);
    ASSERT_GT(mesh.polygons.size(), 300'000u);  // several parts of 100,000 polygons
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> point(0, mesh.points.size() - 1);
    std::uniform_int_distribution<std::size_t> polygon(0, mesh.polygons.size() - 1);
    for (int k = 0; k < 2000; ++k) mesh.points[point(random)][2] += 0.01f;
    for (int k = 0; k < 500; ++k) {
        const std::vector<std::uint32_t> on = mesh.polygons[polygon(random)].toVector();
        const auto apex = static_cast<std::uint32_t>(point(random));
        mesh.polygons.push_back({on[0], on[1], apex});   // a fin on an edge of a polygon
        mesh.polygons.push_back({on[0], on[0], on[1]});  // no area
    }
    const double tolerance = 1e-3;
    const MeshReport one = reportMesh(mesh, tolerance, 1);
    EXPECT_GT(one.zeroAreaPolygons, 0u);
    EXPECT_GT(one.nonPlanarPolygons, 0u);
    EXPECT_EQ(one.nonManifoldEdges, mappedNonManifoldEdges(mesh));
    EXPECT_GT(one.nonManifoldEdges, 0u);
    for (const std::size_t threads : {2u, 3u, 7u, 16u, 0u}) {
        const MeshReport many = reportMesh(mesh, tolerance, threads);
        EXPECT_EQ(many.zeroAreaPolygons, one.zeroAreaPolygons) << threads << " threads";
        EXPECT_EQ(many.nonPlanarPolygons, one.nonPlanarPolygons) << threads << " threads";
        EXPECT_EQ(many.nonManifoldEdges, one.nonManifoldEdges) << threads << " threads";
        EXPECT_EQ(many.edgeRepeatingPolygons, one.edgeRepeatingPolygons) << threads << " threads";
        EXPECT_EQ(many.loneEdges, one.loneEdges) << threads << " threads";
        EXPECT_EQ(many.diagonal, one.diagonal) << threads << " threads";
    }
}

}  // namespace
}  // namespace meshfile
