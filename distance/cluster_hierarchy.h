// A bounding-volume hierarchy over a set's clusters, and the nearest-edge query through it
// that answers, bit for bit, what the cluster search (searchClusters) answers.
#pragma once

#include <cstdint>

#include "distance/edge_distance.h"
#include "module/vec.h"

namespace tarnix {

/// Edges of one cluster in groups of four, each field a row of four lanes, so that one
/// load gives the same field of four edges. Unused lanes have a NaN `w`: they give no value.
struct EdgeBlock {
    float sx[4], sy[4], sz[4];  // start vertex
    float dx[4], dy[4], dz[4];  // edge vector as stored in the set
    float w[4];                 // inverse squared length as stored in the set
    float ex[4], ey[4], ez[4];  // end vertex as stored in the set
};

/// One cluster in hierarchy order.
struct HierarchyCluster {
    Vec3f center;  // the cluster's sphere, copied
    float radius;
    Vec3f reachMin;       // a box that holds every point the edge distance can be measured to,
    Vec3f reachMax;       // rounded outward; empty (min > max) when no edge can give a value
    std::uint32_t index;  // position in the set's `clusters`
    std::uint32_t firstBlock;
    std::uint32_t blockCount;
};

/// A node of the binary hierarchy. Inner nodes have their left child right after them.
struct HierarchyNode {
    Vec3f centerMin;  // box of the cluster centres below
    Vec3f centerMax;
    float radiusMin;  // least cluster radius below
    Vec3f reachMin;   // union of the reach boxes below
    Vec3f reachMax;
    std::uint32_t leastIndex;  // least cluster index below
    std::uint32_t first;       // inner: the right child; leaf: the first HierarchyCluster
    std::uint32_t count;       // 0 for an inner node, else the leaf's cluster count
};

/// How the edges of a cluster are measured; all give the same bits.
enum class EdgeKernel : std::uint8_t { Scalar, Sse2, Avx };

struct ClusterHierarchy {
    std::uint32_t nodeCount;
    std::uint32_t clusterCount;
    std::uint32_t blockCount;
    EdgeKernel kernel;  // the widest one the processor runs, chosen at build
    HierarchyNode* nodes;
    HierarchyCluster* clusters;
    EdgeBlock* blocks;
};

/// Clusters per leaf at most.
inline constexpr std::uint32_t HIERARCHY_LEAF_CLUSTERS = 2;

/// Builds the hierarchy of a set whose clusters are built. Null when memory runs out, when
/// the set has no clusters, and for sets the fast query cannot answer exactly (a cluster
/// whose `center` or `radius` is not finite): those keep the cluster search.
ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept;

/// Releases a hierarchy and everything it owns; null is ignored.
void releaseClusterHierarchy(ClusterHierarchy* hierarchy) noexcept;

/// What one fast query did, for tests and measurements.
struct FastQueryTrace {
    bool fellBack;                   // the answer came from searchClusters
    std::uint32_t clustersSearched;  // clusters whose edges were measured
};

/// The nearest-edge distance of `spot` in `set`, equal bit for bit to
/// searchClusters(set, spot, slot). `hierarchy` is the set's own. Allocates only what the
/// cluster search would (the slot's scratch array on its first use), takes no lock.
double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, std::int32_t slot,
                               FastQueryTrace* trace = nullptr) noexcept;

/// The least squared distance from `spot` to the edges of blocks [first, first + count), as
/// pointEdgeDistance measures them squared; +infinity when none gives a value.
double leastSquaredEdgeDistance(const ClusterHierarchy* hierarchy, std::uint32_t firstBlock,
                                std::uint32_t blockCount, const Vec3d& spot,
                                EdgeKernel kernel) noexcept;

/// Whether this processor and its system run the Avx kernel.
bool processorRunsAvx() noexcept;

}  // namespace tarnix
