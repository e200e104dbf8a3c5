// The edge-set build phase by phase, run from outside the module with its own build steps in
// the order its build takes them, and what a finished set keeps in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/edge_cache.h"
#include "edges/edge_selection.h"
#include "edges/mesh_scan.h"
#include "host/host_types.h"

namespace bench {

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
