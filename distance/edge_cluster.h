// SPDX-License-Identifier: Apache-2.0
// The clusters of an edge set: groups of edges with their bounding spheres, built once per set
// by the descent of every edge through an octree over the vertices' box. The descent test and
// the box operations are exposed for tests; the set build uses buildEdgeClusters.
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

/// Clustering, once per set build. The clusters come in the pre-order of the octree nodes
/// where their edges stop (a node's own edges before its children's, children in octant
/// order 0 to 7), each with its edges in ascending order; every record and every index
/// array is a block of its own, which the set's teardown frees. False when memory runs
/// out: then nothing of the clustering is left (`clusters` is null).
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

/// What the descent test reads of an octree node: its box, the box's centre, its depth.
struct OctreeCell {
    Vec3f boxMin;
    Vec3f boxMax;
    Vec3f center;         // boxCenter of the box
    std::uint32_t depth;  // 0 at the root
};

/// The root cell of a set's octree: the box of its vertices, entry 0 first, then every
/// later one in order through boxExpand (an empty box of zeros without vertices).
OctreeCell rootCell(const ObjectEdgeSet* set) noexcept;

/// The cell of octant `octant`'s child whose box the descent test gave as `childBox`.
OctreeCell childCell(const OctreeCell& cell, const Box& childBox) noexcept;

/// The descent test: the octant the edge (a, b) continues into, or STOP_HERE. An edge
/// continues while both ends lie on the same side of the node's centre plane on every axis
/// (an end on the plane counts as above it); it also stops where the child's box would
/// equal the node's (no progress is possible) and at MAX_OCTREE_DEPTH. `childBox` receives
/// the child's box when the edge continues.
std::int32_t descentOctant(const OctreeCell& cell, const Vec3f& a, const Vec3f& b,
                           Box* childBox) noexcept;

void fitClusterSphere(ObjectEdgeSet* set, std::uint32_t cluster) noexcept;

/// Test hook: whether the keys from the root may be taken from the vertices' own descents
/// (as they are by default where the processor runs AVX); when not, every edge descends
/// step by step. Either way the clusters are the same.
void allowVertexDescents(bool allowed) noexcept;

}  // namespace tarnix
