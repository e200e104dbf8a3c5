// SPDX-License-Identifier: Apache-2.0
// The edge-set build phase by phase, run from outside the module with its own build steps in
// the order its build takes them, and what a finished set keeps in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/parallel.h"
#include "bench/workloads.h"
#include "cache/edge_cache.h"
#include "distance/cluster_hierarchy.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_cluster.h"
#include "edges/edge_selection.h"
#include "edges/mesh_scan.h"
#include "host/host_types.h"
#include "node/node_instance.h"

namespace bench {

/// The phases of one edge-set build, in the order the module's build takes them.
enum class BuildPhase { capture, selection, clusters, hierarchy };
inline constexpr int BUILD_PHASE_COUNT = 4;

/// How a build phase by phase ends.
enum class HierarchyStep {
    none,      // with the clusters
    required,  // with the hierarchy, whatever the set's size; a set left without one failed
    asModule,  // with the hierarchy where the module's build makes one (above the brute-force
               // size); a set without one has not failed
};

namespace detail {

/// The phases of buildPhaseByPhase in order; the first that fails ends the build.
template <HierarchyStep hierarchy, typename Watch>
std::optional<BuildPhase> runPhases(HostMeshInfo* mesh, tarnix::ObjectEdgeSet* set,
                                    tarnix::MeshScan* scan, Watch& watch) {
    watch.before(BuildPhase::capture);
    bool done = tarnix::captureMesh(scan, mesh);
    watch.after(BuildPhase::capture);
    if (!done) return BuildPhase::capture;
    watch.before(BuildPhase::selection);
    done = tarnix::selectEdges(tarnix::edgeSelectionSettings(*fixture().instance()), set, scan);
    watch.after(BuildPhase::selection);
    if (!done) return BuildPhase::selection;
    watch.before(BuildPhase::clusters);
    done = tarnix::buildEdgeClusters(set);
    watch.after(BuildPhase::clusters);
    if (!done) return BuildPhase::clusters;
    if constexpr (hierarchy != HierarchyStep::none) {
        watch.before(BuildPhase::hierarchy);
        if (hierarchy == HierarchyStep::required ||
            set->edgeCount > tarnix::BRUTE_FORCE_MAX_EDGES) {
            set->hierarchy = tarnix::buildClusterHierarchy(set);
        }
        watch.after(BuildPhase::hierarchy);
        if (hierarchy == HierarchyStep::required && set->hierarchy == nullptr) {
            return BuildPhase::hierarchy;
        }
    }
    return std::nullopt;
}

}  // namespace detail

/// One build of `set` (reset, empty) from `mesh`, phase by phase, under a build crew as the
/// module's build holds one. `watch.before(phase)` runs just before each phase and
/// `watch.after(phase)` just after it, so that a caller times the phases alone; the crew is
/// made before the first. Stops at the first phase that fails and gives it, nothing when
/// every phase ran. The scan is released either way; the set is the caller's to clear.
template <HierarchyStep hierarchy, typename Watch>
std::optional<BuildPhase> buildPhaseByPhase(HostMeshInfo* mesh, tarnix::ObjectEdgeSet* set,
                                            Watch& watch) {
    tarnix::MeshScan scan{};
    const tarnix::BuildCrew crew;  // as the module's build holds one
    const std::optional<BuildPhase> failed = detail::runPhases<hierarchy>(mesh, set, &scan, watch);
    tarnix::releaseMeshScan(&scan);
    return failed;
}

/// Seconds per phase of one build; the least of several builds, phase by phase.
struct BuildPhases {
    double capture = 0;    // captureMesh: points, polygons and their vertices, positions
    double selection = 0;  // normals, edge references, their sort, the selected edges
    double clusters = 0;   // buildEdgeClusters
    double hierarchy = 0;  // buildClusterHierarchy (0 for a set that has none)
    double total() const { return capture + selection + clusters + hierarchy; }
    /// Heap bytes still in use after one build, the scan released (allocator overhead
    /// included), from the C library's own accounting.
    std::size_t heapKept = 0;
};

/// Builds the object's edge set `repeats` times through the mesh service, timing each phase,
/// and checks that every build gives what `built` (the module's own build) holds.
BuildPhases timeBuildPhases(HostItemId object, const tarnix::ObjectEdgeSet& built, int repeats);

/// The bytes a finished set keeps, counted from its arrays and records (allocator overhead
/// not included).
struct SetMemory {
    std::size_t record = 0;          // the ObjectEdgeSet itself, with its per-slot cache
    std::size_t edges = 0;           // edge vertices, edge vectors, inverse squared lengths
    std::size_t vertices = 0;        // the edges' vertex positions
    std::size_t clusters = 0;        // the cluster pointers, records and edge index lists
    std::size_t hierarchy = 0;       // clusterHierarchyBytes
    std::size_t scratchPerSlot = 0;  // one double per cluster, made by a slot's cluster search
    std::size_t withoutScratch() const { return record + edges + vertices + clusters + hierarchy; }
};
SetMemory setMemory(const tarnix::ObjectEdgeSet& set);

/// Heap bytes in use now (the C library's accounting, mapped blocks included).
std::size_t heapInUse();

}  // namespace bench
