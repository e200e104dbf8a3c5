// Edge clustering: edges descend a temporary octree until they cross a centre plane; the
// buckets where they stop become the set's clusters, each with its own bounding sphere.
#include "distance/edge_cluster.h"

#include <cmath>  // std::sqrt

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

void initNode(OctreeNode* node, const Box& box, OctreeNode* parent, std::uint32_t octant) noexcept {
    node->bucket = nullptr;
    for (OctreeNode*& child : node->children) child = nullptr;
    node->boxMin = box.min;
    node->boxMax = box.max;
    node->center = boxCenter(box);
    node->parent = parent;
    node->octant = octant;
    node->depth = parent == nullptr ? 0 : parent->depth + 1;
}

// Pre-order walk without recursion: the node after `node` among root's subtree, or null.
OctreeNode* nextPreOrder(OctreeNode* node, const OctreeNode* root) noexcept {
    for (OctreeNode* child : node->children) {
        if (child != nullptr) return child;
    }
    // Climbing ends at root before its parent is read, which matters because the tree's top node
    // has a null parent.
    while (node != root) {
        OctreeNode* parent = node->parent;
        // The search resumes after the octant just finished: coming up from child 2, only children
        // 3 to 7 are still unvisited.
        for (std::uint32_t k = node->octant + 1; k < 8; ++k) {
            if (parent->children[k] != nullptr) return parent->children[k];
        }
        node = parent;
    }
    return nullptr;
}

// The node where edge e stops, following the children that pass 1 made.
OctreeNode* stopNode(OctreeNode* node, const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    const Vec3f& a = set->vertices[set->edges[e].start];
    const Vec3f& b = set->vertices[set->edges[e].end];
    Box childBox;
    for (std::int32_t octant = descentOctant(*node, a, b, &childBox); octant != STOP_HERE;
         octant = descentOctant(*node, a, b, &childBox)) {
        // No null check is needed once countEdge has succeeded for this edge, since it took the
        // same turns and made each child on the path.
        node = node->children[octant];
    }
    return node;
}

void freeBuckets(OctreeNode* root) noexcept {
    for (OctreeNode* node = root; node != nullptr; node = nextPreOrder(node, root)) {
        if (node->bucket == nullptr) continue;
        freeMemory(node->bucket->edgeIndices);
        freeMemory(node->bucket);
        node->bucket = nullptr;
    }
}

void initRoot(OctreeNode* root, const ObjectEdgeSet* set) noexcept {
    // With no vertices the root keeps this zero box; otherwise the first vertex replaces it, so
    // the origin does not stretch the box.
    Box box{};
    if (set->vertexCount > 0) {
        boxInit(&box, set->vertices[0]);
        for (std::uint32_t i = 1; i < set->vertexCount; ++i) boxExpand(&box, set->vertices[i]);
    }
    initNode(root, box, nullptr, 0);
}

/// Clusters whose spheres one task fits, about; and the most tasks.
constexpr std::uint32_t SPHERES_PER_TASK = 16384;
constexpr std::uint32_t SPHERE_TASKS = 64;

// Each cluster's sphere reads only its own edges and writes only its own record.
void fitClusterSpheres(ObjectEdgeSet* set) noexcept {
    const std::uint32_t count = set->clusterCount;
    const std::uint32_t tasks = tasksFor(count, SPHERES_PER_TASK, SPHERE_TASKS);
    auto fit = [set, count, tasks](std::uint32_t c) {
        const std::uint32_t last = rangeStart(count, c + 1, tasks);
        for (std::uint32_t k = rangeStart(count, c, tasks); k < last; ++k) fitClusterSphere(set, k);
    };
    runTasks(tasks, fit);
}

bool fillClusters(OctreeNode* root, ObjectEdgeSet* set) noexcept {
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        if (!countEdge(root, set, e)) return false;
    }
    // allocateBuckets adds to clusterCount without resetting it, so the count must be zero when
    // the build starts.
    if (!allocateBuckets(root, &set->clusterCount)) return false;
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) storeEdge(root, set, e);
    set->clusters = allocArray<EdgeCluster*>(set->clusterCount);
    if (set->clusters == nullptr) return false;
    std::uint32_t next = 0;
    gatherClusters(root, set->clusters, &next);
    // Fitting looks clusters up through set->clusters, so it has to follow the gathering.
    fitClusterSpheres(set);
    return true;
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

std::int32_t descentOctant(const OctreeNode& node, const Vec3f& a, const Vec3f& b,
                           Box* childBox) noexcept {
    std::int32_t octant = 0;
    for (int i = 0; i < 3; ++i) {
        float c = axis(node.center, i);
        float ai = axis(a, i);
        float bi = axis(b, i);
        // This side is strict and the other includes the plane, so each axis gives one answer. An
        // end point on the plane together with one below it fits neither test and stops the edge,
        // as does a NaN.
        if (c > ai && c > bi) {
            axis(childBox->min, i) = axis(node.boxMin, i);
            axis(childBox->max, i) = c;
        } else if (ai >= c && bi >= c) {
            // Bits 0, 1 and 2 stand for the upper half in x, y and z. In a box [0, 8]^3 with
            // centre 4, the edge (5, 1, 1)-(6, 1, 1) sets only the x bit: octant 1, with child box
            // [4, 8] x [0, 4] x [0, 4].
            octant += 1 << i;
            axis(childBox->min, i) = c;
            axis(childBox->max, i) = axis(node.boxMax, i);
        } else {
            // Axes handled earlier have already been written to childBox, so its contents mean
            // nothing after a stop.
            return STOP_HERE;
        }
    }
    // Rounding can put the centre on a box face, and the child would then repeat its parent at
    // each level until the depth cap.
    if (equalBoxes(*childBox, node.boxMin, node.boxMax)) return STOP_HERE;
    if (node.depth >= MAX_OCTREE_DEPTH) return STOP_HERE;
    return octant;
}

// Pass 1: count each edge in the bucket of the node where it stops, making nodes on the way.
bool countEdge(OctreeNode* root, const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    const Vec3f& a = set->vertices[set->edges[e].start];
    const Vec3f& b = set->vertices[set->edges[e].end];
    OctreeNode* node = root;
    Box childBox;
    for (std::int32_t octant = descentOctant(*node, a, b, &childBox); octant != STOP_HERE;
         octant = descentOctant(*node, a, b, &childBox)) {
        if (node->children[octant] == nullptr) {
            auto* child = allocRecord<OctreeNode>();
            if (child == nullptr) return false;
            initNode(child, childBox, node, static_cast<std::uint32_t>(octant));
            // The child is linked as soon as it is initialised, so a later failed allocation still
            // leaves it reachable for releaseOctree.
            node->children[octant] = child;
        }
        node = node->children[octant];
    }
    if (node->bucket == nullptr) {
        node->bucket = allocRecord<EdgeCluster>();
        if (node->bucket == nullptr) return false;
    }
    // Counting relies on allocRecord handing out a record whose count is zero.
    ++node->bucket->count;
    return true;
}

// Pass 2: every bucket gets its edgeIndices array at its exact size, in pre-order.
bool allocateBuckets(OctreeNode* root, std::uint32_t* counter) noexcept {
    for (OctreeNode* node = root; node != nullptr; node = nextPreOrder(node, root)) {
        EdgeCluster* bucket = node->bucket;
        if (bucket == nullptr) continue;
        bucket->edgeIndices = allocArray<std::uint32_t>(bucket->count);
        if (bucket->edgeIndices == nullptr) return false;
        ++*counter;
        // The count now becomes the fill position for storeEdge. A bucket that counted 3 edges
        // gets room for 3, restarts at 0 and is back at 3 after the last store.
        bucket->count = 0;
    }
    return true;
}

// Pass 3: the same descent as pass 1, so every edge reaches the bucket that counted it.
void storeEdge(OctreeNode* root, const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    EdgeCluster* bucket = stopNode(root, set, e)->bucket;
    // Edges arrive in rising order of e, which is what keeps each cluster's indices ascending.
    bucket->edgeIndices[bucket->count++] = e;
}

// Pass 4: buckets in pre-order become the clusters.
void gatherClusters(OctreeNode* root, EdgeCluster** clusters, std::uint32_t* next) noexcept {
    for (OctreeNode* node = root; node != nullptr; node = nextPreOrder(node, root)) {
        // Only the pointer is copied: the set and the tree share the bucket until the nodes are
        // released.
        if (node->bucket != nullptr) clusters[(*next)++] = node->bucket;
    }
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

// Release: children are freed after their own subtrees, without recursion.
void releaseOctree(OctreeNode* root) noexcept {
    OctreeNode* node = root;
    while (node != nullptr) {
        OctreeNode* child = nullptr;
        for (OctreeNode* candidate : node->children) {
            if (candidate != nullptr) {
                child = candidate;
                break;
            }
        }
        if (child != nullptr) {
            node = child;
            continue;
        }
        if (node == root) break;
        OctreeNode* parent = node->parent;
        // Unlinking before the free matters: the parent is scanned again from child 0 and would
        // otherwise step into freed memory.
        parent->children[node->octant] = nullptr;
        freeMemory(node);
        node = parent;
    }
    // The root belongs to the caller and is not freed, only emptied of links to nodes and buckets
    // that it no longer leads to.
    root->bucket = nullptr;
    for (OctreeNode*& child : root->children) child = nullptr;
}

// Clustering

bool buildEdgeClusters(ObjectEdgeSet* set) noexcept {
    OctreeNode root{};
    initRoot(&root, set);
    if (!fillClusters(&root, set)) {
        // Buckets go first, because they can be found only by walking the nodes that releaseOctree
        // frees.
        freeBuckets(&root);
        releaseOctree(&root);
        freeMemory(set->clusters);
        set->clusters = nullptr;
        return false;
    }
    releaseOctree(&root);
    return true;
}

}  // namespace tarnix
