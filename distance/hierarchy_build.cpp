// SPDX-License-Identifier: Apache-2.0
// The build of the fast query's hierarchies: the centre hierarchy over cluster centres (median
// splits) and the edge hierarchy over blocks of four edges (binned surface-heuristic splits,
// collapsed to four-way nodes). Here: which edges the fast query measures, their items and
// the clusters' margins, the build from them (its steps in hierarchy_top_levels.cpp,
// hierarchy_centre_build.cpp, hierarchy_edge_build.cpp and hierarchy_edge_collapse.cpp), and
// a hierarchy's release and size.
#include <algorithm>  // std::min, std::max, std::clamp
#include <cmath>      // std::sqrt, std::isfinite, std::ilogb, std::ldexp

#include "base/alloc.h"
#include "base/parallel.h"
#include "distance/cluster_hierarchy.h"
#include "distance/hierarchy_build_internal.h"
#include "distance/hierarchy_internal.h"

namespace tarnix {
namespace hierarchy_build {
namespace {

bool isFinite(const Vec3f& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Build: edge data

EdgeUse classifyEdge(const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    const Vec3f& s = set->vertices[set->edges[e].start];
    const Vec3f& t = set->vertices[set->edges[e].end];
    const Vec3f& d = set->edgeVectors[e];
    float w = set->edgeInvLengthSq[e];
    if (isFinite(d)) return isFinite(s) && isFinite(t) ? EdgeUse::Measured : EdgeUse::Unsupported;
    // With a non-finite component of d the dot product is infinite or NaN, never finite; so
    // t is NaN (times 0 or NaN), or 0 with a NaN nearest point (0 times infinity).
    return w == 0.0f || std::isnan(w) ? EdgeUse::NeverValued : EdgeUse::Unsupported;
}

/// The passes over every edge take the clusters in fixed ranges of about this many, at most
/// CLUSTER_CHUNKS ranges, side by side.
constexpr std::uint32_t CLUSTER_CHUNK = 16384;
constexpr std::uint32_t CLUSTER_CHUNKS = 64;

/// The cluster ranges, with what the passes find in each.
struct ClusterChunks {
    std::uint32_t count;                      // of ranges
    std::uint32_t first[CLUSTER_CHUNKS + 1];  // range c is [first[c], first[c + 1])
    std::uint64_t measured[CLUSTER_CHUNKS];   // in range c, then before it
    bool supported[CLUSTER_CHUNKS];
    double slack[CLUSTER_CHUNKS];  // the greatest margin in range c, from 0
    bool byEdges[CLUSTER_CHUNKS];  // every cluster of range c has a margin
};

void splitClusters(const ObjectEdgeSet* set, ClusterChunks* chunks) noexcept {
    chunks->count = tasksFor(set->clusterCount, CLUSTER_CHUNK, CLUSTER_CHUNKS);
    for (std::uint32_t c = 0; c <= chunks->count; ++c) {
        chunks->first[c] = rangeStart(set->clusterCount, c, chunks->count);
    }
}

/// Edges one task classifies, about.
constexpr std::uint32_t CLASSIFY_CHUNK = 65536;

/// Per edge, its EdgeUse, side by side in edge order: the cluster passes then read one byte
/// per edge instead of its vertices and vectors.
void classifyEdges(const ObjectEdgeSet* set, EdgeUse* uses) noexcept {
    const std::uint32_t n = set->edgeCount;
    const std::uint32_t tasks = tasksFor(n, CLASSIFY_CHUNK, CLUSTER_CHUNKS);
    auto classify = [set, uses, n, tasks](std::uint32_t c) {
        const std::uint32_t last = rangeStart(n, c + 1, tasks);
        for (std::uint32_t e = rangeStart(n, c, tasks); e < last; ++e) {
            uses[e] = classifyEdge(set, e);
        }
    };
    runTasks(tasks, classify);
}

/// Counts the measured edges of clusters [k0, k1); false when one of them has data the fast
/// query does not answer exactly.
bool countMeasuredIn(const ObjectEdgeSet* set, const EdgeUse* uses, std::uint32_t k0,
                     std::uint32_t k1, std::uint64_t* measured) noexcept {
    std::uint64_t n = 0;
    for (std::uint32_t k = k0; k < k1; ++k) {
        const EdgeCluster* c = set->clusters[k];
        if (c == nullptr || !isFinite(c->center) || !std::isfinite(c->radius)) return false;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            EdgeUse use = uses[c->edgeIndices[i]];
            if (use == EdgeUse::Unsupported) return false;
            n += use == EdgeUse::Measured;
        }
    }
    *measured = n;
    return true;
}

/// The number of measured edges, or false when the set has data the fast query does not
/// answer exactly. Leaves in `chunks` the measured edges before each range.
bool countMeasuredEdges(const ObjectEdgeSet* set, const EdgeUse* uses, ClusterChunks* chunks,
                        std::uint32_t* measured) noexcept {
    if (set->clusters == nullptr) return false;
    splitClusters(set, chunks);
    auto count = [set, uses, chunks](std::uint32_t c) {
        chunks->supported[c] = countMeasuredIn(set, uses, chunks->first[c], chunks->first[c + 1],
                                               &chunks->measured[c]);
    };
    runTasks(chunks->count, count);
    std::uint64_t n = 0;
    for (std::uint32_t c = 0; c < chunks->count; ++c) {
        if (!chunks->supported[c]) return false;
        const std::uint64_t in = chunks->measured[c];
        chunks->measured[c] = n;
        n += in;
    }
    *measured = static_cast<std::uint32_t>(n);
    return true;
}

// Build: the whole

/// The power of two the box tests scale gaps by: one that brings the largest extent of the
/// root box near 1, so that squares of gaps near the edges neither overflow nor vanish.
void chooseGapScale(const ReachNode& root, ClusterHierarchy* h) noexcept {
    double extent =
        std::max({double(root.max.x) - double(root.min.x), double(root.max.y) - double(root.min.y),
                  double(root.max.z) - double(root.min.z)});
    int k = 0;
    if (extent > 0 && std::isfinite(extent)) k = std::clamp(-std::ilogb(extent), -120, 120);
    h->gapShrink = std::ldexp(1.0f - 0x1p-20f, k);
    h->thresholdScale = std::ldexp(1.0, 2 * k);
}

bool allocateHierarchy(ClusterHierarchy* h, std::uint32_t clusters, std::uint32_t blocks) noexcept {
    h->clusterCount = clusters;
    h->blockCount = blocks;
    // Leaves hold two to four clusters (all of them when there are fewer than five); the
    // halving splits fix the node count in advance.
    h->centerNodes = allocArray<CenterNode>(centerNodesOver(clusters));
    h->clusters = allocArray<HierarchyCluster>(clusters);
    h->blocks = allocArray<EdgeBlock>(blocks);
    return h->centerNodes != nullptr && h->clusters != nullptr && h->blocks != nullptr;
}

/// The margin X_i of one cluster (see the top of hierarchy_query.cpp) from its measured edges,
/// listed in `items`, or a negative value when the cluster has no sure edge or a negative radius.
double upperSlackOf(const ObjectEdgeSet* set, const EdgeCluster* cluster, const SplitItem* items,
                    std::uint64_t count) noexcept {
    const Vec3f& c = cluster->center;
    // The greatest distance is the root of the greatest squared one: the square root is
    // rounded correctly, so it never orders two values the other way.
    double reachSquared = 0;
    double size = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    bool sure = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const SplitItem& x = items[i];
        const Vec3f s{x.start[0], x.start[1], x.start[2]};
        const Vec3f t{x.end[0], x.end[1], x.end[2]};
        const Vec3f& d = set->edgeVectors[x.edge];
        sure = sure || std::isfinite(x.w);
        Vec3d sd{double(s.x) + double(d.x), double(s.y) + double(d.y), double(s.z) + double(d.z)};
        for (const Vec3d& q : {Vec3d{s.x, s.y, s.z}, Vec3d{t.x, t.y, t.z}, sd}) {
            reachSquared = std::max(reachSquared, squaredDistance(q, c));
            size = std::max({size, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
        }
    }
    if (!sure || !(cluster->radius >= 0)) return -1;
    const double reach = std::sqrt(reachSquared);
    double excess = std::max(0.0, reach * (1.0 + 0x1p-40) - double(cluster->radius));
    return (excess + size * 0x1p-45 + 1e-150) * (1.0 + 0x1p-40);
}

/// Per edge of clusters [k0, k1), the index of its cluster; their measured edges listed in
/// `b->items` from `n` on. With the greatest margin of those clusters, from 0, and whether
/// every one has a margin.
void listEdgesIn(Builder* b, std::uint32_t k0, std::uint32_t k1, std::uint64_t n,
                 std::uint32_t* clusterOf, double* slack, bool* byEdges) noexcept {
    const ObjectEdgeSet* set = b->set;
    *slack = 0;
    *byEdges = true;
    for (std::uint32_t k = k0; k < k1; ++k) {
        const EdgeCluster* c = set->clusters[k];
        const std::uint64_t first = n;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            std::uint32_t e = c->edgeIndices[i];
            clusterOf[e] = k;
            if (b->uses[e] != EdgeUse::Measured) continue;
            const Vec3f& s = set->vertices[set->edges[e].start];
            const Vec3f& t = set->vertices[set->edges[e].end];
            b->items[n++] = SplitItem{{s.x, s.y, s.z}, set->edgeInvLengthSq[e], {t.x, t.y, t.z}, e};
        }
        const double margin = upperSlackOf(set, c, b->items + first, n - first);
        if (!(margin >= 0)) *byEdges = false;
        *slack = std::max(*slack, margin);
    }
}

/// Per edge, the index of its cluster; measured edges listed in `b->items`, cluster by
/// cluster. Sets the hierarchy's upper-bound margin, or leaves the check to the centre
/// hierarchy.
void listEdges(Builder* b, ClusterChunks* chunks, std::uint32_t* clusterOf) noexcept {
    auto list = [b, chunks, clusterOf](std::uint32_t c) {
        listEdgesIn(b, chunks->first[c], chunks->first[c + 1], chunks->measured[c], clusterOf,
                    &chunks->slack[c], &chunks->byEdges[c]);
    };
    runTasks(chunks->count, list);
    ClusterHierarchy* h = b->h;
    h->upperBoundsByEdges = true;
    h->upperSlack = 0;
    for (std::uint32_t c = 0; c < chunks->count; ++c) {
        h->upperBoundsByEdges = h->upperBoundsByEdges && chunks->byEdges[c];
        h->upperSlack = std::max(h->upperSlack, chunks->slack[c]);
    }
    if (!std::isfinite(h->upperSlack)) h->upperBoundsByEdges = false;
}

}  // namespace

// Build and release

namespace {

ClusterHierarchy* buildWithUses(const ObjectEdgeSet* set, const EdgeUse* uses) noexcept {
    std::uint32_t measured = 0;
    ClusterChunks chunks;
    if (!countMeasuredEdges(set, uses, &chunks, &measured)) return nullptr;
    auto* h = allocRecord<ClusterHierarchy>();
    if (h == nullptr) return nullptr;
    Builder b{set, uses, h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    bool made = allocateHierarchy(h, set->clusterCount, (measured + 3) / 4);
    b.order = allocArray<CenterItem>(set->clusterCount);
    b.orderSpare = allocArray<CenterItem>(set->clusterCount);
    b.position = allocArray<std::uint32_t>(set->clusterCount);
    b.items = allocArray<SplitItem>(measured);
    b.itemsSpare = allocArray<SplitItem>(measured);
    b.pairs = allocArray<ReachNode>(2 * std::size_t(h->blockCount));
    b.top = allocRecord<TopScratch>();
    auto* clusterOf = allocArray<std::uint32_t>(set->edgeCount);
    if (made && b.order != nullptr && b.orderSpare != nullptr && b.position != nullptr &&
        b.items != nullptr && b.itemsSpare != nullptr && b.pairs != nullptr && b.top != nullptr &&
        clusterOf != nullptr) {
        h->kernel = chooseEdgeKernel();
        for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
            b.order[k] = CenterItem{set->clusters[k]->center, k};
        }
        listEdges(&b, &chunks, clusterOf);
        CenterPart centerRoot;
        EdgePart edgeRoot;
        rootBoxes(b, set->clusterCount, measured, &centerRoot, &edgeRoot);
        CenterTree centers{&b, b.top->centerJobs};
        b.depth = buildInParts(centers, centerRoot, &b.top->centerPlan);
        h->centerNodeCount = centerNodesOver(set->clusterCount);
        if (measured > 0) {
            ReachTree reach{&b, clusterOf, b.top->edgeJobs};
            b.depth = std::max(b.depth, buildInParts(reach, edgeRoot, &b.top->edgePlan));
            chooseGapScale(b.pairs[0], h);
            made = collapseQuads(&b);
        }
    } else {
        made = false;
    }
    freeMemory(clusterOf);
    freeMemory(b.top);
    freeMemory(b.pairs);
    freeMemory(b.itemsSpare);
    freeMemory(b.items);
    freeMemory(b.position);
    freeMemory(b.orderSpare);
    freeMemory(b.order);
    // The binary walks keep at most one pending sibling per level, the four-way walk three
    // (with no more levels than the binary hierarchy has).
    if (!made || 3 * b.depth + 4 > STACK_SIZE) {
        releaseClusterHierarchy(h);
        return nullptr;
    }
    return h;
}

}  // namespace
}  // namespace hierarchy_build

ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept {
    if (set == nullptr || set->clusterCount == 0 || set->clusters == nullptr) return nullptr;
    auto* uses = allocArray<hierarchy_build::EdgeUse>(set->edgeCount);
    if (uses == nullptr) return nullptr;
    hierarchy_build::classifyEdges(set, uses);
    ClusterHierarchy* h = hierarchy_build::buildWithUses(set, uses);
    freeMemory(uses);
    return h;
}

void releaseClusterHierarchy(ClusterHierarchy* hierarchy) noexcept {
    if (hierarchy == nullptr) return;
    freeMemory(hierarchy->centerNodes);
    freeMemory(hierarchy->clusters);
    freeMemory(hierarchy->reachMemory);
    freeMemory(hierarchy->blocks);
    freeMemory(hierarchy);
}

std::size_t clusterHierarchyBytes(const ClusterHierarchy* hierarchy) noexcept {
    if (hierarchy == nullptr) return 0;
    // As allocateHierarchy and allocateQuads size them.
    std::size_t quads = hierarchy->reachMemory != nullptr ? hierarchy->reachNodeCount + 1 : 0;
    return sizeof(ClusterHierarchy) +
           std::size_t(hierarchy_build::centerNodesOver(hierarchy->clusterCount)) *
               sizeof(CenterNode) +
           std::size_t(hierarchy->clusterCount) * sizeof(HierarchyCluster) +
           quads * sizeof(ReachNode4) + std::size_t(hierarchy->blockCount) * sizeof(EdgeBlock);
}

}  // namespace tarnix
