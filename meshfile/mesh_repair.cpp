// SPDX-License-Identifier: Apache-2.0
// The repair on read: zero-area polygons dropped, T-junctions on border edges closed.
#include "meshfile/mesh_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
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
    const bool hasMaterials = !mesh->materials.empty();
    std::vector<bool> keep(mesh->polygons.size());
    std::size_t kept = 0;
    for (std::size_t p = 0; p < mesh->polygons.size(); ++p) {
        keep[p] = !hasZeroArea(*mesh, mesh->polygons[p]);
        if (!keep[p]) continue;
        if (hasMaterials) mesh->materials[kept] = mesh->materials[p];
        ++kept;
    }
    const std::size_t dropped = mesh->polygons.size() - kept;
    if (dropped == 0) return 0;
    const auto isKept = [&](std::size_t p) { return bool(keep[p]); };
    mesh->polygons.keepPolygons(isKept);
    if (!mesh->normals.empty()) mesh->normals.keepPolygons(isKept);
    if (!mesh->uvs.empty()) mesh->uvs.keepPolygons(isKept);
    if (hasMaterials) mesh->materials.resize(kept);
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

/// The ends of the border edges, to find the points near an edge: sorted along each axis,
/// and in a grid of cells about as large as a border edge is long. A query walks whichever
/// takes fewer steps: the cells its box covers, or the points within the box's range along
/// one axis (a long edge's box covers many cells; a short one's range along any axis, in a
/// large mesh, many points).
class BorderPoints {
  public:
    BorderPoints(const Mesh& mesh, const std::vector<BorderEdge>& border) : mesh_(mesh) {
        std::vector<std::uint32_t> ends;
        ends.reserve(border.size() * 2);
        double lengths = 0.0;
        for (const BorderEdge& edge : border) {
            lengths += distance(mesh.points[edge.lower], mesh.points[edge.higher]);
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
        if (ends.empty()) return;
        std::array<float, 3> low = mesh.points[ends[0]], high = low;
        for (std::uint32_t index : ends) {
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], mesh.points[index][axis]);
                high[axis] = std::max(high[axis], mesh.points[index][axis]);
            }
        }
        double extent = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            low_[axis] = low[axis];
            extent = std::max(extent, double(high[axis]) - low_[axis]);
        }
        // Finite lengths only reach here with finite ends; a mean of 0 (every border edge
        // between points of one position) or of overflow takes the whole extent.
        const double mean = lengths / static_cast<double>(border.size());
        cell_ = std::isfinite(mean) && mean > 0.0 ? mean : extent;
        cell_ = std::max({cell_, extent / double(CELLS - 1), std::numeric_limits<double>::min()});
        ends_ = ends;
        cells_.reserve(ends.size());
        for (std::uint32_t index : ends) cells_.push_back({cellKey(mesh.points[index]), index});
        std::sort(cells_.begin(), cells_.end());
        std::size_t capacity = 16;
        while (capacity < 2 * cells_.size()) capacity *= 2;
        slots_.resize(capacity);
        for (std::uint32_t i = 0; i < cells_.size();) {
            std::uint32_t j = i + 1;
            while (j < cells_.size() && cells_[j].first == cells_[i].first) ++j;
            std::size_t slot = slotOf(cells_[i].first, capacity - 1);
            while (slots_[slot].key != EMPTY) slot = (slot + 1) & (capacity - 1);
            slots_[slot] = {cells_[i].first, {i, j}};
            i = j;
        }
    }

    /// Calls `visit(index)` for every border point within the box [lo, hi].
    template <class Visit>
    void forEachIn(const Vec& lo, const Vec& hi, Visit&& visit) const {
        if (slots_.empty()) return;
        const auto visitInside = [&](std::uint32_t index) {
            const auto& p = mesh_.points[index];
            bool inside = true;
            for (int axis = 0; axis < 3; ++axis) {
                inside = inside && p[axis] >= lo[axis] && p[axis] <= hi[axis];
            }
            if (inside) visit(index);
        };
        std::array<std::uint32_t, 3> from{}, to{};
        double cells = 1.0;
        for (int axis = 0; axis < 3; ++axis) {
            from[axis] = cellOf(lo[axis], axis);
            to[axis] = cellOf(hi[axis], axis);
            cells *= double(to[axis] - from[axis] + 1);
        }
        // A few cells are walked at once; for more, the points along one axis may be fewer.
        std::size_t first = 0, last = 0;
        const std::vector<Entry>* walk =
            cells <= FEW_CELLS ? nullptr : narrowestRange(lo, hi, &first, &last);
        if (walk == nullptr || cells < double(last - first)) {
            for (std::uint32_t x = from[0]; x <= to[0]; ++x) {
                for (std::uint32_t y = from[1]; y <= to[1]; ++y) {
                    for (std::uint32_t z = from[2]; z <= to[2]; ++z) {
                        const Range range = cellRange(packCell(x, y, z));
                        for (std::uint32_t i = range.first; i < range.last; ++i) {
                            visitInside(cells_[i].second);
                        }
                    }
                }
            }
            return;
        }
        for (std::size_t i = first; i < last; ++i) visitInside((*walk)[i].second);
    }

  private:
    using Entry = std::pair<float, std::uint32_t>;
    using CellEntry = std::pair<std::uint64_t, std::uint32_t>;
    struct Range {
        std::uint32_t first = 0, last = 0;
    };
    struct Slot {
        std::uint64_t key = EMPTY;
        Range range;
    };
    static constexpr std::uint32_t CELLS = 1u << 21;  // along each axis, so a key packs in 63 bits
    static constexpr std::uint64_t EMPTY = ~std::uint64_t(0);
    static constexpr double FEW_CELLS = 64.0;

    /// The points within [lo, hi] along the axis along which they are fewest. The points are
    /// sorted along each axis when a query first needs them: most meshes' border edges are
    /// short, and only a long one covers many cells.
    const std::vector<Entry>* narrowestRange(const Vec& lo, const Vec& hi, std::size_t* first,
                                             std::size_t* last) const {
        if (byAxis_[0].empty()) {
            for (int axis = 0; axis < 3; ++axis) {
                auto& sorted = byAxis_[axis];
                sorted.reserve(ends_.size());
                for (std::uint32_t index : ends_) {
                    sorted.push_back({mesh_.points[index][axis], index});
                }
                std::sort(sorted.begin(), sorted.end());
            }
        }
        const std::vector<Entry>* walk = nullptr;
        for (int axis = 0; axis < 3; ++axis) {
            const std::vector<Entry>& sorted = byAxis_[axis];
            const auto from =
                std::lower_bound(sorted.begin(), sorted.end(), lo[axis],
                                 [](const Entry& e, double v) { return double(e.first) < v; });
            const auto to =
                std::upper_bound(from, sorted.end(), hi[axis],
                                 [](double v, const Entry& e) { return v < double(e.first); });
            if (walk == nullptr || std::size_t(to - from) < *last - *first) {
                walk = &sorted;
                *first = std::size_t(from - sorted.begin());
                *last = std::size_t(to - sorted.begin());
            }
        }
        return walk;
    }

    static std::size_t slotOf(std::uint64_t key, std::size_t mask) {
        key ^= key >> 31;
        key *= 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(key ^ (key >> 29)) & mask;
    }
    /// The border points of a cell: a range of cells_.
    Range cellRange(std::uint64_t key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = slotOf(key, mask);; slot = (slot + 1) & mask) {
            if (slots_[slot].key == key) return slots_[slot].range;
            if (slots_[slot].key == EMPTY) return {};
        }
    }

    static double distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
        const Vec d{double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        return std::sqrt(dot(d, d));
    }
    std::uint32_t cellOf(double value, int axis) const {
        const double cell = std::floor((value - low_[axis]) / cell_);
        return static_cast<std::uint32_t>(std::clamp(cell, 0.0, double(CELLS - 1)));
    }
    static std::uint64_t packCell(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return (std::uint64_t(x) << 42) | (std::uint64_t(y) << 21) | z;
    }
    std::uint64_t cellKey(const std::array<float, 3>& p) const {
        return packCell(cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2));
    }

    const Mesh& mesh_;
    std::vector<std::uint32_t> ends_;                   // the border points, by index
    mutable std::array<std::vector<Entry>, 3> byAxis_;  // sorted when first needed
    Vec low_{};
    double cell_ = 1.0;
    std::vector<CellEntry> cells_;  // by cell key
    std::vector<Slot> slots_;       // each cell's range of cells_, by a hash of its key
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
    const std::span<const std::uint32_t> polygon = mesh.polygons[p];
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

/// `table` with the polygons of `changed` (in order of polygon) put in place of its own.
template <class T>
CornerTable<T> withPolygons(const CornerTable<T>& table,
                            const std::vector<std::pair<std::uint32_t, Corners>>& changed,
                            std::vector<T> Corners::*values) {
    std::size_t corners = table.cornerCount();
    for (const auto& [p, polygon] : changed) corners += (polygon.*values).size() - table[p].size();
    CornerTable<T> out;
    out.reserve(table.size(), corners);
    auto next = changed.begin();
    for (std::size_t p = 0; p < table.size(); ++p) {
        if (next != changed.end() && next->first == p) {
            out.push_back(next->second.*values);
            ++next;
        } else {
            out.push_back(table[p]);
        }
    }
    return out;
}

/// Closes the T-junctions of every border edge. Only the polygons with a border edge are
/// visited; the tables are rebuilt once, with the polygons that changed.
void closeTJunctions(Mesh* mesh, double tolerance, RepairStats* stats) {
    std::vector<BorderEdge> border;
    if (!borderEdges(*mesh, &border) || border.empty()) return;
    const BorderPoints candidates(*mesh, border);
    std::vector<std::pair<std::uint32_t, Corners>> changed;  // in order of polygon
    Corners rebuilt;                                         // of one polygon at a time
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
        changed.emplace_back(p, rebuilt);
    }
    if (changed.empty()) return;
    mesh->polygons = withPolygons(mesh->polygons, changed, &Corners::points);
    if (!mesh->normals.empty())
        mesh->normals = withPolygons(mesh->normals, changed, &Corners::normals);
    if (!mesh->uvs.empty()) mesh->uvs = withPolygons(mesh->uvs, changed, &Corners::uvs);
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
