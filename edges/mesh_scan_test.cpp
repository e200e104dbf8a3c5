// SPDX-License-Identifier: Apache-2.0
#include "edges/mesh_scan.h"

#include <gtest/gtest.h>

#include <algorithm>  // std::shuffle
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

using meshfile::Mesh;
using standin::IdMode;
using standin::ObjectOptions;
using testing::EdgeFixture;

// Tests the mesh capture by three routes. One runs captureMesh whole on a handle backed by plain
// vectors, with identifier sets of very different spacing. Another takes the capture steps singly
// on a mesh handle from the fixture's host: allocate, collect and sort the points, then collect
// the polygons, resolve their vertices and read positions. The sort has to come before the
// vertices are resolved, because the lookup works on sorted points. The last route calls
// findPointIndex and comparePointIds on hand-made entries.
constexpr IdMode ID_MODES[] = {IdMode::Ordered, IdMode::Scrambled};

// A mesh handle over plain arrays: points in scan order, one polygon per listed vertex
// sequence, identifiers chosen by each case.
struct ListedMesh {
    HostMeshInfo info{};
    std::vector<HostPointId> points;
    std::vector<std::vector<HostPointId>> polygons;  // vertex identifiers, polygon by polygon

    explicit ListedMesh(std::vector<HostPointId> pointIds,
                        std::vector<std::vector<HostPointId>> polygonVertices)
        : points(std::move(pointIds)), polygons(std::move(polygonVertices)) {
        // The callbacks get back to this object through priv, so it must stay at its address while
        // the handle is in use; a copy's handle would still point at the original.
        info.priv = this;
        info.numPoints = [](HostMeshInfo* m) {
            return static_cast<std::int32_t>(self(m)->points.size());
        };
        info.numPolygons = [](HostMeshInfo* m) {
            return static_cast<std::int32_t>(self(m)->polygons.size());
        };
        // Hands the identifiers out in stored order, so a shuffled list reaches the capture
        // unsorted.
        info.scanPoints = [](HostMeshInfo* m, HostPointScanFunc callback, void* data) {
            for (HostPointId id : self(m)->points) callback(data, id);
            return std::int32_t{0};
        };
        info.scanPolygons = [](HostMeshInfo* m, HostPolygonScanFunc callback, void* data) {
            // Polygon identifiers are the index plus 1, so the first is 1; polygonSize and
            // polygonVertex subtract the 1 again.
            for (std::size_t p = 0; p < self(m)->polygons.size(); ++p) callback(data, p + 1);
            return std::int32_t{0};
        };
        info.polygonSize = [](HostMeshInfo* m, HostPolygonId polygon) {
            return static_cast<std::int32_t>(self(m)->polygons[polygon - 1].size());
        };
        info.polygonVertex = [](HostMeshInfo* m, HostPolygonId polygon, std::int32_t vertex) {
            return self(m)->polygons[polygon - 1][static_cast<std::size_t>(vertex)];
        };
        // The position is derived from the identifier alone: 0x5000 is 20480 and gives x = 480.
        info.basePosition = [](HostMeshInfo*, HostPointId id, float position[3]) {
            position[0] = static_cast<float>(id % 1000);
            position[1] = 0.0f;
            position[2] = 0.0f;
        };
    }
    static ListedMesh* self(HostMeshInfo* m) { return static_cast<ListedMesh*>(m->priv); }
};

// Identifier sets a host may hand out: in even steps, in steps with gaps, bunched in two
// groups far apart, growing geometrically, spread at random over all 64 bits, repeated.
std::vector<HostPointId> identifiers(const std::string& kind, std::uint32_t count,
                                     std::mt19937_64& random) {
    std::vector<HostPointId> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (kind == "steps") {
            ids.push_back(0x7f0000001000ull + 48ull * i);
        } else if (kind == "steps with gaps") {
            // Neighbours lie 64 apart, except at each multiple of 100, where the step grows by
            // 0x100000.
            ids.push_back(0x5000 + 64ull * i + (i / 100) * 0x100000ull);
        } else if (kind == "two bunches") {
            // Even and odd entries alternate between the bottom and the top of the range (16, then
            // 0xFFFFFFFFFFFF0001), so this list is unsorted even without the shuffle.
            ids.push_back(i % 2 == 0 ? 16ull + i : 0xFFFFFFFFFFFF0000ull + i);
        } else if (kind == "geometric") {
            // The remainder keeps the shift at 62 or less. Adding i separates entries that share a
            // shift: i = 0 gives 1 and i = 63 gives 64.
            ids.push_back((1ull << (i % 63)) + i);
        } else if (kind == "random") {
            ids.push_back(random());
        } else {  // "repeated"
            // Three entries in a row share an identifier: i = 0, 1 and 2 all give 1000.
            ids.push_back(1000 + i / 3);
        }
    }
    return ids;
}

TEST(MeshScanTest, PolygonVerticesAreFoundAmongAnySortedIdentifiers) {
    const char* const kinds[] = {"steps",     "steps with gaps", "two bunches",
                                 "geometric", "random",          "repeated"};
    for (const char* kind : kinds) {
        for (bool shuffled : {false, true}) {
            // Seeded anew for each case, so a failure repeats with the same identifiers and the
            // same shuffle.
            std::mt19937_64 random(7);
            std::vector<HostPointId> ids = identifiers(kind, 2000, random);
            if (shuffled) std::shuffle(ids.begin(), ids.end(), random);
            // Quads over every point, then polygons with identifiers that are not points:
            // below all, above all, and between two of them.
            std::vector<std::vector<HostPointId>> polygons;
            // With 2000 points, i runs from 0 to 1996 and makes 999 quads. Each shares the edge of
            // points i + 2 and i + 3 with the next one.
            for (std::size_t i = 0; i + 3 < ids.size(); i += 2) {
                polygons.push_back({ids[i], ids[i + 1], ids[i + 3], ids[i + 2]});
            }
            for (std::size_t i = 0; i < 50; ++i) {
                const HostPointId id = ids[random() % ids.size()];
                // Whether id + 1 and id - 1 are points depends on the kind: with steps of 48 they
                // fall into gaps, while among repeated identifiers they are mostly points
                // themselves.
                polygons.push_back({id, id + 1, id - 1, 0, ~HostPointId{0}});
            }
            // Both lists are copied in, so the originals remain here to compare the capture
            // against.
            ListedMesh mesh(ids, polygons);
            MeshScan scan{};
            ASSERT_TRUE(captureMesh(&scan, &mesh.info)) << kind;
            ASSERT_EQ(scan.pointCount, ids.size()) << kind;
            for (std::uint32_t i = 1; i < scan.pointCount; ++i) {
                // Less or equal, because the repeated kind leaves equal identifiers side by side.
                ASSERT_LE(scan.points[i - 1].pointId, scan.points[i].pointId) << kind;
            }
            for (std::uint32_t p = 0; p < scan.polygonCount; ++p) {
                const PolygonEntry& polygon = scan.polygons[p];
                ASSERT_EQ(polygon.vertexCount, polygons[p].size());
                for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
                    const HostPointId id = polygons[p][k];
                    // Of several entries with the same identifier, the capture must choose the
                    // very one findPointIndex chooses, not just an equal one.
                    ASSERT_EQ(polygon.vertexIndices[k], findPointIndex(&scan, id))
                        << kind << (shuffled ? ", shuffled" : "") << ", polygon " << p;
                    if (polygon.vertexIndices[k] >= 0) {
                        EXPECT_EQ(scan.points[polygon.vertexIndices[k]].pointId, id);
                    }
                }
            }
            releaseMeshScan(&scan);
        }
    }
}

// Capture from a host's mesh handle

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
        // The capacity has to be in place before the scan starts, since it bounds what
        // collectPoint may write.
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
    Mesh mesh = meshfile::lShapeMesh();
    // Polygons of one and two vertices: their vertices must be resolved too, but they add nothing
    // to edgeRefCount.
    mesh.polygons.push_back({3});
    mesh.polygons.push_back({4, 1});
    for (IdMode mode : ID_MODES) {
        // On the first pass this releases a scan that was never filled. On the second it clears
        // the first capture, as capture() resets no counts itself.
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
            // Every vertex here is a captured point, so the size alone decides whether a polygon
            // counts.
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
        // Two polygons of 6 vertices and six of 4 make 12 + 24 = 36; the two short ones add 0.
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
    // The handle reports 6 points, which becomes the capacity, while the scan goes on to offer
    // more than that.
    options.faults.pointCount = 6;  // of 8
    capture(meshfile::cubeMesh(), options);
    EXPECT_EQ(scan_.pointCount, 6u);
    EXPECT_EQ(scan_.polygonCount, 6u);
    // The two points not captured make -1 entries; their polygons take no part.
    std::uint32_t complete = 0;
    for (std::uint32_t p = 0; p < scan_.polygonCount; ++p) {
        if (isCompletePolygon(scan_.polygons[p])) ++complete;
    }
    EXPECT_EQ(scan_.edgeRefCount, 4 * complete);
    // Each cube corner belongs to three faces. Even when the two missing corners share an edge, 3
    // + 3 - 2 = 4 faces are incomplete, so at most two stay complete.
    EXPECT_LT(complete, 6u);
}

TEST(FindPointIndexTest, EmptyAndSingle) {
    MeshScan scan{};
    // The scan is empty and its points pointer is null, so the search must answer without reading
    // an entry.
    EXPECT_EQ(findPointIndex(&scan, 5), -1);
    // The upper two identifiers have the top bit set; compared as signed numbers they would sort
    // before 2.
    PointEntry entries[3] = {{2, {}}, {0xffffffffffffff00ull, {}}, {0xffffffffffffffffull, {}}};
    // The entries live on the stack, so this scan must not go to releaseMeshScan.
    scan.points = entries;
    scan.pointCount = 3;
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(findPointIndex(&scan, entries[i].pointId), i);
    EXPECT_EQ(findPointIndex(&scan, 1), -1);
    EXPECT_EQ(findPointIndex(&scan, 3), -1);
    // Subtracting and cutting to 32 bits would fail here: 1 - 0x8000000000000000 leaves 1 in the
    // low half, the wrong sign for a before b.
    PointEntry a{1, {}}, b{0x8000000000000000ull, {}};
    EXPECT_EQ(comparePointIds(&a, &b), -1);  // unsigned, not signed
    EXPECT_EQ(comparePointIds(&b, &a), 1);
    EXPECT_EQ(comparePointIds(&a, &a), 0);
}

}  // namespace
}  // namespace tarnix
