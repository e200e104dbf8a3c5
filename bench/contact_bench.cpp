// SPDX-License-Identifier: Apache-2.0
// Edge-set build with Contact Edges on against the build without: two grids of about 5e5
// quads each (1e6 polygons in all) that cross along a line, the set of the first built; and
// a real assembly, the two-cylinder engine of Debian's assimp test models with its objects
// kept apart, every object's set built as a render of it builds them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/services.h"
#include "meshfile/mesh_builders.h"
#include "meshfile/mesh_file.h"
#include "testkit/edge_fixture.h"

namespace bench {
namespace {

constexpr int GRID = 707;  // 707 x 707 quads per grid: 499,849

// The first grid in z = 0 over [0, 1]^2; the second stood up in the plane x = 0.5 + a
// little, so that it crosses the first along a line of about GRID segments.
struct CrossingGrids {
    tarnix::testing::EdgeFixture fixture;
    HostItemId first = 0;

    explicit CrossingGrids(bool contact) {
        tarnix::services.itemInfo = fixture.host().itemInfo();
        fixture.setSwitches(true, true, true);
        tarnix::storeSetting(fixture.instance().contactEdges, contact ? 1 : 0);
        first = fixture.addObject(meshfile::gridMesh(GRID));
        meshfile::Mesh standing = meshfile::gridMesh(GRID);
        for (auto& p : standing.points) p = {0.5003f, p[1], p[0] - 0.5f};
        fixture.addObject(standing);
    }
    ~CrossingGrids() { tarnix::services.itemInfo = nullptr; }
};

void buildWithContacts(benchmark::State& state) {
    const bool contact = state.range(0) != 0;
    CrossingGrids scene(contact);
    std::uint32_t edges = 0;
    for (auto _ : state) {
        tarnix::releaseEdgeSets(scene.fixture.instance().edgeSets);
        const tarnix::ObjectEdgeSet* set = scene.fixture.build(scene.first);
        edges = set != nullptr ? set->edgeCount : 0;
        benchmark::DoNotOptimize(set);
    }
    state.counters["polygons"] = 2.0 * GRID * GRID;
    state.counters["edges"] = edges;
    state.SetLabel(contact ? "Contact Edges on" : "Contact Edges off");
}

BENCHMARK(buildWithContacts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

const char* const ENGINE =
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";

// The engine's objects as the command reads them apart (welded, repaired), read once.
const std::vector<meshfile::MeshObject>& engineObjects() {
    static const std::vector<meshfile::MeshObject> objects = [] {
        std::vector<meshfile::MeshObject> read;
        std::string error;
        if (!meshfile::loadMeshObjects(ENGINE, meshfile::MeshFileOptions{}, &read, &error)) {
            read.clear();
        }
        return read;
    }();
    return objects;
}

void buildEngine(benchmark::State& state) {
    const bool contact = state.range(0) != 0;
    const std::vector<meshfile::MeshObject>& objects = engineObjects();
    if (objects.empty()) {
        state.SkipWithError("the engine model is not installed (assimp-testmodels)");
        return;
    }
    tarnix::testing::EdgeFixture fixture;
    tarnix::services.itemInfo = fixture.host().itemInfo();
    fixture.setSwitches(true, true, true);
    tarnix::storeSetting(fixture.instance().contactEdges, contact ? 1 : 0);
    std::vector<HostItemId> items;
    double polygons = 0.0;
    for (const meshfile::MeshObject& object : objects) {
        items.push_back(fixture.addObject(object.mesh));
        polygons += double(object.mesh.polygons.size());
    }
    std::uint64_t edges = 0;
    for (auto _ : state) {
        tarnix::releaseEdgeSets(fixture.instance().edgeSets);
        edges = 0;
        for (const HostItemId item : items) {
            const tarnix::ObjectEdgeSet* set = fixture.build(item);
            edges += set != nullptr ? set->edgeCount : 0;
            benchmark::DoNotOptimize(set);
        }
    }
    tarnix::services.itemInfo = nullptr;
    state.counters["objects"] = double(objects.size());
    state.counters["polygons"] = polygons;
    state.counters["edges"] = double(edges);
    state.SetLabel(contact ? "engine, Contact Edges on" : "engine, Contact Edges off");
}

BENCHMARK(buildEngine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
