// SPDX-License-Identifier: Apache-2.0
// Private to the hierarchy's build (hierarchy_build.cpp and the parts it calls through
// hierarchy_build_internal.h) and query (hierarchy_query.cpp): the node types they share, and
// the outward rounding of doubles to floats both use.
#pragma once

#include <cmath>  // std::fabs, std::nextafter
#include <cstdint>
#include <limits>

#include "base/vec.h"
#include "distance/cluster_hierarchy.h"

namespace tarnix {

/// A node of the binary hierarchy over cluster centres. Inner nodes have their left child
/// right after them.
struct CenterNode {
    Vec3f centerMin;  // box of the cluster centres below
    Vec3f centerMax;
    float radiusMin;           // least cluster radius below
    float radiusMax;           // greatest cluster radius below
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

/// Clusters per leaf of the centre hierarchy at most.
inline constexpr std::uint32_t HIERARCHY_LEAF_CLUSTERS = 16;

inline constexpr std::uint32_t NO_CLUSTER = NO_HIERARCHY_CLUSTER;
inline constexpr double INFINITE = std::numeric_limits<double>::infinity();
inline constexpr float FLOAT_INFINITE = std::numeric_limits<float>::infinity();
/// Room for a depth-first walk: at most one pending sibling per level of a binary walk and
/// three of the four-way one; splits keep the depth near log2 of the count (halving below
/// HEURISTIC_LEVELS), and the build refuses deeper hierarchies.
inline constexpr int STACK_SIZE = 200;

// Rounding to floats

inline constexpr double FLOAT_MAX = std::numeric_limits<float>::max();

/// The greatest float not above v, and the least float not below it (v finite).
inline float roundDown(double v) noexcept {
    if (v > FLOAT_MAX) return float(FLOAT_MAX);
    if (v < -FLOAT_MAX) return -FLOAT_INFINITE;
    float f = static_cast<float>(v);
    return double(f) > v ? std::nextafter(f, -FLOAT_INFINITE) : f;
}

inline float roundUp(double v) noexcept {
    if (v > FLOAT_MAX) return FLOAT_INFINITE;
    if (v < -FLOAT_MAX) return -float(FLOAT_MAX);
    float f = static_cast<float>(v);
    return double(f) < v ? std::nextafter(f, FLOAT_INFINITE) : f;
}

inline constexpr float FLOAT_MIN_NORMAL = std::numeric_limits<float>::min();

/// roundDown and roundUp, moved further out past any subnormal result, so that box tests
/// read no subnormal operand (a thread may treat those as zero).
inline float lowerFloat(double v) noexcept {
    float f = roundDown(v);
    if (f != 0 && std::fabs(f) < FLOAT_MIN_NORMAL) f = f > 0 ? 0.0f : -FLOAT_MIN_NORMAL;
    return f;
}

inline float upperFloat(double v) noexcept {
    float f = roundUp(v);
    if (f != 0 && std::fabs(f) < FLOAT_MIN_NORMAL) f = f < 0 ? 0.0f : FLOAT_MIN_NORMAL;
    return f;
}

}  // namespace tarnix
