// SPDX-License-Identifier: Apache-2.0
// The repair on read: zero-area polygons dropped, T-junctions on border edges closed.
#include "meshfile/mesh_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "meshfile/mesh_report.h"
#include "meshfile/polygon_edges.h"

namespace meshfile {

namespace {

using Vec = std::array<double, 3>;

Vec toVec(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

std::size_t dropZeroAreaPolygons(Mesh* mesh) {
    const bool hasNormals = !mesh->normals.empty();
    const bool hasUvs = !mesh->uvs.empty();
    std::size_t kept = 0;
    for (std::size_t p = 0; p < mesh->polygons.size(); ++p) {
        if (hasZeroArea(*mesh, mesh->polygons[p])) continue;
        if (kept != p) {
            mesh->polygons[kept] = std::move(mesh->polygons[p]);
            if (hasNormals) mesh->normals[kept] = std::move(mesh->normals[p]);
            if (hasUvs) mesh->uvs[kept] = std::move(mesh->uvs[p]);
        }
        ++kept;
    }
    const std::size_t dropped = mesh->polygons.size() - kept;
    mesh->polygons.resize(kept);
    if (hasNormals) mesh->normals.resize(kept);
    if (hasUvs) mesh->uvs.resize(kept);
    return dropped;
}

/// An edge used by one polygon only.
struct BorderEdge {
    std::uint32_t polygon, lower, higher;
    auto operator<=>(const BorderEdge&) const = default;
};

/// The edges used by one polygon only, by polygon; false when the mesh is too large for
/// the edge table.
bool borderEdges(const Mesh& mesh, std::vector<BorderEdge>* border) {
    PolygonEdges edges;
    if (!edges.build(mesh)) return false;
    edges.forEachEdge([&](std::uint32_t lower, std::span<const PolygonEdges::Use> uses) {
        if (uses.size() == 1) border->push_back({uses[0].polygonIndex(), lower, uses[0].higher});
    });
    std::sort(border->begin(), border->end());
    return true;
}

/// The ends of the border edges, sorted along each axis, to find the points near an edge.
class BorderPoints {
  public:
    BorderPoints(const Mesh& mesh, const std::vector<BorderEdge>& border) : mesh_(mesh) {
        std::vector<std::uint32_t> ends;
        ends.reserve(border.size() * 2);
        for (const BorderEdge& edge : border) {
            for (std::uint32_t end : {edge.lower, edge.higher}) {
                const auto& p = mesh.points[end];
                // A point that is not finite lies on no edge.
                if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
                    ends.push_back(end);
                }
            }
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        for (int axis = 0; axis < 3; ++axis) {
            auto& sorted = byAxis_[axis];
            sorted.reserve(ends.size());
            for (std::uint32_t index : ends) sorted.push_back({mesh.points[index][axis], index});
            std::sort(sorted.begin(), sorted.end());
        }
    }

    /// Calls `visit(index)` for every border point within the box [lo, hi], walking the axis
    /// along which the fewest points fall in the box's range.
    template <class Visit>
    void forEachIn(const Vec& lo, const Vec& hi, Visit&& visit) const {
        const std::vector<Entry>* walk = nullptr;
        std::size_t first = 0, last = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const std::vector<Entry>& sorted = byAxis_[axis];
            const auto from =
                std::lower_bound(sorted.begin(), sorted.end(), lo[axis],
                                 [](const Entry& e, double v) { return double(e.first) < v; });
            const auto to =
                std::upper_bound(from, sorted.end(), hi[axis],
                                 [](double v, const Entry& e) { return v < double(e.first); });
            if (walk == nullptr || std::size_t(to - from) < last - first) {
                walk = &sorted;
                first = std::size_t(from - sorted.begin());
                last = std::size_t(to - sorted.begin());
            }
        }
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t index = (*walk)[i].second;
            const auto& p = mesh_.points[index];
            bool inside = true;
            for (int axis = 0; axis < 3; ++axis) {
                inside = inside && p[axis] >= lo[axis] && p[axis] <= hi[axis];
            }
            if (inside) visit(index);
        }
    }

  private:
    using Entry = std::pair<float, std::uint32_t>;
    const Mesh& mesh_;
    std::array<std::vector<Entry>, 3> byAxis_;
};

struct Insert {
    double t;
    std::uint32_t index;
};

/// The border points lying on the edge from point a to point b, in order from a.
std::vector<Insert> pointsOnEdge(const Mesh& mesh, const BorderPoints& candidates, std::uint32_t a,
                                 std::uint32_t b, double tolerance) {
    const Vec pa = toVec(mesh.points[a]), pb = toVec(mesh.points[b]);
    const Vec d{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const double lengthSq = dot(d, d);
    std::vector<Insert> found;
    if (!(lengthSq > 0.0)) return found;
    const double length = std::sqrt(lengthSq);
    Vec lo, hi;
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(pa[axis], pb[axis]) - tolerance;
        hi[axis] = std::max(pa[axis], pb[axis]) + tolerance;
    }
    candidates.forEachIn(lo, hi, [&](std::uint32_t index) {
        if (index == a || index == b) return;
        const Vec p = toVec(mesh.points[index]);
        const Vec ap{p[0] - pa[0], p[1] - pa[1], p[2] - pa[2]};
        const double t = dot(ap, d) / lengthSq;
        const double along = t * length;
        if (!(along > tolerance && length - along > tolerance)) return;
        const Vec off{ap[0] - t * d[0], ap[1] - t * d[1], ap[2] - t * d[2]};
        if (std::sqrt(dot(off, off)) <= tolerance) found.push_back({t, index});
    });
    std::sort(found.begin(), found.end(), [](const Insert& x, const Insert& y) {
        return x.t != y.t ? x.t < y.t : x.index < y.index;
    });
    // Points of one position (an unwelded mesh) go in once.
    std::vector<Insert> distinct;
    for (const Insert& insert : found) {
        if (!distinct.empty() && mesh.points[distinct.back().index] == mesh.points[insert.index]) {
            continue;
        }
        distinct.push_back(insert);
    }
    return distinct;
}

template <std::size_t N>
std::array<float, N> along(const std::array<float, N>& from, const std::array<float, N>& to,
                           double t) {
    std::array<float, N> v;
    for (std::size_t i = 0; i < N; ++i) {
        v[i] = static_cast<float>(double(from[i]) + t * (double(to[i]) - double(from[i])));
    }
    return v;
}

std::array<float, 3> unit(std::array<float, 3> n) {
    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    if (len > 0.0) {
        for (float& c : n) c = static_cast<float>(c / len);
    }
    return n;
}

/// A polygon's corners with their normals and texture coordinates.
struct Corners {
    std::vector<std::uint32_t> points;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
};

/// The corners of polygon `p` with the points on its border edges `border` inserted into
/// `out`; false when no point lies on those edges.
bool insertIntoPolygon(const Mesh& mesh, std::size_t p, std::span<const BorderEdge> border,
                       const BorderPoints& candidates, double tolerance, Corners* out,
                       RepairStats* stats) {
    const std::vector<std::uint32_t>& polygon = mesh.polygons[p];
    const bool hasNormals = !mesh.normals.empty();
    const bool hasUvs = !mesh.uvs.empty();
    bool changed = false;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const std::size_t next = k + 1 == polygon.size() ? 0 : k + 1;
        const std::uint32_t a = polygon[k], b = polygon[next];
        out->points.push_back(a);
        if (hasNormals) out->normals.push_back(mesh.normals[p][k]);
        if (hasUvs) out->uvs.push_back(mesh.uvs[p][k]);
        const BorderEdge edge{static_cast<std::uint32_t>(p), std::min(a, b), std::max(a, b)};
        if (a == b || !std::binary_search(border.begin(), border.end(), edge)) continue;
        const std::vector<Insert> inserts = pointsOnEdge(mesh, candidates, a, b, tolerance);
        if (inserts.empty()) continue;
        changed = true;
        ++stats->repairedEdges;
        stats->insertedPoints += inserts.size();
        for (const Insert& insert : inserts) {
            out->points.push_back(insert.index);
            if (hasNormals) {
                out->normals.push_back(
                    unit(along(mesh.normals[p][k], mesh.normals[p][next], insert.t)));
            }
            if (hasUvs) out->uvs.push_back(along(mesh.uvs[p][k], mesh.uvs[p][next], insert.t));
        }
    }
    return changed;
}

/// Closes the T-junctions of every border edge. Only the polygons with a border edge are
/// visited.
void closeTJunctions(Mesh* mesh, double tolerance, RepairStats* stats) {
    std::vector<BorderEdge> border;
    if (!borderEdges(*mesh, &border) || border.empty()) return;
    const BorderPoints candidates(*mesh, border);
    Corners rebuilt;  // of one polygon at a time
    for (std::size_t i = 0; i < border.size();) {
        const std::uint32_t p = border[i].polygon;
        std::size_t j = i + 1;
        while (j < border.size() && border[j].polygon == p) ++j;
        const std::span<const BorderEdge> edges(border.data() + i, j - i);
        i = j;
        rebuilt.points.clear();
        rebuilt.normals.clear();
        rebuilt.uvs.clear();
        if (!insertIntoPolygon(*mesh, p, edges, candidates, tolerance, &rebuilt, stats)) continue;
        mesh->polygons[p] = rebuilt.points;
        if (!mesh->normals.empty()) mesh->normals[p] = rebuilt.normals;
        if (!mesh->uvs.empty()) mesh->uvs[p] = rebuilt.uvs;
    }
}

}  // namespace

double repairTolerance(const Mesh& mesh, double share) { return share * boxDiagonal(mesh); }

RepairStats repairMesh(Mesh* mesh, double tolerance) {
    RepairStats stats;
    stats.droppedPolygons = dropZeroAreaPolygons(mesh);
    if (tolerance > 0.0) closeTJunctions(mesh, tolerance, &stats);
    return stats;
}

}  // namespace meshfile
