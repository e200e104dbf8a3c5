// SPDX-License-Identifier: Apache-2.0
// Edge clustering: every edge descends an octree over the vertices' box until it crosses a
// centre plane, and the edges that stop at one node form a cluster with its own bounding
// sphere. The octree itself is never made: a node's box depends only on the root box and the
// octants on the way, so each edge's descent is followed on its own (side by side over fixed
// ranges of edges) and written as a key that sorts in the nodes' pre-order. A stable sort of
// the edges by key then lists every cluster's edges together, in ascending order.
#include "distance/edge_cluster.h"

#include <emmintrin.h>  // SSE2: the three axes of a descent step at once
#include <immintrin.h>  // AVX, chosen at run time: eight vertices' descents at once

#include <algorithm>  // std::min
#include <atomic>
#include <cmath>    // std::sqrt
#include <cstring>  // std::memcpy

#include "base/alloc.h"
#include "base/parallel.h"

namespace tarnix {
namespace {

// Groups a set's edges by where they stop in a temporary octree, then turns each stopping node's
// bucket into a cluster with its own sphere. fillClusters drives the passes in a fixed order:
// count, allocate, store, gather, fit. Counting creates the nodes and the later passes only walk
// them, so the vertices and edges must not change in between. Buckets hang from the nodes until
// gathering puts them in set->clusters; after that the nodes can be freed alone. buildEdgeClusters
// owns the root on its stack and cleans up after either outcome.
float& axis(Vec3f& v, int i) noexcept { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
float axis(const Vec3f& v, int i) noexcept { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

bool equalBoxes(const Box& a, const Vec3f& min, const Vec3f& max) noexcept {
    return a.min.x == min.x && a.min.y == min.y && a.min.z == min.z && a.max.x == max.x &&
           a.max.y == max.y && a.max.z == max.z;
}

// Descent keys

/// Levels one key follows below the node it starts from: an octant of 3 bits per level,
/// the first one highest, above DEPTH_BITS bits that give the level where the edge stops.
/// Nodes then sort in pre-order: a node before the nodes below it (same octants, zeros
/// after them, a smaller level), and children in octant order.
constexpr std::uint32_t KEY_LEVELS = 19;
constexpr int DEPTH_BITS = 5;
constexpr std::uint64_t DEPTH_MASK = (std::uint64_t{1} << DEPTH_BITS) - 1;
/// The level field of an edge that goes on below the node KEY_LEVELS levels down: it sorts
/// after the edges that stop there, and its key is made again from that node.
constexpr std::uint64_t DESCENDS_FURTHER = DEPTH_MASK;
static_assert(KEY_LEVELS < DESCENDS_FURTHER && 3 * KEY_LEVELS + DEPTH_BITS <= 64);

/// A cell as rows of (x, y, z, 0).
struct Lanes {
    __m128 lo;
    __m128 hi;
    __m128 center;
    std::uint32_t depth;
};

__m128 rowOf(const Vec3f& v) noexcept { return _mm_set_ps(0.0f, v.z, v.y, v.x); }

Lanes lanesOf(const OctreeCell& cell) noexcept {
    return Lanes{rowOf(cell.boxMin), rowOf(cell.boxMax), rowOf(cell.center), cell.depth};
}

/// descentOctant on all three axes at once: the same comparisons, the same child box and
/// centre (each lane in 32-bit float arithmetic), the same stops. The fourth lane (all
/// zeros) always passes and never changes. Moves `cell` to the child when the edge goes on.
inline std::int32_t descendStep(Lanes* cell, __m128 a, __m128 b) noexcept {
    const __m128 c = cell->center;
    const __m128 below = _mm_and_ps(_mm_cmpgt_ps(c, a), _mm_cmpgt_ps(c, b));
    const __m128 above = _mm_and_ps(_mm_cmpge_ps(a, c), _mm_cmpge_ps(b, c));
    if (_mm_movemask_ps(_mm_or_ps(below, above)) != 0xF) return STOP_HERE;
    const __m128 lo = _mm_or_ps(_mm_and_ps(above, c), _mm_andnot_ps(above, cell->lo));
    const __m128 hi = _mm_or_ps(_mm_and_ps(below, c), _mm_andnot_ps(below, cell->hi));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(lo, cell->lo), _mm_cmpeq_ps(hi, cell->hi));
    if (_mm_movemask_ps(same) == 0xF || cell->depth >= MAX_OCTREE_DEPTH) return STOP_HERE;
    cell->lo = lo;
    cell->hi = hi;
    cell->center = _mm_mul_ps(_mm_add_ps(lo, hi), _mm_set1_ps(0.5f));
    ++cell->depth;
    return _mm_movemask_ps(above) & 7;
}

/// The key of edge (a, b) from node `from`: where its descent stops within KEY_LEVELS
/// levels, or DESCENDS_FURTHER; then `deeper`, when given, receives the node KEY_LEVELS
/// levels down, the one the edge goes on from.
std::uint64_t descentKey(const Lanes& from, __m128 a, __m128 b, Lanes* deeper) noexcept {
    Lanes cell = from;
    std::uint64_t path = 0;
    for (std::uint32_t level = 0; level < KEY_LEVELS; ++level) {
        const std::int32_t octant = descendStep(&cell, a, b);
        if (octant == STOP_HERE) {
            return (path << (3 * (KEY_LEVELS - level) + DEPTH_BITS)) | level;
        }
        path = path << 3 | static_cast<std::uint64_t>(octant);
    }
    Lanes probe = cell;
    if (descendStep(&probe, a, b) == STOP_HERE) return path << DEPTH_BITS | KEY_LEVELS;
    if (deeper != nullptr) *deeper = cell;
    return path << DEPTH_BITS | DESCENDS_FURTHER;
}

std::uint64_t edgeKey(const ObjectEdgeSet* set, const Lanes& from, std::uint32_t e,
                      Lanes* deeper = nullptr) noexcept {
    return descentKey(from, rowOf(set->vertices[set->edges[e].start]),
                      rowOf(set->vertices[set->edges[e].end]), deeper);
}

// Keys from the root by the vertices' own descents

/// Levels of a vertex's descent from the root: the key's KEY_LEVELS and the probe below.
constexpr std::uint32_t CODE_LEVELS = KEY_LEVELS + 1;
static_assert(3 * CODE_LEVELS <= 64);

/// A vertex's descent from the root, followed alone: the octant it lies in at each of
/// CODE_LEVELS levels (3 bits each, the first highest; bit 0 of an octant for x), and the
/// first level where the descent test stops whatever the other end: a coordinate on no
/// side of the centre plane (NaN), or a child box equal to the node's. CODE_LEVELS when
/// neither happens.
///
/// An edge goes on from a node exactly while both ends would go on alone and lie in the
/// same octant: the same side of every centre plane makes the same child box, the same
/// centre below, and so the same comparisons as the descent test's. So an edge's descent
/// is its ends' common one, and it stops at the first level where their octants differ or
/// either end's own descent stops (rootKey).
struct VertexDescent {
    std::uint64_t octants;
    std::uint32_t stop;
};

/// The three axes' octant bits of the levels, each axis's first level highest, into the
/// octants of a VertexDescent: bit 3 * (CODE_LEVELS - 1 - level) + axis.
std::uint64_t interleaveOctants(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    auto spread = [](std::uint64_t v) {
        v &= 0x1fffff;
        v = (v | v << 32) & 0x1f00000000ffffull;
        v = (v | v << 16) & 0x1f0000ff0000ffull;
        v = (v | v << 8) & 0x100f00f00f00f00full;
        v = (v | v << 4) & 0x10c30c30c30c30c3ull;
        v = (v | v << 2) & 0x1249249249249249ull;
        return v;
    };
    return spread(x) | spread(y) << 1 | spread(z) << 2;
}

/// The descents of vertices [first, last) from the root, eight at a time: on each axis
/// the same comparisons, child bounds and centres as descendStep (each lane in 32-bit
/// float arithmetic), the octant bits counted up in floats (exact below 2^24).
__attribute__((target("avx"))) void descendVerticesAvx(const ObjectEdgeSet* set,
                                                       const OctreeCell& root, std::uint32_t first,
                                                       std::uint32_t last,
                                                       VertexDescent* out) noexcept {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    for (std::uint32_t v = first; v < last; v += 8) {
        const std::uint32_t lanes = std::min<std::uint32_t>(8, last - v);
        alignas(32) float coordinate[3][8] = {};
        for (std::uint32_t j = 0; j < lanes; ++j) {
            const Vec3f& p = set->vertices[v + j];
            coordinate[0][j] = p.x;
            coordinate[1][j] = p.y;
            coordinate[2][j] = p.z;
        }
        __m256 p[3], lo[3], hi[3], c[3], bits[3];
        const float rootLo[3] = {root.boxMin.x, root.boxMin.y, root.boxMin.z};
        const float rootHi[3] = {root.boxMax.x, root.boxMax.y, root.boxMax.z};
        const float rootCenter[3] = {root.center.x, root.center.y, root.center.z};
        for (int a = 0; a < 3; ++a) {
            p[a] = _mm256_load_ps(coordinate[a]);
            lo[a] = _mm256_set1_ps(rootLo[a]);
            hi[a] = _mm256_set1_ps(rootHi[a]);
            c[a] = _mm256_set1_ps(rootCenter[a]);
            bits[a] = _mm256_setzero_ps();
        }
        std::uint32_t stop[8];
        for (std::uint32_t& level : stop) level = CODE_LEVELS;
        unsigned stopped = 0;
        for (std::uint32_t level = 0; level < CODE_LEVELS; ++level) {
            __m256 sided = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            __m256 same = sided;
            for (int a = 0; a < 3; ++a) {
                const __m256 above = _mm256_cmp_ps(p[a], c[a], _CMP_GE_OQ);
                const __m256 below = _mm256_cmp_ps(c[a], p[a], _CMP_GT_OQ);
                const __m256 nextLo =
                    _mm256_or_ps(_mm256_and_ps(above, c[a]), _mm256_andnot_ps(above, lo[a]));
                const __m256 nextHi =
                    _mm256_or_ps(_mm256_and_ps(below, c[a]), _mm256_andnot_ps(below, hi[a]));
                sided = _mm256_and_ps(sided, _mm256_or_ps(above, below));
                same = _mm256_and_ps(same, _mm256_and_ps(_mm256_cmp_ps(nextLo, lo[a], _CMP_EQ_OQ),
                                                         _mm256_cmp_ps(nextHi, hi[a], _CMP_EQ_OQ)));
                bits[a] = _mm256_add_ps(_mm256_add_ps(bits[a], bits[a]), _mm256_and_ps(above, one));
                lo[a] = nextLo;
                hi[a] = nextHi;
                c[a] = _mm256_mul_ps(_mm256_add_ps(nextLo, nextHi), half);
            }
            unsigned now =
                ((~unsigned(_mm256_movemask_ps(sided))) | unsigned(_mm256_movemask_ps(same))) &
                0xFFu & ~stopped;
            stopped |= now;
            for (; now != 0; now &= now - 1) stop[__builtin_ctz(now)] = level;
        }
        alignas(32) std::int32_t word[3][8];
        for (int a = 0; a < 3; ++a) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(word[a]), _mm256_cvttps_epi32(bits[a]));
        }
        for (std::uint32_t j = 0; j < lanes; ++j) {
            out[v + j] = VertexDescent{
                interleaveOctants(std::uint32_t(word[0][j]), std::uint32_t(word[1][j]),
                                  std::uint32_t(word[2][j])),
                stop[j]};
        }
    }
}

std::atomic<bool> vertexDescentsAllowed{true};

bool descendVertices() noexcept {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx && vertexDescentsAllowed.load(std::memory_order_relaxed);
}

/// descentKey from the root, from the descents of the edge's ends.
std::uint64_t rootKey(const VertexDescent& a, const VertexDescent& b) noexcept {
    const std::uint64_t differ = a.octants ^ b.octants;
    std::uint32_t level = CODE_LEVELS;
    if (differ != 0) {
        level = static_cast<std::uint32_t>(__builtin_clzll(differ) - (64 - 3 * CODE_LEVELS)) / 3;
    }
    level = std::min({level, a.stop, b.stop});
    const std::uint64_t path = a.octants >> 3;  // the KEY_LEVELS octants of the key
    if (level >= CODE_LEVELS) return path << DEPTH_BITS | DESCENDS_FURTHER;
    const std::uint32_t dropped = 3 * (KEY_LEVELS - level);
    return (path >> dropped << dropped) << DEPTH_BITS | level;
}

// Stable sort by key

/// Edges one task takes in the passes over all of them, about; and the most tasks.
constexpr std::uint32_t EDGES_PER_TASK = 32768;
constexpr std::uint32_t EDGE_TASKS = 64;
constexpr std::uint32_t DIGITS = 256;
/// Ranges up to this size are sorted by insertion.
constexpr std::uint32_t SMALL_RANGE = 32;

/// The edges with their keys, the room the sort moves them through, and its digit counts.
struct Sorting {
    std::uint64_t* keys;
    std::uint32_t* edges;
    std::uint64_t* roomKeys;
    std::uint32_t* roomEdges;
    /// EDGE_TASKS rows of TOP_DIGITS (of DIGITS in radixPass), then the TOP_DIGITS + 1
    /// starts of the top buckets.
    std::uint32_t* counts;
    VertexDescent* descents;  // per vertex, from the root
};

void insertionSort(std::uint64_t* keys, std::uint32_t* edges, std::uint32_t n) noexcept {
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::uint64_t key = keys[i];
        const std::uint32_t edge = edges[i];
        std::uint32_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
            edges[j] = edges[j - 1];
        }
        keys[j] = key;
        edges[j] = edge;
    }
}

/// One pass of the radix sort on the byte at `shift`: each task counts the digits of its
/// fixed range, then moves its range in order, so the order is the one stable order
/// whatever thread runs a task.
void radixPass(const std::uint64_t* keys, const std::uint32_t* edges, std::uint64_t* toKeys,
               std::uint32_t* toEdges, std::uint32_t n, int shift, std::uint32_t* counts) noexcept {
    const std::uint32_t tasks = tasksFor(n, EDGES_PER_TASK, EDGE_TASKS);
    auto count = [&](std::uint32_t t) {
        std::uint32_t* row = counts + std::size_t(t) * DIGITS;
        for (std::uint32_t d = 0; d < DIGITS; ++d) row[d] = 0;
        const std::uint32_t last = rangeStart(n, t + 1, tasks);
        for (std::uint32_t i = rangeStart(n, t, tasks); i < last; ++i) {
            ++row[(keys[i] >> shift) & (DIGITS - 1)];
        }
    };
    runTasks(tasks, count);
    std::uint32_t next = 0;
    for (std::uint32_t d = 0; d < DIGITS; ++d) {
        for (std::uint32_t t = 0; t < tasks; ++t) {
            std::uint32_t& slot = counts[std::size_t(t) * DIGITS + d];
            const std::uint32_t here = slot;
            slot = next;
            next += here;
        }
    }
    auto move = [&](std::uint32_t t) {
        std::uint32_t* row = counts + std::size_t(t) * DIGITS;
        const std::uint32_t last = rangeStart(n, t + 1, tasks);
        for (std::uint32_t i = rangeStart(n, t, tasks); i < last; ++i) {
            const std::uint32_t at = row[(keys[i] >> shift) & (DIGITS - 1)]++;
            toKeys[at] = keys[i];
            toEdges[at] = edges[i];
        }
    };
    runTasks(tasks, move);
}

/// Sorts positions [begin, end) by key, stably; `varying` has the bits in which some keys
/// of the range differ, and only their bytes are passed over.
void sortRange(const Sorting& s, std::uint32_t begin, std::uint32_t end,
               std::uint64_t varying) noexcept {
    const std::uint32_t n = end - begin;
    std::uint64_t* keys = s.keys + begin;
    std::uint32_t* edges = s.edges + begin;
    if (n <= SMALL_RANGE) {
        insertionSort(keys, edges, n);
        return;
    }
    std::uint64_t* toKeys = s.roomKeys + begin;
    std::uint32_t* toEdges = s.roomEdges + begin;
    bool inRoom = false;
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & (DIGITS - 1)) == 0) continue;
        radixPass(keys, edges, toKeys, toEdges, n, shift, s.counts);
        std::swap(keys, toKeys);
        std::swap(edges, toEdges);
        inRoom = !inRoom;
    }
    if (inRoom) {
        std::memcpy(s.keys + begin, keys, std::size_t(n) * sizeof(std::uint64_t));
        std::memcpy(s.edges + begin, edges, std::size_t(n) * sizeof(std::uint32_t));
    }
}

/// The sort of all keys from the root: a first pass on their top TOP_BITS bits (below the
/// highest bit a key can have) into buckets, then every bucket on its own, each in one
/// task, through its own part of the room. Keys of all one top part take the passes of
/// sortRange instead.
constexpr int KEY_BITS = 3 * KEY_LEVELS + DEPTH_BITS;
constexpr int TOP_BITS = 11;
constexpr std::uint32_t TOP_DIGITS = std::uint32_t{1} << TOP_BITS;
constexpr int TOP_SHIFT = KEY_BITS - TOP_BITS;
static_assert(TOP_DIGITS >= DIGITS && KEY_BITS <= 64);

std::uint32_t topDigit(std::uint64_t key) noexcept {
    return static_cast<std::uint32_t>(key >> TOP_SHIFT);
}

/// Sorts the bucket at positions [begin, end) of the room into the same positions of the
/// keys and edges, stably, by passes on the bytes in which its keys differ.
void sortBucket(const Sorting& s, std::uint32_t begin, std::uint32_t end) noexcept {
    const std::uint32_t n = end - begin;
    std::uint64_t* keys = s.roomKeys + begin;
    std::uint32_t* edges = s.roomEdges + begin;
    std::uint64_t* toKeys = s.keys + begin;
    std::uint32_t* toEdges = s.edges + begin;
    if (n <= SMALL_RANGE) {
        std::memcpy(toKeys, keys, std::size_t(n) * sizeof(std::uint64_t));
        std::memcpy(toEdges, edges, std::size_t(n) * sizeof(std::uint32_t));
        insertionSort(toKeys, toEdges, n);
        return;
    }
    std::uint64_t some = 0, every = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < n; ++i) some |= keys[i], every &= keys[i];
    const std::uint64_t varying = some ^ every;
    std::uint32_t counts[DIGITS];
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & (DIGITS - 1)) == 0) continue;
        for (std::uint32_t d = 0; d < DIGITS; ++d) counts[d] = 0;
        for (std::uint32_t i = 0; i < n; ++i) ++counts[(keys[i] >> shift) & (DIGITS - 1)];
        std::uint32_t next = 0;
        for (std::uint32_t d = 0; d < DIGITS; ++d) {
            const std::uint32_t here = counts[d];
            counts[d] = next;
            next += here;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t at = counts[(keys[i] >> shift) & (DIGITS - 1)]++;
            toKeys[at] = keys[i];
            toEdges[at] = edges[i];
        }
        std::swap(keys, toKeys);
        std::swap(edges, toEdges);
    }
    if (keys != s.keys + begin) {
        std::memcpy(s.keys + begin, keys, std::size_t(n) * sizeof(std::uint64_t));
        std::memcpy(s.edges + begin, edges, std::size_t(n) * sizeof(std::uint32_t));
    }
}

/// Keys of every edge from the root with the counts of their top parts, side by side over
/// fixed ranges; then the sort of all of them.
void keyAllEdges(const ObjectEdgeSet* set, const Lanes& root, const Sorting& s) noexcept {
    // With AVX, every vertex's descent first, eight at a time; each edge's key from its
    // ends' then. Without, each edge's descent step by step.
    const bool fromVertices = descendVertices();
    if (fromVertices) {
        const OctreeCell cell = rootCell(set);
        const std::uint32_t vertices = set->vertexCount;
        const std::uint32_t vertexTasks = tasksFor(vertices, EDGES_PER_TASK, EDGE_TASKS);
        auto descend = [&](std::uint32_t t) {
            descendVerticesAvx(set, cell, rangeStart(vertices, t, vertexTasks),
                               rangeStart(vertices, t + 1, vertexTasks), s.descents);
        };
        runTasks(vertexTasks, descend);
    }
    const std::uint32_t n = set->edgeCount;
    const std::uint32_t tasks = tasksFor(n, EDGES_PER_TASK, EDGE_TASKS);
    std::uint64_t any[EDGE_TASKS] = {}, all[EDGE_TASKS] = {};
    auto key = [&](std::uint32_t t) {
        std::uint32_t* row = s.counts + std::size_t(t) * TOP_DIGITS;
        for (std::uint32_t d = 0; d < TOP_DIGITS; ++d) row[d] = 0;
        std::uint64_t some = 0, every = ~std::uint64_t{0};
        const std::uint32_t last = rangeStart(n, t + 1, tasks);
        for (std::uint32_t e = rangeStart(n, t, tasks); e < last; ++e) {
            const EdgeVertices& edge = set->edges[e];
            const std::uint64_t k = fromVertices
                                        ? rootKey(s.descents[edge.start], s.descents[edge.end])
                                        : edgeKey(set, root, e);
            s.keys[e] = k;
            s.edges[e] = e;
            some |= k;
            every &= k;
            ++row[topDigit(k)];
        }
        any[t] = some;
        all[t] = every;
    };
    runTasks(tasks, key);
    std::uint64_t some = 0, every = ~std::uint64_t{0};
    for (std::uint32_t t = 0; t < tasks; ++t) some |= any[t], every &= all[t];
    if (((some ^ every) >> TOP_SHIFT) == 0) {
        sortRange(s, 0, n, some ^ every);
        return;
    }
    std::uint32_t* bucketStart = s.counts + std::size_t(EDGE_TASKS) * TOP_DIGITS;
    std::uint32_t next = 0;
    for (std::uint32_t d = 0; d < TOP_DIGITS; ++d) {
        bucketStart[d] = next;
        for (std::uint32_t t = 0; t < tasks; ++t) {
            std::uint32_t& slot = s.counts[std::size_t(t) * TOP_DIGITS + d];
            const std::uint32_t here = slot;
            slot = next;
            next += here;
        }
    }
    bucketStart[TOP_DIGITS] = next;
    auto scatter = [&](std::uint32_t t) {
        std::uint32_t* row = s.counts + std::size_t(t) * TOP_DIGITS;
        const std::uint32_t last = rangeStart(n, t + 1, tasks);
        for (std::uint32_t e = rangeStart(n, t, tasks); e < last; ++e) {
            const std::uint32_t at = row[topDigit(s.keys[e])]++;
            s.roomKeys[at] = s.keys[e];
            s.roomEdges[at] = s.edges[e];
        }
    };
    runTasks(tasks, scatter);
    // A bucket belongs to the task whose range of positions holds its first one.
    auto sortBuckets = [&](std::uint32_t t) {
        const std::uint32_t first = rangeStart(n, t, tasks);
        const std::uint32_t last = rangeStart(n, t + 1, tasks);
        for (std::uint32_t d = 0; d < TOP_DIGITS; ++d) {
            const std::uint32_t begin = bucketStart[d];
            if (begin < first || begin >= last || begin == bucketStart[d + 1]) continue;
            sortBucket(s, begin, bucketStart[d + 1]);
        }
    };
    runTasks(tasks, sortBuckets);
}

/// The keys of the edges at positions [begin, end), made again from the node `from` they
/// all go on from, and their sort.
void rekeyRange(const ObjectEdgeSet* set, const Lanes& from, const Sorting& s, std::uint32_t begin,
                std::uint32_t end) noexcept {
    std::uint64_t some = 0, every = ~std::uint64_t{0};
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint64_t k = edgeKey(set, from, s.edges[i]);
        s.keys[i] = k;
        some |= k;
        every &= k;
    }
    sortRange(s, begin, end, some ^ every);
}

// Clusters from the sorted edges

/// A range of sorted positions whose keys start from `cell`, walked from `at`.
struct Slice {
    std::uint32_t at;
    std::uint32_t end;
    Lanes cell;
};
/// Each slice below another starts KEY_LEVELS levels deeper, and no edge goes on below
/// MAX_OCTREE_DEPTH, so this many nested slices are never exceeded.
constexpr std::uint32_t MAX_SLICES = MAX_OCTREE_DEPTH / KEY_LEVELS + 2;

/// Lists in `firsts` the first position of every cluster, in ascending order, and after
/// the last one the end of all; answers the number of clusters. A cluster is every run of
/// equal keys, where the runs of edges that descend further are first sorted again from
/// the node below (and then walked before the positions after them).
std::uint32_t listClusters(const ObjectEdgeSet* set, const Lanes& root, const Sorting& s,
                           std::uint32_t* firsts) noexcept {
    Slice slices[MAX_SLICES];
    std::uint32_t open = 0;
    std::uint32_t clusters = 0;
    slices[open++] = Slice{0, set->edgeCount, root};
    while (open > 0) {
        Slice& slice = slices[open - 1];
        if (slice.at == slice.end) {
            --open;
            continue;
        }
        const std::uint32_t begin = slice.at;
        const std::uint64_t key = s.keys[begin];
        std::uint32_t end = begin + 1;
        while (end < slice.end && s.keys[end] == key) ++end;
        slice.at = end;
        // A full stack cannot happen (see MAX_SLICES); the run would stay one cluster.
        if ((key & DEPTH_MASK) != DESCENDS_FURTHER || open == MAX_SLICES) {
            firsts[clusters++] = begin;
            continue;
        }
        Lanes deeper;
        edgeKey(set, slice.cell, s.edges[begin], &deeper);
        rekeyRange(set, deeper, s, begin, end);
        slices[open++] = Slice{begin, end, deeper};
    }
    firsts[clusters] = set->edgeCount;
    return clusters;
}

/// Clusters one task fills, about; and the most tasks.
constexpr std::uint32_t CLUSTERS_PER_TASK = 16384;
constexpr std::uint32_t CLUSTER_TASKS = 64;
/// How many clusters ahead a filling task fetches the vertices it will read.
constexpr std::uint32_t FETCH_AHEAD = 8;

/// A row (x, y, z, 0) of a vertex.
__m128 vertexRow(const ObjectEdgeSet* set, std::uint32_t v) noexcept {
    return rowOf(set->vertices[v]);
}

/// boxExpand on all three axes at once: the minimum where the point lies below it, else the
/// maximum where the point lies above it.
void expandRows(__m128* min, __m128* max, __m128 p) noexcept {
    const __m128 lower = _mm_cmpgt_ps(*min, p);
    const __m128 higher = _mm_andnot_ps(lower, _mm_cmpgt_ps(p, *max));
    *min = _mm_or_ps(_mm_and_ps(lower, p), _mm_andnot_ps(lower, *min));
    *max = _mm_or_ps(_mm_and_ps(higher, p), _mm_andnot_ps(higher, *max));
}

Vec3f vec3Of(__m128 row) noexcept {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, row);
    return Vec3f{lanes[0], lanes[1], lanes[2]};
}

/// Fills cluster k's index array from the sorted edges [begin, begin + count) and fits its
/// sphere as fitClusterSphere does: the box of its edges' ends (the first edge's start
/// first, then every end in order), its centre and the distance to its minimum corner.
void fillCluster(ObjectEdgeSet* set, EdgeCluster* cluster, const std::uint32_t* edges) noexcept {
    const std::uint32_t count = cluster->count;
    std::memcpy(cluster->edgeIndices, edges, std::size_t(count) * sizeof(std::uint32_t));
    const EdgeVertices& first = set->edges[edges[0]];
    __m128 min = vertexRow(set, first.start);
    __m128 max = min;
    expandRows(&min, &max, vertexRow(set, first.end));
    for (std::uint32_t i = 1; i < count; ++i) {
        const EdgeVertices& edge = set->edges[edges[i]];
        expandRows(&min, &max, vertexRow(set, edge.start));
        expandRows(&min, &max, vertexRow(set, edge.end));
    }
    const __m128 center = _mm_mul_ps(_mm_add_ps(min, max), _mm_set1_ps(0.5f));
    cluster->center = vec3Of(center);
    cluster->radius = static_cast<float>(
        std::sqrt(static_cast<double>(squaredDistance(cluster->center, vec3Of(min)))));
}

/// Frees the records made so far of a `clusters` array being filled, and the array.
void freeClusters(ObjectEdgeSet* set) noexcept {
    if (set->clusters == nullptr) return;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        freeMemory(set->clusters[k]->edgeIndices);
        freeMemory(set->clusters[k]);
    }
    freeMemory(set->clusters);
    set->clusters = nullptr;
}

/// The `clusters` array, with one record and one index array per listed start, holding
/// the sorted edges up to the next start, and every cluster's sphere. The blocks are
/// allocated here, one after the other at exact sizes; then the clusters are filled side by
/// side over fixed ranges, each writing only its own blocks.
bool makeClusters(ObjectEdgeSet* set, const Sorting& s, const std::uint32_t* firsts,
                  std::uint32_t count) noexcept {
    set->clusters = allocArray<EdgeCluster*>(count);
    bool made = set->clusters != nullptr;
    set->clusterCount = 0;
    for (std::uint32_t k = 0; made && k < count; ++k) {
        auto* cluster = allocRecord<EdgeCluster>();
        if (cluster == nullptr) {
            made = false;
            break;
        }
        cluster->count = firsts[k + 1] - firsts[k];
        cluster->edgeIndices = allocArray<std::uint32_t>(cluster->count);
        if (cluster->edgeIndices == nullptr) {
            freeMemory(cluster);
            made = false;
            break;
        }
        set->clusters[set->clusterCount++] = cluster;
    }
    if (made) {
        const std::uint32_t tasks = tasksFor(count, CLUSTERS_PER_TASK, CLUSTER_TASKS);
        // The edges of the clusters a few ahead are fetched early, and their vertices a few
        // ahead of those: the clusters' edges lie all over the edge and vertex arrays.
        auto fill = [&](std::uint32_t t) {
            const std::uint32_t last = rangeStart(count, t + 1, tasks);
            for (std::uint32_t k = rangeStart(count, t, tasks); k < last; ++k) {
                if (k + 2 * FETCH_AHEAD < last) {
                    for (std::uint32_t i = firsts[k + 2 * FETCH_AHEAD];
                         i < firsts[k + 2 * FETCH_AHEAD + 1]; ++i) {
                        __builtin_prefetch(&set->edges[s.edges[i]]);
                    }
                }
                if (k + FETCH_AHEAD < last) {
                    for (std::uint32_t i = firsts[k + FETCH_AHEAD]; i < firsts[k + FETCH_AHEAD + 1];
                         ++i) {
                        const EdgeVertices& edge = set->edges[s.edges[i]];
                        __builtin_prefetch(&set->vertices[edge.start]);
                        __builtin_prefetch(&set->vertices[edge.end]);
                    }
                }
                fillCluster(set, set->clusters[k], s.edges + firsts[k]);
            }
        };
        runTasks(tasks, fill);
    }
    return made;
}

bool clusterSortedEdges(ObjectEdgeSet* set, const Sorting& s) noexcept {
    auto* firsts = allocArray<std::uint32_t>(std::size_t(set->edgeCount) + 1);
    if (firsts == nullptr) return false;
    const Lanes root = lanesOf(rootCell(set));
    keyAllEdges(set, root, s);
    const std::uint32_t count = listClusters(set, root, s, firsts);
    const bool made = makeClusters(set, s, firsts, count);
    freeMemory(firsts);
    return made;
}

}  // namespace

// Boxes

void boxInit(Box* box, const Vec3f& p) noexcept {
    box->min = p;
    box->max = p;
}

void boxExpand(Box* box, const Vec3f& p) noexcept {
    for (int i = 0; i < 3; ++i) {
        // One test per axis is enough because min never exceeds max: a value below min cannot also
        // be above max. Comparisons with NaN are false, so a NaN coordinate leaves that axis as it
        // was.
        if (axis(box->min, i) > axis(p, i)) {
            axis(box->min, i) = axis(p, i);
        } else if (axis(p, i) > axis(box->max, i)) {
            axis(box->max, i) = axis(p, i);
        }
    }
}

Vec3f boxCenter(const Box& box) noexcept {
    return Vec3f{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                 (box.min.z + box.max.z) * 0.5f};
}

// Descent

OctreeCell rootCell(const ObjectEdgeSet* set) noexcept {
    Box box{};
    if (set->vertexCount > 0) {
        boxInit(&box, set->vertices[0]);
        for (std::uint32_t i = 1; i < set->vertexCount; ++i) boxExpand(&box, set->vertices[i]);
    }
    return OctreeCell{box.min, box.max, boxCenter(box), 0};
}

OctreeCell childCell(const OctreeCell& cell, const Box& childBox) noexcept {
    return OctreeCell{childBox.min, childBox.max, boxCenter(childBox), cell.depth + 1};
}

std::int32_t descentOctant(const OctreeCell& cell, const Vec3f& a, const Vec3f& b,
                           Box* childBox) noexcept {
    std::int32_t octant = 0;
    for (int i = 0; i < 3; ++i) {
        float c = axis(cell.center, i);
        float ai = axis(a, i);
        float bi = axis(b, i);
        if (c > ai && c > bi) {
            axis(childBox->min, i) = axis(cell.boxMin, i);
            axis(childBox->max, i) = c;
        } else if (ai >= c && bi >= c) {
            octant += 1 << i;
            axis(childBox->min, i) = c;
            axis(childBox->max, i) = axis(cell.boxMax, i);
        } else {
            return STOP_HERE;
        }
    }
    if (equalBoxes(*childBox, cell.boxMin, cell.boxMax)) return STOP_HERE;
    if (cell.depth >= MAX_OCTREE_DEPTH) return STOP_HERE;
    return octant;
}

void fitClusterSphere(ObjectEdgeSet* set, std::uint32_t k) noexcept {
    EdgeCluster* cluster = set->clusters[k];
    Box box{};
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        const EdgeVertices& edge = set->edges[cluster->edgeIndices[i]];
        // Starting from the first edge's own vertex keeps the zero box out of the result;
        // otherwise each sphere would reach to the origin.
        if (i == 0) {
            boxInit(&box, set->vertices[edge.start]);
        } else {
            boxExpand(&box, set->vertices[edge.start]);
        }
        boxExpand(&box, set->vertices[edge.end]);
    }
    cluster->center = boxCenter(box);
    // Half the box diagonal, measured from the centre to the minimum corner. A box from (0, 0, 0)
    // to (2, 4, 4) has centre (1, 2, 2) and radius sqrt(1 + 4 + 4) = 3.
    cluster->radius = static_cast<float>(
        std::sqrt(static_cast<double>(squaredDistance(cluster->center, box.min))));
}

void allowVertexDescents(bool allowed) noexcept {
    vertexDescentsAllowed.store(allowed, std::memory_order_relaxed);
}

// Clustering

bool buildEdgeClusters(ObjectEdgeSet* set) noexcept {
    const std::uint32_t n = set->edgeCount;
    Sorting s{allocArray<std::uint64_t>(n),
              allocArray<std::uint32_t>(n),
              allocArray<std::uint64_t>(n),
              allocArray<std::uint32_t>(n),
              allocArray<std::uint32_t>(std::size_t(EDGE_TASKS) * TOP_DIGITS + TOP_DIGITS + 1),
              allocArray<VertexDescent>(set->vertexCount)};
    bool built = s.keys != nullptr && s.edges != nullptr && s.roomKeys != nullptr &&
                 s.roomEdges != nullptr && s.counts != nullptr && s.descents != nullptr &&
                 clusterSortedEdges(set, s);
    freeMemory(s.descents);
    freeMemory(s.counts);
    freeMemory(s.roomEdges);
    freeMemory(s.roomKeys);
    freeMemory(s.edges);
    freeMemory(s.keys);
    if (!built) {
        freeClusters(set);
        return false;
    }
    return true;
}

}  // namespace tarnix
