// SPDX-License-Identifier: Apache-2.0
// The figures of a mesh that `info` reports: its box, zero-area and non-planar polygons,
// non-manifold edges.
#include "meshfile/mesh_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace meshfile {

namespace {

using Vec = std::array<double, 3>;

Vec toVec(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

double length(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// The largest distance of a corner from the plane through the corners' mean.
double planeDeviation(const Mesh& mesh, std::span<const std::uint32_t> polygon, const Vec& normal) {
    const double len = length(normal);
    Vec mean{0.0, 0.0, 0.0};
    for (std::uint32_t index : polygon) {
        for (int axis = 0; axis < 3; ++axis) mean[axis] += mesh.points[index][axis];
    }
    for (double& m : mean) m /= static_cast<double>(polygon.size());
    double most = 0.0;
    for (std::uint32_t index : polygon) {
        const Vec p = toVec(mesh.points[index]);
        double d = 0.0;
        for (int axis = 0; axis < 3; ++axis) d += (p[axis] - mean[axis]) * normal[axis];
        most = std::max(most, std::abs(d) / len);
    }
    return most;
}

/// The distinct edges of `polygon` (pairs of distinct points that follow each other around
/// it), each as (lower point, higher point), sorted.
void polygonEdges(std::span<const std::uint32_t> polygon,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>* edges) {
    edges->clear();
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        std::uint32_t a = polygon[k], b = polygon[(k + 1) % polygon.size()];
        if (a == b) continue;
        if (a > b) std::swap(a, b);
        edges->emplace_back(a, b);
    }
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
}

// The uses of each edge are counted by grouping them under their lower point (a count per
// point, then each use's higher point in its group, then each small group sorted): memory of
// one 32-bit word per use and per point, where a hash map of the edges held a node per edge.
std::size_t countNonManifoldEdges(const Mesh& mesh) {
    std::vector<std::uint64_t> starts(mesh.points.size() + 1, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& polygon : mesh.polygons) {
        polygonEdges(polygon, &edges);
        for (const auto& edge : edges) ++starts[edge.first + 1];
    }
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    std::vector<std::uint32_t> highs(starts.back());
    std::vector<std::uint64_t> filled(starts.begin(), starts.end() - 1);
    for (const auto& polygon : mesh.polygons) {
        polygonEdges(polygon, &edges);
        for (const auto& edge : edges) highs[filled[edge.first]++] = edge.second;
    }
    filled = {};
    std::size_t count = 0;
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
        const auto first = highs.begin() + std::ptrdiff_t(starts[p]);
        const auto last = highs.begin() + std::ptrdiff_t(starts[p + 1]);
        std::sort(first, last);
        for (auto run = first; run != last;) {
            const auto next = std::upper_bound(run, last, *run);
            if (next - run > 2) ++count;
            run = next;
        }
    }
    return count;
}

void boundingBox(const Mesh& mesh, MeshReport* report) {
    report->empty = mesh.points.empty();
    if (report->empty) return;
    report->low = report->high = mesh.points[0];
    for (const auto& p : mesh.points) {
        for (int axis = 0; axis < 3; ++axis) {
            report->low[axis] = std::min(report->low[axis], p[axis]);
            report->high[axis] = std::max(report->high[axis], p[axis]);
        }
    }
    Vec size;
    for (int axis = 0; axis < 3; ++axis) {
        size[axis] = double(report->high[axis]) - double(report->low[axis]);
    }
    report->diagonal = length(size);
}

}  // namespace

Vec newellNormal(const Mesh& mesh, std::span<const std::uint32_t> polygon) {
    Vec n{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Vec a = toVec(mesh.points[polygon[k]]);
        const Vec b = toVec(mesh.points[polygon[(k + 1) % polygon.size()]]);
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return n;
}

bool hasZeroArea(const Mesh& mesh, std::span<const std::uint32_t> polygon) {
    return length(newellNormal(mesh, polygon)) == 0.0;
}

MeshReport reportMesh(const Mesh& mesh, double planeTolerance) {
    MeshReport report;
    boundingBox(mesh, &report);
    for (const auto& polygon : mesh.polygons) {
        const Vec normal = newellNormal(mesh, polygon);
        if (length(normal) == 0.0) {
            ++report.zeroAreaPolygons;
        } else if (polygon.size() >= 4 && planeDeviation(mesh, polygon, normal) > planeTolerance) {
            ++report.nonPlanarPolygons;
        }
    }
    report.nonManifoldEdges = countNonManifoldEdges(mesh);
    return report;
}

double boxDiagonal(const Mesh& mesh) {
    MeshReport report;
    boundingBox(mesh, &report);
    return report.diagonal;
}

}  // namespace meshfile
