// SPDX-License-Identifier: Apache-2.0
// The edge table of a mesh's polygons, by a counting sort on each edge's lower point.
#include "meshfile/polygon_edges.h"

#include <algorithm>
#include <limits>

namespace meshfile {

namespace {

/// Calls `visit(a, b, polygon)` for every edge of every polygon, in order.
template <class Visit>
void forEachPolygonEdge(const Mesh& mesh, Visit&& visit) {
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        std::span<const std::uint32_t> polygon = mesh.polygons[p];
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const std::uint32_t a = polygon[k];
            const std::uint32_t b = polygon[k + 1 == polygon.size() ? 0 : k + 1];
            if (a != b) visit(a, b, static_cast<std::uint32_t>(p));
        }
    }
}

}  // namespace

bool PolygonEdges::build(const Mesh& mesh) {
    start_.clear();
    uses_.clear();
    if (mesh.polygons.size() >= UPWARD) return false;
    // Counts per lower point, then their running sums: start_[i] is where point i's uses go.
    std::vector<std::uint32_t> start(mesh.points.size() + 1, 0);
    std::uint64_t total = 0;
    forEachPolygonEdge(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t) {
        ++start[std::min(a, b) + 1];
        ++total;
    });
    if (total >= std::numeric_limits<std::uint32_t>::max()) return false;
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<Use> uses(static_cast<std::size_t>(total));
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    forEachPolygonEdge(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t p) {
        const bool upward = a < b;
        uses[next[upward ? a : b]++] = {upward ? b : a, upward ? p | UPWARD : p};
    });
    // Each point's uses by higher point, then polygon: they were filled in order of polygon,
    // and both sorts keep that order. Most points have a few uses, which an insertion sort
    // orders fastest; a point shared by many polygons (the apex of a fan) takes a merge sort.
    constexpr std::uint32_t FEW = 32;
    const auto byHigher = [](const Use& x, const Use& y) { return x.higher < y.higher; };
    for (std::size_t i = 0; i + 1 < start.size(); ++i) {
        const std::uint32_t first = start[i], last = start[i + 1];
        if (last - first > FEW) {
            std::stable_sort(uses.begin() + first, uses.begin() + last, byHigher);
            continue;
        }
        for (std::uint32_t j = first + 1; j < last; ++j) {
            const Use use = uses[j];
            std::uint32_t k = j;
            for (; k > first && byHigher(use, uses[k - 1]); --k) uses[k] = uses[k - 1];
            uses[k] = use;
        }
    }
    start_ = std::move(start);
    uses_ = std::move(uses);
    return true;
}

}  // namespace meshfile
