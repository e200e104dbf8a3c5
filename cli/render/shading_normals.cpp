// SPDX-License-Identifier: Apache-2.0
#include "cli/render/shading_normals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

Vec3 pointOf(const meshfile::Mesh& mesh, std::uint32_t index) {
    const std::array<float, 3>& p = mesh.points[index];
    return {p[0], p[1], p[2]};
}

bool hasFileNormals(const meshfile::Mesh& mesh, std::size_t polygon) {
    return polygon < mesh.normals.size() && !mesh.polygons[polygon].empty() &&
           mesh.normals[polygon].size() == mesh.polygons[polygon].size();
}

/// Whether the polygon's file normals are one normal repeated at every corner along its flat
/// normal's line (within the tolerance, either way round: the side is the ray's) or zero:
/// they say nothing the flat normal does not.
bool repeatsFlatNormal(const meshfile::Mesh& mesh, std::size_t polygon, const Vec3& flat) {
    const std::span<const std::array<float, 3>> corners = mesh.normals[polygon];
    for (const std::array<float, 3>& corner : corners) {
        if (corner != corners.front()) return false;
    }
    const std::array<float, 3>& file = corners.front();
    const Vec3 n = normalize(Vec3{file[0], file[1], file[2]});
    return !(dot(n, n) > 0.0) || !(dot(flat, flat) > 0.0) ||
           std::abs(dot(n, flat)) >= std::cos(FACET_NORMAL_TOLERANCE);
}

/// Union-find over the corners of the mesh, numbered polygon by polygon, in `Index`s.
template <class Index>
class UnionFind {
  public:
    explicit UnionFind(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), Index(0));
    }
    Index find(Index corner) {
        while (parent_[corner] != corner) corner = parent_[corner] = parent_[parent_[corner]];
        return corner;
    }
    void join(Index a, Index b) { parent_[find(a)] = find(b); }

  private:
    std::vector<Index> parent_;
};

using CornerGroups = UnionFind<std::size_t>;

/// A polygon's side {i, j}: the polygon and the corners of i and j in it.
struct Side {
    std::size_t polygon, cornerOfLow, cornerOfHigh;
};

/// Joins the corners of every two polygons that share an edge folded less than the angle.
void joinFlatFolds(const meshfile::Mesh& mesh, const std::vector<Vec3>& flat,
                   const std::vector<std::size_t>& first, double angle, CornerGroups* groups) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Side>> sides;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        std::span<const std::uint32_t> vertices = mesh.polygons[p];
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const std::size_t next = (k + 1) % vertices.size();
            const bool ascending = vertices[k] < vertices[next];
            const std::size_t low = ascending ? k : next, high = ascending ? next : k;
            sides[{vertices[low], vertices[high]}].push_back({p, first[p] + low, first[p] + high});
        }
    }
    const double cosine = std::cos(angle);
    for (const auto& [edge, shared] : sides) {
        for (std::size_t a = 0; a < shared.size(); ++a) {
            for (std::size_t b = a + 1; b < shared.size(); ++b) {
                const double fold = dot(flat[shared[a].polygon], flat[shared[b].polygon]);
                if (!(fold > cosine) || edge.first == edge.second) continue;
                groups->join(shared[a].cornerOfLow, shared[b].cornerOfLow);
                groups->join(shared[a].cornerOfHigh, shared[b].cornerOfHigh);
            }
        }
    }
}

/// Union-find over 32-bit corner numbers, for the table (the partition it ends with is that
/// of CornerGroups after the same joins, in whatever order they come).
using CompactGroups = UnionFind<std::uint32_t>;

/// The joins of joinFlatFolds from the sides sorted by their edge, 16 bytes a side, where
/// the map takes some ten times that: the same pairs of sides meet (those of one edge), and
/// groups joined in another order are the same groups.
void joinFlatFoldsCompact(const meshfile::Mesh& mesh, const std::vector<Vec3>& flat,
                          std::span<const std::uint32_t> first, double angle,
                          CompactGroups* groups) {
    struct EdgeSide {
        std::uint32_t low, high, cornerOfLow, cornerOfHigh;
        bool operator<(const EdgeSide& o) const {
            return std::tie(low, high, cornerOfLow, cornerOfHigh) <
                   std::tie(o.low, o.high, o.cornerOfLow, o.cornerOfHigh);
        }
    };
    std::vector<EdgeSide> sides;
    sides.reserve(first.back());
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        const auto& vertices = mesh.polygons[p];
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const std::size_t next = (k + 1) % vertices.size();
            const bool ascending = vertices[k] < vertices[next];
            const std::size_t low = ascending ? k : next, high = ascending ? next : k;
            sides.push_back({vertices[low], vertices[high], std::uint32_t(first[p] + low),
                             std::uint32_t(first[p] + high)});
        }
    }
    std::sort(sides.begin(), sides.end());
    // The polygon of a corner: the last whose first corner is not past it.
    const auto polygonOf = [&first](std::uint32_t corner) {
        return std::size_t(std::upper_bound(first.begin(), first.end(), corner) - first.begin()) -
               1;
    };
    const double cosine = std::cos(angle);
    for (std::size_t begin = 0, end = 0; begin < sides.size(); begin = end) {
        while (end < sides.size() && sides[end].low == sides[begin].low &&
               sides[end].high == sides[begin].high) {
            ++end;
        }
        if (sides[begin].low == sides[begin].high) continue;
        for (std::size_t a = begin; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                const double fold = dot(flat[polygonOf(sides[a].cornerOfLow)],
                                        flat[polygonOf(sides[b].cornerOfLow)]);
                if (!(fold > cosine)) continue;
                groups->join(sides[a].cornerOfLow, sides[b].cornerOfLow);
                groups->join(sides[a].cornerOfHigh, sides[b].cornerOfHigh);
            }
        }
    }
}

/// Whether two normals have the same bits (a negative zero is not a zero, as == has it).
bool sameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

Vec3 polygonNormal(const meshfile::Mesh& mesh, std::span<const std::uint32_t> polygon) {
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vec3 a = pointOf(mesh, polygon[i]);
        const Vec3 b = pointOf(mesh, polygon[(i + 1) % polygon.size()]);
        sum = sum + Vec3{(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]),
                         (a[0] - b[0]) * (a[1] + b[1])};
    }
    return normalize(sum);
}

meshfile::CornerTable<Vec3> cornerNormals(const meshfile::Mesh& mesh, double smoothAngle) {
    const std::size_t polygons = mesh.polygons.size();
    std::vector<Vec3> flat(polygons);
    std::vector<std::size_t> first(polygons + 1, 0);
    for (std::size_t p = 0; p < polygons; ++p) {
        flat[p] = polygonNormal(mesh, mesh.polygons[p]);
        first[p + 1] = first[p] + mesh.polygons[p].size();
    }
    CornerGroups groups(first[polygons]);
    if (smoothAngle >= 0.0) joinFlatFolds(mesh, flat, first, smoothAngle, &groups);
    std::vector<Vec3> groupSum(first[polygons], Vec3{0.0, 0.0, 0.0});
    for (std::size_t p = 0; p < polygons; ++p) {
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            Vec3& sum = groupSum[groups.find(first[p] + k)];
            sum = sum + flat[p];
        }
    }
    meshfile::CornerTable<Vec3> normals;
    normals.reserve(polygons, first[polygons]);
    for (std::size_t p = 0; p < polygons; ++p) {
        normals.emplace_back();
        const bool fileShades =
            hasFileNormals(mesh, p) && !(smoothAngle >= 0.0 && repeatsFlatNormal(mesh, p, flat[p]));
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            Vec3 n = normalize(groupSum[groups.find(first[p] + k)]);
            if (fileShades) {
                const std::array<float, 3>& file = mesh.normals[p][k];
                n = normalize(Vec3{file[0], file[1], file[2]});
            }
            normals.appendCorner(dot(n, n) > 0.0 ? n : flat[p]);
        }
    }
    return normals;
}

Vec3 interpolateNormal(std::span<const Vec3> corners, std::size_t k, double u, double v) {
    const Vec3 n = (1.0 - u - v) * corners[0] + u * corners[k] + v * corners[k + 1];
    return normalize(n);
}

Vec3 interpolateNormal(const Vec3& n0, const Vec3& nk, const Vec3& nk1, double u, double v) {
    const Vec3 n = (1.0 - u - v) * n0 + u * nk + v * nk1;
    return normalize(n);
}

// Each corner's normal is computed by the same expressions as in cornerNormals, from the
// same operands: a group's sum adds its polygons' flat normals in polygon and corner order
// (dense group numbers instead of root corners change no operand), and an unsmoothed
// corner, alone in its group, sums to {0, 0, 0} + its flat normal. Only where it is kept
// differs: an entry is shared when its bits are equal.
CornerNormalTable::CornerNormalTable(const meshfile::Mesh& mesh, double smoothAngle) {
    const std::size_t polygons = mesh.polygons.size();
    std::size_t corners = 0;
    for (const auto& polygon : mesh.polygons) corners += polygon.size();
    // Entries and listed corners stay below LISTED, and two values below it free as marks.
    if (polygons + 2 * corners > std::size_t(LISTED) - 2) {
        throw CliError("the mesh has too many polygon corners to shade");
    }
    normals_.resize(polygons);
    for (std::size_t p = 0; p < polygons; ++p) normals_[p] = polygonNormal(mesh, mesh.polygons[p]);
    polygon_.resize(polygons);
    // The entry of polygon p's corner normal n: its flat one when the bits are the same.
    const auto entry = [this](const Vec3& n, std::size_t p) {
        if (sameBits(n, normals_[p])) return static_cast<std::uint32_t>(p);
        normals_.push_back(n);
        return static_cast<std::uint32_t>(normals_.size() - 1);
    };
    const auto fileNormal = [&mesh, this](std::size_t p, std::size_t k) {
        const std::array<float, 3>& file = mesh.normals[p][k];
        const Vec3 n = normalize(Vec3{file[0], file[1], file[2]});
        return dot(n, n) > 0.0 ? n : normals_[p];
    };
    std::vector<std::uint32_t> entries;  // one polygon's corners
    if (!(smoothAngle >= 0.0)) {
        for (std::size_t p = 0; p < polygons; ++p) {
            const std::size_t count = mesh.polygons[p].size();
            if (hasFileNormals(mesh, p)) {
                entries.resize(count);
                for (std::size_t k = 0; k < count; ++k) entries[k] = entry(fileNormal(p, k), p);
                setCorners(p, entries.data(), count);
                continue;
            }
            const Vec3 n = normalize(Vec3{0.0, 0.0, 0.0} + normals_[p]);
            polygon_[p] = entry(dot(n, n) > 0.0 ? n : normals_[p], p);
        }
        return;
    }
    std::vector<std::uint32_t> first(polygons + 1, 0);
    for (std::size_t p = 0; p < polygons; ++p) {
        first[p + 1] = first[p] + static_cast<std::uint32_t>(mesh.polygons[p].size());
    }
    // Per corner: its group's number, then its entry.
    std::vector<std::uint32_t> cornerNormal(corners);
    std::uint32_t groupCount = 0;
    {
        CompactGroups groups(corners);
        joinFlatFoldsCompact(mesh, normals_, first, smoothAngle, &groups);
        // Dense group numbers, in the order of their root corners: the roots' first, then
        // every corner takes its root's.
        for (std::uint32_t c = 0; c < corners; ++c) {
            if (groups.find(c) == c) cornerNormal[c] = groupCount++;
        }
        for (std::uint32_t c = 0; c < corners; ++c) cornerNormal[c] = cornerNormal[groups.find(c)];
    }
    std::vector<Vec3> sums(groupCount, Vec3{0.0, 0.0, 0.0});
    for (std::size_t p = 0; p < polygons; ++p) {
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            Vec3& sum = sums[cornerNormal[first[p] + k]];
            sum = sum + normals_[p];
        }
    }
    // Per group: its entry once made, or that its sum is zero (each corner its flat normal).
    constexpr std::uint32_t UNMADE = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t ZERO = UNMADE - 1;
    std::vector<std::uint32_t> groupEntry(groupCount, UNMADE);
    for (std::size_t p = 0; p < polygons; ++p) {
        const bool fileShades = hasFileNormals(mesh, p) && !repeatsFlatNormal(mesh, p, normals_[p]);
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            std::uint32_t& corner = cornerNormal[first[p] + k];
            if (fileShades) {
                corner = entry(fileNormal(p, k), p);
                continue;
            }
            std::uint32_t& made = groupEntry[corner];
            if (made == UNMADE) {
                const Vec3 n = normalize(sums[corner]);
                made = dot(n, n) > 0.0 ? entry(n, p) : ZERO;
            }
            corner = made == ZERO ? static_cast<std::uint32_t>(p) : made;
        }
        setCorners(p, &cornerNormal[first[p]], mesh.polygons[p].size());
    }
}

void CornerNormalTable::setCorners(std::size_t p, const std::uint32_t* entries, std::size_t count) {
    bool same = true;
    for (std::size_t k = 1; k < count; ++k) same = same && entries[k] == entries[0];
    if (same) {
        polygon_[p] = count == 0 ? static_cast<std::uint32_t>(p) : entries[0];
        return;
    }
    polygon_[p] = LISTED | static_cast<std::uint32_t>(corners_.size());
    corners_.insert(corners_.end(), entries, entries + count);
}

}  // namespace tarnixcli
