// SPDX-License-Identifier: Apache-2.0
// The nearest-edge query of a thread on a set: the choice of search by the set's size, the
// slots' cells and their scratch arrays.
#include "cache/nearest_edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>

#include "cache/edge_set.h"
#include "cache/slot_cell.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "testkit/edge_sets.h"

namespace tarnix {
namespace {

using testing::fillRandomSet;
using testing::TestSet;

// Every slot's cell starts on a cell boundary inside the record's room, apart from every
// other slot's, in records on the heap (the module allocator's alignment) and on the stack,
// and starts empty.
void expectCellsApart(ObjectEdgeSet* set) {
    auto room = reinterpret_cast<std::uintptr_t>(set->slotRoom);
    std::uintptr_t previous = 0;
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        const SlotCell& cell = slotCell(set, slot);
        auto at = reinterpret_cast<std::uintptr_t>(&cell);
        EXPECT_EQ(at % SLOT_CELL_BYTES, 0u) << slot;
        EXPECT_GE(at, room) << slot;
        EXPECT_LE(at + SLOT_CELL_BYTES, room + sizeof set->slotRoom) << slot;
        if (slot > 0) {
            EXPECT_EQ(at - previous, SLOT_CELL_BYTES) << slot;
        }
        previous = at;
        EXPECT_EQ(cell.query.scratch, nullptr) << slot;
        EXPECT_TRUE(std::isnan(cell.cachedSpot.x) && std::isnan(cell.cachedSpot.y) &&
                    std::isnan(cell.cachedSpot.z))
            << slot;
        EXPECT_EQ(cell.cachedMask, NO_DISTANCE) << slot;
        EXPECT_TRUE(std::isnan(cell.query.anchor.x)) << slot;
        EXPECT_EQ(cell.query.anchorHierarchy, nullptr) << slot;
        EXPECT_EQ(cell.query.nearCount, NO_NEAR_LIST) << slot;
    }
}

TEST(SlotCellTest, SlotCellsLieApartInTheirOwnLines) {
    TestSet heap;
    expectCellsApart(heap.get());
    // Records at every offset from a cell boundary that their alignment allows.
    alignas(SLOT_CELL_BYTES) static unsigned char room[sizeof(ObjectEdgeSet) + SLOT_CELL_BYTES];
    for (std::size_t offset = 0; offset < SLOT_CELL_BYTES; offset += alignof(ObjectEdgeSet)) {
        auto* set = resetEdgeSet(new (room + offset) ObjectEdgeSet);
        expectCellsApart(set);
        set->~ObjectEdgeSet();
    }
}

// No slot but `kept` holds a scratch array.
void expectNoScratchBut(const ObjectEdgeSet* set, std::int32_t kept) {
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        if (slot != kept) {
            EXPECT_EQ(slotCell(set, slot).query.scratch, nullptr) << "slot " << slot;
        }
    }
}

// A set of `count` edges, clustered.
void fillClusteredSet(ObjectEdgeSet* set, std::uint32_t count, std::uint32_t seed) {
    fillRandomSet(set, count, 10.0f, 1.0f, seed);
    ASSERT_TRUE(buildEdgeClusters(set));
}

TEST(NearestEdgeDistanceTest, ClustersOnlyAboveOneHundredEdges) {
    for (std::uint32_t count : {BRUTE_FORCE_MAX_EDGES, BRUTE_FORCE_MAX_EDGES + 1}) {
        TestSet set;
        fillClusteredSet(set.get(), count, count);
        Vec3d spot{0.25, -0.5, 1.0};
        double distance = nearestEdgeDistance(set.get(), spot, 5);
        EXPECT_EQ(distance, searchAllEdges(set.get(), spot)) << count;
        EXPECT_EQ(slotCell(set.get(), 5).query.scratch != nullptr, count > BRUTE_FORCE_MAX_EDGES)
            << count;
        expectNoScratchBut(set.get(), 5);
    }
}

TEST(NearestEdgeDistanceTest, ScratchArrayIsMadeOnceAndReplacedAfterRelease) {
    TestSet set;
    fillClusteredSet(set.get(), 400, 3);
    Vec3d spot{1, 2, 3};
    double first = nearestEdgeDistance(set.get(), spot, 0);
    double* scratch = slotCell(set.get(), 0).query.scratch;
    ASSERT_NE(scratch, nullptr);
    setAllocFailure(AllocFailureMode::Never, 0);
    EXPECT_EQ(nearestEdgeDistance(set.get(), Vec3d{-4, 0, 9}, 0),
              searchAllEdges(set.get(), Vec3d{-4, 0, 9}));
    EXPECT_EQ(allocationCount(), 0u);
    EXPECT_EQ(slotCell(set.get(), 0).query.scratch, scratch);
    // Released as for a stale set: the next cluster search makes a new one.
    freeMemory(slotCell(set.get(), 0).query.scratch);
    slotCell(set.get(), 0).query.scratch = nullptr;
    EXPECT_EQ(nearestEdgeDistance(set.get(), spot, 0), first);
    EXPECT_NE(slotCell(set.get(), 0).query.scratch, nullptr);
    EXPECT_EQ(allocationCount(), 1u);
    // clearEdgeSet releases every slot's array with the rest.
    nearestEdgeDistance(set.get(), spot, 63);
    std::int64_t live = liveAllocationCount();
    std::int64_t owned = 5 + 2 * set->clusterCount + 2;  // arrays, clusters, two scratch
    clearEdgeSet(set.get());
    EXPECT_EQ(live - liveAllocationCount(), owned);
    EXPECT_EQ(slotCell(set.get(), 0).query.scratch, nullptr);
    EXPECT_EQ(slotCell(set.get(), 63).query.scratch, nullptr);
}

TEST(NearestEdgeDistanceTest, WithoutScratchMemoryAnswersEdgeByEdge) {
    TestSet set;
    fillClusteredSet(set.get(), 300, 4);
    std::mt19937 random(4);
    std::uniform_real_distribution<double> where(-12, 12);
    for (std::int32_t slot : {7, NO_THREAD_SLOT}) {
        for (int i = 0; i < 20; ++i) {
            Vec3d spot{where(random), where(random), where(random)};
            setAllocFailure(AllocFailureMode::FromNth, 1);
            double distance = nearestEdgeDistance(set.get(), spot, slot);
            setAllocFailure(AllocFailureMode::Never, 0);
            EXPECT_EQ(distance, searchAllEdges(set.get(), spot));
        }
    }
    EXPECT_EQ(slotCell(set.get(), 7).query.scratch, nullptr);
}

TEST(NearestEdgeDistanceTest, ThreadWithoutSlotMatchesSlotAndKeepsNothing) {
    TestSet set;
    fillClusteredSet(set.get(), 1000, 5);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> where(-15, 15);
    std::int64_t live = liveAllocationCount();
    for (int i = 0; i < 200; ++i) {
        Vec3d spot{where(random), where(random), where(random)};
        double withoutSlot = nearestEdgeDistance(set.get(), spot, NO_THREAD_SLOT);
        EXPECT_EQ(liveAllocationCount(), live);
        EXPECT_EQ(withoutSlot, nearestEdgeDistance(set.get(), spot, 2));
        live = liveAllocationCount();
    }
    expectNoScratchBut(set.get(), 2);
}

}  // namespace
}  // namespace tarnix
