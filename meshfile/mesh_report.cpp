// SPDX-License-Identifier: Apache-2.0
// The figures of a mesh that `info` reports: its box, zero-area and non-planar polygons,
// non-manifold edges.
#include "meshfile/mesh_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
#include <tuple>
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

/// The distinct edges of `polygon` (pairs of distinct points that follow each other around
/// it), each as (lower point, higher point), sorted; whether an edge came more than once.
bool polygonEdges(const std::vector<std::uint32_t>& polygon,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>* edges) {
    edges->clear();
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        std::uint32_t a = polygon[k], b = polygon[(k + 1) % polygon.size()];
        if (a == b) continue;
        if (a > b) std::swap(a, b);
        edges->emplace_back(a, b);
    }
    std::sort(edges->begin(), edges->end());
    const std::size_t uses = edges->size();
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    return edges->size() != uses;
}

/// Runs `work(part, first, last)` over [0, count) in `parts` consecutive ranges, part 0 on
/// this thread and the others on threads of their own where they can be started (on this one
/// where not). Each range's work writes only what is its own, so what the parts give is the
/// same whichever thread runs a part and however many there are.
template <typename Work>
void inParts(std::size_t count, std::size_t parts, const Work& work) {
    std::vector<std::thread> threads;
    const auto range = [&](std::size_t part) {
        work(part, count * part / parts, count * (part + 1) / parts);
    };
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(range, part);
        } catch (const std::system_error&) {
            range(part);
        }
    }
    range(0);
    for (std::thread& thread : threads) thread.join();
}

/// Parts for `work` items: one per 100,000 about, at most `threads` (0: the machine's
/// hardware threads, at most 16).
std::size_t partsFor(std::size_t work, std::size_t threads) {
    const std::size_t most =
        threads != 0 ? threads : std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    return std::clamp<std::size_t>(work / 100'000, 1, most);
}

// The uses of each edge are counted by grouping them under their lower point (a count per
// point, then each use's higher point in its group, then each small group sorted): memory of
// one 32-bit word per use and per point, where a hash map of the edges held a node per edge.
// The groups are sorted and counted in ranges of points side by side: each range sorts only
// its own groups and counts its own edges, and the counts are whole numbers summed, so the
// total is the same whatever the parts.
// Answers the count of non-manifold edges and that of the polygons that repeat an edge.
std::pair<std::size_t, std::size_t> countNonManifoldEdges(const Mesh& mesh, std::size_t threads) {
    std::vector<std::uint64_t> starts(mesh.points.size() + 1, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::size_t repeating = 0;
    for (const auto& polygon : mesh.polygons) {
        if (polygonEdges(polygon, &edges)) ++repeating;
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
    const std::size_t points = mesh.points.size();
    const std::size_t parts = partsFor(highs.size(), threads);
    std::vector<std::size_t> counts(parts, 0);
    inParts(points, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t count = 0;
        for (std::size_t p = begin; p < end; ++p) {
            const auto first = highs.begin() + std::ptrdiff_t(starts[p]);
            const auto last = highs.begin() + std::ptrdiff_t(starts[p + 1]);
            std::sort(first, last);
            for (auto run = first; run != last;) {
                const auto next = std::upper_bound(run, last, *run);
                if (next - run > 2) ++count;
                run = next;
            }
        }
        counts[part] = count;
    });
    std::size_t count = 0;
    for (const std::size_t c : counts) count += c;
    return {count, repeating};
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

MeshReport reportMesh(const Mesh& mesh, double planeTolerance, std::size_t threads) {
    MeshReport report;
    boundingBox(mesh, &report);
    // Each polygon is judged on its own, by the same arithmetic on whichever thread: the
    // ranges' counts of whole polygons add up to the same totals whatever the parts.
    const std::size_t parts = partsFor(mesh.polygons.size(), threads);
    std::vector<std::array<std::size_t, 2>> counts(parts, {0, 0});  // zero-area, non-planar
    inParts(mesh.polygons.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t zeroArea = 0, nonPlanar = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& polygon = mesh.polygons[i];
            const Vec normal = newellNormal(mesh, polygon);
            if (length(normal) == 0.0) {
                ++zeroArea;
            } else if (polygon.size() >= 4 &&
                       planeDeviation(mesh, polygon, normal) > planeTolerance) {
                ++nonPlanar;
            }
        }
        counts[part] = {zeroArea, nonPlanar};
    });
    for (const auto& [zeroArea, nonPlanar] : counts) {
        report.zeroAreaPolygons += zeroArea;
        report.nonPlanarPolygons += nonPlanar;
    }
    std::tie(report.nonManifoldEdges, report.edgeRepeatingPolygons) =
        countNonManifoldEdges(mesh, threads);
    return report;
}

double boxDiagonal(const Mesh& mesh) {
    MeshReport report;
    boundingBox(mesh, &report);
    return report.diagonal;
}

}  // namespace meshfile
