// SPDX-License-Identifier: Apache-2.0
// Contact edges: triangle crossings in 64-bit, the box hierarchy that finds the pairs to try,
// and the joining of the segments to a set.
//
// The arithmetic of a crossing. Positions are the mesh's 32-bit values widened to 64-bit
// (and, for another object, placed by its transform in 64-bit). Polygons are taken as their
// fan triangles (0, k, k+1). For triangles T and U:
//   - U's plane is n = (u1 - u0) x (u2 - u0) through u0; each corner t of T gets the signed
//     value d = n . (t - u0), each product sum as ((x*x') + (y*y')) + (z*z').
//   - A corner with d >= 0 is above U's plane, one with d < 0 below: a corner in the plane
//     counts as above, as if the plane were moved down by a vanishing amount. T crosses the
//     plane only when it has corners above and below. So coplanar triangles (every d zero)
//     overlap in an area and give no segment; a triangle that meets the plane from above at
//     a corner or along an edge touches it and gives none, and of two triangles that share
//     an edge lying in the plane, the surface passing through it, exactly the one below
//     gives the edge. Closed meshes wound outward that rest on each other (faces against
//     faces, an object standing on another) meet each other's planes from above and give
//     no segment: wear is where one surface passes through another.
//   - T's chord in U's plane runs between the points where its edges go from above to
//     below: the corner itself where it is in the plane, else e + (f - e) * (de / (de - df))
//     with e the edge's end that comes first in (x, y, z) order, so that two triangles
//     sharing the edge find the same point.
//   - The same for U in T's plane. Both chords lie on the line of the two planes; along
//     its direction n_T x n_U their overlap, when longer than a point, is the segment, its
//     ends being the chord ends that bound it (T's where the two are equal).
// The segments' ends are rounded to 32-bit as vertices are stored (-0 becomes +0).
#include "edges/contact_edges.h"

#include <algorithm>  // std::sort, std::nth_element
#include <cmath>      // std::isfinite
#include <cstring>    // std::memcpy
#include <utility>    // std::swap

#include "base/alloc.h"
#include "base/parallel.h"

namespace tarnix {
namespace {

// 64-bit vector arithmetic

Vec3d minus(const Vec3d& a, const Vec3d& b) noexcept {
    return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const Vec3d& a, const Vec3d& b) noexcept { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

Vec3d cross(const Vec3d& u, const Vec3d& w) noexcept {
    return Vec3d{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

bool comesFirst(const Vec3d& a, const Vec3d& b) noexcept {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

bool isFinite(const Vec3d& p) noexcept {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// The chord of triangle `t` in the plane (n, origin), when the plane passes through it.
bool chordInPlane(const Vec3d* t, const Vec3d& n, const Vec3d& origin, Vec3d* ends) noexcept {
    double d[3];
    bool above = false;
    bool below = false;
    for (int i = 0; i < 3; ++i) {
        d[i] = dot(n, minus(t[i], origin));
        above = above || d[i] >= 0.0;
        below = below || d[i] < 0.0;
    }
    if (!(above && below)) return false;
    int found = 0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if ((d[i] < 0.0) == (d[j] < 0.0)) continue;
        if (d[i] == 0.0 || d[j] == 0.0) {
            if (found < 2) ends[found] = d[i] == 0.0 ? t[i] : t[j];
            ++found;
            continue;
        }
        const bool iFirst = comesFirst(t[i], t[j]);
        const Vec3d& e = iFirst ? t[i] : t[j];
        const Vec3d& f = iFirst ? t[j] : t[i];
        const double de = iFirst ? d[i] : d[j];
        const double df = iFirst ? d[j] : d[i];
        const double s = de / (de - df);
        const Vec3d step = minus(f, e);
        if (found < 2) ends[found] = Vec3d{e.x + step.x * s, e.y + step.y * s, e.z + step.z * s};
        ++found;
    }
    return found == 2;
}

// The box hierarchy

constexpr std::uint32_t LEAF_TRIANGLES = 4;
constexpr int STACK_DEPTH = 128;

struct Box {
    double low[3];
    double high[3];
};

Box triangleBox(const Vec3d* c) noexcept {
    Box box{{c[0].x, c[0].y, c[0].z}, {c[0].x, c[0].y, c[0].z}};
    for (int k = 1; k < 3; ++k) {
        const double v[3] = {c[k].x, c[k].y, c[k].z};
        for (int a = 0; a < 3; ++a) {
            box.low[a] = std::min(box.low[a], v[a]);
            box.high[a] = std::max(box.high[a], v[a]);
        }
    }
    return box;
}

bool overlaps(const Box& box, const ContactTree::Node& node) noexcept {
    for (int a = 0; a < 3; ++a) {
        if (box.high[a] < node.low[a] || node.high[a] < box.low[a]) return false;
    }
    return true;
}

/// Below the top levels, each subtree is built as a task of its own.
constexpr int TASK_DEPTH = 6;
constexpr std::uint32_t SUBTREE_TASKS = 1u << TASK_DEPTH;

struct Subtree {
    std::uint32_t index;
    std::uint32_t first;
    std::uint32_t count;
};

struct TreeBuild {
    const Box* boxes;
    double* centres;  // three per triangle
    ContactTree* tree;
    Subtree* subtrees;  // the top's: subtrees at TASK_DEPTH are left to tasks; null in a task
    std::uint32_t subtreeCount;
};

/// The nodes buildNode makes for `count` triangles at `depth`.
std::uint32_t nodesFor(std::uint32_t count, int depth) noexcept {
    if (count <= LEAF_TRIANGLES || depth + 2 >= STACK_DEPTH) return 1;
    return 1 + nodesFor(count / 2, depth + 1) + nodesFor(count - count / 2, depth + 1);
}

// Makes the node for order[first, first + count) at `index` and its children after it;
// answers the next free node. Splits at the median centre of the widest axis.
std::uint32_t buildNode(TreeBuild* b, std::uint32_t index, std::uint32_t first, std::uint32_t count,
                        int depth) noexcept {
    if (depth == TASK_DEPTH && b->subtrees != nullptr) {
        b->subtrees[b->subtreeCount++] = Subtree{index, first, count};
        return index + nodesFor(count, depth);
    }
    ContactTree::Node& node = b->tree->nodes[index];
    const std::uint32_t* order = b->tree->order;
    for (int a = 0; a < 3; ++a) {
        node.low[a] = b->boxes[order[first]].low[a];
        node.high[a] = b->boxes[order[first]].high[a];
    }
    for (std::uint32_t k = first + 1; k < first + count; ++k) {
        for (int a = 0; a < 3; ++a) {
            node.low[a] = std::min(node.low[a], b->boxes[order[k]].low[a]);
            node.high[a] = std::max(node.high[a], b->boxes[order[k]].high[a]);
        }
    }
    if (count <= LEAF_TRIANGLES || depth + 2 >= STACK_DEPTH) {
        node.first = first;
        node.count = count;
        return index + 1;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (node.high[a] - node.low[a] > node.high[axis] - node.low[axis]) axis = a;
    }
    const std::uint32_t half = count / 2;
    const double* centres = b->centres;
    std::uint32_t* begin = b->tree->order + first;
    std::nth_element(begin, begin + half, begin + count, [&](std::uint32_t x, std::uint32_t y) {
        const double cx = centres[3 * std::size_t(x) + axis];
        const double cy = centres[3 * std::size_t(y) + axis];
        return cx != cy ? cx < cy : x < y;
    });
    node.count = 0;
    const std::uint32_t right = buildNode(b, index + 1, first, half, depth + 1);
    b->tree->nodes[index].first = right;
    return buildNode(b, right, first + half, count - half, depth + 1);
}

/// Calls `visit(j)` for every triangle of `tree` whose box meets `box`.
template <typename Visit>
void forEachNear(const ContactTree& tree, const Box& box, Visit&& visit) noexcept {
    if (tree.nodeCount == 0) return;
    std::uint32_t stack[STACK_DEPTH];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const std::uint32_t index = stack[--top];
        const ContactTree::Node& node = tree.nodes[index];
        if (!overlaps(box, node)) continue;
        if (node.count != 0) {
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                visit(tree.order[k]);
            }
            continue;
        }
        stack[top++] = node.first;
        stack[top++] = index + 1;
    }
}

// Segments

/// Room for `added` more segments, in one block.
bool reserveSegments(ContactSegments* segments, std::uint64_t added) noexcept {
    const std::uint64_t total = std::uint64_t(segments->count) + added;
    if (total > 0xFFFFFFFFu) return false;
    if (total <= segments->capacity) return true;
    auto* grown = allocArray<ContactSegment>(total);
    if (grown == nullptr) return false;
    if (segments->count != 0) {
        std::memcpy(grown, segments->items, sizeof(ContactSegment) * segments->count);
    }
    freeMemory(segments->items);
    segments->items = grown;
    segments->capacity = static_cast<std::uint32_t>(total);
    return true;
}

constexpr std::uint32_t TRIANGLES_PER_TASK = 4096;
constexpr std::uint32_t SEARCH_TASKS = 256;

/// The search over `count` triangles in fixed ranges, on the build's workers, twice: once
/// counting each range's segments, then, with room for all, writing them in range order.
/// `search(i, emit)` calls emit(segment) for every crossing of triangle i. The segments'
/// order depends on the ranges alone, never on the threads.
template <typename Search>
bool searchInTasks(std::uint32_t count, const Search& search, ContactSegments* segments) noexcept {
    const std::uint32_t tasks = tasksFor(count, TRIANGLES_PER_TASK, SEARCH_TASKS);
    std::uint32_t found[SEARCH_TASKS] = {};
    // The triangles that cross something, so that the second pass searches only from them.
    std::uint8_t* crosses = allocArray<std::uint8_t>(count);
    if (crosses == nullptr) return false;
    auto counting = [&](std::uint32_t c) {
        std::uint32_t n = 0;
        const std::uint32_t last = rangeStart(count, c + 1, tasks);
        for (std::uint32_t i = rangeStart(count, c, tasks); i < last; ++i) {
            const std::uint32_t before = n;
            search(i, [&](const ContactSegment&) { ++n; });
            crosses[i] = n != before ? 1 : 0;
        }
        found[c] = n;
    };
    runTasksOver(count, tasks, counting);
    std::uint64_t total = 0;
    std::uint32_t start[SEARCH_TASKS];
    for (std::uint32_t c = 0; c < tasks; ++c) {
        start[c] = static_cast<std::uint32_t>(segments->count + total);
        total += found[c];
    }
    if (total == 0 || !reserveSegments(segments, total)) {
        freeMemory(crosses);
        return total == 0;
    }
    ContactSegment* items = segments->items;
    auto writing = [&](std::uint32_t c) {
        std::uint32_t at = start[c];
        const std::uint32_t last = rangeStart(count, c + 1, tasks);
        for (std::uint32_t i = rangeStart(count, c, tasks); i < last; ++i) {
            if (crosses[i] == 0) continue;
            search(i, [&](const ContactSegment& segment) { items[at++] = segment; });
        }
    };
    runTasksOver(count, tasks, writing);
    freeMemory(crosses);
    segments->count += static_cast<std::uint32_t>(total);
    return true;
}

bool sharePoint(const PolygonEntry& p, const PolygonEntry& q) noexcept {
    for (std::uint32_t i = 0; i < p.vertexCount; ++i) {
        for (std::uint32_t j = 0; j < q.vertexCount; ++j) {
            if (p.vertexIndices[i] == q.vertexIndices[j]) return true;
        }
    }
    return false;
}

// The set's edges

struct ContactEnd {
    Vec3f position;
    std::uint32_t end;  // segment * 2 + (0 for a, 1 for b)
};

float toStored(double value) noexcept { return static_cast<float>(value) + 0.0f; }

Vec3f stored(const Vec3d& p) noexcept { return Vec3f{toStored(p.x), toStored(p.y), toStored(p.z)}; }

bool beforeEnd(const ContactEnd& a, const ContactEnd& b) noexcept {
    if (a.position.x != b.position.x) return a.position.x < b.position.x;
    if (a.position.y != b.position.y) return a.position.y < b.position.y;
    if (a.position.z != b.position.z) return a.position.z < b.position.z;
    return a.end < b.end;
}

bool samePosition(const Vec3f& a, const Vec3f& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool finiteStored(const Vec3f& p) noexcept {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

Vec3f subtract(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const Vec3f& a, const Vec3f& b) noexcept { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

template <typename T>
T* grownCopy(const T* from, std::uint32_t count, std::uint32_t added) noexcept {
    T* to = allocArray<T>(std::size_t(count) + added);
    if (to != nullptr && count != 0) std::memcpy(to, from, sizeof(T) * count);
    return to;
}

}  // namespace

bool crossTriangles(const Vec3d* first, const Vec3d* second, ContactSegment* segment) noexcept {
    const Vec3d nFirst = cross(minus(first[1], first[0]), minus(first[2], first[0]));
    const Vec3d nSecond = cross(minus(second[1], second[0]), minus(second[2], second[0]));
    Vec3d chordFirst[2];
    Vec3d chordSecond[2];
    if (!chordInPlane(first, nSecond, second[0], chordFirst)) return false;
    if (!chordInPlane(second, nFirst, first[0], chordSecond)) return false;
    const Vec3d along = cross(nFirst, nSecond);
    double tFirst[2] = {dot(along, chordFirst[0]), dot(along, chordFirst[1])};
    double tSecond[2] = {dot(along, chordSecond[0]), dot(along, chordSecond[1])};
    if (tFirst[1] < tFirst[0]) {
        std::swap(tFirst[0], tFirst[1]);
        std::swap(chordFirst[0], chordFirst[1]);
    }
    if (tSecond[1] < tSecond[0]) {
        std::swap(tSecond[0], tSecond[1]);
        std::swap(chordSecond[0], chordSecond[1]);
    }
    const bool lowFirst = tFirst[0] >= tSecond[0];
    const bool highFirst = tFirst[1] <= tSecond[1];
    const double low = lowFirst ? tFirst[0] : tSecond[0];
    const double high = highFirst ? tFirst[1] : tSecond[1];
    if (!(low < high)) return false;
    segment->a = lowFirst ? chordFirst[0] : chordSecond[0];
    segment->b = highFirst ? chordFirst[1] : chordSecond[1];
    return true;
}

bool makeContactTriangles(const MeshScan* scan, const ContactPlacement* placement,
                          ContactTriangles* triangles) noexcept {
    std::size_t count = 0;
    for (std::uint32_t p = 0; p < scan->polygonCount; ++p) {
        const PolygonEntry& polygon = scan->polygons[p];
        if (isCompletePolygon(polygon)) count += polygon.vertexCount - 2;
    }
    if (count > 0xFFFFFFFFu) return false;
    triangles->corners = allocArray<Vec3d>(3 * count);
    triangles->polygonOf = allocArray<std::uint32_t>(count);
    triangles->count = 0;
    if (triangles->corners == nullptr || triangles->polygonOf == nullptr) return false;
    auto place = [&](std::int32_t index) {
        const Vec3f& f = scan->points[index].position;
        const Vec3d p{double(f.x), double(f.y), double(f.z)};
        if (placement == nullptr) return p;
        const double(*m)[3] = placement->linear;
        return Vec3d{((m[0][0] * p.x + m[0][1] * p.y) + m[0][2] * p.z) + placement->offset[0],
                     ((m[1][0] * p.x + m[1][1] * p.y) + m[1][2] * p.z) + placement->offset[1],
                     ((m[2][0] * p.x + m[2][1] * p.y) + m[2][2] * p.z) + placement->offset[2]};
    };
    for (std::uint32_t p = 0; p < scan->polygonCount; ++p) {
        const PolygonEntry& polygon = scan->polygons[p];
        if (!isCompletePolygon(polygon)) continue;
        const Vec3d origin = place(polygon.vertexIndices[0]);
        for (std::uint32_t k = 1; k + 1 < polygon.vertexCount; ++k) {
            Vec3d* c = triangles->corners + 3 * std::size_t(triangles->count);
            c[0] = origin;
            c[1] = place(polygon.vertexIndices[k]);
            c[2] = place(polygon.vertexIndices[k + 1]);
            if (!isFinite(c[0]) || !isFinite(c[1]) || !isFinite(c[2])) continue;
            triangles->polygonOf[triangles->count++] = p;
        }
    }
    return true;
}

void releaseContactTriangles(ContactTriangles* triangles) noexcept {
    freeMemory(triangles->corners);
    freeMemory(triangles->polygonOf);
    *triangles = ContactTriangles{};
}

bool buildContactTree(const ContactTriangles& triangles, ContactTree* tree) noexcept {
    *tree = ContactTree{};
    const std::uint32_t count = triangles.count;
    if (count == 0) return true;
    Box* boxes = allocArray<Box>(count);
    double* centres = allocArray<double>(3 * std::size_t(count));
    tree->order = allocArray<std::uint32_t>(count);
    tree->nodes = allocArray<ContactTree::Node>(2 * std::size_t(count));
    const bool made =
        boxes != nullptr && centres != nullptr && tree->order != nullptr && tree->nodes != nullptr;
    if (made) {
        for (std::uint32_t t = 0; t < count; ++t) {
            boxes[t] = triangleBox(triangles.corners + 3 * std::size_t(t));
            for (int a = 0; a < 3; ++a) {
                centres[3 * std::size_t(t) + a] = 0.5 * (boxes[t].low[a] + boxes[t].high[a]);
            }
            tree->order[t] = t;
        }
        Subtree subtrees[SUBTREE_TASKS];
        TreeBuild top{boxes, centres, tree, subtrees, 0};
        tree->nodeCount = buildNode(&top, 0, 0, count, 0);
        auto below = [&](std::uint32_t t) {
            TreeBuild task{boxes, centres, tree, nullptr, 0};
            buildNode(&task, subtrees[t].index, subtrees[t].first, subtrees[t].count, TASK_DEPTH);
        };
        runTasksOver(count, top.subtreeCount, below);
    }
    freeMemory(boxes);
    freeMemory(centres);
    if (!made) releaseContactTree(tree);
    return made;
}

void releaseContactTree(ContactTree* tree) noexcept {
    freeMemory(tree->nodes);
    freeMemory(tree->order);
    *tree = ContactTree{};
}

bool findSelfCrossings(const MeshScan* scan, const ContactTriangles& triangles,
                       const ContactTree& tree, ContactSegments* segments) noexcept {
    auto search = [&](std::uint32_t i, const auto& emit) {
        const Vec3d* ti = triangles.corners + 3 * std::size_t(i);
        const PolygonEntry& pi = scan->polygons[triangles.polygonOf[i]];
        forEachNear(tree, triangleBox(ti), [&](std::uint32_t j) {
            if (j <= i || triangles.polygonOf[i] == triangles.polygonOf[j]) return;
            if (sharePoint(pi, scan->polygons[triangles.polygonOf[j]])) return;
            ContactSegment segment;
            if (crossTriangles(ti, triangles.corners + 3 * std::size_t(j), &segment)) emit(segment);
        });
    };
    return searchInTasks(triangles.count, search, segments);
}

bool findCrossings(const ContactTriangles& own, const ContactTree& ownTree,
                   const ContactTriangles& other, ContactSegments* segments) noexcept {
    auto search = [&](std::uint32_t i, const auto& emit) {
        const Vec3d* ti = other.corners + 3 * std::size_t(i);
        forEachNear(ownTree, triangleBox(ti), [&](std::uint32_t j) {
            ContactSegment segment;
            if (crossTriangles(own.corners + 3 * std::size_t(j), ti, &segment)) emit(segment);
        });
    };
    return searchInTasks(other.count, search, segments);
}

void releaseContactSegments(ContactSegments* segments) noexcept {
    freeMemory(segments->items);
    *segments = ContactSegments{};
}

bool findSelfContacts(const MeshScan* scan, ContactSegments* segments) noexcept {
    ContactTriangles triangles{};
    ContactTree tree{};
    const bool found = findSelfContacts(scan, &triangles, &tree, segments);
    releaseContactTree(&tree);
    releaseContactTriangles(&triangles);
    return found;
}

bool findSelfContacts(const MeshScan* scan, ContactTriangles* triangles, ContactTree* tree,
                      ContactSegments* segments) noexcept {
    return makeContactTriangles(scan, nullptr, triangles) && buildContactTree(*triangles, tree) &&
           findSelfCrossings(scan, *triangles, *tree, segments);
}

bool appendContactEdges(ObjectEdgeSet* set, const ContactSegments& segments) noexcept {
    if (segments.count == 0) return true;
    const std::size_t endCount = 2 * std::size_t(segments.count);
    ContactEnd* ends = allocArray<ContactEnd>(endCount);
    std::uint32_t* vertexOf = allocArray<std::uint32_t>(endCount);
    EdgeVertices* added = allocArray<EdgeVertices>(segments.count);
    Vec3f* positions = allocArray<Vec3f>(endCount);
    bool joined =
        ends != nullptr && vertexOf != nullptr && added != nullptr && positions != nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t edgeCount = 0;
    if (joined) {
        // Only segments whose stored ends are finite and apart become edges, so that every
        // vertex added belongs to an edge.
        std::uint32_t kept = 0;
        for (std::uint32_t s = 0; s < segments.count; ++s) {
            const Vec3f a = stored(segments.items[s].a);
            const Vec3f b = stored(segments.items[s].b);
            if (!finiteStored(a) || !finiteStored(b) || samePosition(a, b)) continue;
            ends[2 * kept] = ContactEnd{a, 2 * kept};
            ends[2 * kept + 1] = ContactEnd{b, 2 * kept + 1};
            ++kept;
        }
        std::sort(ends, ends + 2 * std::size_t(kept), beforeEnd);
        const std::uint32_t base = set->vertexCount;
        for (std::size_t k = 0; k < 2 * std::size_t(kept); ++k) {
            if (vertexCount == 0 || !samePosition(positions[vertexCount - 1], ends[k].position)) {
                positions[vertexCount++] = ends[k].position;
            }
            vertexOf[ends[k].end] = base + vertexCount - 1;
        }
        for (std::uint32_t s = 0; s < kept; ++s) {
            const std::uint32_t a = vertexOf[2 * s];
            const std::uint32_t b = vertexOf[2 * s + 1];
            added[edgeCount++] = EdgeVertices{a < b ? a : b, a < b ? b : a};
        }
        std::sort(added, added + edgeCount, [](const EdgeVertices& x, const EdgeVertices& y) {
            return x.start != y.start ? x.start < y.start : x.end < y.end;
        });
        edgeCount = static_cast<std::uint32_t>(
            std::unique(added, added + edgeCount,
                        [](const EdgeVertices& x, const EdgeVertices& y) {
                            return x.start == y.start && x.end == y.end;
                        }) -
            added);
    }
    if (joined && edgeCount != 0) {
        Vec3f* vertices = grownCopy(set->vertices, set->vertexCount, vertexCount);
        EdgeVertices* edges = grownCopy(set->edges, set->edgeCount, edgeCount);
        Vec3f* vectors = grownCopy(set->edgeVectors, set->edgeCount, edgeCount);
        float* invLengthSq = grownCopy(set->edgeInvLengthSq, set->edgeCount, edgeCount);
        joined =
            vertices != nullptr && edges != nullptr && vectors != nullptr && invLengthSq != nullptr;
        if (joined) {
            std::memcpy(vertices + set->vertexCount, positions, sizeof(Vec3f) * vertexCount);
            for (std::uint32_t k = 0; k < edgeCount; ++k) {
                const std::uint32_t e = set->edgeCount + k;
                edges[e] = added[k];
                const Vec3f d = subtract(vertices[added[k].end], vertices[added[k].start]);
                vectors[e] = d;
                invLengthSq[e] = 1.0f / dot(d, d);
            }
            std::swap(set->vertices, vertices);
            std::swap(set->edges, edges);
            std::swap(set->edgeVectors, vectors);
            std::swap(set->edgeInvLengthSq, invLengthSq);
            set->vertexCount += vertexCount;
            set->edgeCount += edgeCount;
        }
        freeMemory(vertices);
        freeMemory(edges);
        freeMemory(vectors);
        freeMemory(invLengthSq);
    }
    freeMemory(ends);
    freeMemory(vertexOf);
    freeMemory(added);
    freeMemory(positions);
    return joined;
}

}  // namespace tarnix
