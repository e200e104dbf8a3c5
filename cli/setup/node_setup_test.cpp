// SPDX-License-Identifier: Apache-2.0
// The node instances a command's objects take: one per distinct list of section lines among
// their polygons, by object and by material, shared wherever the lines read the same.
#include "cli/setup/node_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "meshfile/mesh_builders.h"

namespace tarnixcli {
namespace {

/// A grid of four quads named `name` whose polygons take the materials m0, m1, m0, m1.
meshfile::MeshObject objectOf(const std::string& name) {
    meshfile::MeshObject object;
    object.name = name;
    object.materials = {"m0", "m1"};
    object.mesh = meshfile::gridMesh(2);
    object.mesh.materials = {0, 1, 0, 1};
    return object;
}

class NodePlanTest : public ::testing::Test {
  protected:
    NodePlan planOf(const std::string& text) {
        // A file of this test's own: the tests of the suite run at once, each in a process.
        const std::filesystem::path file =
            std::filesystem::path(::testing::TempDir()) /
            (std::string("node_plan_test_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(::getpid()) + ".txt");
        std::ofstream(file) << text;
        NodeOptions options;
        options.settingsFiles = {file.string()};
        setup_ = std::make_unique<NodeSetup>(options);
        NodePlan plan = setup_->plan({objectOf("a"), objectOf("b")});
        std::filesystem::remove(file);
        return plan;
    }
    std::unique_ptr<NodeSetup> setup_;
};

TEST_F(NodePlanTest, EachDistinctListOfSectionLinesIsAnInstance) {
    const struct {
        const char* text;
        std::size_t instances;
        std::vector<std::uint32_t> polygons;  // a's four, then b's; empty: one instance
    } cases[] = {
        {"Invert = on\n", 1, {}},                            // no sections
        {"[object *]\nInvert = on\n[material *]\n", 1, {}},  // every object: the defaults
        {"[object c]\nInvert = on\n", 1, {}},                // no object matches: the defaults
        {"[object b]\nInvert = on\n", 2, {0, 0, 0, 0, 1, 1, 1, 1}},
        // The first polygon's instance is the first, whatever its lines.
        {"[object a]\nInvert = on\n", 2, {0, 0, 0, 0, 1, 1, 1, 1}},
        // Materials across objects share instances.
        {"[material m1]\nInvert = on\n", 2, {0, 1, 0, 1, 0, 1, 0, 1}},
        // Two sections whose lines read the same give the same settings: one instance.
        {"[object a]\nInvert = on\n[object b]\nInvert = on\n", 1, {}},
        {"[object a]\nInvert = on\n[object b]\nInvert=on\n", 2, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"[object b]\nInvert = on\n[material m1]\nOpacity = 50%\n", 4, {0, 1, 0, 1, 2, 3, 2, 3}},
    };
    for (const auto& c : cases) {
        const NodePlan plan = planOf(c.text);
        EXPECT_EQ(plan.instances.size(), c.instances) << c.text;
        EXPECT_EQ(plan.polygonInstance, c.polygons) << c.text;
        EXPECT_EQ(plan.polygons() == nullptr, c.polygons.empty()) << c.text;
    }
}

TEST_F(NodePlanTest, AnObjectOfOneNodeTakesTheSectionsOfItsMaterialsWhenTheyAgree) {
    planOf("[material m1]\nInvert = on\n[material m*]\nOpacity = 50%\n");
    meshfile::MeshObject steel = objectOf("s");
    steel.mesh.materials = {1, 1, 1, 1};
    EXPECT_EQ(setup_->materialFor(steel, "edges"), "m1");
    try {
        setup_->materialFor(objectOf("a"), "edges");
        ADD_FAILURE() << "the materials of a differ";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "edges takes one node for object a, whose materials (m0, m1) take different "
                     "settings of their [material] sections");
    }
}

}  // namespace
}  // namespace tarnixcli
