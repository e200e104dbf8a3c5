// SPDX-License-Identifier: Apache-2.0
// Test fixtures: edge sets filled directly from vertices and edges, owned through the module
// allocator so that clearEdgeSet releases them like built ones.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_set.h"
#include "distance/edge_distance.h"

namespace tarnix::testing {

/// An ObjectEdgeSet on the heap, released with clearEdgeSet.
class TestSet {
  public:
    TestSet() {
        set_ = allocRecord<ObjectEdgeSet>();
        resetEdgeSet(set_);
        set_->ready = 1;
    }
    ~TestSet() {
        clearEdgeSet(set_);
        freeMemory(set_);
    }
    TestSet(const TestSet&) = delete;
    TestSet& operator=(const TestSet&) = delete;

    ObjectEdgeSet* get() const { return set_; }
    ObjectEdgeSet* operator->() const { return set_; }

  private:
    ObjectEdgeSet* set_;
};

/// Fills vertices and edges, and the edge vectors and inverse squared lengths in their
/// 32-bit form (end - start; 1 / ((x*x + y*y) + z*z)). Does not cluster.
inline void fillSet(ObjectEdgeSet* set, const std::vector<Vec3f>& vertices,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
    set->vertexCount = static_cast<std::uint32_t>(vertices.size());
    set->edgeCount = static_cast<std::uint32_t>(edges.size());
    set->vertices = allocArray<Vec3f>(vertices.size());
    set->edges = allocArray<EdgeVertices>(edges.size());
    set->edgeVectors = allocArray<Vec3f>(edges.size());
    set->edgeInvLengthSq = allocArray<float>(edges.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) set->vertices[i] = vertices[i];
    for (std::size_t e = 0; e < edges.size(); ++e) {
        set->edges[e] = EdgeVertices{edges[e].first, edges[e].second};
        const Vec3f& s = vertices[edges[e].first];
        const Vec3f& t = vertices[edges[e].second];
        Vec3f d{t.x - s.x, t.y - s.y, t.z - s.z};
        set->edgeVectors[e] = d;
        set->edgeInvLengthSq[e] = 1.0f / ((d.x * d.x + d.y * d.y) + d.z * d.z);
    }
}

/// Clusters given by hand (edge groups with their spheres), for the rules of the cluster
/// search on spheres that need not bound their edges.
struct HandCluster {
    std::vector<std::uint32_t> edges;
    Vec3f center;
    float radius;
};

inline void fillClusters(ObjectEdgeSet* set, const std::vector<HandCluster>& clusters) {
    set->clusterCount = static_cast<std::uint32_t>(clusters.size());
    set->clusters = allocArray<EdgeCluster*>(clusters.size());
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        EdgeCluster* cluster = allocRecord<EdgeCluster>();
        cluster->count = static_cast<std::uint32_t>(clusters[k].edges.size());
        cluster->edgeIndices = allocArray<std::uint32_t>(cluster->count);
        for (std::uint32_t i = 0; i < cluster->count; ++i) {
            cluster->edgeIndices[i] = clusters[k].edges[i];
        }
        cluster->center = clusters[k].center;
        cluster->radius = clusters[k].radius;
        set->clusters[k] = cluster;
    }
}

/// `count` random edges with end points in [-scale, scale]^3, each of at most `reach` per
/// axis; vertices are shared between consecutive edges now and then.
inline void fillRandomSet(ObjectEdgeSet* set, std::uint32_t count, float scale, float reach,
                          std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-scale, scale);
    std::uniform_real_distribution<float> step(-reach, reach);
    std::vector<Vec3f> vertices;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t e = 0; e < count; ++e) {
        std::uint32_t start;
        if (!vertices.empty() && random() % 3 == 0) {
            start = static_cast<std::uint32_t>(vertices.size() - 1);
        } else {
            start = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(Vec3f{where(random), where(random), where(random)});
        }
        const Vec3f& s = vertices[start];
        Vec3f end{s.x + step(random), s.y + step(random), s.z + step(random)};
        vertices.push_back(end);
        edges.emplace_back(start, static_cast<std::uint32_t>(vertices.size() - 1));
    }
    fillSet(set, vertices, edges);
}

}  // namespace tarnix::testing
