// SPDX-License-Identifier: Apache-2.0
// The set build on its own threads gives the same bytes as on one: every array of the set,
// its clusters and its hierarchy, for every thread count.
#include <gtest/gtest.h>
#include <xmmintrin.h>  // _mm_getcsr, _mm_setcsr

#include <chrono>
#include <cstring>  // std::memcmp
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "base/parallel.h"
#include "distance/edge_cluster.h"
#include "distance/hierarchy_internal.h"
#include "edges/edge_selection.h"
#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

// A bumpy n x n grid: folds everywhere, so that most of its 2n(n + 1) edges are selected.
meshfile::Mesh bumpyGrid(int n) {
    meshfile::Mesh mesh = meshfile::gridMesh(n, float(n));
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        mesh.points[i][2] = float((i * 7) % 5) * 0.25f + float(i % 3) * 0.01f;
    }
    return mesh;
}

// The bytes of `count` entries of an array, or nothing for a null one.
template <typename T>
std::string bytesOf(const T* array, std::size_t count) {
    if (array == nullptr) return "null";
    return std::string(reinterpret_cast<const char*>(array), count * sizeof(T));
}

template <typename T>
std::string bytesOfValue(const T& value) {
    return bytesOf(&value, 1);
}

// Everything a build leaves in a set, field by field.
std::vector<std::pair<std::string, std::string>> setBytes(const ObjectEdgeSet* set) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"counts", bytesOfValue(set->edgeCount) + bytesOfValue(set->vertexCount) +
                       bytesOfValue(set->clusterCount) + bytesOfValue(set->ready) +
                       bytesOfValue(set->unusableNormalCount)},
        {"edgeVectors", bytesOf(set->edgeVectors, set->edgeCount)},
        {"edgeInvLengthSq", bytesOf(set->edgeInvLengthSq, set->edgeCount)},
        {"vertices", bytesOf(set->vertices, set->vertexCount)},
        {"edges", bytesOf(set->edges, set->edgeCount)},
    };
    std::string clusters;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        const EdgeCluster* c = set->clusters[k];
        clusters += bytesOfValue(c->count) + bytesOf(c->edgeIndices, c->count) +
                    bytesOfValue(c->center) + bytesOfValue(c->radius);
    }
    fields.emplace_back("clusters", clusters);
    const ClusterHierarchy* h = set->hierarchy;
    if (h == nullptr) {
        fields.emplace_back("hierarchy", "null");
        return fields;
    }
    fields.emplace_back("hierarchy counts",
                        bytesOfValue(h->clusterCount) + bytesOfValue(h->centerNodeCount) +
                            bytesOfValue(h->blockCount) + bytesOfValue(h->reachNodeCount) +
                            bytesOfValue(h->kernel) + bytesOfValue(h->upperBoundsByEdges) +
                            bytesOfValue(h->upperSlack) + bytesOfValue(h->gapShrink) +
                            bytesOfValue(h->thresholdScale));
    fields.emplace_back("centerNodes", bytesOf(h->centerNodes, h->centerNodeCount));
    fields.emplace_back("hierarchy clusters", bytesOf(h->clusters, h->clusterCount));
    fields.emplace_back("reachNodes", bytesOf(h->reachNodes, h->reachNodeCount));
    fields.emplace_back("blocks", bytesOf(h->blocks, h->blockCount));
    return fields;
}

struct MeshCase {
    const char* name;
    meshfile::Mesh mesh;
    standin::IdMode ids;
    std::uint32_t leastEdges;  // so that the case reaches the parallel parts of the build
};

std::vector<MeshCase> meshCases() {
    return {
        {"bumpy grid, scrambled ids", bumpyGrid(120), standin::IdMode::Scrambled, 20000},
        {"bumpy grid above 1e5 edges", bumpyGrid(260), standin::IdMode::Ordered, 100000},
        {"large grid, scrambled ids", bumpyGrid(260), standin::IdMode::Scrambled, 100000},
        {"cube", meshfile::cubeMesh(1.0f), standin::IdMode::Scrambled, 12},
    };
}

// How many worker threads may start (UINT32_MAX for all of them), and whether the
// selection may pack its edge occurrences.
struct ThreadSetting {
    unsigned threads;
    std::uint32_t starts;
    bool packed = true;
};

// Builds each mesh on one thread, then with each setting: every field must be byte-equal.
void expectSameBytes(const std::vector<ThreadSetting>& settings) {
    testing::EdgeFixture fixture;
    fixture.setSwitches(true, true, true, 0.1);
    for (const MeshCase& c : meshCases()) {
        SCOPED_TRACE(c.name);
        setBuildThreads(1);
        const ObjectEdgeSet* serial = fixture.buildMesh(c.mesh, c.ids);
        ASSERT_NE(serial, nullptr);
        EXPECT_GE(serial->edgeCount, c.leastEdges);
        EXPECT_EQ(serial->hierarchy != nullptr, serial->edgeCount > 100);
        const auto expected = setBytes(serial);
        for (const ThreadSetting& setting : settings) {
            SCOPED_TRACE(std::to_string(setting.threads) + " threads, " +
                         std::to_string(setting.starts) + " starts");
            setBuildThreads(setting.threads);
            limitThreadStarts(setting.starts);
            allowPackedOccurrences(setting.packed);
            const ObjectEdgeSet* set = fixture.buildMesh(c.mesh, c.ids);
            allowPackedOccurrences(true);
            ASSERT_NE(set, nullptr);
            const auto fields = setBytes(set);
            ASSERT_EQ(fields.size(), expected.size());
            for (std::size_t f = 0; f < fields.size(); ++f) {
                EXPECT_TRUE(fields[f].second == expected[f].second) << fields[f].first;
            }
        }
    }
    limitThreadStarts(UINT32_MAX);
    setBuildThreads(0);
}

TEST(BuildThreadsTest, EveryThreadCountBuildsTheSameBytes) {
    expectSameBytes({{2, UINT32_MAX}, {3, UINT32_MAX}, {8, UINT32_MAX}});
}

// Workers whose threads cannot start leave their tasks to the caller: the same bytes.
TEST(BuildThreadsTest, ThreadsThatDoNotStartLeaveTheSameBytes) {
    expectSameBytes({{8, 0}, {8, 1}, {8, 5}});
}

// Edge occurrences in 12 bytes each, as on the largest meshes: the same bytes.
TEST(BuildThreadsTest, UnpackedEdgeOccurrencesBuildTheSameBytes) {
    expectSameBytes({{1, UINT32_MAX, false}, {8, UINT32_MAX, false}});
}

TEST(BuildThreadsTest, TheThreadCountIsBounded) {
    for (unsigned limit : {1u, 3u, MAX_BUILD_THREADS, MAX_BUILD_THREADS + 5}) {
        setBuildThreads(limit);
        EXPECT_EQ(buildThreads(), std::min(limit, MAX_BUILD_THREADS));
    }
    setBuildThreads(0);
    EXPECT_GE(buildThreads(), 1u);
    EXPECT_LE(buildThreads(), MAX_BUILD_THREADS);
}

// Every task runs once, whichever worker runs it, also when some threads do not start, when
// a task runs tasks of its own, and task set after task set under one crew.
TEST(BuildThreadsTest, RunTasksRunsEachTaskOnce) {
    for (bool underCrew : {false, true}) {
        for (std::uint32_t starts : {UINT32_MAX, 0u, 2u}) {
            limitThreadStarts(starts);
            for (unsigned threads : {1u, 2u, 3u, 8u}) {
                setBuildThreads(threads);
                std::optional<BuildCrew> crew;
                if (underCrew) crew.emplace();
                for (std::uint32_t count : {0u, 1u, 2u, 7u, 64u, 3u}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) +
                                 (underCrew ? " tasks, under a crew" : " tasks"));
                    std::vector<int> runs(count * 4, 0);
                    auto task = [&](std::uint32_t i) {
                        auto inner = [&](std::uint32_t j) { ++runs[4 * i + j]; };
                        runTasks(4, inner);
                    };
                    runTasks(count, task);
                    for (std::uint32_t i = 0; i < 4 * count; ++i) EXPECT_EQ(runs[i], 1) << i;
                }
            }
        }
    }
    limitThreadStarts(UINT32_MAX);
    setBuildThreads(0);
}

// The threads of this process, as the system lists them.
std::size_t threadCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// The thread count once joined threads have left the system's list: a thread's join returns
// when it has finished, but the kernel may list it for a moment longer, longest on a busy
// machine. Waits until five readings 10 ms apart agree (at most about five seconds).
std::size_t settledThreadCount() {
    std::size_t n = threadCount();
    for (int same = 0, reads = 0; same < 5 && reads < 500; ++reads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t next = threadCount();
        same = next == n ? same + 1 : 0;
        n = next;
    }
    return n;
}

// A crew starts workers as its task sets first need them, keeps them for the next ones, and
// joins them when it ends; a crew inside another's life uses the outer one's.
TEST(BuildThreadsTest, ACrewKeepsItsWorkersUntilItEnds) {
    setBuildThreads(4);
    // A pass without a crew first: threads that a runtime (a sanitizer's) starts along with
    // the process's first are then in `before`.
    auto nothing = [](std::uint32_t) {};
    runTasks(4, nothing);
    const std::size_t before = settledThreadCount();
    std::size_t few = 0, during = 0, later = 0, nested = 0;
    {
        BuildCrew crew;
        EXPECT_EQ(threadCount(), before);  // none until tasks need them
        std::vector<std::uint32_t> seen(8, 0);
        auto task = [&](std::uint32_t i) { ++seen[i]; };
        runTasks(2, task);
        few = threadCount();
        runTasks(8, task);
        during = threadCount();
        runTasks(8, task);
        later = threadCount();
        {
            BuildCrew inner;
            runTasks(8, task);
            nested = threadCount();
        }
        runTasks(8, task);
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 5, 4, 4, 4, 4, 4, 4}));
    }
    EXPECT_EQ(few, before + 1);
    EXPECT_EQ(during, before + 3);
    EXPECT_EQ(later, during);
    EXPECT_EQ(nested, during);
    EXPECT_EQ(settledThreadCount(), before);
    setBuildThreads(0);
}

// Touching a block's pages on the workers leaves it zero and stays within it (the sanitizer
// builds check the bounds), for blocks below and above the size that starts workers.
TEST(BuildThreadsTest, TouchedPagesStayZero) {
    setBuildThreads(4);
    for (std::size_t bytes : {std::size_t{0}, std::size_t{4095}, std::size_t{4 << 20} - 1,
                              std::size_t{4 << 20}, std::size_t{(4 << 20) + 4096 * 7 + 123}}) {
        for (bool underCrew : {false, true}) {
            std::optional<BuildCrew> crew;
            if (underCrew) crew.emplace();
            auto* block = static_cast<unsigned char*>(allocZeroed(bytes, 1));
            ASSERT_NE(block, nullptr);
            touchZeroedPages(block, bytes);
            std::size_t nonzero = 0;
            for (std::size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
            EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
            freeMemory(block);
        }
    }
    setBuildThreads(0);
}

// A caller that flushes subnormals to zero, or rounds otherwise, gets from every worker what
// its own thread computes: also from a crew's workers, started in another mode.
TEST(BuildThreadsTest, TasksComputeInTheCallersFloatMode) {
    const unsigned saved = _mm_getcsr();
    const unsigned FLUSH = 0x8040;        // flush to zero, subnormal operands as zero
    const unsigned TOWARD_ZERO = 0x6000;  // rounding control
    setBuildThreads(8);
    for (bool underCrew : {false, true}) {
        std::optional<BuildCrew> crew;
        if (underCrew) crew.emplace();
        for (unsigned mode : {0u, FLUSH, TOWARD_ZERO, FLUSH | TOWARD_ZERO, 0u}) {
            _mm_setcsr((saved & ~(FLUSH | TOWARD_ZERO)) | mode);
            volatile float tiny = 3e-38f, third = 1.0f / 3.0f;
            const float expected[2] = {tiny * 0.01f, third * 3.0f};
            float results[16][2];
            auto task = [&](std::uint32_t i) {
                results[i][0] = tiny * 0.01f;
                results[i][1] = third * 3.0f;
            };
            runTasks(16, task);
            for (std::uint32_t i = 0; i < 16; ++i) {
                EXPECT_EQ(std::memcmp(results[i], expected, sizeof expected), 0)
                    << "mode " << mode << ", task " << i << (underCrew ? ", under a crew" : "");
            }
        }
        _mm_setcsr(saved);
    }
    setBuildThreads(0);
}

}  // namespace
}  // namespace tarnix
