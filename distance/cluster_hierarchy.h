// SPDX-License-Identifier: Apache-2.0
// A bounding-volume hierarchy over a set's clusters, and the nearest-edge query through it
// that answers, bit for bit, what the cluster search (searchClusters) answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/vec.h"
#include "distance/edge_distance.h"
#include "distance/edge_kernels.h"

namespace tarnix {

struct CenterNode;
struct ReachNode4;

/// One cluster, in the order of the centre hierarchy's leaves.
struct HierarchyCluster {
    Vec3f center;  // the cluster's sphere, copied
    float radius;
    std::uint32_t index;  // position in the set's `clusters`
};

struct ClusterHierarchy {
    std::uint32_t clusterCount;
    std::uint32_t centerNodeCount;
    std::uint32_t blockCount;
    std::uint32_t reachNodeCount;
    EdgeKernel kernel;  // the widest one the processor runs, chosen at build
    // Whether the edge walk can rule out sphere upper bounds below its result by itself:
    // every cluster has an edge that gives a value for every spot and a radius not below 0.
    bool upperBoundsByEdges;
    // No cluster's computed edge distance exceeds its computed upper bound by more than
    // this (plus the relative rounding REACH_GROWTH covers); see the top of
    // hierarchy_query.cpp.
    double upperSlack;
    // The edge walk's float box tests scale gaps by a power of two 2^k that brings the
    // hierarchy's extent near 1: `gapShrink` is (1 - 2^-20) 2^k, `thresholdScale` 4^k.
    float gapShrink;
    double thresholdScale;
    CenterNode* centerNodes;
    HierarchyCluster* clusters;
    ReachNode4* reachNodes;  // aligned to a cache line within reachMemory
    void* reachMemory;
    EdgeBlock* blocks;
};

/// Builds the hierarchy of a set whose clusters are built. Null when memory runs out, when
/// the set has no clusters, and for sets the fast query cannot answer exactly (a cluster
/// whose `center` or `radius` is not finite): those keep the cluster search.
ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept;

/// Releases a hierarchy and everything it owns; null is ignored.
void releaseClusterHierarchy(ClusterHierarchy* hierarchy) noexcept;

/// The bytes a hierarchy holds, its own record included; 0 for null.
std::size_t clusterHierarchyBytes(const ClusterHierarchy* hierarchy) noexcept;

/// What one fast query did, for tests and measurements.
struct FastQueryTrace {
    bool fellBack;                     // the answer came from searchClusters
    bool tookFirstCluster;             // the answer needed the search's first cluster
    std::uint32_t nodesVisited;        // edge hierarchy nodes whose bounds let the walk in
    std::uint32_t centerNodesVisited;  // the same in the centre hierarchy
    std::uint32_t blocksMeasured;      // edge blocks measured by the branch and bound
    std::uint32_t seedsMeasured;       // blocks measured first, as the main walk's nearest
    bool answeredFromList;             // from the memory's list of blocks near its last walk
    bool replayedCandidates;           // the search replayed on the clusters it can measure
    bool answeredByMargin;             // from the nearest edge of the memory's last main walk
    bool answeredJointly;              // by fastNearestEdgeDistances' pass over several spots
};

/// The nearest-edge distance of `spot` in `set`: bit for bit what searchClusters(set, spot,
/// memory) answers with its scratch array. `hierarchy` is the set's own. `memory` is the
/// calling thread's query memory in the set, or null. Takes no lock, and allocates only for
/// spots it hands to the cluster search (which makes the memory's scratch array on its first
/// run, and without memory answers edge by edge). Spots near a thread's last walk are
/// answered from the blocks near it, which its query memory lists.
double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, QueryMemory* memory,
                               FastQueryTrace* trace = nullptr) noexcept;

/// Spots fastNearestEdgeDistances answers together at most; more take the single query.
inline constexpr std::uint32_t JOINT_SPOTS_MAX = 8;

/// fastNearestEdgeDistance of each of `count` spots, into `distances`, bit for bit, spots
/// near the memory's margin answered together from its kept blocks in one pass (a bump's
/// samples). `traces`, when not null, gets each spot's trace.
void fastNearestEdgeDistances(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                              const Vec3d* spots, std::uint32_t count, QueryMemory* memory,
                              double* distances, FastQueryTrace* traces = nullptr) noexcept;

}  // namespace tarnix
