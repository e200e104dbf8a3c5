// SPDX-License-Identifier: Apache-2.0
// Private to the hierarchy's build: the builder's state, the parts, bins and top-level scratch
// its files share, and the functions one of those files calls in another.
#pragma once

#include <emmintrin.h>  // the SSE2 rows of SplitBins

#include <algorithm>  // std::min, std::max
#include <cstdint>

#include "base/vec.h"
#include "distance/cluster_hierarchy.h"
#include "distance/hierarchy_internal.h"
#include "distance/hierarchy_split.h"

namespace tarnix::hierarchy_build {

/// How the fast query takes an edge: measured in a block, left out as one that never gives a
/// value, or not answered exactly (its set gets no hierarchy).
enum class EdgeUse : std::uint8_t { Measured, NeverValued, Unsupported };

// Boxes

inline Vec3f lesser(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

inline Vec3f greater(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

inline constexpr Vec3f EMPTY_MIN{FLOAT_INFINITE, FLOAT_INFINITE, FLOAT_INFINITE};
inline constexpr Vec3f EMPTY_MAX{-FLOAT_INFINITE, -FLOAT_INFINITE, -FLOAT_INFINITE};

// The builder

struct TopScratch;

struct Builder {
    const ObjectEdgeSet* set;
    const EdgeUse* uses;  // per edge
    ClusterHierarchy* h;
    CenterItem* order;        // the clusters, which the centre splits move between order
    CenterItem* orderSpare;   // and orderSpare
    std::uint32_t* position;  // per cluster index, its position in the centre hierarchy
    SplitItem* items;         // the measured edges, which the edge splits move between items
    SplitItem* itemsSpare;    // and itemsSpare
    ReachNode* pairs;         // the binary edge hierarchy
    TopScratch* top;          // the state of the splits above the subtrees built apart
    std::uint32_t depth;      // deepest level reached by either hierarchy
};

inline CenterItem* otherArray(const Builder& b, const CenterItem* items) noexcept {
    return items == b.order ? b.orderSpare : b.order;
}

inline SplitItem* otherArray(const Builder& b, const SplitItem* items) noexcept {
    return items == b.items ? b.itemsSpare : b.items;
}

// Parts

/// A range of the centre hierarchy to split or build: where its items lie, and the box of
/// their centres.
struct CenterPart {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t level;
    std::uint32_t index;  // its node
    CenterItem* items;    // the array that holds [lo, hi)
    Vec3f mn;
    Vec3f mx;
};

/// Bins of a centre split: the target falls in one of them, which is selected in.
inline constexpr int CENTER_BINS = 64;

/// Bins per axis for the choice of a split.
inline constexpr int SPLIT_BINS = 16;

/// A range of the edge hierarchy to split or build: where its items lie, and the box of
/// their middles.
struct EdgePart {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t level;
    std::uint32_t index;  // its node in the binary hierarchy
    SplitItem* items;     // the array that holds [lo, hi)
    float mn[4];          // (x, y, z, 0)
    float mx[4];
};

/// Per axis and bin, the edges whose middles fall in it and the box of those edges; boxes
/// are rows of four floats.
struct SplitBins {
    std::uint32_t count[3][SPLIT_BINS];
    __m128 min[3][SPLIT_BINS];
    __m128 max[3][SPLIT_BINS];
};

// The top levels (hierarchy_top_levels.cpp)

/// Fixed chunks of a range split by several tasks: about this many items each, at most
/// SPLIT_CHUNKS.
inline constexpr std::uint32_t TOP_CHUNK = 16384;
inline constexpr std::uint32_t SPLIT_CHUNKS = 16;

/// Levels split in chunks before the subtrees below them are built apart, and the least
/// range split that way.
inline constexpr std::uint32_t PART_LEVELS = 7;
inline constexpr std::uint32_t PART_MIN = 8192;
inline constexpr std::uint32_t MAX_PARTS = 1u << PART_LEVELS;
inline constexpr std::uint32_t MAX_JOBS = MAX_PARTS / 2;  // splits of one level

/// One edge split of the top levels, chunk by chunk.
struct EdgeJob {
    SplitBins bins[SPLIT_CHUNKS];
    MiddleBox below[SPLIT_CHUNKS];
    MiddleBox above[SPLIT_CHUNKS];
    std::uint32_t at[SPLIT_CHUNKS][3];
    float scale[4];
    Cut cut;
    std::uint32_t target;
};

/// One centre split of the top levels, chunk by chunk.
struct CenterJob {
    std::uint32_t count[SPLIT_CHUNKS][CENTER_BINS];
    CenterBox below[SPLIT_CHUNKS];
    CenterBox above[SPLIT_CHUNKS];
    std::uint32_t at[SPLIT_CHUNKS][3];
    int axis;
    double mn;
    double scale;
    Cut cut;
};

template <typename Part>
struct PartPlan {
    Part frontier[MAX_PARTS];
    Part splitting[MAX_JOBS];
    Part halves[MAX_JOBS][2];
    Part whole[MAX_PARTS];  // subtrees built whole
    Part inner[MAX_PARTS];  // the nodes above them, parents before children
    std::uint32_t innerRight[MAX_PARTS];
    std::uint32_t depths[MAX_PARTS];
    std::uint32_t wholeOrder[MAX_PARTS];
    std::uint32_t chunks[MAX_JOBS];
    std::uint32_t taskJob[MAX_JOBS * SPLIT_CHUNKS];
    std::uint32_t taskChunk[MAX_JOBS * SPLIT_CHUNKS];
};

/// Room for the top levels of both hierarchies, made once per build.
struct TopScratch {
    EdgeJob edgeJobs[MAX_JOBS];
    CenterJob centerJobs[MAX_JOBS];
    PartPlan<EdgePart> edgePlan;
    PartPlan<CenterPart> centerPlan;
};

/// The two hierarchies as buildInParts builds them: each step of a split of the top levels,
/// and the subtrees and joins below them.
struct CenterTree {
    using Part = CenterPart;
    Builder* b;
    CenterJob* jobs;

    void prepare(std::uint32_t j, const Part& p) const noexcept;
    void measure(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept;
    void decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept;
    void scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept;
    void finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                Part* right) const noexcept;
    void buildWhole(const Part& p, std::uint32_t* depth) const noexcept;
    void join(const Part& p, std::uint32_t right) const noexcept;
};

struct ReachTree {
    using Part = EdgePart;
    Builder* b;
    const std::uint32_t* clusterOf;
    EdgeJob* jobs;

    void prepare(std::uint32_t j, const Part& p) const noexcept;
    void measure(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept;
    void decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept;
    void scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept;
    void finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                Part* right) const noexcept;
    void buildWhole(const Part& p, std::uint32_t* depth) const noexcept;
    void join(const Part& p, std::uint32_t right) const noexcept;
};

/// Builds the hierarchy of `tree` from `root`: its top levels split in parts, the subtrees
/// below them built apart. Answers the depth reached. Made for the two trees above.
template <typename Tree>
std::uint32_t buildInParts(Tree& tree, const typename Tree::Part& root,
                           PartPlan<typename Tree::Part>* plan) noexcept;
extern template std::uint32_t buildInParts(CenterTree& tree, const CenterPart& root,
                                           PartPlan<CenterPart>* plan) noexcept;
extern template std::uint32_t buildInParts(ReachTree& tree, const EdgePart& root,
                                           PartPlan<EdgePart>* plan) noexcept;
void rootBoxes(const Builder& b, std::uint32_t clusters, std::uint32_t measured,
               CenterPart* centers, EdgePart* edges) noexcept;

// The centre hierarchy (hierarchy_centre_build.cpp)

std::uint32_t centerNodesOver(std::uint32_t n) noexcept;
void joinCenters(Builder* b, std::uint32_t index, std::uint32_t right) noexcept;
void centerFrame(const CenterPart& p, int* axis, double* mn, double* scale) noexcept;
void countCenters(const CenterItem* items, std::uint32_t from, std::uint32_t to, int axis,
                  double mn, double scale, std::uint32_t count[CENTER_BINS]) noexcept;
void centerHalves(const CenterPart& p, CenterItem* items, std::uint32_t mid, const CenterBox& below,
                  const CenterBox& above, CenterPart* left, CenterPart* right) noexcept;
void buildCenterNode(Builder* b, const CenterPart& p, std::uint32_t* depth) noexcept;

// The binary edge hierarchy (hierarchy_edge_build.cpp)

int longestMiddleAxis(const float mn[4], const float mx[4]) noexcept;
void mergeBins(SplitBins* bins, const SplitBins& other) noexcept;
void binEdgesOf(const SplitItem* items, std::uint32_t lo, std::uint32_t hi, const float mn[4],
                const float scale[4], SplitBins* bins) noexcept;
void edgeScales(const EdgePart& p, float scale[4]) noexcept;
std::uint32_t chooseSplit(const SplitBins& bins, const float scale[4], std::uint32_t blocks,
                          int* axis) noexcept;
void edgeHalves(const EdgePart& p, SplitItem* items, std::uint32_t mid, const MiddleBox& below,
                const MiddleBox& above, EdgePart* left, EdgePart* right) noexcept;
void joinReach(Builder* b, std::uint32_t index, std::uint32_t right) noexcept;
void buildReachNode(Builder* b, const EdgePart& p, const std::uint32_t* clusterOf,
                    std::uint32_t* depth) noexcept;

// The four-way edge hierarchy (hierarchy_edge_collapse.cpp)

bool collapseQuads(Builder* b) noexcept;

}  // namespace tarnix::hierarchy_build
