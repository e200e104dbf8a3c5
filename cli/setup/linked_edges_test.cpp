// SPDX-License-Identifier: Apache-2.0
// Tests of the counts of each edge kind on a mesh the command's host already holds: each is
// the count of a node of that kind alone, with a host and a copy of the mesh of its own.
#include "cli/setup/linked_edges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/setup/object_size.h"
#include "meshfile/mesh_builders.h"
#include "meshfile/mesh_report.h"

namespace tarnixcli {
namespace {

/// The count as info made it before: a node of the kind alone, the mesh copied into its host.
std::uint32_t ownHostCount(const NodeOptions& options, const meshfile::Mesh& mesh,
                           tarnix::Setting kind, const std::string& objectName) {
    std::unique_ptr<NodeDriver> driver =
        linkedNode(kindAlone(options, kind), objectSizeOf(mesh), objectName, "default");
    const HostItemId item = driver->host().addObject(meshfile::Mesh(mesh.points, mesh.polygons));
    return buildEdgeSet(*driver, item, "mesh")->edgeCount;
}

/// Three quads on one edge, and a grid with points lifted and sunk at random: edges of two
/// kinds, folds of every angle, and a zero-length edge.
std::vector<meshfile::Mesh> meshes() {
    std::vector<meshfile::Mesh> all = {meshfile::cubeMesh(), meshfile::lShapeMesh()};
    meshfile::Mesh fin;
    fin.points = {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 1},
                  {1, 1, 0}, {1, 1, 1}, {1, -1, 0}, {1, -1, 1}};
    fin.polygons = {{2, 0, 1, 3}, {1, 0, 4, 5}, {1, 0, 6, 7}};
    all.push_back(fin);
    meshfile::Mesh bumpy = meshfile::gridMesh(30);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> height(-0.05f, 0.05f);
    for (auto& point : bumpy.points) point[2] = height(random);
    bumpy.points[40] = bumpy.points[41];  // an edge of no length
    all.push_back(bumpy);
    return all;
}

TEST(EdgeCountsOfKindsAlone, AreTheCountsOfNodesOfEachKindAloneWithHostsOfTheirOwn) {
    const std::filesystem::path sections =
        std::filesystem::path(::testing::TempDir()) / "linked_edges_sections.txt";
    std::ofstream(sections) << "[object part]\nEdge Angle = 5\nOuter Edges = off\n";
    struct Case {
        const char* name;
        std::vector<std::string> sets;
        std::vector<std::string> files;
        std::string objectName;
    };
    const Case cases[] = {
        {"defaults", {}, {}, ""},
        {"a small Edge Angle", {"Edge Angle=2"}, {}, ""},
        {"a large Edge Angle", {"Edge Angle=70"}, {}, ""},
        {"kinds switched off", {"Perimeter Edges=off", "Inner Edges=off"}, {}, ""},
        {"an object's section", {}, {sections.string()}, "part"},
        {"a section of another object", {}, {sections.string()}, "other"},
    };
    const std::vector<tarnix::Setting> kinds = {
        tarnix::SETTING_PERIMETER_EDGES, tarnix::SETTING_INNER_EDGES, tarnix::SETTING_OUTER_EDGES};
    std::uint32_t total = 0;
    for (const Case& c : cases) {
        NodeOptions options;
        options.sets = c.sets;
        options.settingsFiles = c.files;
        for (const meshfile::Mesh& mesh : meshes()) {
            std::unique_ptr<NodeDriver> driver =
                linkedNode(options, objectSizeOf(mesh), c.objectName, "default");
            const HostItemId item = driver->host().addObject(mesh);
            const std::vector<std::uint32_t> counts = edgeCountsOfKindsAlone(
                *driver, item, options, kinds, objectSizeOf(mesh), c.objectName, "default", "mesh");
            ASSERT_EQ(counts.size(), kinds.size());
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                EXPECT_EQ(counts[k], ownHostCount(options, mesh, kinds[k], c.objectName))
                    << c.name << ", " << mesh.polygons.size() << " polygons, kind " << k;
                total += counts[k];
            }
            // The node's own set is built afterwards as it would have been.
            EXPECT_NE(buildEdgeSet(*driver, item, "mesh"), nullptr);
        }
    }
    EXPECT_GT(total, 0u);
}

// The outer edges counted as the rest of the node's own selection where no edge is used more
// than twice: the counts stay those of nodes of each kind alone, for every setting that
// allows it and every one that does not (kinds off, sections that switch kinds on, Edge
// Angles of every size, among them 0 and the largest).
TEST(EdgeCountsOfFoldKinds, AreTheCountsOfNodesOfEachKindAloneWithHostsOfTheirOwn) {
    const std::filesystem::path sections =
        std::filesystem::path(::testing::TempDir()) / "linked_edges_fold_sections.txt";
    std::ofstream(sections) << "[object part]\nInner Edges = on\nEdge Angle = 3\n";
    const struct {
        const char* name;
        std::vector<std::string> sets;
        std::vector<std::string> files;
        std::string objectName;
    } cases[] = {
        {"defaults", {}, {}, ""},
        {"an Edge Angle of 0", {"Edge Angle=0"}, {}, ""},
        {"a small Edge Angle", {"Edge Angle=2"}, {}, ""},
        {"the largest Edge Angle", {"Edge Angle=180"}, {}, ""},
        {"outer edges off", {"Outer Edges=off"}, {}, ""},
        {"an object's section switching a kind on",
         {"Inner Edges=off"},
         {sections.string()},
         "part"},
    };
    std::vector<meshfile::Mesh> all = meshes();
    std::mt19937 random(9);
    std::uniform_real_distribution<float> height(-0.5f, 0.5f);
    meshfile::Mesh rough = meshfile::gridMesh(40);  // folds both ways, of every angle
    for (auto& point : rough.points) point[2] = height(random);
    all.push_back(rough);
    int deduced = 0;
    for (const auto& c : cases) {
        NodeOptions options;
        options.sets = c.sets;
        options.settingsFiles = c.files;
        for (const meshfile::Mesh& mesh : all) {
            const meshfile::MeshReport report = meshfile::reportMesh(mesh, 0.0);
            const bool twiceAtMost = report.nonManifoldEdges == 0 &&
                                     report.edgeRepeatingPolygons == 0 &&
                                     report.fewCornerPolygons == 0;
            deduced += twiceAtMost ? 1 : 0;
            std::unique_ptr<NodeDriver> driver =
                linkedNode(options, objectSizeOf(mesh), c.objectName, "default");
            const HostItemId item = driver->host().addObject(mesh);
            const std::uint32_t selected = buildEdgeSet(*driver, item, "mesh")->edgeCount;
            const std::array<std::uint32_t, 3> counts = edgeCountsOfFoldKinds(
                *driver, item, options, objectSizeOf(mesh), c.objectName, "default", "mesh",
                twiceAtMost ? std::optional(PlainMeshCounts{selected, report.loneEdges})
                            : std::nullopt);
            const tarnix::Setting kinds[] = {tarnix::SETTING_PERIMETER_EDGES,
                                             tarnix::SETTING_INNER_EDGES,
                                             tarnix::SETTING_OUTER_EDGES};
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(counts[k], ownHostCount(options, mesh, kinds[k], c.objectName))
                    << c.name << ", " << mesh.polygons.size() << " polygons, kind " << k;
            }
        }
    }
    EXPECT_GT(deduced, 0);
}

}  // namespace
}  // namespace tarnixcli
