// The clusters of an edge set: groups of edges with their bounding spheres, built once per set
// through a temporary octree. The octree and its box operations are exposed for tests; the set
// build uses only buildEdgeClusters.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "edges/edge_record.h"

namespace tarnix {

/// A group of edges with its bounding sphere.
struct EdgeCluster {
    std::uint32_t count;
    std::uint32_t* edgeIndices;  // ascending indices into the set's per-edge arrays
    Vec3f center;
    float radius;
};

// Clustering, once per set build.
bool buildEdgeClusters(ObjectEdgeSet* set) noexcept;

/// Six 32-bit floats: the minimum corner, then the maximum corner.
struct Box {
    Vec3f min;
    Vec3f max;
};

void boxInit(Box* box, const Vec3f& p) noexcept;
void boxExpand(Box* box, const Vec3f& p) noexcept;
Vec3f boxCenter(const Box& box) noexcept;

/// A descent never goes below this depth. The box-equality stop already ends every descent
/// well above it (a float range halves to a single value in a few hundred steps); the cap
/// only bounds the work should that reasoning ever fail.
inline constexpr std::uint32_t MAX_OCTREE_DEPTH = 1024;
/// The octant result of the descent test for an edge that stops at the node.
inline constexpr std::int32_t STOP_HERE = -1;

struct OctreeNode {
    EdgeCluster* bucket;
    Vec3f boxMin;
    Vec3f boxMax;
    Vec3f center;
    OctreeNode* children[8];
    // Links for walking the tree without recursion.
    OctreeNode* parent;
    std::uint32_t octant;  // this node's number in its parent
    std::uint32_t depth;   // 0 at the root
};

/// The descent test of both passes: the octant the edge (a, b) continues into, or STOP_HERE.
/// An edge also stops where the child's box would equal the node's (no progress is possible)
/// and at MAX_OCTREE_DEPTH. `childBox` receives the child's box when the edge continues.
std::int32_t descentOctant(const OctreeNode& node, const Vec3f& a, const Vec3f& b,
                           Box* childBox) noexcept;

bool countEdge(OctreeNode* root, const ObjectEdgeSet* set, std::uint32_t edge) noexcept;
bool allocateBuckets(OctreeNode* root, std::uint32_t* counter) noexcept;
void storeEdge(OctreeNode* root, const ObjectEdgeSet* set, std::uint32_t edge) noexcept;
void gatherClusters(OctreeNode* root, EdgeCluster** clusters, std::uint32_t* next) noexcept;
void fitClusterSphere(ObjectEdgeSet* set, std::uint32_t cluster) noexcept;
/// Frees every node below `root` and clears root's links; buckets are left alone.
void releaseOctree(OctreeNode* root) noexcept;

}  // namespace tarnix
