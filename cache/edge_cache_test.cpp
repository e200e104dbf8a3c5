// SPDX-License-Identifier: Apache-2.0
// The per-object edge cache: lookup, build, stale marking, release, and builds that fail.
#include "cache/edge_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_set.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

using meshfile::Mesh;
using standin::IdMode;
using standin::ObjectOptions;
using testing::EdgeFixture;

// Builds edge sets through a fixture that stands in for the host and checks the list they form.
// The first tests follow sets from build through lookup and stale marking to release. The later
// ones make the host report bad counts or vertices, or make one allocation fail, and compare the
// live allocation count with a baseline taken before the build. A failed build must return null,
// leave the list empty and bring that count back.
constexpr IdMode ID_MODES[] = {IdMode::Ordered, IdMode::Scrambled};

// Follows the links with plain loads, so no build may run meanwhile. The result is in build order,
// since sets are appended at the tail, and includes stale sets.
std::vector<ObjectEdgeSet*> listOf(NodeInstance& instance) {
    std::vector<ObjectEdgeSet*> sets;
    for (ObjectEdgeSet* set = instance.edgeSets; set != nullptr; set = set->next) {
        sets.push_back(set);
    }
    return sets;
}

// The cache

TEST(EdgeCacheTest, FindsAppendsAndMarksStale) {
    EdgeFixture fixture;
    fixture.setSwitches(false, false, true);
    HostItemId cube = fixture.addObject(meshfile::cubeMesh());
    HostItemId lShape = fixture.addObject(meshfile::lShapeMesh());
    HostItemId empty = fixture.host().addObjectWithoutMesh();
    EXPECT_EQ(fixture.find(cube), nullptr);
    ObjectEdgeSet* first = fixture.build(cube);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectId, cube);
    EXPECT_EQ(fixture.find(cube), first);
    EXPECT_EQ(fixture.build(cube), first);  // the repeated lookup finds it
    ObjectEdgeSet* second = fixture.build(lShape);
    // An object without a mesh still gets a set, so later lookups find it instead of asking the
    // host again.
    ObjectEdgeSet* bare = fixture.build(empty);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->ready, 0);
    EXPECT_EQ(bare->edgeCount, 0u);
    EXPECT_EQ(bare->edges, nullptr);
    EXPECT_EQ(listOf(fixture.instance()), (std::vector<ObjectEdgeSet*>{first, second, bare}));
    EXPECT_EQ(fixture.host().meshCalls(cube).meshInfo, 1u);

    // Marking skips sets whose ready is 0, so the bare one stays findable. Stale sets stay linked
    // and allocated until a release, which is why `first` can still be read below and the rebuilt
    // set lands fourth.
    markEdgeSetsStale(fixture.instance().edgeSets);
    EXPECT_TRUE(isStale(*first));
    EXPECT_TRUE(isStale(*second));
    EXPECT_FALSE(isStale(*bare));
    EXPECT_EQ(fixture.find(cube), nullptr);
    EXPECT_EQ(fixture.find(empty), bare);
    ObjectEdgeSet* rebuilt = fixture.build(cube);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->edgeCount, first->edgeCount);
    EXPECT_EQ(listOf(fixture.instance()),
              (std::vector<ObjectEdgeSet*>{first, second, bare, rebuilt}));
    EXPECT_EQ(fixture.host().meshCalls(cube).meshInfo, 2u);
}

TEST(EdgeCacheTest, WithoutTheServiceSetsHaveNoMesh) {
    EdgeFixture fixture;
    HostItemId cube = fixture.addObject(meshfile::cubeMesh());
    // With no service the build has no mesh to capture, yet it still appends a set.
    services.objectInfo = nullptr;
    ObjectEdgeSet* set = fixture.build(cube);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->ready, 0);
    EXPECT_EQ(fixture.host().meshCalls(cube).meshInfo, 0u);
}

TEST(EdgeCacheTest, ReleaseFreesEverySet) {
    std::int64_t live = liveAllocationCount();
    {
        EdgeFixture fixture;
        releaseEdgeSets(fixture.instance().edgeSets);  // an empty list
        EXPECT_EQ(fixture.instance().edgeSets, nullptr);
        fixture.setSwitches(true, true, true, 0.1);
        Mesh grid = meshfile::gridMesh(30);  // 120 perimeter edges: clusters in use
        ObjectEdgeSet* big = fixture.build(fixture.addObject(grid));
        ASSERT_NE(big, nullptr);
        ASSERT_GT(big->edgeCount, BRUTE_FORCE_MAX_EDGES);
        nearestEdgeDistance(big, Vec3d{0.5, 0.5, 0.5}, 3);
        nearestEdgeDistance(big, Vec3d{1e39, 0.5, 0.5}, 60);  // the cluster search's: scratch
        // Makes sure slot 60 owns a scratch array before the release; otherwise the final count
        // could not show whether slot memory is freed along with the set's arrays.
        ASSERT_NE(slotCell(big, 60).query.scratch, nullptr);
        fixture.build(fixture.addObject(meshfile::cubeMesh()));
        fixture.build(fixture.host().addObjectWithoutMesh());
        EXPECT_EQ(listOf(fixture.instance()).size(), 3u);
        releaseEdgeSets(fixture.instance().edgeSets);
        EXPECT_EQ(fixture.instance().edgeSets, nullptr);
        EXPECT_EQ(liveAllocationCount(), live);
    }
    ObjectEdgeSet set;
    // The reset must come before the clear, which frees the pointers it finds in the set and reads
    // the slot cells that the reset constructs in place.
    resetEdgeSet(&set);
    clearEdgeSet(nullptr);
    clearEdgeSet(&set);  // a set in its initial state owns nothing
    EXPECT_EQ(slotCell(&set, 63).cachedMask, NO_DISTANCE);
    EXPECT_TRUE(std::isnan(slotCell(&set, 0).cachedSpot.z));
    EXPECT_EQ(liveAllocationCount(), live);
}

// Failed builds

struct FaultCase {
    const char* name;
    standin::MeshFaults faults;
};

TEST(EdgeCacheTest, HostFaults) {
    standin::MeshFaults negativePoints, negativePolygons, foreign;
    negativePoints.hasPointCount = true;
    negativePoints.pointCount = -1;
    negativePolygons.hasPolygonCount = true;
    negativePolygons.polygonCount = -3;
    foreign.hasForeignVertex = true;
    foreign.foreignPolygon = 1;
    foreign.foreignVertex = 2;
    for (IdMode mode : ID_MODES) {
        EdgeFixture fixture;
        fixture.setSwitches(true, false, false);
        std::int64_t live = liveAllocationCount();
        for (const standin::MeshFaults& faults : {negativePoints, negativePolygons}) {
            ObjectOptions options{mode, faults};
            EXPECT_EQ(fixture.build(fixture.addObject(meshfile::quadMesh(), options)), nullptr);
            // A set is appended only after its build succeeds, so a failed one never becomes
            // visible to a lookup.
            EXPECT_EQ(fixture.instance().edgeSets, nullptr);
            EXPECT_EQ(liveAllocationCount(), live);
        }
        // A vertex not among the points: its polygon (the quad at x 1..2, y 0..1) is passed
        // over, so the edges it shared become perimeter edges and its own outer ones vanish.
        ObjectEdgeSet* set = fixture.build(
            fixture.addObject(meshfile::gridMesh(2, 2.0f), ObjectOptions{mode, foreign}));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->ready, 1);
        // The count alone proves little: a 2 by 2 grid has 8 perimeter edges, and dropping a
        // corner quad takes 2 away and adds 2, giving 8 again. The four edge checks below tell the
        // cases apart.
        EXPECT_EQ(set->edgeCount, 8u);
        EXPECT_TRUE(testing::hasEdge(set, {1, 0, 0}, {1, 1, 0}));
        EXPECT_TRUE(testing::hasEdge(set, {1, 1, 0}, {2, 1, 0}));
        EXPECT_FALSE(testing::hasEdge(set, {1, 0, 0}, {2, 0, 0}));
        EXPECT_FALSE(testing::hasEdge(set, {2, 0, 0}, {2, 1, 0}));
        // Extra identifiers beyond the counts change nothing.
        standin::MeshFaults extra;
        extra.extraScannedPoints = 5;
        extra.extraScannedPolygons = 5;
        ObjectEdgeSet* plain = fixture.build(fixture.addObject(meshfile::lShapeMesh(), {mode, {}}));
        ObjectEdgeSet* padded =
            fixture.build(fixture.addObject(meshfile::lShapeMesh(), ObjectOptions{mode, extra}));
        ASSERT_NE(padded, nullptr);
        EXPECT_EQ(testing::edgePoints(padded), testing::edgePoints(plain));
    }
}

TEST(EdgeCacheTest, EveryFailedAllocationLeavesNoTrace) {
    const Mesh meshes[] = {meshfile::gridMesh(12), meshfile::lShapeMesh(), Mesh{}};
    for (const Mesh& mesh : meshes) {
        EdgeFixture fixture;
        fixture.setSwitches(true, true, true);
        HostItemId object = fixture.addObject(mesh);
        std::int64_t live = liveAllocationCount();
        std::uint64_t nth = 1;
        ObjectEdgeSet* set = nullptr;
        for (; set == nullptr; ++nth) {
            // Fails the first allocation, then the second, and so on. If a build makes N
            // allocations, attempts 1 to N must each return null, and attempt N + 1 meets no
            // failure and ends the loop. A set returned despite a failed allocation would mean
            // that a build step ignored it.
            setAllocFailure(AllocFailureMode::Once, nth);
            set = fixture.build(object);
            bool failed = failedAllocationCount() > 0;
            setAllocFailure(AllocFailureMode::Never, 0);
            if (set != nullptr) {
                EXPECT_FALSE(failed) << nth;
                break;
            }
            EXPECT_EQ(fixture.instance().edgeSets, nullptr) << nth;
            EXPECT_EQ(liveAllocationCount(), live) << nth;
        }
        // The break skips the increment, so more than 10 here means at least ten builds failed
        // first.
        EXPECT_GT(nth, 10u);
        // Holds for the empty mesh too: ready records that the host gave a mesh, not that edges
        // were found.
        EXPECT_EQ(set->ready, 1);
        EXPECT_EQ(listOf(fixture.instance()), std::vector<ObjectEdgeSet*>{set});
    }
}

}  // namespace
}  // namespace tarnix
