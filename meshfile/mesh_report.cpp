// SPDX-License-Identifier: Apache-2.0
// The figures of a mesh that `info` reports: its box, zero-area and non-planar polygons,
// non-manifold edges.
#include "meshfile/mesh_report.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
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
/// it), each as (lower point, higher point), sorted; whether an edge came more than once.
bool polygonEdges(std::span<const std::uint32_t> polygon,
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
/// What the grouping of the edges' uses finds.
struct EdgeUses {
    std::size_t nonManifold = 0;  // edges of three polygons or more
    std::size_t lone = 0;         // edges of one polygon whose ends lie apart
    std::size_t repeating = 0;    // polygons that repeat an edge
    std::size_t fewCorners = 0;   // polygons of fewer than three corners
};

/// Whether two points lie at the same place, as 32-bit positions compare (a NaN nowhere).
bool samePlace(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Every pass runs in ranges side by side. The polygons' passes add their uses to the counts
// of their lower points by atomic additions, and put each use's higher point at a place of
// its group taken by an atomic addition: which range takes which place depends on the
// threads, but each group holds the same points, and it is sorted before anything is
// counted of it. The groups are then sorted and counted in ranges of points, each range its
// own groups; all counts are whole numbers summed, so every figure is the same whatever the
// parts and the threads.
EdgeUses countEdgeUses(const Mesh& mesh, std::size_t threads) {
    const std::size_t points = mesh.points.size();
    std::vector<std::uint64_t> starts(points + 1, 0);
    const std::size_t polygonParts = partsFor(mesh.polygons.size(), threads);
    std::vector<std::array<std::size_t, 2>> flagged(polygonParts, {0, 0});
    inParts(mesh.polygons.size(), polygonParts,
            [&](std::size_t part, std::size_t begin, std::size_t end) {
                std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
                std::size_t repeating = 0, fewCorners = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    if (mesh.polygons[i].size() < 3) ++fewCorners;
                    if (polygonEdges(mesh.polygons[i], &edges)) ++repeating;
                    for (const auto& edge : edges) {
                        std::atomic_ref<std::uint64_t>(starts[edge.first + 1])
                            .fetch_add(1, std::memory_order_relaxed);
                    }
                }
                flagged[part] = {repeating, fewCorners};
            });
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    std::vector<std::uint32_t> highs(starts.back());
    std::vector<std::uint64_t> filled(starts.begin(), starts.end() - 1);
    inParts(mesh.polygons.size(), polygonParts,
            [&](std::size_t, std::size_t begin, std::size_t end) {
                std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
                for (std::size_t i = begin; i < end; ++i) {
                    polygonEdges(mesh.polygons[i], &edges);
                    for (const auto& edge : edges) {
                        const std::uint64_t at = std::atomic_ref<std::uint64_t>(filled[edge.first])
                                                     .fetch_add(1, std::memory_order_relaxed);
                        highs[at] = edge.second;
                    }
                }
            });
    filled = {};
    const std::size_t parts = partsFor(highs.size(), threads);
    std::vector<std::array<std::size_t, 2>> counts(parts, {0, 0});
    inParts(points, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t nonManifold = 0, lone = 0;
        for (std::size_t p = begin; p < end; ++p) {
            const auto first = highs.begin() + std::ptrdiff_t(starts[p]);
            const auto last = highs.begin() + std::ptrdiff_t(starts[p + 1]);
            std::sort(first, last);
            for (auto run = first; run != last;) {
                const auto next = std::upper_bound(run, last, *run);
                if (next - run > 2) ++nonManifold;
                if (next - run == 1 && !samePlace(mesh.points[p], mesh.points[*run])) ++lone;
                run = next;
            }
        }
        counts[part] = {nonManifold, lone};
    });
    EdgeUses uses;
    for (const auto& [nonManifold, lone] : counts) {
        uses.nonManifold += nonManifold;
        uses.lone += lone;
    }
    for (const auto& [repeating, fewCorners] : flagged) {
        uses.repeating += repeating;
        uses.fewCorners += fewCorners;
    }
    return uses;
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
    const EdgeUses uses = countEdgeUses(mesh, threads);
    report.nonManifoldEdges = uses.nonManifold;
    report.loneEdges = uses.lone;
    report.edgeRepeatingPolygons = uses.repeating;
    report.fewCornerPolygons = uses.fewCorners;
    return report;
}

double boxDiagonal(const Mesh& mesh) {
    MeshReport report;
    boundingBox(mesh, &report);
    return report.diagonal;
}

}  // namespace meshfile
