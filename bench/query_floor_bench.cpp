// SPDX-License-Identifier: Apache-2.0
// The floor of a nearest-edge query beside the query itself, on one thread. The floor is
// the least work any query of ours does: three 16-wide box tests down a chain of dependent
// nodes, then the distances of 16 or 32 segments in our edge blocks (the same kernel),
// over a working set that stays in the caches and over one far above the last-level cache.
// The query is asked per kind of spot: single spots on the surface, within the reach and
// far away (each after a spot of the same kind elsewhere), a spot with its six bump
// samples, and a texel's 4 x 4 grid of samples; in nanoseconds per sample.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/edge_kernels.h"
#include "shading/evaluate.h"

namespace bench {
namespace {

// The floor

/// Sixteen child boxes, as a 16-wide node would hold them.
struct alignas(64) Node16 {
    float minX[16], minY[16], minZ[16];
    float maxX[16], maxY[16], maxZ[16];
};

struct FloorData {
    std::vector<Node16> nodes;
    std::vector<tarnix::EdgeBlock> blocks;
    std::vector<tarnix::Vec3d> spots;
};

/// The greatest power of two not above `n` (n >= 1).
std::size_t powerOfTwoBelow(std::size_t n) {
    std::size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
}

/// Random boxes and segments in the unit cube; about `bytes` of nodes and as many of blocks,
/// in counts that are powers of two so that picking one takes a mask, not a division.
FloorData makeFloorData(std::size_t bytes) {
    FloorData d;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    d.nodes.resize(powerOfTwoBelow(std::max<std::size_t>(bytes / sizeof(Node16), 4)));
    for (Node16& n : d.nodes) {
        for (int c = 0; c < 16; ++c) {
            float x = unit(random), y = unit(random), z = unit(random), r = 0.05f * unit(random);
            n.minX[c] = x - r, n.minY[c] = y - r, n.minZ[c] = z - r;
            n.maxX[c] = x + r, n.maxY[c] = y + r, n.maxZ[c] = z + r;
        }
    }
    d.blocks.resize(powerOfTwoBelow(std::max<std::size_t>(bytes / sizeof(tarnix::EdgeBlock), 8)));
    for (tarnix::EdgeBlock& b : d.blocks) {
        for (int l = 0; l < 4; ++l) {
            float s[3] = {unit(random), unit(random), unit(random)};
            float e[3] = {s[0] + 0.02f * unit(random), s[1] + 0.02f * unit(random),
                          s[2] + 0.02f * unit(random)};
            b.sx[l] = s[0], b.sy[l] = s[1], b.sz[l] = s[2];
            b.ex[l] = e[0], b.ey[l] = e[1], b.ez[l] = e[2];
            b.dx[l] = e[0] - s[0], b.dy[l] = e[1] - s[1], b.dz[l] = e[2] - s[2];
            b.w[l] = 1.0f / ((b.dx[l] * b.dx[l] + b.dy[l] * b.dy[l]) + b.dz[l] * b.dz[l]);
            b.cluster[l] = 0;
        }
    }
    for (int i = 0; i < 4096; ++i) d.spots.push_back({unit(random), unit(random), unit(random)});
    return d;
}

/// The squared gaps of a spot to the 16 boxes of a node, as a mask of those within `limit`:
/// two 8-wide halves.
__attribute__((target("avx"))) unsigned testNode(const Node16& n, const float p[3], float limit) {
    const __m256 zero = _mm256_setzero_ps();
    const float* lo[3] = {n.minX, n.minY, n.minZ};
    const float* hi[3] = {n.maxX, n.maxY, n.maxZ};
    unsigned mask = 0;
    for (int half = 0; half < 2; ++half) {
        __m256 sum = zero;
        for (int a = 0; a < 3; ++a) {
            const __m256 q = _mm256_set1_ps(p[a]);
            __m256 gap = _mm256_max_ps(_mm256_sub_ps(_mm256_load_ps(lo[a] + 8 * half), q),
                                       _mm256_sub_ps(q, _mm256_load_ps(hi[a] + 8 * half)));
            gap = _mm256_max_ps(gap, zero);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(gap, gap));
        }
        const __m256 within = _mm256_cmp_ps(sum, _mm256_set1_ps(limit), _CMP_LE_OQ);
        mask |= unsigned(_mm256_movemask_ps(within)) << (8 * half);
    }
    return mask;
}

std::uint64_t mix(std::uint64_t v) {
    v ^= v >> 31;
    v *= 0x9e3779b97f4a7c15ull;
    return v ^ (v >> 29);
}

/// One floor query: three node tests, each node chosen from the last one's answer, then
/// `segments` segment distances in blocks chosen from the last answer.
double floorQuery(const FloorData& d, const tarnix::Vec3d& spot, std::uint64_t seed, int segments,
                  tarnix::EdgeKernel kernel) {
    const float p[3] = {float(spot.x), float(spot.y), float(spot.z)};
    std::uint64_t at = seed;
    for (int level = 0; level < 3; ++level) {
        const unsigned near = testNode(d.nodes[at & (d.nodes.size() - 1)], p, 0.01f);
        at = mix(at + near + 1);
    }
    double best = 1e308;
    for (int b = 0; b < segments / 4; ++b) {
        double squared[4];
        tarnix::squaredEdgeDistances(
            d.blocks[(at + std::uint64_t(b) * 7919) & (d.blocks.size() - 1)], spot, kernel,
            squared);
        for (double s : squared) best = std::min(best, s);
    }
    // As the walk does: one square root, of the least.
    return std::sqrt(best);
}

FloorData& floorData(bool resident) {
    // Resident: 32 KiB of nodes and of blocks. Missing: 512 MiB of each, far above the
    // last-level cache.
    static FloorData small = makeFloorData(std::size_t(32) << 10);
    static FloorData large = makeFloorData(std::size_t(512) << 20);
    return resident ? small : large;
}

void floorBenchmark(benchmark::State& state, bool resident, int segments) {
    FloorData& d = floorData(resident);
    const tarnix::EdgeKernel kernel = tarnix::chooseEdgeKernel();
    std::uint64_t i = 0;
    for (auto _ : state) {
        double v = floorQuery(d, d.spots[i & 4095], mix(i), segments, kernel);
        benchmark::DoNotOptimize(v);
        ++i;
    }
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The query

enum class Kind { OnSurface, InReach, Far, BumpSextet, TexelGrid };
constexpr Kind KINDS[] = {Kind::OnSurface, Kind::InReach, Kind::Far, Kind::BumpSextet,
                          Kind::TexelGrid};
constexpr const char* KIND_NAMES[] = {"on-surface", "in-reach", "far", "bump sextet", "texel grid"};

/// The samples of a kind in the order asked, and how many of them are timed per group.
struct Samples {
    std::vector<tarnix::Vec3d> spots;
    std::size_t group = 1;
};

/// The texel of a 4096 x 4096 bake across the workload's extent, a quarter per sample.
double texelStep(const Workload& work) {
    const Bounds b = meshBounds(work.mesh);
    double extent = std::max({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
    return extent / 4096.0 / 4.0;
}

Samples makeSamples(const Workload& work, Kind kind) {
    Samples out;
    switch (kind) {
        case Kind::OnSurface:
            out.spots = kindSpots(work, SpotKind::OnSurface);
            break;
        case Kind::InReach:
            out.spots = kindSpots(work, SpotKind::InReach);
            break;
        case Kind::Far:
            out.spots = kindSpots(work, SpotKind::Far);
            break;
        case Kind::BumpSextet:
            out.spots = kindSpots(work, SpotKind::RenderLike);
            out.group = RENDER_GROUP;
            break;
        case Kind::TexelGrid: {
            const double step = texelStep(work);
            for (const tarnix::Vec3d& p : kindSpots(work, SpotKind::OnSurface)) {
                for (int v = 0; v < 4; ++v) {
                    for (int u = 0; u < 4; ++u) {
                        out.spots.push_back({p.x + (u - 1.5) * step, p.y + (v - 1.5) * step,
                                             p.z + (u - v) * 0.5 * step});
                    }
                }
            }
            out.group = 16;
            break;
        }
    }
    return out;
}

/// Query workloads: the generated meshes of 1e4 to 1e6 edges.
std::vector<std::string> queryWorkloads() {
    std::vector<std::string> out;
    for (const std::string& name : workloadNames()) {
        for (const char* size : {"-1e4", "-1e5", "-1e6"}) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, size) == 0) out.push_back(name);
        }
    }
    return out;
}

void queryBenchmark(benchmark::State& state, const std::string& name, Kind kind) {
    Workload& work = workload(name);
    tarnix::ObjectEdgeSet* set = fixture().edgeSet(work.object);
    const Samples samples = makeSamples(work, kind);
    const std::int32_t slot = 0;
    tarnix::forgetAnchor(&tarnix::slotCell(set, slot).query);
    std::size_t next = 0;
    // Each iteration asks one whole group (a single spot, a spot and its bump samples, or a
    // texel's grid), so that every sample follows the one it follows in a render or a bake.
    for (auto _ : state) {
        for (std::size_t k = 0; k < samples.group; ++k) {
            double d = tarnix::nearestEdgeDistance(set, samples.spots[next + k], slot);
            benchmark::DoNotOptimize(d);
        }
        next += samples.group;
        if (next + samples.group > samples.spots.size()) next = 0;
    }
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations() * samples.group) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["edges"] = set->edgeCount;
}

std::string floorName(bool resident, int segments) {
    return std::string("floor/") + (resident ? "resident" : "missing") + "/" +
           std::to_string(segments);
}

std::string queryName(const std::string& work, Kind kind) {
    return "query/" + work + "/" + KIND_NAMES[int(kind)];
}

void registerAll() {
    for (bool resident : {true, false}) {
        for (int segments : {16, 32}) {
            benchmark::RegisterBenchmark(floorName(resident, segments).c_str(), floorBenchmark,
                                         resident, segments)
                ->MinTime(0.3)
                ->UseRealTime();
        }
    }
    for (const std::string& name : queryWorkloads()) {
        for (Kind kind : KINDS) {
            benchmark::RegisterBenchmark(queryName(name, kind).c_str(), queryBenchmark, name, kind)
                ->MinTime(0.3)
                ->UseRealTime();
        }
    }
}

std::string nanoseconds(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string summary(const CollectingReporter& r) {
    const double resident = r.counter(floorName(true, 32), "ns/sample");
    const double missing = r.counter(floorName(false, 32), "ns/sample");
    std::string text = "\nThe query's floor on one thread, ns per query: three 16-wide node tests ";
    text.append("and 16 or 32 segment distances in edge blocks:\n\n");
    text.append("| working set | 16 segments | 32 segments |\n|---|---:|---:|\n");
    for (bool inCache : {true, false}) {
        text.append("| ")
            .append(inCache ? "in the caches" : "far above the last-level cache")
            .append(" | ")
            .append(nanoseconds(r.counter(floorName(inCache, 16), "ns/sample")))
            .append(" | ")
            .append(nanoseconds(r.counter(floorName(inCache, 32), "ns/sample")))
            .append(" |\n");
    }
    text.append(
        "\nOne thread, ns per sample by kind, beside the 32-segment floor (in the caches, ");
    text.append(
        "and far above them):\n\n| mesh | edges | kind | ns per sample | x floor in cache |");
    text.append(" x floor missing cache |\n|---|---:|---|---:|---:|---:|\n");
    for (const std::string& name : queryWorkloads()) {
        for (Kind kind : KINDS) {
            const Measured* m = r.find(queryName(name, kind));
            if (m == nullptr) continue;
            const double ns = m->counters.count("ns/sample") ? m->counters.at("ns/sample") : 0;
            const double edges = m->counters.count("edges") ? m->counters.at("edges") : 0;
            text.append("| ")
                .append(name)
                .append(" | ")
                .append(std::to_string(std::uint64_t(edges)))
                .append(" | ")
                .append(KIND_NAMES[int(kind)])
                .append(" | ")
                .append(nanoseconds(ns))
                .append(" | ")
                .append(resident > 0 ? formatRatio(ns / resident) : "-")
                .append(" | ")
                .append(missing > 0 ? formatRatio(ns / missing) : "-")
                .append(" |\n");
        }
    }
    return text;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
