// A bounding-volume hierarchy over a set's clusters, and the nearest-edge query through it
// that answers, bit for bit, what the cluster search (searchClusters) answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "distance/edge_distance.h"
#include "base/vec.h"

namespace tarnix {

/// Four edges, each field a row of four lanes, so that one load gives the same field of four
/// edges. Blocks are the leaves of the edge hierarchy, in its depth-first order. Unused lanes
/// have a NaN `w` (they give no value) and the cluster NO_HIERARCHY_CLUSTER.
struct EdgeBlock {
    float sx[4], sy[4], sz[4];  // start vertex
    float dx[4], dy[4], dz[4];  // edge vector as stored in the set
    float w[4];                 // inverse squared length as stored in the set
    float ex[4], ey[4], ez[4];  // end vertex as stored in the set
    std::uint32_t cluster[4];   // the edge's cluster, as a position in `clusters`
};

inline constexpr std::uint32_t NO_HIERARCHY_CLUSTER = UINT32_MAX;

/// One cluster, in the order of the centre hierarchy's leaves.
struct HierarchyCluster {
    Vec3f center;  // the cluster's sphere, copied
    float radius;
    std::uint32_t index;  // position in the set's `clusters`
};

/// A node of the binary hierarchy over cluster centres. Inner nodes have their left child
/// right after them.
struct CenterNode {
    Vec3f centerMin;  // box of the cluster centres below
    Vec3f centerMax;
    float radiusMin;           // least cluster radius below
    std::uint32_t leastIndex;  // least cluster index below
    std::uint32_t first;       // inner: the right child; leaf: the first HierarchyCluster
    std::uint32_t count;       // 0 for an inner node, else the leaf's cluster count
};

/// A node of the binary hierarchy over edges, made during the build: a box that holds every
/// point an edge distance below it can be measured to, rounded outward. Inner nodes have
/// their left child right after them.
struct ReachNode {
    Vec3f min;
    Vec3f max;
    std::uint32_t first;  // inner: the right child; leaf: its block
    std::uint32_t count;  // 0 for an inner node, 1 for a leaf
};

/// A node of the four-way hierarchy over edge blocks that the query walks: per child, its
/// reach box (empty, min above max, for a missing child) and the child itself. Two cache
/// lines.
struct ReachNode4 {
    float minX[4], minY[4], minZ[4];
    float maxX[4], maxY[4], maxZ[4];
    std::uint32_t child[4];    // a node, or a block with REACH_LEAF set; REACH_NONE if missing
    std::uint32_t present[4];  // all bits set for a child that is there, else 0
};

inline constexpr std::uint32_t REACH_LEAF = 0x80000000u;
inline constexpr std::uint32_t REACH_NONE = UINT32_MAX;

/// How the edges of a block are measured; all give the same bits.
enum class EdgeKernel : std::uint8_t { Scalar, Sse2, Avx };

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
    // this (plus the relative rounding REACH_GROWTH covers); see the top of the source.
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

/// Clusters per leaf of the centre hierarchy at most.
inline constexpr std::uint32_t HIERARCHY_LEAF_CLUSTERS = 4;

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
};

/// The nearest-edge distance of `spot` in `set`, equal bit for bit to
/// searchClusters(set, spot, slot). `hierarchy` is the set's own. Allocates only what the
/// cluster search would (the slot's scratch array on its first use), takes no lock.
double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, std::int32_t slot,
                               FastQueryTrace* trace = nullptr) noexcept;

/// Per lane of `block`, the squared distance whose square root pointEdgeDistance gives, or
/// +infinity where the edge gives no value.
void squaredEdgeDistances(const EdgeBlock& block, const Vec3d& spot, EdgeKernel kernel,
                          double squared[4]) noexcept;

/// Whether this processor and its system run the Avx kernel.
bool processorRunsAvx() noexcept;

}  // namespace tarnix
