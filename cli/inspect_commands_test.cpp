// SPDX-License-Identifier: Apache-2.0
// Tests of `info` on files of several objects: each object's counts are those of nodes and
// hosts of its own, whatever the threads that find them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "cli/commands.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/setup/linked_edges.h"
#include "cli/setup/object_size.h"
#include "meshfile/mesh_builders.h"

namespace tarnixcli {
namespace {

namespace fs = std::filesystem;

/// Objects of every case the counts take: plain ones (a cube, grids with folds both ways,
/// one with an edge of no length) and a fin, whose edge of three polygons is of two kinds.
fs::path writeObjects() {
    std::vector<std::pair<std::string, meshfile::Mesh>> objects = {{"cube", meshfile::cubeMesh()},
                                                                   {"ell", meshfile::lShapeMesh()}};
    meshfile::Mesh fin;
    fin.points = {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 1},
                  {1, 1, 0}, {1, 1, 1}, {1, -1, 0}, {1, -1, 1}};
    fin.polygons = {{2, 0, 1, 3}, {1, 0, 4, 5}, {1, 0, 6, 7}};
    objects.emplace_back("fin", fin);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> height(-0.4f, 0.4f);
    for (int k = 0; k < 12; ++k) {
        meshfile::Mesh grid = meshfile::gridMesh(8 + k);
        for (auto& point : grid.points) point[2] = height(random);
        if (k % 3 == 0) grid.points[10] = grid.points[11];
        objects.emplace_back("grid" + std::to_string(k), grid);
    }
    const fs::path path = fs::path(::testing::TempDir()) / "info_objects.obj";
    std::ofstream out(path);
    std::size_t base = 1;
    for (const auto& [name, mesh] : objects) {
        out << "o " << name << "\n";
        for (const auto& p : mesh.points) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
        for (const auto& polygon : mesh.polygons) {
            out << "f";
            for (const std::uint32_t v : polygon) out << " " << base + v;
            out << "\n";
        }
        base += mesh.points.size();
    }
    return path;
}

/// "selected edges S (perimeter P, inner I, outer O)" of each object, with nodes and hosts of
/// its own as info made them one object after the other.
std::vector<std::string> ownCounts(const std::string& path, const NodeOptions& options) {
    std::vector<std::string> lines;
    for (const meshfile::MeshObject& object : loadObjects(path, options.meshFile, false)) {
        const std::string material = NodeSetup(options).materialFor(object, "info");
        const auto countOf = [&](const NodeOptions& with) {
            std::unique_ptr<NodeDriver> driver =
                linkedNode(with, objectSizeOf(object.mesh), object.name, material);
            const HostItemId item =
                driver->host().addObject(meshfile::Mesh(object.mesh.points, object.mesh.polygons));
            return buildEdgeSet(*driver, item, path)->edgeCount;
        };
        lines.push_back(
            "object " + object.name + ": points " + std::to_string(object.mesh.points.size()) +
            ", polygons " + std::to_string(object.mesh.polygons.size()) + ", selected edges " +
            std::to_string(countOf(options)) + " (perimeter " +
            std::to_string(countOf(kindAlone(options, tarnix::SETTING_PERIMETER_EDGES))) +
            ", inner " + std::to_string(countOf(kindAlone(options, tarnix::SETTING_INNER_EDGES))) +
            ", outer " + std::to_string(countOf(kindAlone(options, tarnix::SETTING_OUTER_EDGES))) +
            "), ");
    }
    return lines;
}

TEST(InfoOfObjects, CountsAsNodesAndHostsOfTheirOwnOnOneThreadOrMany) {
    const std::string path = writeObjects().string();
    const fs::path sections = fs::path(::testing::TempDir()) / "info_objects_sections.txt";
    std::ofstream(sections) << "[object grid2]\nEdge Angle = 4\n[object grid5]\n"
                               "Perimeter Edges = off\n[object fin]\nOuter Edges = off\n";
    const struct {
        const char* name;
        std::vector<std::string> sets;
        std::vector<std::string> files;
    } cases[] = {
        {"defaults", {}, {}},
        {"an Edge Angle of 0", {"Edge Angle=0"}, {}},
        {"sections by object", {"Edge Angle=20"}, {sections.string()}},
    };
    for (const auto& c : cases) {
        NodeOptions options;
        options.sets = c.sets;
        options.settingsFiles = c.files;
        tarnix::setBuildThreads(1);
        const std::string one = runInfo(path, options);
        tarnix::setBuildThreads(7);
        const std::string many = runInfo(path, options);
        tarnix::setBuildThreads(0);
        EXPECT_EQ(one, many) << c.name;
        for (const std::string& line : ownCounts(path, options)) {
            EXPECT_NE(many.find(line), std::string::npos) << c.name << ": " << line << "\n" << many;
        }
    }
}

}  // namespace
}  // namespace tarnixcli
