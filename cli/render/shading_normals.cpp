// SPDX-License-Identifier: Apache-2.0
#include "cli/render/shading_normals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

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
    const std::vector<std::array<float, 3>>& corners = mesh.normals[polygon];
    for (const std::array<float, 3>& corner : corners) {
        if (corner != corners.front()) return false;
    }
    const std::array<float, 3>& file = corners.front();
    const Vec3 n = normalize(Vec3{file[0], file[1], file[2]});
    return !(dot(n, n) > 0.0) || !(dot(flat, flat) > 0.0) ||
           std::abs(dot(n, flat)) >= std::cos(FACET_NORMAL_TOLERANCE);
}

/// Union-find over the corners of the mesh, numbered polygon by polygon.
class CornerGroups {
  public:
    explicit CornerGroups(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::size_t(0));
    }
    std::size_t find(std::size_t corner) {
        while (parent_[corner] != corner) corner = parent_[corner] = parent_[parent_[corner]];
        return corner;
    }
    void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

  private:
    std::vector<std::size_t> parent_;
};

/// A polygon's side {i, j}: the polygon and the corners of i and j in it.
struct Side {
    std::size_t polygon, cornerOfLow, cornerOfHigh;
};

/// Joins the corners of every two polygons that share an edge folded less than the angle.
void joinFlatFolds(const meshfile::Mesh& mesh, const std::vector<Vec3>& flat,
                   const std::vector<std::size_t>& first, double angle, CornerGroups* groups) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Side>> sides;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        const std::vector<std::uint32_t>& vertices = mesh.polygons[p];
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

}  // namespace

Vec3 polygonNormal(const meshfile::Mesh& mesh, const std::vector<std::uint32_t>& polygon) {
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vec3 a = pointOf(mesh, polygon[i]);
        const Vec3 b = pointOf(mesh, polygon[(i + 1) % polygon.size()]);
        sum = sum + Vec3{(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]),
                         (a[0] - b[0]) * (a[1] + b[1])};
    }
    return normalize(sum);
}

std::vector<std::vector<Vec3>> cornerNormals(const meshfile::Mesh& mesh, double smoothAngle) {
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
    std::vector<std::vector<Vec3>> normals(polygons);
    for (std::size_t p = 0; p < polygons; ++p) {
        const bool fileShades =
            hasFileNormals(mesh, p) && !(smoothAngle >= 0.0 && repeatsFlatNormal(mesh, p, flat[p]));
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            Vec3 n = normalize(groupSum[groups.find(first[p] + k)]);
            if (fileShades) {
                const std::array<float, 3>& file = mesh.normals[p][k];
                n = normalize(Vec3{file[0], file[1], file[2]});
            }
            normals[p].push_back(dot(n, n) > 0.0 ? n : flat[p]);
        }
    }
    return normals;
}

Vec3 interpolateNormal(const std::vector<Vec3>& corners, std::size_t k, double u, double v) {
    const Vec3 n = (1.0 - u - v) * corners[0] + u * corners[k] + v * corners[k + 1];
    return normalize(n);
}

}  // namespace tarnixcli
