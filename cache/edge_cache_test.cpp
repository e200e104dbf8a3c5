#include "cache/edge_cache.h"
#include "edges/mesh_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "testkit/edge_fixture.h"
#include "base/alloc.h"
#include "standin/mesh_builders.h"

namespace tarnix {
namespace {

using standin::IdMode;
using standin::Mesh;
using standin::ObjectOptions;
using testing::EdgeFixture;

constexpr IdMode ID_MODES[] = {IdMode::Ordered, IdMode::Scrambled};

std::vector<ObjectEdgeSet*> listOf(NodeInstance& instance) {
    std::vector<ObjectEdgeSet*> sets;
    for (ObjectEdgeSet* set = instance.edgeSets; set != nullptr; set = set->next) {
        sets.push_back(set);
    }
    return sets;
}

// Capture

// Runs the capture steps of a build on an object's mesh handle.
class CaptureTest : public ::testing::Test {
  protected:
    void capture(const Mesh& mesh, const ObjectOptions& options) {
        object_ = fixture_.addObject(mesh, options);
        HostMeshInfo* handle = fixture_.host().objectInfo()->meshInfo(object_, 1);
        ASSERT_NE(handle, nullptr);
        std::int32_t points = handle->numPoints(handle);
        std::int32_t polygons = handle->numPolygons(handle);
        ASSERT_GE(points, 0);
        ASSERT_GE(polygons, 0);
        scan_.points = allocArray<PointEntry>(static_cast<std::size_t>(points));
        scan_.pointCapacity = static_cast<std::uint32_t>(points);
        handle->scanPoints(handle, collectPoint, &scan_);
        sortScanPoints(&scan_);
        scan_.polygons = allocArray<PolygonEntry>(static_cast<std::size_t>(polygons));
        scan_.polygonCapacity = static_cast<std::uint32_t>(polygons);
        handle->scanPolygons(handle, collectPolygon, &scan_);
        ASSERT_TRUE(capturePolygonVertices(&scan_, handle));
        capturePointPositions(&scan_, handle);
    }
    void TearDown() override {
        releaseMeshScan(&scan_);
        EXPECT_EQ(scan_.points, nullptr);
        EXPECT_EQ(scan_.polygons, nullptr);
    }

    EdgeFixture fixture_;
    HostItemId object_ = 0;
    MeshScan scan_{};
};

TEST_F(CaptureTest, PointsSortedAndPolygonsResolved) {
    Mesh mesh = standin::lShapeMesh();
    mesh.polygons.push_back({3});
    mesh.polygons.push_back({4, 1});
    for (IdMode mode : ID_MODES) {
        releaseMeshScan(&scan_);
        ObjectOptions options;
        options.ids = mode;
        capture(mesh, options);
        std::vector<HostPointId> ids = fixture_.host().pointIds(object_);
        ASSERT_EQ(scan_.pointCount, mesh.points.size());
        for (std::uint32_t i = 1; i < scan_.pointCount; ++i) {
            EXPECT_LT(scan_.points[i - 1].pointId, scan_.points[i].pointId);
        }
        // Every polygon vertex resolves to the point entry of its file point.
        ASSERT_EQ(scan_.polygonCount, mesh.polygons.size());
        std::uint32_t edgeRefs = 0;
        for (std::uint32_t p = 0; p < scan_.polygonCount; ++p) {
            const PolygonEntry& polygon = scan_.polygons[p];
            ASSERT_EQ(polygon.vertexCount, mesh.polygons[p].size());
            ASSERT_NE(polygon.vertexIndices, nullptr);
            if (polygon.vertexCount >= 3) edgeRefs += polygon.vertexCount;
            for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
                std::uint32_t file = mesh.polygons[p][k];
                std::int32_t index = polygon.vertexIndices[k];
                ASSERT_GE(index, 0);
                EXPECT_EQ(scan_.points[index].pointId, ids[file]);
                EXPECT_EQ(testing::toPoint(scan_.points[index].position), mesh.points[file]);
            }
        }
        EXPECT_EQ(scan_.edgeRefCount, edgeRefs);
        EXPECT_EQ(edgeRefs, 2u * 6 + 6u * 4);
        EXPECT_EQ(findPointIndex(&scan_, ids[0] + 1), -1);
        EXPECT_EQ(scan_.points[findPointIndex(&scan_, ids.back())].pointId, ids.back());
    }
}

TEST_F(CaptureTest, ScansBeyondTheCountAreIgnored) {
    ObjectOptions options;
    options.ids = IdMode::Scrambled;
    options.faults.extraScannedPoints = 3;
    options.faults.extraScannedPolygons = 2;
    options.faults.hasPointCount = true;
    options.faults.pointCount = 6;  // of 8
    capture(standin::cubeMesh(), options);
    EXPECT_EQ(scan_.pointCount, 6u);
    EXPECT_EQ(scan_.polygonCount, 6u);
    // The two points not captured make -1 entries; their polygons take no part.
    std::uint32_t complete = 0;
    for (std::uint32_t p = 0; p < scan_.polygonCount; ++p) {
        if (isCompletePolygon(scan_.polygons[p])) ++complete;
    }
    EXPECT_EQ(scan_.edgeRefCount, 4 * complete);
    EXPECT_LT(complete, 6u);
}

TEST(FindPointIndexTest, EmptyAndSingle) {
    MeshScan scan{};
    EXPECT_EQ(findPointIndex(&scan, 5), -1);
    PointEntry entries[3] = {{2, {}}, {0xffffffffffffff00ull, {}}, {0xffffffffffffffffull, {}}};
    scan.points = entries;
    scan.pointCount = 3;
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(findPointIndex(&scan, entries[i].pointId), i);
    EXPECT_EQ(findPointIndex(&scan, 1), -1);
    EXPECT_EQ(findPointIndex(&scan, 3), -1);
    PointEntry a{1, {}}, b{0x8000000000000000ull, {}};
    EXPECT_EQ(comparePointIds(&a, &b), -1);  // unsigned, not signed
    EXPECT_EQ(comparePointIds(&b, &a), 1);
    EXPECT_EQ(comparePointIds(&a, &a), 0);
}

// The cache

TEST(EdgeCacheTest, FindsAppendsAndMarksStale) {
    EdgeFixture fixture;
    fixture.setSwitches(false, false, true);
    HostItemId cube = fixture.addObject(standin::cubeMesh());
    HostItemId lShape = fixture.addObject(standin::lShapeMesh());
    HostItemId empty = fixture.host().addObjectWithoutMesh();
    EXPECT_EQ(fixture.find(cube), nullptr);
    ObjectEdgeSet* first = fixture.build(cube);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectId, cube);
    EXPECT_EQ(fixture.find(cube), first);
    EXPECT_EQ(fixture.build(cube), first);  // the repeated lookup finds it
    ObjectEdgeSet* second = fixture.build(lShape);
    ObjectEdgeSet* bare = fixture.build(empty);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->ready, 0);
    EXPECT_EQ(bare->edgeCount, 0u);
    EXPECT_EQ(bare->edges, nullptr);
    EXPECT_EQ(listOf(fixture.instance()), (std::vector<ObjectEdgeSet*>{first, second, bare}));
    EXPECT_EQ(fixture.host().meshCalls(cube).meshInfo, 1u);

    markEdgeSetsStale(&fixture.instance());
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
    HostItemId cube = fixture.addObject(standin::cubeMesh());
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
        releaseEdgeSets(&fixture.instance());  // an empty list
        EXPECT_EQ(fixture.instance().edgeSets, nullptr);
        fixture.setSwitches(true, true, true, 0.1);
        Mesh grid = standin::gridMesh(30);  // 120 perimeter edges: clusters in use
        ObjectEdgeSet* big = fixture.build(fixture.addObject(grid));
        ASSERT_NE(big, nullptr);
        ASSERT_GT(big->edgeCount, BRUTE_FORCE_MAX_EDGES);
        nearestEdgeDistance(big, Vec3d{0.5, 0.5, 0.5}, 3);
        nearestEdgeDistance(big, Vec3d{1e39, 0.5, 0.5}, 60);  // the cluster search's: scratch
        ASSERT_NE(slotCell(big, 60).scratch, nullptr);
        fixture.build(fixture.addObject(standin::cubeMesh()));
        fixture.build(fixture.host().addObjectWithoutMesh());
        EXPECT_EQ(listOf(fixture.instance()).size(), 3u);
        releaseEdgeSets(&fixture.instance());
        EXPECT_EQ(fixture.instance().edgeSets, nullptr);
        EXPECT_EQ(liveAllocationCount(), live);
    }
    ObjectEdgeSet set;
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
            EXPECT_EQ(fixture.build(fixture.addObject(standin::quadMesh(), options)), nullptr);
            EXPECT_EQ(fixture.instance().edgeSets, nullptr);
            EXPECT_EQ(liveAllocationCount(), live);
        }
        // A vertex not among the points: its polygon (the quad at x 1..2, y 0..1) is passed
        // over, so the edges it shared become perimeter edges and its own outer ones vanish.
        ObjectEdgeSet* set = fixture.build(
            fixture.addObject(standin::gridMesh(2, 2.0f), ObjectOptions{mode, foreign}));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->ready, 1);
        EXPECT_EQ(set->edgeCount, 8u);
        EXPECT_TRUE(testing::hasEdge(set, {1, 0, 0}, {1, 1, 0}));
        EXPECT_TRUE(testing::hasEdge(set, {1, 1, 0}, {2, 1, 0}));
        EXPECT_FALSE(testing::hasEdge(set, {1, 0, 0}, {2, 0, 0}));
        EXPECT_FALSE(testing::hasEdge(set, {2, 0, 0}, {2, 1, 0}));
        // Extra identifiers beyond the counts change nothing.
        standin::MeshFaults extra;
        extra.extraScannedPoints = 5;
        extra.extraScannedPolygons = 5;
        ObjectEdgeSet* plain = fixture.build(fixture.addObject(standin::lShapeMesh(), {mode, {}}));
        ObjectEdgeSet* padded =
            fixture.build(fixture.addObject(standin::lShapeMesh(), ObjectOptions{mode, extra}));
        ASSERT_NE(padded, nullptr);
        EXPECT_EQ(testing::edgePoints(padded), testing::edgePoints(plain));
    }
}

TEST(EdgeCacheTest, EveryFailedAllocationLeavesNoTrace) {
    const Mesh meshes[] = {standin::gridMesh(12), standin::lShapeMesh(), Mesh{}};
    for (const Mesh& mesh : meshes) {
        EdgeFixture fixture;
        fixture.setSwitches(true, true, true);
        HostItemId object = fixture.addObject(mesh);
        std::int64_t live = liveAllocationCount();
        std::uint64_t nth = 1;
        ObjectEdgeSet* set = nullptr;
        for (; set == nullptr; ++nth) {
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
        EXPECT_GT(nth, 10u);
        EXPECT_EQ(set->ready, 1);
        EXPECT_EQ(listOf(fixture.instance()), std::vector<ObjectEdgeSet*>{set});
    }
}

}  // namespace
}  // namespace tarnix
