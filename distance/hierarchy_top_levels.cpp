// SPDX-License-Identifier: Apache-2.0
// The top levels of both hierarchies and the subtrees below them, built side by side.
//
// The top levels of both hierarchies are split level by level: every range of a level in
// fixed chunks, each chunk binned (or counted) and then scattered by a task of its own,
// at cursors that the chunks' counts fix. The subtrees below are then built at once, each
// by one task, and the top nodes joined bottom-up. Chunks, cursors and subtrees follow from
// the ranges alone, and every task reads and writes only its own chunk, range and nodes, so
// how the tasks are spread over threads changes nothing.
#include <algorithm>  // std::max
#include <cstdint>

#include "base/parallel.h"
#include "distance/hierarchy_build_internal.h"

namespace tarnix::hierarchy_build {
namespace {

/// The items of bins [from, to) of `count`.
std::uint32_t countIn(const std::uint32_t* count, int from, int to) noexcept {
    std::uint32_t n = 0;
    for (int k = from; k < to; ++k) n += count[k];
    return n;
}

std::uint32_t chunksOf(std::uint32_t lo, std::uint32_t hi) noexcept {
    return tasksFor(hi - lo, TOP_CHUNK, SPLIT_CHUNKS);
}

std::uint32_t chunkStart(std::uint32_t lo, std::uint32_t hi, std::uint32_t chunks,
                         std::uint32_t c) noexcept {
    return lo + rangeStart(hi - lo, c, chunks);
}

/// The cursors of chunk c's scatter: per side, after the items of the earlier chunks on it.
/// `counts[c]` is chunk c's bins on the cut's axis.
template <typename Counts>
void chunkCursors(const Cut& cut, std::uint32_t lo, std::uint32_t chunks, const Counts& counts,
                  std::uint32_t at[][3]) noexcept {
    std::uint32_t next[3] = {lo, lo + cut.n0, lo + cut.n0 + cut.n1};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint32_t* count = counts(c);
        const std::uint32_t n0 = countIn(count, 0, cut.j0);
        const std::uint32_t n1 = countIn(count, cut.j0, cut.j1);
        const std::uint32_t n2 = countIn(count, cut.j1, cut.last + 1);
        at[c][0] = next[0], at[c][1] = next[1], at[c][2] = next[2];
        next[0] += n0, next[1] += n1, next[2] += n2;
    }
}

}  // namespace

/// Builds the hierarchy of `tree` from `root` (see above). Answers the depth reached.
template <typename Tree>
std::uint32_t buildInParts(Tree& tree, const typename Tree::Part& root,
                           PartPlan<typename Tree::Part>* plan) noexcept {
    std::uint32_t frontierCount = 1, wholeCount = 0, innerCount = 0;
    plan->frontier[0] = root;
    for (std::uint32_t level = 0; level < PART_LEVELS && frontierCount > 0; ++level) {
        std::uint32_t jobs = 0, tasks = 0;
        for (std::uint32_t i = 0; i < frontierCount; ++i) {
            const auto& p = plan->frontier[i];
            if (p.hi - p.lo < PART_MIN) {
                plan->whole[wholeCount++] = p;
            } else {
                plan->splitting[jobs++] = p;
            }
        }
        for (std::uint32_t j = 0; j < jobs; ++j) {
            plan->chunks[j] = chunksOf(plan->splitting[j].lo, plan->splitting[j].hi);
            tree.prepare(j, plan->splitting[j]);
            for (std::uint32_t c = 0; c < plan->chunks[j]; ++c) {
                plan->taskJob[tasks] = j;
                plan->taskChunk[tasks++] = c;
            }
        }
        auto measure = [&](std::uint32_t t) {
            const std::uint32_t j = plan->taskJob[t];
            tree.measure(j, plan->taskChunk[t], plan->splitting[j], plan->chunks[j]);
        };
        runTasks(tasks, measure);
        for (std::uint32_t j = 0; j < jobs; ++j) {
            tree.decide(j, plan->splitting[j], plan->chunks[j]);
        }
        auto scatter = [&](std::uint32_t t) {
            const std::uint32_t j = plan->taskJob[t];
            tree.scatter(j, plan->taskChunk[t], plan->splitting[j], plan->chunks[j]);
        };
        runTasks(tasks, scatter);
        auto finish = [&](std::uint32_t j) {
            tree.finish(j, plan->splitting[j], plan->chunks[j], &plan->halves[j][0],
                        &plan->halves[j][1]);
        };
        runTasks(jobs, finish);
        frontierCount = 0;
        for (std::uint32_t j = 0; j < jobs; ++j) {
            plan->inner[innerCount] = plan->splitting[j];
            plan->innerRight[innerCount++] = plan->halves[j][1].index;
            plan->frontier[frontierCount++] = plan->halves[j][0];
            plan->frontier[frontierCount++] = plan->halves[j][1];
        }
    }
    for (std::uint32_t i = 0; i < frontierCount; ++i) plan->whole[wholeCount++] = plan->frontier[i];
    // Largest first: workers take tasks in order, so the last ones taken are the smallest.
    for (std::uint32_t i = 0; i < wholeCount; ++i) {
        std::uint32_t k = i;
        const std::uint32_t size = plan->whole[i].hi - plan->whole[i].lo;
        for (; k > 0; --k) {
            const auto& before = plan->whole[plan->wholeOrder[k - 1]];
            if (before.hi - before.lo >= size) break;
            plan->wholeOrder[k] = plan->wholeOrder[k - 1];
        }
        plan->wholeOrder[k] = i;
        plan->depths[i] = 0;
    }
    auto build = [&](std::uint32_t i) {
        const std::uint32_t k = plan->wholeOrder[i];
        tree.buildWhole(plan->whole[k], &plan->depths[k]);
    };
    runTasks(wholeCount, build);
    for (std::uint32_t i = innerCount; i-- > 0;) tree.join(plan->inner[i], plan->innerRight[i]);
    std::uint32_t depth = 0;
    for (std::uint32_t i = 0; i < wholeCount; ++i) depth = std::max(depth, plan->depths[i]);
    return depth;
}

namespace {

/// Chunk `c` of a split of part `p`: its items scattered into the other array, and the
/// boxes of what went below and above the cut.
template <typename Job, typename Part>
void scatterChunk(const Builder& b, Job* job, std::uint32_t c, const Part& p,
                  std::uint32_t chunks) noexcept {
    job->below[c] = {};
    job->above[c] = {};
    scatterItems(p.items, otherArray(b, p.items), chunkStart(p.lo, p.hi, chunks, c),
                 chunkStart(p.lo, p.hi, chunks, c + 1), job->cut, job->at[c], &job->below[c],
                 &job->above[c]);
}

/// The boxes of both halves of a split, over its chunks in order.
template <typename Job, typename Box>
void mergeHalves(const Job& job, std::uint32_t chunks, Box* below, Box* above) noexcept {
    *below = job.below[0];
    *above = job.above[0];
    for (std::uint32_t c = 1; c < chunks; ++c) {
        below->merge(job.below[c]);
        above->merge(job.above[c]);
    }
}

}  // namespace

void CenterTree::prepare(std::uint32_t j, const Part& p) const noexcept {
    centerFrame(p, &jobs[j].axis, &jobs[j].mn, &jobs[j].scale);
}

void CenterTree::measure(std::uint32_t j, std::uint32_t c, const Part& p,
                         std::uint32_t chunks) const noexcept {
    const CenterJob& job = jobs[j];
    countCenters(p.items, chunkStart(p.lo, p.hi, chunks, c), chunkStart(p.lo, p.hi, chunks, c + 1),
                 job.axis, job.mn, job.scale, jobs[j].count[c]);
}

void CenterTree::decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept {
    CenterJob& job = jobs[j];
    std::uint32_t count[CENTER_BINS] = {};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        for (int k = 0; k < CENTER_BINS; ++k) count[k] += job.count[c][k];
    }
    job.cut = makeCut(job.axis, job.mn, job.scale, CENTER_BINS, count, (p.hi - p.lo) / 2);
    chunkCursors(
        job.cut, p.lo, chunks, [&](std::uint32_t c) { return job.count[c]; }, job.at);
}

void CenterTree::scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                         std::uint32_t chunks) const noexcept {
    scatterChunk(*b, &jobs[j], c, p, chunks);
}

void CenterTree::finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                        Part* right) const noexcept {
    const CenterJob& job = jobs[j];
    CenterBox below, above;
    mergeHalves(job, chunks, &below, &above);
    const std::uint32_t mid = p.lo + (p.hi - p.lo) / 2;
    CenterItem* dst = otherArray(*b, p.items);
    finishCut<CenterBefore>(dst, p.lo, job.cut, mid - p.lo, &below, &above);
    centerHalves(p, dst, mid, below, above, left, right);
}

void CenterTree::buildWhole(const Part& p, std::uint32_t* depth) const noexcept {
    buildCenterNode(b, p, depth);
}

void CenterTree::join(const Part& p, std::uint32_t right) const noexcept {
    joinCenters(b, p.index, right);
}

void ReachTree::prepare(std::uint32_t j, const Part& p) const noexcept {
    edgeScales(p, jobs[j].scale);
}

void ReachTree::measure(std::uint32_t j, std::uint32_t c, const Part& p,
                        std::uint32_t chunks) const noexcept {
    binEdgesOf(p.items, chunkStart(p.lo, p.hi, chunks, c), chunkStart(p.lo, p.hi, chunks, c + 1),
               p.mn, jobs[j].scale, &jobs[j].bins[c]);
}

void ReachTree::decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept {
    EdgeJob& job = jobs[j];
    SplitBins bins = job.bins[0];
    for (std::uint32_t c = 1; c < chunks; ++c) mergeBins(&bins, job.bins[c]);
    int axis = longestMiddleAxis(p.mn, p.mx);
    job.target = 4 * chooseSplit(bins, job.scale, (p.hi - p.lo + 3) / 4, &axis);
    job.cut = makeCut(axis, p.mn[axis], job.scale[axis], SPLIT_BINS, bins.count[axis], job.target);
    chunkCursors(
        job.cut, p.lo, chunks, [&](std::uint32_t c) { return job.bins[c].count[axis]; }, job.at);
}

void ReachTree::scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                        std::uint32_t chunks) const noexcept {
    scatterChunk(*b, &jobs[j], c, p, chunks);
}

void ReachTree::finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                       Part* right) const noexcept {
    const EdgeJob& job = jobs[j];
    MiddleBox below, above;
    mergeHalves(job, chunks, &below, &above);
    SplitItem* dst = otherArray(*b, p.items);
    finishCut<MiddleBefore>(dst, p.lo, job.cut, job.target, &below, &above);
    edgeHalves(p, dst, p.lo + job.target, below, above, left, right);
}

void ReachTree::buildWhole(const Part& p, std::uint32_t* depth) const noexcept {
    buildReachNode(b, p, clusterOf, depth);
}

void ReachTree::join(const Part& p, std::uint32_t right) const noexcept {
    joinReach(b, p.index, right);
}

/// The boxes of the roots: of every centre, and of every edge middle, chunk by chunk.
void rootBoxes(const Builder& b, std::uint32_t clusters, std::uint32_t measured,
               CenterPart* centers, EdgePart* edges) noexcept {
    const std::uint32_t centerChunks = chunksOf(0, clusters);
    const std::uint32_t edgeChunks = chunksOf(0, measured);
    CenterBox centerBoxes[SPLIT_CHUNKS];
    MiddleBox middleBoxes[SPLIT_CHUNKS];
    auto measure = [&](std::uint32_t t) {
        if (t < centerChunks) {
            const std::uint32_t last = chunkStart(0, clusters, centerChunks, t + 1);
            CenterBox box;
            for (std::uint32_t i = chunkStart(0, clusters, centerChunks, t); i < last; ++i) {
                box.add(b.order[i]);
            }
            centerBoxes[t] = box;
        } else {
            const std::uint32_t c = t - centerChunks;
            const std::uint32_t last = chunkStart(0, measured, edgeChunks, c + 1);
            MiddleBox box;
            for (std::uint32_t i = chunkStart(0, measured, edgeChunks, c); i < last; ++i) {
                box.add(b.items[i]);
            }
            middleBoxes[c] = box;
        }
    };
    runTasksOver(std::uint64_t{clusters} + measured, centerChunks + edgeChunks, measure);
    CenterBox center;
    MiddleBox middle;
    for (std::uint32_t c = 0; c < centerChunks; ++c) center.merge(centerBoxes[c]);
    for (std::uint32_t c = 0; c < edgeChunks; ++c) middle.merge(middleBoxes[c]);
    *centers = CenterPart{0, clusters, 0, 0, b.order, {}, {}};
    center.store(&centers->mn, &centers->mx);
    *edges = EdgePart{0, measured, 0, 0, b.items, {}, {}};
    middle.store(edges->mn, edges->mx);
}

template std::uint32_t buildInParts(CenterTree& tree, const CenterPart& root,
                                    PartPlan<CenterPart>* plan) noexcept;
template std::uint32_t buildInParts(ReachTree& tree, const EdgePart& root,
                                    PartPlan<EdgePart>* plan) noexcept;

}  // namespace tarnix::hierarchy_build
