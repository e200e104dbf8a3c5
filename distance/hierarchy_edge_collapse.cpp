// SPDX-License-Identifier: Apache-2.0
// The four-way hierarchy over edge blocks that the query walks, collapsed from the binary one:
// each node takes the two children of its binary node, and in turn the children of the inner
// one of largest surface while there is room; the top levels one by one, the subtrees below
// them side by side.
#include <cstddef>
#include <cstdint>

#include "base/alloc.h"
#include "base/parallel.h"
#include "distance/hierarchy_build_internal.h"

namespace tarnix::hierarchy_build {
namespace {

/// Half the surface of a box, or 0 for an empty one.
double halfSurface(const Vec3f& lo, const Vec3f& hi) noexcept {
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return 0;
    double x = double(hi.x) - double(lo.x);
    double y = double(hi.y) - double(lo.y);
    double z = double(hi.z) - double(lo.z);
    return x * y + y * z + z * x;
}

double surface(const ReachNode& n) noexcept { return halfSurface(n.min, n.max); }

/// The children of the four-way node over the binary node `pair`: its two children, with the
/// inner one of the largest surface replaced by its own two children while there is room.
int gatherKids(const Builder& b, std::uint32_t pair, std::uint32_t kids[4]) noexcept {
    if (b.pairs[pair].count != 0) {
        kids[0] = pair;  // a root that is a single block
        return 1;
    }
    int n = 0;
    kids[n++] = pair + 1;
    kids[n++] = b.pairs[pair].first;
    while (n < 4) {
        int widest = -1;
        for (int i = 0; i < n; ++i) {
            const ReachNode& k = b.pairs[kids[i]];
            if (k.count == 0 && (widest < 0 || surface(k) > surface(b.pairs[kids[widest]]))) {
                widest = i;
            }
        }
        if (widest < 0) break;
        std::uint32_t inner = kids[widest];
        kids[widest] = inner + 1;
        kids[n++] = b.pairs[inner].first;
    }
    return n;
}

std::uint32_t countQuads(const Builder& b, std::uint32_t pair) noexcept {
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    std::uint32_t count = 1;
    for (int i = 0; i < n; ++i) {
        if (b.pairs[kids[i]].count == 0) count += countQuads(b, kids[i]);
    }
    return count;
}

/// Writes child `i` of four-way node `index`: the binary node `k` (its reach box) as `child`,
/// or a missing child when `present` is false.
void writeQuadChild(const Builder& b, std::uint32_t index, int i, const ReachNode& k,
                    std::uint32_t child, bool present) noexcept {
    ReachNode4* node = &b.h->reachNodes[index];
    node->minX[i] = k.min.x;
    node->minY[i] = k.min.y;
    node->minZ[i] = k.min.z;
    node->maxX[i] = k.max.x;
    node->maxY[i] = k.max.y;
    node->maxZ[i] = k.max.z;
    node->child[i] = child;
    node->present[i] = present ? ~std::uint32_t(0) : 0;
}

constexpr ReachNode NO_REACH_CHILD{EMPTY_MIN, EMPTY_MAX, 0, 1};

/// The four-way subtree over the binary node `pair`, its nodes numbered in pre-order from
/// `*next` on.
std::uint32_t collapsePair(const Builder& b, std::uint32_t pair, std::uint32_t* next) noexcept {
    std::uint32_t index = (*next)++;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < 4; ++i) {
        const ReachNode& k = i < n ? b.pairs[kids[i]] : NO_REACH_CHILD;
        std::uint32_t child = REACH_NONE;
        if (i < n) child = k.count != 0 ? (k.first | REACH_LEAF) : collapsePair(b, kids[i], next);
        writeQuadChild(b, index, i, k, child, i < n);
    }
    return index;
}

// The collapse in parts: the four-way nodes of the top levels one by one, the subtrees below
// them side by side, each numbered from where the pre-order of the whole puts it.

/// Four-way levels above the subtrees collapsed apart; at most 4 per level below.
constexpr int QUAD_TOP_LEVELS = 3;
constexpr std::uint32_t MAX_QUAD_PARTS = 64;

struct QuadParts {
    std::uint32_t top = 0;                // four-way nodes of the top levels
    std::uint32_t count = 0;              // subtrees below them
    std::uint32_t pair[MAX_QUAD_PARTS];   // the binary node each subtree collapses
    std::uint32_t size[MAX_QUAD_PARTS];   // its four-way nodes
    std::uint32_t first[MAX_QUAD_PARTS];  // the number of its root
};

/// Lists the subtrees below the top levels in the order the collapse meets them.
void findQuadParts(const Builder& b, std::uint32_t pair, int level, QuadParts* parts) noexcept {
    ++parts->top;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < n; ++i) {
        if (b.pairs[kids[i]].count != 0) continue;
        if (level + 1 < QUAD_TOP_LEVELS) {
            findQuadParts(b, kids[i], level + 1, parts);
        } else {
            parts->pair[parts->count++] = kids[i];
        }
    }
}

/// collapsePair for the top levels: a subtree below them gets its place in the numbering
/// from its size, and is made later.
std::uint32_t collapseTop(const Builder& b, std::uint32_t pair, int level, QuadParts* parts,
                          std::uint32_t* cursor, std::uint32_t* next) noexcept {
    std::uint32_t index = (*next)++;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < 4; ++i) {
        const ReachNode& k = i < n ? b.pairs[kids[i]] : NO_REACH_CHILD;
        std::uint32_t child = REACH_NONE;
        if (i < n && k.count != 0) {
            child = k.first | REACH_LEAF;
        } else if (i < n && level + 1 < QUAD_TOP_LEVELS) {
            child = collapseTop(b, kids[i], level + 1, parts, cursor, next);
        } else if (i < n) {
            child = *next;
            parts->first[(*cursor)++] = child;
            *next += parts->size[*cursor - 1];
        }
        writeQuadChild(b, index, i, k, child, i < n);
    }
    return index;
}

/// Room for `quads` four-way nodes, aligned to a cache line.
bool allocateQuads(ClusterHierarchy* h, std::uint32_t quads) noexcept {
    h->reachMemory = allocArray<unsigned char>((std::size_t(quads) + 1) * sizeof(ReachNode4));
    if (h->reachMemory == nullptr) return false;
    auto address = reinterpret_cast<std::uintptr_t>(h->reachMemory);
    address = (address + 63) & ~std::uintptr_t(63);
    h->reachNodes = reinterpret_cast<ReachNode4*>(address);
    return true;
}

}  // namespace

/// The four-way hierarchy over the binary one: counted, allocated and collapsed, the
/// subtrees below the top levels side by side. False when memory runs out.
bool collapseQuads(Builder* b) noexcept {
    QuadParts parts;
    findQuadParts(*b, 0, 0, &parts);
    auto count = [b, &parts](std::uint32_t p) { parts.size[p] = countQuads(*b, parts.pair[p]); };
    // The count of subtrees follows the hierarchy's top levels, not its size.
    const std::uint64_t items = b->h->blockCount;
    runTasksOver(items, parts.count, count);
    std::uint32_t quads = parts.top;
    for (std::uint32_t p = 0; p < parts.count; ++p) quads += parts.size[p];
    if (!allocateQuads(b->h, quads)) return false;
    std::uint32_t cursor = 0;
    std::uint32_t next = 0;
    collapseTop(*b, 0, 0, &parts, &cursor, &next);
    auto collapse = [b, &parts](std::uint32_t p) {
        std::uint32_t from = parts.first[p];
        collapsePair(*b, parts.pair[p], &from);
    };
    runTasksOver(items, parts.count, collapse);
    b->h->reachNodeCount = next;
    return true;
}

}  // namespace tarnix::hierarchy_build
