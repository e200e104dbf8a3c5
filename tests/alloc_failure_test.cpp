// SPDX-License-Identifier: Apache-2.0
// Every module entry point that allocates, run with its 1st, 2nd, ... allocation refused
// (once, and from then on) until it completes without a refusal: each run must give the
// promised failure result, release all it made, and leave the next call working.
#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <cctype>   // std::isalnum
#include <cstring>  // std::memcmp
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/services.h"
#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "meshfile/mesh_builders.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "node/persistence.h"
#include "shading/evaluate.h"
#include "standin/scene_file.h"
#include "standin/standin.h"
#include "testkit/linked_node.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using Sites = std::set<std::string>;

constexpr std::uint64_t LOOP_LIMIT = 100000;
constexpr const char* NO_MEMORY = "Couldn't allocate memory for instance.";
constexpr AllocFailureMode MODES[] = {AllocFailureMode::Once, AllocFailureMode::FromNth};

// "folder/file.cpp:line" of a call site, whatever directory the build compiled from.
std::string siteName(const char* file, int line) {
    const fs::path path(file);
    return (path.parent_path().filename() / path.filename()).string() + ":" + std::to_string(line);
}

// Sites whose refusal ends a build: the set's record, capture, selection and clustering.
bool isBuildSite(const std::string& site) {
    return site.rfind("cache/edge_cache.cpp", 0) == 0 || site.rfind("edges/", 0) == 0 ||
           site.rfind("cache/contact_scene.cpp", 0) == 0 ||
           site.rfind("distance/edge_cluster.cpp", 0) == 0;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct Outcome {
    std::uint64_t nth;
    bool refused;      // some allocation was refused during the run
    std::string site;  // the first refused one
};

// One entry point: `run` makes the call under the hook; `check` tests the run's promises
// (the hook is off by then) and releases what the run left on purpose.
struct EntryPoint {
    std::function<void()> run;
    std::function<void(const Outcome&)> check;
};

// Refuses the Nth allocation, N = 1, 2, ... until a run refuses none. After every run the
// module holds exactly the blocks it held before. Answers the refused call sites.
Sites failEachAllocation(AllocFailureMode mode, const EntryPoint& entry) {
    Sites sites;
    for (std::uint64_t n = 1; n < LOOP_LIMIT; ++n) {
        const std::int64_t live = liveAllocationCount();
        setAllocFailure(mode, n);
        entry.run();
        const bool refused = failedAllocationCount() > 0;
        const AllocSite site = firstRefusedSite();
        setAllocFailure(AllocFailureMode::Never, 0);
        const Outcome outcome{n, refused, refused ? siteName(site.file, site.line) : ""};
        if (refused) sites.insert(outcome.site);
        entry.check(outcome);
        EXPECT_EQ(liveAllocationCount(), live) << "leak after refusing allocation " << n;
        if (::testing::Test::HasFailure() || !refused) return sites;
    }
    ADD_FAILURE() << "the operation never completed";
    return sites;
}

Sites failEachAllocationBothWays(const EntryPoint& entry) {
    Sites sites;
    for (AllocFailureMode mode : MODES) {
        SCOPED_TRACE(mode == AllocFailureMode::Once ? "fail once" : "fail from the Nth on");
        sites.merge(failEachAllocation(mode, entry));
    }
    return sites;
}

// How the host serves the lock that guards edge-set builds: "MultiThreading Utilities 3"
// present, withheld, or present but answering no handle (every instance's `mtUtil` null).
enum class LockMode { HostLock, Withheld, NullHandle };
constexpr LockMode LOCK_MODES[] = {LockMode::HostLock, LockMode::Withheld, LockMode::NullHandle};

const char* lockModeName(LockMode mode) {
    switch (mode) {
        case LockMode::HostLock:
            return "with the host's lock";
        case LockMode::Withheld:
            return "with the lock service withheld";
        case LockMode::NullHandle:
            return "with a null lock handle";
    }
    return "";
}

// The host's lock service, but its create answers no handle.
HostMtUtilFuncs nullHandleLock;

// A host, the activated handler and one instance.
class ModuleWorld {
  public:
    explicit ModuleWorld(LockMode mode) {
        if (mode == LockMode::Withheld) host.withhold(HOST_MT_UTIL);
        EXPECT_EQ(linked.start(host), "");
        node = linked.node;
        instance = linked.instance;
        if (mode == LockMode::NullHandle && instance != nullptr) {
            nullHandleLock = *services.mtUtil;
            nullHandleLock.create = [](std::int32_t) -> HostMtUtil { return nullptr; };
            services.mtUtil->destroy(instance->mtUtil);
            instance->mtUtil = nullptr;
            services.mtUtil = &nullHandleLock;
        }
        if (instance != nullptr) {
            EXPECT_EQ(instance->mtUtil == nullptr, mode != LockMode::HostLock);
            EXPECT_EQ(services.mtUtil == nullptr, mode == LockMode::Withheld);
        }
    }

    void selectAll(double edgeAngle) {
        storeSetting(instance->perimeterEdges, 1);
        storeSetting(instance->innerEdges, 1);
        storeSetting(instance->outerEdges, 1);
        instance->edgeAngle = edgeAngle;
    }

    standin::Host host;
    testing::LinkedNode linked;
    HostNode node = nullptr;
    NodeInstance* instance = nullptr;
};

// A bumpy n x n grid: folds everywhere, so that most of its 2n(n + 1) edges are selected.
meshfile::Mesh bumpyGrid(int n) {
    meshfile::Mesh mesh = meshfile::gridMesh(n, float(n));
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        mesh.points[i][2] = float((i * 7) % 5) * 0.25f;
    }
    return mesh;
}

// Polygons of 0, 1 and 2 vertices only.
meshfile::Mesh shortPolygons() {
    meshfile::Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.polygons = {{}, {0}, {0, 1}, {1, 2}};
    return mesh;
}

struct MeshCase {
    const char* name;
    meshfile::Mesh mesh;
    double spot[3];
    bool contact = false;    // Contact Edges on
    meshfile::Mesh other{};  // a second object of the scene, when it has polygons
};

// Two boxes in one mesh that pass through each other.
meshfile::Mesh crossingBoxes() {
    meshfile::Mesh mesh = meshfile::cubeMesh(1.0f);
    const meshfile::Mesh second = meshfile::cubeMesh(1.0f);
    for (const auto& p : second.points)
        mesh.points.push_back({p[0] + 0.5f, p[1] + 0.75f, p[2] + 1.25f});
    for (const auto corners : second.polygons) {
        std::vector<std::uint32_t> polygon = corners.toVector();
        for (auto& v : polygon) v += 8;
        mesh.polygons.push_back(polygon);
    }
    return mesh;
}

std::vector<MeshCase> meshCases() {
    return {
        {"cube", meshfile::cubeMesh(1.0f), {0.25, 0.5, 0.75}},
        {"L-solid", meshfile::lShapeMesh(), {1.25, 1.25, 0.5}},
        {"bumpy grid", bumpyGrid(12), {3.3, 4.6, 0.4}},
        {"short polygons", shortPolygons(), {0.5, 0.5, 0.0}},
        {"no points", meshfile::Mesh{}, {0.0, 0.0, 0.0}},
        {"crossing boxes with a grid through them, contact edges on",
         crossingBoxes(),
         {0.25, 0.5, 0.75},
         true,
         bumpyGrid(3)},
    };
}

// What a normal evaluation of a spot gives, to compare the runs with.
struct Baseline {
    std::uint32_t edgeCount;
    std::uint32_t vertexCount;
    std::uint32_t clusterCount;
    double mask;
};

Baseline evaluateAlpha(ModuleWorld& world, HostSpot& spot, bool* written) {
    standin::OutputValue value(world.instance->alphaOutput);
    evaluateOutput(world.instance, &spot, world.instance->alphaOutput, value.handle());
    *written = value.written;
    const ObjectEdgeSet* set = world.instance->edgeSets;
    if (set == nullptr) return Baseline{0, 0, 0, value.values[0]};
    return Baseline{set->edgeCount, set->vertexCount, set->clusterCount, value.values[0]};
}

// The edge-set build of one object through evaluateOutput, with its query.
Sites buildLoop(LockMode lock, const MeshCase& c, standin::IdMode ids) {
    ModuleWorld world(lock);
    world.selectAll(0.1);
    world.instance->distance = 2.0;
    storeSetting(world.instance->falloff, 2);
    standin::ObjectOptions options;
    options.ids = ids;
    const HostItemId object = world.host.addObject(c.mesh, options);
    storeSetting(world.instance->contactEdges, c.contact ? 1 : 0);
    if (!c.other.polygons.empty()) {
        const HostItemId other = world.host.addObject(c.other, options);
        standin::PlacementKey key;
        key.position = {-1.5, -1.5, 0.1};
        world.host.setPlacement(other, {key});
    }
    HostSpot spot{object, {c.spot[0], c.spot[1], c.spot[2]}};
    bool written = false;
    const Baseline normal = evaluateAlpha(world, spot, &written);
    EXPECT_TRUE(written);
    releaseEdgeSets(world.instance->edgeSets);

    bool runWritten = false;
    Baseline run{};
    EntryPoint entry;
    entry.run = [&] { run = evaluateAlpha(world, spot, &runWritten); };
    entry.check = [&](const Outcome& o) {
        SCOPED_TRACE(std::string(c.name) + ", refusing allocation " + std::to_string(o.nth) +
                     " at " + o.site);
        const ObjectEdgeSet* set = world.instance->edgeSets;
        if (set == nullptr) {
            // A failed build: nothing linked, nothing written.
            EXPECT_TRUE(o.refused);
            EXPECT_TRUE(isBuildSite(o.site));
            EXPECT_FALSE(runWritten);
        } else {
            // Only the query's scratch or the fast query's index was refused: the set is
            // whole and the spot gets the same mask.
            EXPECT_FALSE(o.refused && isBuildSite(o.site));
            EXPECT_TRUE(runWritten);
            EXPECT_EQ(set->next, nullptr);
            EXPECT_EQ(set->ready, 1);
            EXPECT_EQ(run.edgeCount, normal.edgeCount);
            EXPECT_EQ(run.vertexCount, normal.vertexCount);
            EXPECT_EQ(run.clusterCount, normal.clusterCount);
            EXPECT_TRUE(sameBits(run.mask, normal.mask)) << run.mask << " vs " << normal.mask;
        }
        // The next call, without refusals, builds normally.
        releaseEdgeSets(world.instance->edgeSets);
        bool againWritten = false;
        const Baseline again = evaluateAlpha(world, spot, &againWritten);
        EXPECT_TRUE(againWritten);
        EXPECT_EQ(again.edgeCount, normal.edgeCount);
        EXPECT_TRUE(sameBits(again.mask, normal.mask));
        releaseEdgeSets(world.instance->edgeSets);
    };
    return failEachAllocationBothWays(entry);
}

Sites allBuildLoops(LockMode lock) {
    Sites sites;
    for (const MeshCase& c : meshCases()) {
        for (standin::IdMode ids : {standin::IdMode::Ordered, standin::IdMode::Scrambled}) {
            sites.merge(buildLoop(lock, c, ids));
        }
    }
    return sites;
}

Sites createLoop(LockMode lock) {
    ModuleWorld world(lock);
    void* made = nullptr;
    const char* error = nullptr;
    EntryPoint entry;
    entry.run = [&] {
        error = nullptr;
        made = createInstance(nullptr, world.node, &error);
    };
    entry.check = [&](const Outcome& o) {
        if (o.refused) {
            EXPECT_EQ(made, nullptr);
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, NO_MEMORY);
        } else {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(error, nullptr);
        }
        if (made != nullptr) destroyInstance(made);
        void* again = createInstance(nullptr, world.node, &error);
        EXPECT_NE(again, nullptr);
        destroyInstance(again);
    };
    return failEachAllocationBothWays(entry);
}

// A set of more than 100 edges, built without refusals, queried on a slot whose scratch
// array is refused: the cluster search answers edge by edge, and the slot keeps no array.
// The fast query asks for the array only for the spots it hands to the cluster search (here
// the ones beyond its range); the others it answers as the search with its array, allocating
// nothing.
Sites scratchLoop(LockMode lock) {
    ModuleWorld world(lock);
    world.selectAll(0.1);
    const HostItemId object = world.host.addObject(bumpyGrid(12));
    HostSpot first{object, {0.0, 0.0, 0.0}};
    ObjectEdgeSet* set = findOrBuildEdgeSet(world.instance->edgeSets,
                                            edgeSelectionSettings(*world.instance), &first);
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return {};
    EXPECT_GT(set->edgeCount, BRUTE_FORCE_MAX_EDGES);
    EXPECT_NE(set->hierarchy, nullptr);
    if (set->hierarchy == nullptr) return {};
    const std::vector<Vec3d> spots = {{3.3, 4.6, 0.4},  {-2.0, 5.0, 1.0}, {6.0, 6.0, 0.1},
                                      {11.9, 0.2, 0.7}, {1e39, 4.0, 0.5}, {3.0, -1e40, 0.2}};
    using Query = double (*)(ObjectEdgeSet*, const Vec3d&, std::int32_t);
    const Query bySearch = [](ObjectEdgeSet* set, const Vec3d& p, std::int32_t s) {
        return searchClusters(set, p, slotQueryMemory(set, s));
    };
    const Query queries[] = {nearestEdgeDistance, bySearch};
    Sites sites;
    std::int32_t slot = 0;
    for (Query query : queries) {
        for (const std::int32_t kind : {0, 1}) {  // a thread slot, or a thread without one
            for (const Vec3d& p : spots) {
                const std::int32_t s = kind == 0 ? slot++ % MAX_THREAD_SLOTS : NO_THREAD_SLOT;
                const double brute = searchAllEdges(set, p);
                const double reference = searchClusters(set, p, nullptr);
                FastQueryTrace trace{};
                fastNearestEdgeDistance(set, set->hierarchy, p, nullptr, &trace);
                const bool searched = query == bySearch || trace.fellBack;
                double answer = 0.0;
                EntryPoint entry;
                entry.run = [&] { answer = query(set, p, s); };
                entry.check = [&](const Outcome& o) {
                    SCOPED_TRACE("slot " + std::to_string(s) + ", refusing " + o.site);
                    if (o.refused) {
                        EXPECT_TRUE(searched);
                        EXPECT_TRUE(sameBits(answer, brute)) << answer << " vs " << brute;
                        if (s >= 0) {
                            EXPECT_EQ(slotCell(set, s).query.scratch, nullptr);
                        }
                    } else {
                        EXPECT_TRUE(sameBits(answer, reference)) << answer << " vs " << reference;
                    }
                    // Normal again: the array is made where the search runs, and the answer
                    // is the search's with it.
                    const double again = query(set, p, s);
                    EXPECT_TRUE(sameBits(again, reference)) << again << " vs " << reference;
                    if (s >= 0) {
                        EXPECT_EQ(slotCell(set, s).query.scratch != nullptr, searched);
                        freeMemory(slotCell(set, s).query.scratch);
                        slotCell(set, s).query.scratch = nullptr;
                    }
                };
                sites.merge(failEachAllocationBothWays(entry));
            }
        }
    }
    return sites;
}

// Saving and loading through the stand-in's scene file allocate nothing in the module:
// with every allocation refused they still give back every setting.
Sites persistenceLoop(LockMode lock) {
    ModuleWorld world(lock);
    const fs::path dir = fs::temp_directory_path() / ("alloc_failure_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "a.scene").string();
    storeSetting(world.instance->falloff, 3);
    storeSetting(world.instance->blend, 7);
    NodeInstance* other = nullptr;
    {
        const char* error = nullptr;
        other = static_cast<NodeInstance*>(createInstance(nullptr, world.node, &error));
    }
    std::string error;
    bool saved = false, loaded = false;
    EntryPoint entry;
    entry.run = [&] {
        saved = standin::saveInstanceToFile(saveInstance, world.instance, path, &error);
        loaded = standin::loadInstanceFromFile(loadInstance, other, path, &error);
    };
    entry.check = [&](const Outcome& o) {
        EXPECT_FALSE(o.refused) << o.site;
        EXPECT_EQ(allocationCount(), 0u);
        EXPECT_TRUE(saved && loaded) << error;
        EXPECT_EQ(loadSetting(other->falloff), 3);
        EXPECT_EQ(loadSetting(other->blend), 7);
    };
    Sites sites = failEachAllocationBothWays(entry);
    destroyInstance(other);
    fs::remove_all(dir);
    return sites;
}

// Whether a source line calls the allocator: allocArray< or allocRecord< or allocZeroed(
// as a whole name.
bool callsAllocator(const std::string& line) {
    for (const char* name : {"allocArray<", "allocRecord<", "allocZeroed("}) {
        for (std::size_t at = line.find(name); at != std::string::npos;
             at = line.find(name, at + 1)) {
            const char before = at == 0 ? ' ' : line[at - 1];
            if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_')) return true;
        }
    }
    return false;
}

// The module's allocation call sites, from its sources.
Sites allocationSitesInSources() {
    Sites sites;
    for (const char* folder :
         {"module", "node", "edges", "distance", "cache", "shading", "panel"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(TARNIX_SOURCE_DIR) / folder)) {
            const std::string name = entry.path().filename().string();
            const bool isSource =
                entry.path().extension() == ".cpp" || entry.path().extension() == ".h";
            // Test code and the allocator's own definitions are no call sites of the module.
            if (!isSource || name.find("test") != std::string::npos ||
                name.rfind("alloc.", 0) == 0) {
                continue;
            }
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                if (callsAllocator(line)) {
                    sites.insert(std::string(folder) + "/" + name + ":" + std::to_string(number));
                }
            }
        }
    }
    return sites;
}

// Tests: each loop in every lock mode.

TEST(AllocFailure, InstanceCreationAnswersTheErrorTextAndLeaksNothing) {
    for (LockMode lock : LOCK_MODES) {
        SCOPED_TRACE(lockModeName(lock));
        const Sites sites = createLoop(lock);
        ASSERT_EQ(sites.size(), 1u);
        EXPECT_EQ(sites.begin()->rfind("node/node_instance.cpp:", 0), 0u) << *sites.begin();
    }
}

TEST(AllocFailure, AFailedEdgeSetBuildLinksNothingWritesNothingAndLeaksNothing) {
    for (LockMode lock : LOCK_MODES) {
        SCOPED_TRACE(lockModeName(lock));
        EXPECT_GT(allBuildLoops(lock).size(), 10u);
    }
}

TEST(AllocFailure, ARefusedScratchArrayGivesTheEdgeByEdgeDistance) {
    for (LockMode lock : LOCK_MODES) {
        SCOPED_TRACE(lockModeName(lock));
        EXPECT_FALSE(scratchLoop(lock).empty());
    }
}

TEST(AllocFailure, SaveAndLoadAllocateNothing) {
    for (LockMode lock : LOCK_MODES) {
        SCOPED_TRACE(lockModeName(lock));
        EXPECT_TRUE(persistenceLoop(lock).empty());
    }
}

TEST(AllocFailure, EveryAllocationSiteOfTheModuleIsRefusedByTheLoops) {
    const Sites expected = allocationSitesInSources();
    ASSERT_FALSE(expected.empty());
    for (LockMode lock : LOCK_MODES) {
        SCOPED_TRACE(lockModeName(lock));
        Sites reached = createLoop(lock);
        reached.merge(allBuildLoops(lock));
        reached.merge(scratchLoop(lock));
        reached.merge(persistenceLoop(lock));
        for (const std::string& site : expected) {
            EXPECT_TRUE(reached.count(site)) << "not reached: " << site;
        }
        for (const std::string& site : reached) {
            EXPECT_TRUE(expected.count(site)) << "not an allocation call in the sources: " << site;
        }
    }
}

}  // namespace
}  // namespace tarnix
