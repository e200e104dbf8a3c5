// SPDX-License-Identifier: Apache-2.0
// Welding a mesh's points, exactly or within a distance.
#include "meshfile/mesh_weld.h"

#include <algorithm>
#include <cmath>
#include <cstring>  // std::memcpy
#include <limits>
#include <unordered_map>

namespace meshfile {

namespace {

using Point = std::array<float, 3>;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool hasNaN(const Point& p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// The bits of a coordinate, with -0 read as +0.
std::uint32_t coordinateBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0x80000000u ? 0u : bits;
}

bool samePosition(const Point& a, const Point& b) {
    for (int axis = 0; axis < 3; ++axis) {
        if (coordinateBits(a[axis]) != coordinateBits(b[axis])) return false;
    }
    return true;
}

std::uint64_t positionHash(const Point& p) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int axis = 0; axis < 3; ++axis) {
        h ^= coordinateBits(p[axis]);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

// A point's normal, for the weld at hard edges: the bits of its coordinates (-0 as +0) and
// whether it has one (a point no corner uses has none).
using NormalKey = std::array<std::uint32_t, 4>;

NormalKey normalKey(const std::array<float, 3>& n) {
    return {coordinateBits(n[0]), coordinateBits(n[1]), coordinateBits(n[2]), 1u};
}

bool sameNormal(const std::vector<NormalKey>* normals, std::uint32_t a, std::uint32_t b) {
    return normals == nullptr || (*normals)[a] == (*normals)[b];
}

std::uint64_t normalHash(std::uint64_t h, const NormalKey& n) {
    for (std::uint32_t bits : n) {
        h ^= bits;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

/// A point split off at a hard edge: the point it came from and its normal.
struct SplitKey {
    std::uint32_t point;
    NormalKey normal;
    bool operator==(const SplitKey&) const = default;
};

struct SplitKeyHash {
    std::size_t operator()(const SplitKey& k) const {
        return static_cast<std::size_t>(normalHash(k.point, k.normal));
    }
};

/// Splits each point whose corners carry different normals into one point per normal: the
/// first normal (in corner order) keeps the point, each other one becomes a new point after
/// the others, in the order it first appears. Returns each point's normal.
std::vector<NormalKey> splitByNormals(Mesh* mesh) {
    std::vector<NormalKey> normals(mesh->points.size(), NormalKey{0, 0, 0, 0});
    std::unordered_map<SplitKey, std::uint32_t, SplitKeyHash> split;
    for (std::size_t p = 0; p < mesh->polygons.size(); ++p) {
        for (std::size_t k = 0; k < mesh->polygons[p].size(); ++k) {
            std::uint32_t& index = mesh->polygons[p][k];
            const NormalKey key = normalKey(mesh->normals[p][k]);
            if (normals[index][3] == 0) normals[index] = key;
            if (normals[index] == key) continue;
            const auto [at, added] =
                split.try_emplace({index, key}, static_cast<std::uint32_t>(mesh->points.size()));
            if (added) {
                mesh->points.push_back(mesh->points[index]);
                normals.push_back(key);
            }
            index = at->second;
        }
    }
    return normals;
}

// Grid cells for the weld within a distance.
struct Cell {
    std::int64_t x, y, z;
    bool operator==(const Cell&) const = default;
};

struct CellHash {
    std::size_t operator()(const Cell& c) const {
        std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9e3779b97f4a7c15ull;
        h ^= static_cast<std::uint64_t>(c.y) * 0xc2b2ae3d27d4eb4full;
        h ^= static_cast<std::uint64_t>(c.z) * 0x165667b19e3779f9ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Far coordinates share the outermost cells; the distance test still decides every merge.
std::int64_t cellIndex(float value, double eps) {
    constexpr double LIMIT = 4.0e18;
    const double cell = std::floor(static_cast<double>(value) / eps);
    return static_cast<std::int64_t>(std::clamp(cell, -LIMIT, LIMIT));
}

Cell cellOf(const Point& p, double eps) {
    return {cellIndex(p[0], eps), cellIndex(p[1], eps), cellIndex(p[2], eps)};
}

double distanceSquared(const Point& a, const Point& b) {
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double d = static_cast<double>(a[axis]) - static_cast<double>(b[axis]);
        sum += d * d;
    }
    return sum;
}

class WithinWeld {
  public:
    WithinWeld(const std::vector<Point>& points, const std::vector<NormalKey>* normals, double eps)
        : points_(points), normals_(normals), eps_(eps) {}

    /// The first-appearing kept point within eps of point `i` (and of its normal, when the
    /// weld keeps hard edges), or NONE.
    std::uint32_t nearestKept(std::uint32_t i) const {
        const Point& p = points_[i];
        const Cell centre = cellOf(p, eps_);
        std::uint32_t best = NONE;
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    auto found = cells_.find({centre.x + dx, centre.y + dy, centre.z + dz});
                    if (found == cells_.end()) continue;
                    for (std::uint32_t kept : found->second) {
                        if (kept < best && distanceSquared(points_[kept], p) <= eps_ * eps_ &&
                            sameNormal(normals_, kept, i)) {
                            best = kept;
                        }
                    }
                }
            }
        }
        return best;
    }

    void keep(std::uint32_t index) { cells_[cellOf(points_[index], eps_)].push_back(index); }

  private:
    const std::vector<Point>& points_;
    const std::vector<NormalKey>* normals_;  // null: positions alone decide
    double eps_;
    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells_;
};

void applyMap(Mesh* mesh, const std::vector<std::uint32_t>& map, std::size_t count) {
    std::vector<Point> points(count);
    for (std::size_t i = mesh->points.size(); i-- > 0;) points[map[i]] = mesh->points[i];
    mesh->points = std::move(points);
    for (const std::span<std::uint32_t> polygon : mesh->polygons) {
        for (std::uint32_t& index : polygon) index = map[index];
    }
}

/// The exact weld, of positions alone or, with `normals`, of positions and normals.
std::vector<std::uint32_t> exactMap(const std::vector<Point>& points,
                                    const std::vector<NormalKey>* normals, std::size_t* count) {
    // Open addressing on the first appearance of each position (and normal).
    std::size_t capacity = 16;
    while (capacity < 2 * points.size()) capacity *= 2;
    std::vector<std::uint32_t> table(capacity, NONE);  // first appearances, by slot
    std::vector<std::uint32_t> map(points.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (hasNaN(points[i])) {
            map[i] = next++;
            continue;
        }
        std::uint64_t hash = positionHash(points[i]);
        if (normals != nullptr) hash = normalHash(hash, (*normals)[i]);
        std::size_t slot = hash & (capacity - 1);
        while (table[slot] != NONE &&
               !(samePosition(points[table[slot]], points[i]) &&
                 sameNormal(normals, table[slot], static_cast<std::uint32_t>(i)))) {
            slot = (slot + 1) & (capacity - 1);
        }
        if (table[slot] == NONE) {
            table[slot] = static_cast<std::uint32_t>(i);
            map[i] = next++;
        } else {
            map[i] = map[table[slot]];
        }
    }
    *count = next;
    return map;
}

/// The weld within a distance, of positions alone or, with `normals`, of positions and
/// normals.
std::vector<std::uint32_t> withinMap(const std::vector<Point>& points,
                                     const std::vector<NormalKey>* normals, double eps,
                                     std::size_t* count) {
    WithinWeld weld(points, normals, eps);
    std::vector<std::uint32_t> map(points.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint32_t kept =
            hasNaN(points[i]) ? NONE : weld.nearestKept(static_cast<std::uint32_t>(i));
        if (kept != NONE) {
            map[i] = map[kept];
            continue;
        }
        map[i] = next++;
        if (!hasNaN(points[i])) weld.keep(static_cast<std::uint32_t>(i));
    }
    *count = next;
    return map;
}

}  // namespace

std::vector<std::uint32_t> exactWeldMap(const std::vector<Point>& points, std::size_t* count) {
    return exactMap(points, nullptr, count);
}

std::vector<std::uint32_t> withinWeldMap(const std::vector<Point>& points, double eps,
                                         std::size_t* count) {
    return withinMap(points, nullptr, eps, count);
}

WeldStats weldPoints(Mesh* mesh, WeldMode mode, double eps, bool hardEdges) {
    WeldStats stats;
    stats.filePoints = mesh->points.size();
    std::vector<NormalKey> normals;
    if (hardEdges && !mesh->normals.empty()) {
        normals = splitByNormals(mesh);
        stats.byNormals = true;
        stats.splitPoints = mesh->points.size() - stats.filePoints;
    }
    stats.points = mesh->points.size();
    if (mode != WeldMode::Exact && mode != WeldMode::Within) return stats;
    const std::vector<NormalKey>* byNormals = stats.byNormals ? &normals : nullptr;
    std::size_t count = 0;
    const std::vector<std::uint32_t> map = mode == WeldMode::Exact
                                               ? exactMap(mesh->points, byNormals, &count)
                                               : withinMap(mesh->points, byNormals, eps, &count);
    applyMap(mesh, map, count);
    stats.points = count;
    return stats;
}

}  // namespace meshfile
