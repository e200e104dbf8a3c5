// SPDX-License-Identifier: Apache-2.0
// The closed parts of a mesh, their signed volumes, and the inward ones turned outward.
#include "meshfile/mesh_facing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>  // std::numbers::pi
#include <numeric>  // std::iota
#include <span>
#include <vector>

#include "meshfile/mesh_report.h"
#include "meshfile/polygon_edges.h"

namespace meshfile {

namespace {

using Vec = std::array<double, 3>;

/// A closed part whose volume is at most this share of its box's diagonal cubed is flat.
constexpr double FLAT_VOLUME = 1e-6;

/// Polygons joined into parts by their shared edges.
class Parts {
  public:
    explicit Parts(std::size_t polygons) : parent_(polygons) {
        std::iota(parent_.begin(), parent_.end(), std::uint32_t(0));
    }
    std::uint32_t root(std::uint32_t p) {
        while (parent_[p] != p) p = parent_[p] = parent_[parent_[p]];
        return p;
    }
    void join(std::uint32_t p, std::uint32_t q) {
        p = root(p);
        q = root(q);
        if (p != q) parent_[std::max(p, q)] = std::min(p, q);  // the first polygon is the root
    }

  private:
    std::vector<std::uint32_t> parent_;
};

/// Each polygon's part, named by its first polygon, and by that polygon whether the part is
/// closed, six times its volume and whether it faces inward.
struct PartFacing {
    std::vector<std::uint32_t> partOf;
    std::vector<char> closed;
    std::vector<double> volume;
    std::vector<char> inward;
};

Vec difference(const std::array<float, 3>& p, const Vec& origin) {
    return {double(p[0]) - origin[0], double(p[1]) - origin[1], double(p[2]) - origin[2]};
}

double determinant(const Vec& a, const Vec& b, const Vec& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
}

/// Six times the signed volume of the tetrahedra from `origin` to the triangles of a fan of
/// `polygon` from its first corner.
double fanVolume(const Mesh& mesh, std::span<const std::uint32_t> polygon, const Vec& origin) {
    double sum = 0.0;
    const Vec first = difference(mesh.points[polygon[0]], origin);
    for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
        sum += determinant(first, difference(mesh.points[polygon[k]], origin),
                           difference(mesh.points[polygon[k + 1]], origin));
    }
    return sum;
}

/// The parts, whether each is closed and its volume.
bool findParts(const Mesh& mesh, PartFacing* out) {
    PolygonEdges edges;
    if (!edges.build(mesh)) return false;
    const std::size_t count = mesh.polygons.size();
    Parts parts(count);
    // A polygon with an edge not used twice in opposite directions opens its part; one
    // without any edge (all its corners one point) has no surface to close.
    std::vector<char> open(count, 1);
    std::vector<char> opens(count, 0);
    edges.forEachEdge([&](std::uint32_t, std::span<const PolygonEdges::Use> uses) {
        const bool paired = uses.size() == 2 && uses[0].upward() != uses[1].upward();
        for (const PolygonEdges::Use& use : uses) {
            open[use.polygonIndex()] = 0;
            if (!paired) opens[use.polygonIndex()] = 1;
            parts.join(uses[0].polygonIndex(), use.polygonIndex());
        }
    });
    out->partOf.assign(count, 0);
    out->closed.assign(count, 0);
    out->volume.assign(count, 0.0);
    for (std::uint32_t p = 0; p < count; ++p) {
        // A part's first polygon is its root, so it comes first here.
        const std::uint32_t part = out->partOf[p] = parts.root(p);
        if (part == p) out->closed[part] = 1;
        if (open[p] || opens[p]) out->closed[part] = 0;
    }
    // The volumes of the closed parts only (their polygons all have edges, so corners).
    for (std::uint32_t p = 0; p < count; ++p) {
        const std::uint32_t part = out->partOf[p];
        if (!out->closed[part]) continue;
        const auto& first = mesh.points[mesh.polygons[part][0]];
        out->volume[part] += fanVolume(mesh, mesh.polygons[p], {first[0], first[1], first[2]});
    }
    return true;
}

/// The polygons of each closed part, and the part's box.
struct ClosedPart {
    std::uint32_t first;  // the part's first polygon
    std::vector<std::uint32_t> polygons;
    std::array<float, 3> low, high;
};

std::vector<ClosedPart> closedParts(const Mesh& mesh, const PartFacing& facing) {
    std::vector<ClosedPart> parts;
    std::vector<std::uint32_t> slot(mesh.polygons.size(), 0);
    for (std::uint32_t p = 0; p < mesh.polygons.size(); ++p) {
        const std::uint32_t part = facing.partOf[p];
        if (!facing.closed[part]) continue;
        if (part == p) {
            slot[p] = static_cast<std::uint32_t>(parts.size());
            const auto& corner = mesh.points[mesh.polygons[p][0]];
            parts.push_back({p, {}, corner, corner});
        }
        ClosedPart& closed = parts[slot[part]];
        closed.polygons.push_back(p);
        for (std::uint32_t index : mesh.polygons[p]) {
            for (int axis = 0; axis < 3; ++axis) {
                closed.low[axis] = std::min(closed.low[axis], mesh.points[index][axis]);
                closed.high[axis] = std::max(closed.high[axis], mesh.points[index][axis]);
            }
        }
    }
    return parts;
}

double length(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// The winding number of a closed part about `q`: the solid angles of its triangles (a fan
/// of each polygon from its first corner) seen from q, over 4 pi. About 1 or -1 inside the
/// part, about 0 outside.
double windingNumber(const Mesh& mesh, const ClosedPart& part, const Vec& q) {
    double sum = 0.0;
    for (std::uint32_t p : part.polygons) {
        std::span<const std::uint32_t> polygon = mesh.polygons[p];
        const Vec a = difference(mesh.points[polygon[0]], q);
        for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
            const Vec b = difference(mesh.points[polygon[k]], q);
            const Vec c = difference(mesh.points[polygon[k + 1]], q);
            const double la = length(a), lb = length(b), lc = length(c);
            const double below = la * lb * lc + (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * lc +
                                 (a[0] * c[0] + a[1] * c[1] + a[2] * c[2]) * lb +
                                 (b[0] * c[0] + b[1] * c[1] + b[2] * c[2]) * la;
            sum += 2.0 * std::atan2(determinant(a, b, c), below);
        }
    }
    return sum / (4.0 * std::numbers::pi);
}

/// A point on the surface of a part: the middle of its first polygon's first three corners.
Vec pointOn(const Mesh& mesh, const ClosedPart& part) {
    std::span<const std::uint32_t> polygon = mesh.polygons[part.first];
    const std::size_t corners = std::min<std::size_t>(polygon.size(), 3);
    Vec q{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < corners; ++k) {
        for (int axis = 0; axis < 3; ++axis) q[axis] += mesh.points[polygon[k]][axis];
    }
    for (double& c : q) c /= static_cast<double>(corners);
    return q;
}

bool inBox(const ClosedPart& part, const Vec& q) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!(q[axis] >= part.low[axis] && q[axis] <= part.high[axis])) return false;
    }
    return true;
}

/// Whether a closed part encloses no more volume than rounding leaves (six times its volume
/// `volume6`): a sheet and its other side, which faces neither way.
bool isFlat(const ClosedPart& part, double volume6) {
    Vec size;
    for (int axis = 0; axis < 3; ++axis) size[axis] = double(part.high[axis]) - part.low[axis];
    const double diagonal = length(size);
    return std::abs(volume6) / 6.0 <= FLAT_VOLUME * diagonal * diagonal * diagonal;
}

/// Marks the closed parts that face inward: those of negative volume that lie inside an even
/// number of other closed parts (none, most often). One inside an odd number is the wall of a
/// cavity, which faces into the cavity and so away from the part around it.
void findInward(const Mesh& mesh, PartFacing* facing) {
    facing->inward.assign(mesh.polygons.size(), 0);
    const std::vector<ClosedPart> parts = closedParts(mesh, *facing);
    for (const ClosedPart& part : parts) {
        if (!(facing->volume[part.first] < 0.0) || isFlat(part, facing->volume[part.first])) {
            continue;
        }
        const Vec q = pointOn(mesh, part);
        std::size_t around = 0;
        for (const ClosedPart& other : parts) {
            if (&other == &part || !inBox(other, q)) continue;
            if (std::abs(windingNumber(mesh, other, q)) > 0.5) ++around;
        }
        facing->inward[part.first] = around % 2 == 0;
    }
}

bool analyse(const Mesh& mesh, PartFacing* facing) {
    if (!findParts(mesh, facing)) return false;
    findInward(mesh, facing);
    return true;
}

FacingStats count(const Mesh& mesh, const PartFacing& facing) {
    FacingStats stats;
    for (std::uint32_t p = 0; p < mesh.polygons.size(); ++p) {
        if (facing.partOf[p] != p || !facing.closed[p]) continue;
        ++stats.closedParts;
        if (facing.inward[p]) ++stats.inwardParts;
    }
    return stats;
}

}  // namespace

FacingStats findFacing(const Mesh& mesh) {
    PartFacing facing;
    if (!analyse(mesh, &facing)) return {};
    return count(mesh, facing);
}

FacingStats turnOutward(Mesh* mesh) {
    PartFacing facing;
    if (!analyse(*mesh, &facing)) return {};
    FacingStats stats = count(*mesh, facing);
    const auto inward = [&](std::uint32_t p) { return facing.inward[facing.partOf[p]] != 0; };
    // Whether each inward part's normals point the way its polygons face.
    std::vector<double> alongFacing(mesh->polygons.size(), 0.0);
    if (!mesh->normals.empty()) {
        for (std::uint32_t p = 0; p < mesh->polygons.size(); ++p) {
            if (!inward(p)) continue;
            const Vec n = newellNormal(*mesh, mesh->polygons[p]);
            for (const auto& c : mesh->normals[p]) {
                alongFacing[facing.partOf[p]] += c[0] * n[0] + c[1] * n[1] + c[2] * n[2];
            }
        }
    }
    for (std::uint32_t p = 0; p < mesh->polygons.size(); ++p) {
        if (!inward(p)) continue;
        if (facing.partOf[p] == p) ++stats.turnedParts;
        reversePolygon(mesh, p);
        if (alongFacing[facing.partOf[p]] > 0.0) {
            for (auto& c : mesh->normals[p]) c = {-c[0], -c[1], -c[2]};
        }
    }
    return stats;
}

void reversePolygon(Mesh* mesh, std::size_t p) {
    reverseCorners(mesh->polygons[p]);
    if (!mesh->normals.empty()) reverseCorners(mesh->normals[p]);
    if (!mesh->uvs.empty()) reverseCorners(mesh->uvs[p]);
}

}  // namespace meshfile
