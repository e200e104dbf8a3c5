// SPDX-License-Identifier: Apache-2.0
// The reference searches: edge by edge, one cluster, and all clusters by their spheres.
#include "distance/edge_distance.h"

#include <cmath>  // std::sqrt

#include "base/alloc.h"

namespace tarnix {
namespace {

// Finds the distance from a spot to the nearest edge, either by measuring every edge or by
// skipping clusters whose spheres lie too far away. Both routes end in pointEdgeDistance, which
// projects the spot onto one edge, and keep a running minimum that starts at NO_DISTANCE. The
// cluster search stores centre distances in a scratch array in its first pass and reads them back
// in its second; without that array it falls back to measuring every edge.
Vec3d widen(const Vec3f& v) noexcept {
    return Vec3d{static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

constexpr std::uint32_t NO_CLUSTER = UINT32_MAX;

// The cluster search with `scratch` holding clusterCount centre distances.
double searchClustersWith(const ObjectEdgeSet* set, const Vec3d& spot, double* scratch) noexcept {
    double result = NO_DISTANCE;
    std::uint32_t first = NO_CLUSTER;
    for (std::uint32_t i = 0; i < set->clusterCount; ++i) {
        const EdgeCluster* cluster = set->clusters[i];
        scratch[i] = std::sqrt(squaredDistance(spot, cluster->center));
        double upper = scratch[i] + static_cast<double>(cluster->radius);
        // Strict, so the lowest index wins a tie and a NaN bound is never taken.
        if (result > upper) {
            result = upper;
            first = i;
        }
    }
    // No finite upper bound: a non-finite spot or NaN spheres, where no edge gives a value.
    if (first == NO_CLUSTER) return NO_DISTANCE;
    double found = searchCluster(set, spot, first);
    // The bound stays in place when the first cluster finds nothing nearer.
    if (result > found) result = found;
    for (std::uint32_t j = 0; j < set->clusterCount; ++j) {
        if (j == first) continue;
        double lower = scratch[j] - static_cast<double>(set->clusters[j]->radius);
        // Negated so that a NaN bound skips the cluster. Equality still searches: centre distance
        // 4.5 and radius 2.5 give 2, which passes a result of 2.
        if (!(lower <= result)) continue;
        found = searchCluster(set, spot, j);
        if (result > found) result = found;
    }
    return result;
}

}  // namespace

bool pointEdgeDistance(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t edge,
                       double* distance) noexcept {
    Vec3d s = widen(set->vertices[set->edges[edge].start]);
    Vec3d d = widen(set->edgeVectors[edge]);
    double w = static_cast<double>(set->edgeInvLengthSq[edge]);
    // Position along the edge as a fraction of d: with s at the origin, d = (2, 0, 0) and w =
    // 0.25, spot x = 1.5 gives t = 0.75. The edge kernels repeat this order of operations to get
    // identical bits, so change them together.
    double t = (((spot.x - s.x) * d.x + (spot.y - s.y) * d.y) + (spot.z - s.z) * d.z) * w;
    if (t < 0) {
        *distance = std::sqrt(squaredDistance(spot, s));
    } else if (t > 1) {
        *distance = std::sqrt(squaredDistance(spot, set->vertices[set->edges[edge].end]));
    } else if (t >= 0 && t <= 1) {
        Vec3d q{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
        *distance = std::sqrt(squaredDistance(spot, q));
    } else {
        // Only a NaN t gets here; `*distance` is left unwritten.
        return false;
    }
    return true;
}

double searchAllEdges(const ObjectEdgeSet* set, const Vec3d& spot) noexcept {
    double result = NO_DISTANCE;
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        double value;
        // `value` is uninitialised until the call returns true, so the call must stay left of &&.
        if (pointEdgeDistance(set, spot, e, &value) && result > value) result = value;
    }
    return result;
}

double searchCluster(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t k) noexcept {
    const EdgeCluster* cluster = set->clusters[k];
    double result = NO_DISTANCE;
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        double value;
        if (pointEdgeDistance(set, spot, cluster->edgeIndices[i], &value) && result > value) {
            result = value;
        }
    }
    return result;
}

double* queryScratch(const ObjectEdgeSet* set, QueryMemory* memory) noexcept {
    // A reference, so the new array is stored in `memory`. It is sized once, so clusterCount must
    // not grow while it is kept; a failed allocation leaves null and the next query retries.
    double*& scratch = memory->scratch;
    if (scratch == nullptr) scratch = allocArray<double>(set->clusterCount);
    return scratch;
}

// A thread without query memory gets a private array for the one query. Without memory the
// edge-by-edge search gives the same distance.
double searchClusters(ObjectEdgeSet* set, const Vec3d& spot, QueryMemory* memory) noexcept {
    if (memory == nullptr) {
        double* scratch = allocArray<double>(set->clusterCount);
        if (scratch == nullptr) return searchAllEdges(set, spot);
        double result = searchClustersWith(set, spot, scratch);
        freeMemory(scratch);
        return result;
    }
    double* scratch = queryScratch(set, memory);
    if (scratch == nullptr) return searchAllEdges(set, spot);
    return searchClustersWith(set, spot, scratch);
}

}  // namespace tarnix
