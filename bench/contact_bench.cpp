// SPDX-License-Identifier: Apache-2.0
// Edge-set build with Contact Edges on against the build without: two grids of about 5e5
// quads each (1e6 polygons in all) that cross along a line, the set of the first built.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "base/services.h"
#include "meshfile/mesh_builders.h"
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

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
