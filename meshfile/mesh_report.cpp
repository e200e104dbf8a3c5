// SPDX-License-Identifier: Apache-2.0
// The figures of a mesh that `info` reports: its box, zero-area and non-planar polygons,
// non-manifold edges.
#include "meshfile/mesh_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace meshfile {

namespace {

using Vec = std::array<double, 3>;

Vec toVec(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

double length(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// The largest distance of a corner from the plane through the corners' mean.
double planeDeviation(const Mesh& mesh, const std::vector<std::uint32_t>& polygon,
                      const Vec& normal) {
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

std::size_t countNonManifoldEdges(const Mesh& mesh) {
    std::unordered_map<std::uint64_t, std::uint32_t> uses;
    std::vector<std::uint64_t> edges;
    for (const auto& polygon : mesh.polygons) {
        edges.clear();
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            std::uint32_t a = polygon[k], b = polygon[(k + 1) % polygon.size()];
            if (a == b) continue;
            if (a > b) std::swap(a, b);
            edges.push_back((std::uint64_t(a) << 32) | b);
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (std::uint64_t edge : edges) ++uses[edge];
    }
    return static_cast<std::size_t>(
        std::count_if(uses.begin(), uses.end(), [](const auto& use) { return use.second > 2; }));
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

Vec newellNormal(const Mesh& mesh, const std::vector<std::uint32_t>& polygon) {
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

bool hasZeroArea(const Mesh& mesh, const std::vector<std::uint32_t>& polygon) {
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
