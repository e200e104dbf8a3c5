// SPDX-License-Identifier: Apache-2.0
// Tests of the mesh report.
#include "meshfile/mesh_report.h"

#include <gtest/gtest.h>

#include <cmath>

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
    struct Case {
        const char* name;
        Mesh mesh;
        double tolerance;
        std::size_t zeroArea, nonManifold, nonPlanar;
    };
    const Case cases[] = {
        {"cube", cubeMesh(), 0.0, 0, 0, 0},
        {"twisted quad beyond the tolerance", twisted, 0.005, 0, 0, 1},
        {"twisted quad within it", twisted, 0.01, 0, 0, 0},
        {"a line and a repeated point", zeroArea, 0.0, 2, 0, 0},
        {"fin", fin, 0.0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const MeshReport report = reportMesh(c.mesh, c.tolerance);
        EXPECT_EQ(report.zeroAreaPolygons, c.zeroArea) << c.name;
        EXPECT_EQ(report.nonManifoldEdges, c.nonManifold) << c.name;
        EXPECT_EQ(report.nonPlanarPolygons, c.nonPlanar) << c.name;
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

}  // namespace
}  // namespace meshfile
