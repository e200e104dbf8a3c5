// SPDX-License-Identifier: Apache-2.0
// The fast query against the cluster search, bit for bit, over generated meshes and spots
// chosen where rounding decides: on and near vertices, on edges, on cluster sphere
// surfaces, far away, at huge and tiny scales, and at non-finite coordinates.
//
// TARNIX_EXACTNESS_SCALE=N multiplies the number of spots (default 1).
#include "distance/cluster_hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_set.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double SPOT_BUDGET = 0.02;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double SPOT_BUDGET = 0.02;
#else
constexpr double SPOT_BUDGET = 1.0;
#endif
#else
constexpr double SPOT_BUDGET = 1.0;
#endif

double spotScale() {
    const char* text = std::getenv("TARNIX_EXACTNESS_SCALE");
    double scale = text != nullptr ? std::atof(text) : 1.0;
    return (scale > 0 ? scale : 1.0) * SPOT_BUDGET;
}

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();
constexpr double INF_D = std::numeric_limits<double>::infinity();

// Meshes

struct Mesh {
    std::string name;
    std::vector<Vec3f> vertices;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

std::uint32_t addVertex(Mesh* m, float x, float y, float z) {
    m->vertices.push_back(Vec3f{x, y, z});
    return static_cast<std::uint32_t>(m->vertices.size() - 1);
}

/// Keeps each pair once, lower index first, and drops edges of zero length.
void tidyEdges(Mesh* m) {
    auto& e = m->edges;
    for (auto& p : e) {
        if (p.first > p.second) std::swap(p.first, p.second);
    }
    std::sort(e.begin(), e.end());
    e.erase(std::unique(e.begin(), e.end()), e.end());
    std::erase_if(e, [m](const std::pair<std::uint32_t, std::uint32_t>& p) {
        const Vec3f& a = m->vertices[p.first];
        const Vec3f& b = m->vertices[p.second];
        return p.first == p.second || (a.x == b.x && a.y == b.y && a.z == b.z);
    });
}

/// Hard surface: axis-aligned boxes on a 1/8 grid with split edges, and chamfer diagonals.
Mesh hardSurface(std::uint32_t boxes, std::uint32_t seed) {
    Mesh m{"hard-surface", {}, {}};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> cell(-64, 64);
    std::uniform_int_distribution<int> size(1, 24);
    std::uniform_int_distribution<int> splits(1, 4);
    for (std::uint32_t b = 0; b < boxes; ++b) {
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = float(cell(random)) / 8.0f;
            hi[a] = lo[a] + float(size(random)) / 8.0f;
        }
        std::uint32_t corner[8];
        for (int c = 0; c < 8; ++c) {
            corner[c] = addVertex(&m, (c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1],
                                  (c & 4) ? hi[2] : lo[2]);
        }
        for (int c = 0; c < 8; ++c) {
            for (int bit = 1; bit < 8; bit <<= 1) {
                if (c & bit) continue;
                int n = splits(random);
                std::uint32_t previous = corner[c];
                const Vec3f a = m.vertices[corner[c]];
                const Vec3f z = m.vertices[corner[c | bit]];
                for (int k = 1; k < n; ++k) {
                    float f = float(k) / float(n);
                    std::uint32_t v = addVertex(&m, a.x + (z.x - a.x) * f, a.y + (z.y - a.y) * f,
                                                a.z + (z.z - a.z) * f);
                    m.edges.emplace_back(previous, v);
                    previous = v;
                }
                m.edges.emplace_back(previous, corner[c | bit]);
            }
        }
        m.edges.emplace_back(corner[0], corner[7]);  // a chamfer through the box
        m.edges.emplace_back(corner[1], corner[6]);
    }
    tidyEdges(&m);
    return m;
}

/// Organic: a bumpy sphere of latitude and longitude rings, with triangle diagonals.
Mesh organic(std::uint32_t rings, std::uint32_t seed) {
    Mesh m{"organic", {}, {}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    std::uint32_t segments = 2 * rings;
    const float pi = 3.14159265f;
    for (std::uint32_t r = 0; r < rings; ++r) {
        float theta = pi * (float(r) + 0.5f) / float(rings);
        for (std::uint32_t s = 0; s < segments; ++s) {
            float phi = 2.0f * pi * float(s) / float(segments);
            float bump =
                1.0f + 0.2f * std::sin(3.0f * phi) * std::sin(5.0f * theta) + jitter(random);
            addVertex(&m, bump * std::sin(theta) * std::cos(phi),
                      bump * std::sin(theta) * std::sin(phi), 1.3f * bump * std::cos(theta));
        }
    }
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            std::uint32_t v = r * segments + s;
            std::uint32_t right = r * segments + (s + 1) % segments;
            m.edges.emplace_back(v, right);
            if (r + 1 < rings) {
                std::uint32_t up = v + segments;
                m.edges.emplace_back(v, up);
                if (random() % 2 == 0) m.edges.emplace_back(right, up);
            }
        }
    }
    tidyEdges(&m);
    return m;
}

/// Random segments of mixed lengths, some sharing vertices, some duplicated in place.
Mesh soup(std::uint32_t count, std::uint32_t seed) {
    Mesh m{"soup", {}, {}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-1.0f, 1.0f);
    std::uniform_real_distribution<float> reach(-0.001f, 0.001f);
    for (std::uint32_t e = 0; e < count; ++e) {
        std::uint32_t a;
        if (!m.vertices.empty() && random() % 3 == 0) {
            a = static_cast<std::uint32_t>(random() % m.vertices.size());
        } else {
            a = addVertex(&m, where(random), where(random), where(random));
        }
        float scale = std::pow(10.0f, float(random() % 4));
        const Vec3f s = m.vertices[a];
        std::uint32_t b = addVertex(&m, s.x + scale * reach(random), s.y + scale * reach(random),
                                    s.z + scale * reach(random));
        m.edges.emplace_back(a, b);
        if (random() % 16 == 0) {  // the same segment again between new vertices
            std::uint32_t c = addVertex(&m, s.x, s.y, s.z);
            std::uint32_t d = addVertex(&m, m.vertices[b].x, m.vertices[b].y, m.vertices[b].z);
            m.edges.emplace_back(c, d);
        }
    }
    tidyEdges(&m);
    return m;
}

Mesh transformed(Mesh m, float scale, float offset, const char* what) {
    for (Vec3f& v : m.vertices) v = Vec3f{v.x * scale + offset, v.y * scale, v.z * scale - offset};
    m.name += what;
    tidyEdges(&m);
    return m;
}

/// Puts NaN (or infinity) into one coordinate of every `every`-th vertex that no edge starts
/// from, so that no cluster's box begins with it.
Mesh withNonFinite(Mesh m, std::uint32_t every, float value, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<bool> starts(m.vertices.size());
    for (const auto& e : m.edges) starts[e.first] = true;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
        if (starts[i] || ++seen % every != 0) continue;
        float* axis[3] = {&m.vertices[i].x, &m.vertices[i].y, &m.vertices[i].z};
        *axis[random() % 3] = value;
    }
    m.name += std::isnan(value) ? " with NaN vertices" : " with infinite vertices";
    return m;
}

// Sets

/// An edge set filled as the edge selection fills it, clustered, with its hierarchy.
class BuiltSet {
  public:
    explicit BuiltSet(const Mesh& mesh) : name(mesh.name) {
        set_ = allocRecord<ObjectEdgeSet>();
        resetEdgeSet(set_);
        set_->ready = 1;
        std::size_t n = mesh.edges.size();
        set_->vertexCount = static_cast<std::uint32_t>(mesh.vertices.size());
        set_->edgeCount = static_cast<std::uint32_t>(n);
        set_->vertices = allocArray<Vec3f>(mesh.vertices.size());
        set_->edges = allocArray<EdgeVertices>(n);
        set_->edgeVectors = allocArray<Vec3f>(n);
        set_->edgeInvLengthSq = allocArray<float>(n);
        std::copy(mesh.vertices.begin(), mesh.vertices.end(), set_->vertices);
        for (std::size_t e = 0; e < n; ++e) {
            const Vec3f& s = mesh.vertices[mesh.edges[e].first];
            const Vec3f& t = mesh.vertices[mesh.edges[e].second];
            Vec3f d{t.x - s.x, t.y - s.y, t.z - s.z};
            set_->edges[e] = EdgeVertices{mesh.edges[e].first, mesh.edges[e].second};
            set_->edgeVectors[e] = d;
            set_->edgeInvLengthSq[e] = 1.0f / ((d.x * d.x + d.y * d.y) + d.z * d.z);
        }
        built_ = buildEdgeClusters(set_);
        set_->hierarchy = buildClusterHierarchy(set_);
    }
    ~BuiltSet() {
        clearEdgeSet(set_);
        freeMemory(set_);
    }
    BuiltSet(const BuiltSet&) = delete;
    BuiltSet& operator=(const BuiltSet&) = delete;

    ObjectEdgeSet* set() const { return set_; }
    ClusterHierarchy* hierarchy() const { return set_->hierarchy; }
    bool clustered() const { return built_; }
    std::string name;

  private:
    ObjectEdgeSet* set_ = nullptr;
    bool built_ = false;
};

// Spots

Vec3d widen(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }

double nudge(double v, int ulps) {
    for (; ulps > 0; --ulps) v = std::nextafter(v, INF_D);
    for (; ulps < 0; ++ulps) v = std::nextafter(v, -INF_D);
    return v;
}

class SpotMaker {
  public:
    SpotMaker(const ObjectEdgeSet* set, std::uint32_t seed) : set_(set), random_(seed) {
        bool any = false;
        for (std::uint32_t i = 0; i < set->vertexCount; ++i) {
            const Vec3f& v = set->vertices[i];
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
            Vec3d w = widen(v);
            if (!any) lo_ = hi_ = w;
            lo_ = Vec3d{std::min(lo_.x, w.x), std::min(lo_.y, w.y), std::min(lo_.z, w.z)};
            hi_ = Vec3d{std::max(hi_.x, w.x), std::max(hi_.y, w.y), std::max(hi_.z, w.z)};
            any = true;
        }
        size_ = std::max({hi_.x - lo_.x, hi_.y - lo_.y, hi_.z - lo_.z, 1e-300});
    }

    Vec3d next() {
        switch (random_() % 16) {
            case 0:
            case 1:
            case 2:
                return inBox();
            case 3:
            case 4:
                return nearVertex();
            case 5:
                return widen(vertex());
            case 6:
            case 7:
                return onEdge();
            case 8:
            case 9:
            case 10:
                return onSphere();
            case 11:
                return far();
            case 12:
                return huge();
            case 13:
                return nonFinite();
            case 14:
                return axisAligned();
            default:
                return nudged(onSphere());
        }
    }

  private:
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
    double signedUnit() { return 2.0 * unit() - 1.0; }
    Vec3f vertex() { return set_->vertices[random_() % set_->vertexCount]; }
    Vec3d nudged(Vec3d p) {
        int k = int(random_() % 7) - 3;
        return Vec3d{nudge(p.x, k), nudge(p.y, int(random_() % 7) - 3), nudge(p.z, -k)};
    }
    Vec3d direction() {
        for (;;) {
            Vec3d d{signedUnit(), signedUnit(), signedUnit()};
            double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (n > 0.1 && n <= 1.0) return Vec3d{d.x / n, d.y / n, d.z / n};
        }
    }
    Vec3d inBox() {
        double m = 0.1 * size_;
        return Vec3d{lo_.x - m + unit() * (hi_.x - lo_.x + 2 * m),
                     lo_.y - m + unit() * (hi_.y - lo_.y + 2 * m),
                     lo_.z - m + unit() * (hi_.z - lo_.z + 2 * m)};
    }
    Vec3d nearVertex() {
        Vec3d v = widen(vertex());
        double r = size_ * std::pow(10.0, -12.0 * unit());
        Vec3d d = direction();
        return Vec3d{v.x + r * d.x, v.y + r * d.y, v.z + r * d.z};
    }
    Vec3d onEdge() {
        std::uint32_t e = random_() % set_->edgeCount;
        Vec3d s = widen(set_->vertices[set_->edges[e].start]);
        Vec3d d = widen(set_->edgeVectors[e]);
        double t = random_() % 8 == 0 ? double(random_() % 2) : unit();
        Vec3d p{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
        return random_() % 2 ? p : nudged(p);
    }
    Vec3d onSphere() {
        if (set_->clusterCount == 0) return inBox();
        const EdgeCluster* c = set_->clusters[random_() % set_->clusterCount];
        double r = double(c->radius) * (random_() % 4 == 0 ? 2.0 : 1.0);
        Vec3d d = direction();
        return Vec3d{c->center.x + r * d.x, c->center.y + r * d.y, c->center.z + r * d.z};
    }
    Vec3d far() {
        Vec3d d = direction();
        double r = size_ * std::pow(10.0, 1.0 + 4.0 * unit());
        return Vec3d{lo_.x + r * d.x, lo_.y + r * d.y, lo_.z + r * d.z};
    }
    Vec3d huge() {
        Vec3d d = direction();
        // From where 32-bit squares of gaps overflow to beyond what the fast query takes.
        double r = std::pow(10.0, 20.0 + 140.0 * unit());
        return Vec3d{r * d.x, r * d.y, r * d.z};
    }
    Vec3d axisAligned() {
        Vec3d v = widen(vertex());
        double* axis[3] = {&v.x, &v.y, &v.z};
        *axis[random_() % 3] += signedUnit() * size_ * 0.05;
        return v;
    }
    Vec3d nonFinite() {
        Vec3d p = inBox();
        double values[3] = {NAN_D, INF_D, -INF_D};
        double* axis[3] = {&p.x, &p.y, &p.z};
        *axis[random_() % 3] = values[random_() % 3];
        return p;
    }

    const ObjectEdgeSet* set_;
    std::mt19937_64 random_;
    Vec3d lo_{0, 0, 0};
    Vec3d hi_{0, 0, 0};
    double size_ = 1.0;
};

// Comparison

struct Tally {
    std::atomic<std::uint64_t> spots{0};
    std::atomic<std::uint64_t> fallbacks{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint64_t> searched{0};
    std::atomic<std::uint64_t> nearSurface{0};   // finite spots in range that fell back
    std::atomic<std::uint64_t> firstCluster{0};  // spots that took the first-cluster path
};

bool isInRange(const Vec3d& p) {
    return std::fabs(p.x) <= 1e38 && std::fabs(p.y) <= 1e38 && std::fabs(p.z) <= 1e38;
}

void printSpot(const BuiltSet& s, const Vec3d& p, double fast, double reference) {
    std::printf("mismatch in %s at (%a, %a, %a): fast %a, cluster search %a\n", s.name.c_str(), p.x,
                p.y, p.z, fast, reference);
}

/// Runs `count` spots of `maker`'s kinds on `slot`, comparing bits.
void compareSpots(const BuiltSet& s, std::uint64_t count, std::uint32_t seed, std::int32_t slot,
                  Tally* tally) {
    SpotMaker maker(s.set(), seed);
    std::uint64_t fallbacks = 0, mismatches = 0, searched = 0, nearSurface = 0, firstCluster = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        Vec3d p = maker.next();
        FastQueryTrace trace{};
        double fast = fastNearestEdgeDistance(s.set(), s.hierarchy(), p,
                                              slotQueryMemory(s.set(), slot), &trace);
        double reference = searchClusters(s.set(), p, slotQueryMemory(s.set(), slot));
        fallbacks += trace.fellBack;
        nearSurface += trace.fellBack && isInRange(p);
        firstCluster += trace.tookFirstCluster;
        searched += trace.blocksMeasured;
        if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(reference)) {
            if (++mismatches <= 5) printSpot(s, p, fast, reference);
        }
    }
    tally->spots += count;
    tally->fallbacks += fallbacks;
    tally->mismatches += mismatches;
    tally->searched += searched;
    tally->nearSurface += nearSurface;
    tally->firstCluster += firstCluster;
}

/// Spots over several threads, each on its own slot, as render threads run them.
void compareInParallel(const BuiltSet& s, std::uint64_t count, std::uint32_t seed, Tally* tally) {
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(compareSpots, std::cref(s), count / threads, seed * 131 + t,
                          std::int32_t(t), tally);
    }
    for (std::thread& t : pool) t.join();
}

struct MeshCase {
    Mesh mesh;
    double spots;  // before scaling
};

// Spot counts are set so that the cluster search, which measures every cluster centre, takes
// a similar time on every mesh.
std::vector<MeshCase> exactnessCases() {
    std::vector<MeshCase> cases;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        cases.push_back({hardSurface(6 + seed * 3, seed), 1.2e6});
        cases.push_back({organic(8 + seed * 2, seed), 6e5});
        cases.push_back({soup(150 + seed * 120, seed), 1e6});
    }
    cases.push_back({transformed(organic(20, 7), 1e-30f, 0.0f, " tiny"), 5e5});
    cases.push_back({transformed(hardSurface(12, 8), 1e15f, 0.0f, " huge"), 5e5});
    cases.push_back({transformed(soup(600, 9), 1.0f, 3e6f, " far from origin"), 5e5});
    cases.push_back({transformed(hardSurface(10, 10), 1e-3f, 1e4f, " small and offset"), 5e5});
    cases.push_back({transformed(organic(16, 11), 1e18f, 0.0f, " near float range"), 5e5});
    cases.push_back({withNonFinite(soup(800, 12), 7, NAN_F, 12), 5e5});
    cases.push_back({withNonFinite(organic(24, 13), 5, NAN_F, 13), 3e5});
    cases.push_back({soup(20000, 14), 2e4});
    cases.push_back({hardSurface(400, 15), 6e4});
    return cases;
}

TEST(ClusterHierarchy, AnswersExactlyAsTheClusterSearch) {
    std::uint64_t spots = 0, fallbacks = 0, nearSurface = 0;
    std::uint32_t seed = 100;
    for (MeshCase& c : exactnessCases()) {
        BuiltSet s(c.mesh);
        ASSERT_TRUE(s.clustered()) << s.name;
        ASSERT_GT(s.set()->edgeCount, BRUTE_FORCE_MAX_EDGES) << s.name;
        ASSERT_NE(s.hierarchy(), nullptr) << s.name;
        auto start = std::chrono::steady_clock::now();
        Tally tally;
        compareInParallel(s, std::uint64_t(c.spots * spotScale()) + 8, ++seed, &tally);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(tally.mismatches.load(), 0u) << s.name;
        std::printf(
            "%-36s %5u edges %5u clusters: %8llu spots; first-cluster path %6llu, cluster search "
            "%6llu (%llu in range); %.1f blocks per spot, %.1f s\n",
            s.name.c_str(), s.set()->edgeCount, s.set()->clusterCount,
            (unsigned long long)tally.spots.load(), (unsigned long long)tally.firstCluster.load(),
            (unsigned long long)tally.fallbacks.load(),
            (unsigned long long)tally.nearSurface.load(),
            double(tally.searched.load()) / double(tally.spots.load()), seconds);
        spots += tally.spots;
        fallbacks += tally.fallbacks;
        nearSurface += tally.nearSurface;
    }
    std::printf("total: %llu spots, %llu answered by the cluster search, %llu of them in range\n",
                (unsigned long long)spots, (unsigned long long)fallbacks,
                (unsigned long long)nearSurface);
}

// Each kernel on its own, on a few meshes: same bits as the default one.
TEST(ClusterHierarchy, EveryKernelAnswersExactly) {
    std::vector<EdgeKernel> kernels;
    for (EdgeKernel k : EVERY_KERNEL) {
        if (processorRuns(k)) kernels.push_back(k);
    }
    const Mesh meshes[] = {hardSurface(20, 21), organic(22, 22), soup(700, 23)};
    for (const Mesh& mesh : meshes) {
        BuiltSet s(mesh);
        ASSERT_NE(s.hierarchy(), nullptr);
        for (EdgeKernel kernel : kernels) {
            s.hierarchy()->kernel = kernel;
            Tally tally;
            compareSpots(s, std::uint64_t(5e4 * spotScale()) + 8, 7 + int(kernel), 0, &tally);
            EXPECT_EQ(tally.mismatches.load(), 0u) << s.name << " kernel " << int(kernel);
        }
    }
}

/// The edges, keyed by the bits of their two end points (several for duplicated segments).
std::map<std::array<std::uint32_t, 6>, std::vector<std::uint32_t>> edgesByEnds(
    const ObjectEdgeSet* set) {
    std::map<std::array<std::uint32_t, 6>, std::vector<std::uint32_t>> out;
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        const Vec3f& a = set->vertices[set->edges[e].start];
        const Vec3f& b = set->vertices[set->edges[e].end];
        out[{std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(a.y),
             std::bit_cast<std::uint32_t>(a.z), std::bit_cast<std::uint32_t>(b.x),
             std::bit_cast<std::uint32_t>(b.y), std::bit_cast<std::uint32_t>(b.z)}]
            .push_back(e);
    }
    return out;
}

// Every lane of every block is an edge of the set (each measured edge once, with its own
// cluster), and every kernel gives the square of pointEdgeDistance's value, bit for bit.
TEST(ClusterHierarchy, BlocksHoldEveryEdgeAndKernelsMeasureAsPointEdgeDistance) {
    const Mesh meshes[] = {hardSurface(8, 31), withNonFinite(soup(400, 32), 3, NAN_F, 32),
                           transformed(organic(14, 33), 1e-30f, 0.0f, " tiny")};
    for (const Mesh& mesh : meshes) {
        BuiltSet s(mesh);
        const ObjectEdgeSet* set = s.set();
        const ClusterHierarchy* h = s.hierarchy();
        ASSERT_NE(h, nullptr) << s.name;
        std::vector<std::uint32_t> clusterOf(set->edgeCount);
        for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
            for (std::uint32_t i = 0; i < set->clusters[k]->count; ++i) {
                clusterOf[set->clusters[k]->edgeIndices[i]] = k;
            }
        }
        auto byEnds = edgesByEnds(set);
        std::vector<std::uint32_t> laneEdge;
        std::vector<int> uses(set->edgeCount);
        for (std::uint32_t b = 0; b < h->blockCount; ++b) {
            const EdgeBlock& block = h->blocks[b];
            for (int l = 0; l < 4; ++l) {
                if (block.cluster[l] == NO_HIERARCHY_CLUSTER) {
                    EXPECT_TRUE(std::isnan(block.w[l]));
                    laneEdge.push_back(UINT32_MAX);
                    continue;
                }
                auto found = byEnds.find({std::bit_cast<std::uint32_t>(block.sx[l]),
                                          std::bit_cast<std::uint32_t>(block.sy[l]),
                                          std::bit_cast<std::uint32_t>(block.sz[l]),
                                          std::bit_cast<std::uint32_t>(block.ex[l]),
                                          std::bit_cast<std::uint32_t>(block.ey[l]),
                                          std::bit_cast<std::uint32_t>(block.ez[l])});
                ASSERT_NE(found, byEnds.end()) << s.name;
                // The unused edge of those ends that belongs to the lane's cluster.
                std::vector<std::uint32_t>& candidates = found->second;
                auto match = std::find_if(candidates.begin(), candidates.end(), [&](auto e) {
                    return clusterOf[e] == h->clusters[block.cluster[l]].index;
                });
                ASSERT_NE(match, candidates.end()) << s.name;
                std::uint32_t e = *match;
                candidates.erase(match);
                ++uses[e];
                laneEdge.push_back(e);
            }
        }
        for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
            const Vec3f& d = set->edgeVectors[e];
            bool measured = std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z);
            EXPECT_EQ(uses[e], measured ? 1 : 0) << s.name << " edge " << e;
        }
        SpotMaker maker(set, 34);
        for (int i = 0; i < 300; ++i) {
            Vec3d p = maker.next();
            if (!isInRange(p)) continue;  // the query never measures blocks there
            for (std::uint32_t b = 0; b < h->blockCount; ++b) {
                // Every kernel, and the two-block kernel with this block in either half.
                std::vector<std::array<double, 4>> kernelLanes;
                for (EdgeKernel k : EVERY_KERNEL) {
                    if (!processorRuns(k)) continue;
                    squaredEdgeDistances(h->blocks[b], p, k, kernelLanes.emplace_back().data());
                }
                if (processorRunsAvx512()) {
                    const EdgeBlock& other = h->blocks[(b + 1) % h->blockCount];
                    double pair[8];
                    squaredPairAvx512(h->blocks[b], other, p, pair);
                    std::copy(pair, pair + 4, kernelLanes.emplace_back().data());
                    squaredPairAvx512(other, h->blocks[b], p, pair);
                    std::copy(pair + 4, pair + 8, kernelLanes.emplace_back().data());
                }
                for (int l = 0; l < 4; ++l) {
                    std::uint32_t e = laneEdge[4 * b + l];
                    double expected = INF_D;
                    double value;
                    if (e != UINT32_MAX && pointEdgeDistance(set, p, e, &value)) {
                        expected = value;
                    }
                    for (const auto& lanes : kernelLanes) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(std::sqrt(lanes[l])),
                                  std::bit_cast<std::uint64_t>(expected))
                            << s.name << " edge " << e;
                    }
                }
            }
        }
    }
}

// Edges of zero length give no distance (their projection parameter is NaN). A walk that
// meets only those keeps an unbounded threshold and must still pass over the missing
// children of its nodes; with ordinary edges further away it must go on to them.
TEST(ClusterHierarchy, EdgesThatGiveNoValueAreWalkedPast) {
    Mesh degenerate{"zero-length edges", {}, {}};
    for (int i = 0; i < 150; ++i) {
        std::uint32_t a = addVertex(&degenerate, float(i) * 0.25f, 0.0f, 0.0f);
        std::uint32_t b = addVertex(&degenerate, float(i) * 0.25f, 0.0f, 0.0f);
        degenerate.edges.emplace_back(a, b);
    }
    Mesh mixed = degenerate;
    mixed.name = "zero-length edges beside ordinary ones";
    for (int i = 0; i < 150; ++i) {
        std::uint32_t a = addVertex(&mixed, 60.0f + float(i) * 0.25f, 0.0f, 0.0f);
        std::uint32_t b = addVertex(&mixed, 60.0f + float(i) * 0.25f, 0.125f, 0.0f);
        mixed.edges.emplace_back(a, b);
    }
    for (const Mesh* mesh : {&degenerate, &mixed}) {
        BuiltSet s(*mesh);
        ASSERT_NE(s.hierarchy(), nullptr) << s.name;
        for (int i = 0; i < 400; ++i) {
            Vec3d p{i * 0.2 - 5.0, 0.5 * std::sin(i * 0.7), 0.25 * std::cos(i * 1.3)};
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fastNearestEdgeDistance(
                          s.set(), s.hierarchy(), p, slotQueryMemory(s.set(), 1))),
                      std::bit_cast<std::uint64_t>(
                          searchClusters(s.set(), p, slotQueryMemory(s.set(), 1))))
                << s.name << " spot " << i;
        }
    }
}

// Sets the fast query cannot answer exactly get no hierarchy, and the query through
// nearestEdgeDistance then is the cluster search's.
TEST(ClusterHierarchy, SetsWithNonFiniteSpheresKeepTheClusterSearch) {
    struct Case {
        Mesh mesh;
    };
    Mesh nanFirst = soup(300, 41);
    nanFirst.vertices[nanFirst.edges[0].first].y = NAN_F;
    nanFirst.name += " with a NaN start vertex";
    const Mesh meshes[] = {withNonFinite(soup(300, 42), 4, INF_F, 42), nanFirst,
                           transformed(hardSurface(12, 43), 1e30f, 0.0f, " beyond float squares")};
    for (const Mesh& mesh : meshes) {
        BuiltSet s(mesh);
        ASSERT_TRUE(s.clustered());
        EXPECT_EQ(s.hierarchy(), nullptr) << s.name;
        SpotMaker maker(s.set(), 44);
        for (int i = 0; i < 2000; ++i) {
            Vec3d p = maker.next();
            double viaNearest = nearestEdgeDistance(s.set(), p, 1);
            double reference = searchClusters(s.set(), p, slotQueryMemory(s.set(), 1));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(viaNearest),
                      std::bit_cast<std::uint64_t>(reference))
                << s.name;
        }
    }
    ObjectEdgeSet empty;
    resetEdgeSet(&empty);
    EXPECT_EQ(buildClusterHierarchy(&empty), nullptr);  // no clusters
    EXPECT_EQ(buildClusterHierarchy(nullptr), nullptr);
}

// Lists of blocks near a slot's last walk

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/// The largest extent of the set's finite vertices along an axis.
double extentOf(const ObjectEdgeSet* set) {
    double lo = INF_D, hi = -INF_D;
    for (std::uint32_t i = 0; i < set->vertexCount; ++i) {
        for (float c : {set->vertices[i].x, set->vertices[i].y, set->vertices[i].z}) {
            if (!std::isfinite(c)) continue;
            lo = std::min(lo, double(c));
            hi = std::max(hi, double(c));
        }
    }
    return hi - lo;
}

struct ListTally {
    std::uint64_t queries = 0;
    std::uint64_t fromList = 0;
    std::uint64_t byMargin = 0;
    // Whether each query first forgets the margin of the last walk, so that the lists answer
    // what they answered before margins came first.
    bool withoutMargins = false;
};

/// Asks `p` on `slot` and compares it with the cluster search, bit for bit.
void expectAsTheSearch(const BuiltSet& s, const Vec3d& p, std::int32_t slot, ListTally* tally,
                       const std::string& what) {
    FastQueryTrace trace{};
    if (tally->withoutMargins) slotQueryMemory(s.set(), slot)->marginCount = 0;
    double fast =
        fastNearestEdgeDistance(s.set(), s.hierarchy(), p, slotQueryMemory(s.set(), slot), &trace);
    double reference = searchClusters(s.set(), p, slotQueryMemory(s.set(), slot));
    ++tally->queries;
    tally->fromList += trace.answeredFromList;
    tally->byMargin += trace.answeredByMargin;
    ASSERT_TRUE(sameBits(fast, reference))
        << s.name << " " << what << ": " << fast << " against " << reference;
}

/// The spot moved by `step` along one axis: +x, +y, +z for k = 1, 2, 3, then -x, -y, -z.
Vec3d sample(Vec3d p, int k, double step) {
    if (k == 0) return p;
    double* axis[3] = {&p.x, &p.y, &p.z};
    *axis[(k - 1) % 3] += k <= 3 ? step : -step;
    return p;
}

// As a render asks: a spot, then six samples a step away along +x, +y, +z, -x, -y, -z, all
// on one slot, so that the samples are answered from the blocks listed near the spot.
TEST(ClusterHierarchy, SamplesNearASpotAnswerAsTheClusterSearch) {
    // Per mesh, the least share of queries the lists answer: at 1e-30 the spheres' 32-bit
    // rounding leaves most spots to the first-cluster path, which lists do not take.
    struct Case {
        Mesh mesh;
        double listShare;
    };
    const Case cases[] = {{hardSurface(20, 71), 0.25},
                          {organic(22, 72), 0.25},
                          {soup(700, 73), 0.25},
                          {transformed(organic(14, 74), 1e-30f, 0.0f, " tiny"), 0.0},
                          {withNonFinite(soup(500, 75), 5, NAN_F, 75), 0.25}};
    const double steps[] = {1e-5, 1e-8, 1e-3, 0.05};
    const std::int32_t slot = 2;
    for (const Case& c : cases) {
        BuiltSet s(c.mesh);
        ASSERT_NE(s.hierarchy(), nullptr) << s.name;
        const double extent = extentOf(s.set());
        SpotMaker maker(s.set(), 76);
        ListTally tally;
        tally.withoutMargins = true;
        for (int i = 0; i < int(4000 * spotScale()) + 20; ++i) {
            const Vec3d spot = maker.next();
            const double step = steps[i % 4] * extent;
            for (int k = 0; k < 7; ++k) {
                expectAsTheSearch(s, sample(spot, k, step), slot, &tally,
                                  "spot " + std::to_string(i) + " sample " + std::to_string(k));
            }
        }
        std::printf("%-28s %llu of %llu queries answered from lists\n", s.name.c_str(),
                    (unsigned long long)tally.fromList, (unsigned long long)tally.queries);
        if (c.listShare > 0) {
            EXPECT_GT(double(tally.fromList), c.listShare * double(tally.queries)) << s.name;
        }
    }
}

// A cell left by another set, by another hierarchy of the set, or with a list that failed,
// gives the walk's answer; a query through a hierarchy that is not the set's own leaves the
// cell as it was.
TEST(ClusterHierarchy, ForeignAndStaleCellsAnswerAsTheWalk) {
    BuiltSet s(hardSurface(12, 81));
    BuiltSet other(hardSurface(12, 82));
    const std::int32_t slot = 4;
    const double step = 1e-5 * extentOf(s.set());
    // Without margins the lists answer the samples; with them, margins and lists together.
    for (bool margins : {false, true}) {
        SpotMaker maker(s.set(), 83);
        ListTally tally;
        tally.withoutMargins = !margins;
        for (int i = 0; i < int(2000 * spotScale()) + 10; ++i) {
            const Vec3d spot = maker.next();
            SlotCell& cell = slotCell(s.set(), slot);
            switch (i % 4) {
                case 0: {  // the other set's cell after its walk from a spot near this one
                    fastNearestEdgeDistance(other.set(), other.hierarchy(), spot,
                                            slotQueryMemory(other.set(), slot));
                    fastNearestEdgeDistance(other.set(), other.hierarchy(), sample(spot, 1, step),
                                            slotQueryMemory(other.set(), slot));
                    // The scratch array stays the set's own, so its release frees it.
                    double* const scratch = cell.query.scratch;
                    std::memcpy(static_cast<void*>(&cell), &slotCell(other.set(), slot),
                                sizeof cell);
                    cell.query.scratch = scratch;
                    break;
                }
                case 1: {  // a list made by another hierarchy of the same set
                    ClusterHierarchy* own = s.set()->hierarchy;
                    ClusterHierarchy* second = buildClusterHierarchy(s.set());
                    ASSERT_NE(second, nullptr);
                    s.set()->hierarchy = second;
                    fastNearestEdgeDistance(s.set(), second, spot, slotQueryMemory(s.set(), slot));
                    fastNearestEdgeDistance(s.set(), second, sample(spot, 2, step),
                                            slotQueryMemory(s.set(), slot));
                    s.set()->hierarchy = own;
                    releaseClusterHierarchy(second);
                    break;
                }
                case 2:  // a list that could not be made
                    fastNearestEdgeDistance(s.set(), s.hierarchy(), spot,
                                            slotQueryMemory(s.set(), slot));
                    cell.query.nearCount = FAILED_NEAR_LIST;
                    break;
                default: {  // through a hierarchy that is not the set's own
                    fastNearestEdgeDistance(s.set(), s.hierarchy(), spot,
                                            slotQueryMemory(s.set(), slot));
                    SlotCell before = cell;
                    ClusterHierarchy* second = buildClusterHierarchy(s.set());
                    ASSERT_NE(second, nullptr);
                    FastQueryTrace trace{};
                    double fast = fastNearestEdgeDistance(s.set(), second, sample(spot, 3, step),
                                                          slotQueryMemory(s.set(), slot), &trace);
                    EXPECT_FALSE(trace.answeredFromList);
                    EXPECT_TRUE(sameBits(fast, searchClusters(s.set(), sample(spot, 3, step),
                                                              slotQueryMemory(s.set(), slot))));
                    EXPECT_EQ(std::memcmp(&before, &cell, sizeof cell), 0) << i;
                    releaseClusterHierarchy(second);
                    break;
                }
            }
            for (int k = 1; k < 7; ++k) {
                expectAsTheSearch(s, sample(spot, k, step), slot, &tally,
                                  "spot " + std::to_string(i));
            }
        }
        EXPECT_GT(tally.fromList + tally.byMargin, tally.queries / 4) << margins;
        if (margins) {
            EXPECT_GT(tally.byMargin, 0u);
        } else {
            EXPECT_GT(tally.fromList, tally.queries / 4);
        }
    }
}

/// Twelve rows of twelve collinear unit edges, two apart, on the plane z = 0.
Mesh rowsOfUnitEdges() {
    Mesh rows{"rows of unit edges", {}, {}};
    for (int r = 0; r < 12; ++r) {
        std::uint32_t previous = addVertex(&rows, 0.0f, float(2 * r), 0.0f);
        for (int j = 1; j <= 12; ++j) {
            std::uint32_t v = addVertex(&rows, float(j), float(2 * r), 0.0f);
            rows.edges.emplace_back(previous, v);
            previous = v;
        }
    }
    return rows;
}

// Rows of collinear unit edges two apart, on a plane: spots halfway between two rows, or
// level with the vertex two edges share, lie at bit-equal distances from edges in different
// blocks and clusters, where the cluster search's first-of-equal rule decides. Spots near
// them, and they themselves after a spot near them, answer as the search does.
TEST(ClusterHierarchy, ListsAtEqualDistancesAnswerAsTheClusterSearch) {
    BuiltSet s(rowsOfUnitEdges());
    ASSERT_NE(s.hierarchy(), nullptr);
    const std::int32_t slot = 6;
    ListTally tally;
    tally.withoutMargins = true;
    for (int r = 0; r < 11; ++r) {
        for (int j = 0; j <= 24; ++j) {
            for (double z : {0.0, 0.5, 3.0}) {
                const Vec3d tie{0.5 * j, 2.0 * r + 1.0, z};
                for (double step : {1e-4, 0x1p-30, 0.1}) {
                    for (int k = 1; k < 7; ++k) {
                        std::string what = "row " + std::to_string(r) + " at " + std::to_string(j) +
                                           " sample " + std::to_string(k);
                        expectAsTheSearch(s, sample(tie, k, step), slot, &tally, what);
                        expectAsTheSearch(s, tie, slot, &tally, what + ", the tie after it");
                    }
                }
            }
        }
    }
    EXPECT_GT(tally.fromList, tally.queries / 2);
}

// The walks allocate nothing: a slot's scratch array is made, once, by the first spot of
// that slot the cluster search answers (spots beyond the walks' range here), and a thread
// without a slot keeps no array.
TEST(ClusterHierarchy, OnlySpotsForTheClusterSearchMakeScratchArrays) {
    BuiltSet s(organic(14, 51));
    ASSERT_NE(s.hierarchy(), nullptr);
    const Vec3d beyond[] = {{1e39, 0.5, -0.2}, {0.1, NAN_D, 0.3}, {-INF_D, 0.0, 0.0}};
    std::vector<Vec3d> walked;
    std::vector<double> expected;
    for (int i = 0; i < 200; ++i) {
        walked.push_back(Vec3d{-1.0 + i * 0.01, 0.5, -0.2});
        expected.push_back(searchClusters(s.set(), walked.back(), nullptr));
    }
    for (const std::int32_t slot : {NO_THREAD_SLOT, 9}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const std::int64_t live = liveAllocationCount();
        setAllocFailure(AllocFailureMode::Never, 0);
        bool fellBack = false;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            FastQueryTrace trace{};
            const double fast = fastNearestEdgeDistance(s.set(), s.hierarchy(), walked[i],
                                                        slotQueryMemory(s.set(), slot), &trace);
            fellBack = fellBack || trace.fellBack;
            ASSERT_TRUE(sameBits(fast, expected[i])) << i;
        }
        ASSERT_FALSE(fellBack);  // the spots this test means to be walked
        EXPECT_EQ(allocationCount(), 0u);
        for (std::int32_t other = 0; other < MAX_THREAD_SLOTS; ++other) {
            EXPECT_EQ(slotCell(s.set(), other).query.scratch, nullptr) << other;
        }
        for (const Vec3d& spot : beyond) {
            const double reference = searchClusters(s.set(), spot, nullptr);
            setAllocFailure(AllocFailureMode::Never, 0);
            FastQueryTrace trace{};
            const double fast = fastNearestEdgeDistance(s.set(), s.hierarchy(), spot,
                                                        slotQueryMemory(s.set(), slot), &trace);
            EXPECT_TRUE(trace.fellBack);
            EXPECT_TRUE(sameBits(fast, reference));
            // The slot's array on its first cluster search only; the private array of a
            // thread without a slot for each.
            const bool first = &spot == &beyond[0];
            EXPECT_EQ(allocationCount(), hasThreadSlot(slot) && !first ? 0u : 1u);
        }
        const std::int64_t kept = hasThreadSlot(slot) ? 1 : 0;
        EXPECT_EQ(liveAllocationCount(), live + kept);
        for (std::int32_t other = 0; other < MAX_THREAD_SLOTS; ++other) {
            EXPECT_EQ(slotCell(s.set(), other).query.scratch != nullptr, other == slot) << other;
        }
    }
}

// Without memory the walks, and the search replayed on the clusters it can measure, still
// give what the cluster search gives with its scratch array; only a spot handed to the
// search itself gets its answer without the array (edge by edge). Octagons whose spheres are
// halved after clustering make the two differ: at a sphere's centre its upper bound lies
// below every edge, and elsewhere spheres miss edges they should hold, which is where the
// replay answers.
TEST(ClusterHierarchy, WithoutMemoryOnlySpotsForTheClusterSearchAnswerEdgeByEdge) {
    Mesh rings{"octagons", {}, {}};
    for (int r = 0; r < 40; ++r) {
        const float cx = float(10 * (r % 8)), cy = float(10 * (r / 8));
        std::uint32_t first = 0, previous = 0;
        for (int k = 0; k < 8; ++k) {
            const float angle = float(k) * 0.78539816f;
            std::uint32_t v = addVertex(&rings, cx + std::cos(angle), cy + std::sin(angle), 0.0f);
            if (k == 0) first = v;
            if (k > 0) rings.edges.emplace_back(previous, v);
            previous = v;
        }
        rings.edges.emplace_back(previous, first);
    }
    BuiltSet s(rings);
    ASSERT_TRUE(s.clustered());
    for (std::uint32_t k = 0; k < s.set()->clusterCount; ++k) s.set()->clusters[k]->radius *= 0.5f;
    ClusterHierarchy* halved = buildClusterHierarchy(s.set());
    ASSERT_NE(halved, nullptr);
    std::vector<Vec3d> spots;
    for (std::uint32_t k = 0; k < s.set()->clusterCount; ++k) {
        const Vec3f& c = s.set()->clusters[k]->center;
        spots.push_back(Vec3d{c.x, c.y, c.z});
    }
    SpotMaker maker(s.set(), 77);
    for (int i = 0; i < 5000; ++i) spots.push_back(maker.next());
    int walkedAndDiffering = 0, searchedAndDiffering = 0, replayedAndDiffering = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const Vec3d& p = spots[i];
        const double withArray = searchClusters(s.set(), p, nullptr);
        const double byEdges = searchAllEdges(s.set(), p);
        setAllocFailure(AllocFailureMode::FromNth, 1);
        FastQueryTrace trace{};
        const double fast =
            fastNearestEdgeDistance(s.set(), halved, p, slotQueryMemory(s.set(), 8), &trace);
        const double search = searchClusters(s.set(), p, slotQueryMemory(s.set(), 9));
        const std::uint64_t refused = failedAllocationCount();
        setAllocFailure(AllocFailureMode::Never, 0);
        ASSERT_TRUE(sameBits(search, byEdges)) << i;
        if (trace.fellBack) {
            ASSERT_TRUE(sameBits(fast, byEdges)) << i;
            ASSERT_EQ(refused, 2u) << i;  // the fast query's search and the search's own
            searchedAndDiffering += !sameBits(withArray, byEdges);
        } else {
            ASSERT_TRUE(sameBits(fast, withArray)) << i;
            ASSERT_EQ(refused, 1u) << i;  // the search's own only
            walkedAndDiffering += !sameBits(withArray, byEdges);
            replayedAndDiffering += trace.replayedCandidates && !sameBits(withArray, byEdges);
        }
    }
    std::printf(
        "%d walked (%d of them replayed) and %d searched spots where the edge-by-edge answer "
        "differs\n",
        walkedAndDiffering, replayedAndDiffering, searchedAndDiffering);
    EXPECT_GT(walkedAndDiffering, 0);
    EXPECT_GT(replayedAndDiffering, 0);
    EXPECT_EQ(slotCell(s.set(), 8).query.scratch, nullptr);
    EXPECT_EQ(slotCell(s.set(), 9).query.scratch, nullptr);
    releaseClusterHierarchy(halved);
}

TEST(ClusterHierarchy, EveryFailedAllocationLeavesNothing) {
    BuiltSet s(hardSurface(10, 61));
    ASSERT_NE(s.hierarchy(), nullptr);
    std::int64_t live = liveAllocationCount();
    std::uint64_t nth = 1;
    for (;; ++nth) {
        setAllocFailure(AllocFailureMode::Once, nth);
        ClusterHierarchy* h = buildClusterHierarchy(s.set());
        bool failed = failedAllocationCount() > 0;
        setAllocFailure(AllocFailureMode::Never, 0);
        if (h != nullptr) {
            EXPECT_FALSE(failed) << nth;
            releaseClusterHierarchy(h);
            break;
        }
        EXPECT_TRUE(failed) << nth;
        EXPECT_EQ(liveAllocationCount(), live) << nth;
    }
    EXPECT_GT(nth, 5u);
    EXPECT_EQ(liveAllocationCount(), live);
}

// Through the module's own build: a hierarchy for sets of more than BRUTE_FORCE_MAX_EDGES
// edges, and a build that runs out of memory for it still gives a ready set.
TEST(ClusterHierarchy, SetBuildMakesItAndSurvivesWithoutIt) {
    testing::EdgeFixture fixture;
    fixture.setSwitches(true, false, false);
    HostItemId small = fixture.addObject(meshfile::gridMesh(20));  // 80 perimeter edges
    HostItemId large = fixture.addObject(meshfile::gridMesh(40));  // 160
    ObjectEdgeSet* smallSet = fixture.build(small);
    ASSERT_NE(smallSet, nullptr);
    EXPECT_EQ(smallSet->hierarchy, nullptr);
    bool sawSetWithoutHierarchy = false;
    for (std::uint64_t nth = 1;; ++nth) {
        releaseEdgeSets(fixture.instance().edgeSets);
        std::int64_t live = liveAllocationCount();
        setAllocFailure(AllocFailureMode::Once, nth);
        ObjectEdgeSet* set = fixture.build(large);
        bool failed = failedAllocationCount() > 0;
        setAllocFailure(AllocFailureMode::Never, 0);
        if (set == nullptr) {
            EXPECT_EQ(liveAllocationCount(), live) << nth;
            continue;
        }
        ASSERT_EQ(set->ready, 1);
        ASSERT_GT(set->edgeCount, BRUTE_FORCE_MAX_EDGES);
        for (double x : {-0.3, 0.01, 0.5, 0.97, 1.7}) {
            Vec3d p{x, 0.5 * x, 0.1};
            EXPECT_EQ(nearestEdgeDistance(set, p, 0),
                      searchClusters(set, p, slotQueryMemory(set, 0)));
        }
        if (!failed) {
            EXPECT_NE(set->hierarchy, nullptr);
            break;
        }
        EXPECT_EQ(set->hierarchy, nullptr) << nth;
        sawSetWithoutHierarchy = true;
    }
    EXPECT_TRUE(sawSetWithoutHierarchy);
}

}  // namespace
}  // namespace tarnix

namespace tarnix {
namespace {

/// Fast answers of `h` against the cluster search over `count` spots; the number of spots
/// the main path answered (neither the first-cluster path nor the search).
int expectExactOver(ObjectEdgeSet* set, const ClusterHierarchy* h, int count, std::uint32_t seed,
                    const std::string& name) {
    SpotMaker maker(set, seed);
    int mainPath = 0;
    for (int i = 0; i < count; ++i) {
        Vec3d p = maker.next();
        FastQueryTrace trace;
        double fast = fastNearestEdgeDistance(set, h, p, slotQueryMemory(set, 3), &trace);
        double reference = searchClusters(set, p, slotQueryMemory(set, 3));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(reference))
            << name << " spot " << i << " (" << p.x << ", " << p.y << ", " << p.z << ")";
        if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(reference)) break;
        mainPath += !trace.fellBack && !trace.tookFirstCluster;
    }
    return mainPath;
}

// The edge walk rules out sphere upper bounds below its result for ordinary sets; the pass
// over the centres does for sets it cannot; and spheres that do not hold their edges (radii
// shrunk after clustering, so that upper bounds below the nearest edge are common) still give
// the cluster search's answers through either.
TEST(ClusterHierarchy, UpperBoundsRuledOutByEdgesOrByCentres) {
    const Mesh meshes[] = {organic(16, 71), hardSurface(10, 72), soup(400, 73)};
    for (const Mesh& mesh : meshes) {
        BuiltSet s(mesh);
        ClusterHierarchy* h = s.hierarchy();
        ASSERT_NE(h, nullptr) << s.name;
        EXPECT_TRUE(h->upperBoundsByEdges) << s.name;
        EXPECT_GT(h->upperSlack, 0.0) << s.name;
        EXPECT_LT(h->upperSlack, 1e-4) << s.name;  // float rounding of unit-sized spheres
        int byEdges = expectExactOver(s.set(), h, 20000, 74, s.name + " by edges");
        h->upperBoundsByEdges = false;
        int byCentres = expectExactOver(s.set(), h, 20000, 74, s.name + " by centres");
        h->upperBoundsByEdges = true;
        EXPECT_GT(byEdges, 15000) << s.name;
        EXPECT_EQ(byEdges, byCentres) << s.name;
    }
    for (const Mesh& mesh : meshes) {
        BuiltSet s(mesh);
        ASSERT_NE(s.hierarchy(), nullptr);
        for (std::uint32_t k = 0; k < s.set()->clusterCount; k += 3) {
            s.set()->clusters[k]->radius *= 0.5f;
        }
        ClusterHierarchy* shrunk = buildClusterHierarchy(s.set());
        ASSERT_NE(shrunk, nullptr);
        EXPECT_TRUE(shrunk->upperBoundsByEdges);
        EXPECT_GT(shrunk->upperSlack, 1e-3) << s.name;
        expectExactOver(s.set(), shrunk, 20000, 75, s.name + " shrunk, by edges");
        shrunk->upperBoundsByEdges = false;
        expectExactOver(s.set(), shrunk, 20000, 75, s.name + " shrunk, by centres");
        releaseClusterHierarchy(shrunk);
        // A negative radius leaves the check to the centres.
        s.set()->clusters[1]->radius = -s.set()->clusters[1]->radius - 0.01f;
        ClusterHierarchy* negative = buildClusterHierarchy(s.set());
        ASSERT_NE(negative, nullptr);
        EXPECT_FALSE(negative->upperBoundsByEdges);
        expectExactOver(s.set(), negative, 5000, 76, s.name + " negative radius");
        releaseClusterHierarchy(negative);
    }
}

// Coherent sequences, as a bake asks them: a spot and its six bump samples, a texel's grid of
// samples, spots on edges and at equal distances, far spots and spots on cluster spheres.
// Each query on a slot that keeps its memory must give the bits of the same query with a
// fresh memory (no list, no margin) and of the cluster search. The margins must answer a
// good share of the samples, or the comparison would not reach them.
struct CoherentTally {
    std::uint64_t queries = 0;
    std::uint64_t byMargin = 0;
    // Whether the kept memory's list is marked failed before each query, so that every spot
    // near the anchor is answered by a margin or by a walk that keeps one.
    bool listsFail = false;
};

void expectCoherent(const BuiltSet& s, const Vec3d& p, CoherentTally* tally,
                    const std::string& what) {
    constexpr std::int32_t KEPT = 8;
    constexpr std::int32_t FRESH = 9;
    FastQueryTrace trace{};
    if (tally->listsFail) slotQueryMemory(s.set(), KEPT)->nearCount = FAILED_NEAR_LIST;
    const double kept =
        fastNearestEdgeDistance(s.set(), s.hierarchy(), p, slotQueryMemory(s.set(), KEPT), &trace);
    forgetAnchor(slotQueryMemory(s.set(), FRESH));
    FastQueryTrace freshTrace{};
    const double fresh = fastNearestEdgeDistance(s.set(), s.hierarchy(), p,
                                                 slotQueryMemory(s.set(), FRESH), &freshTrace);
    const double reference = searchClusters(s.set(), p, slotQueryMemory(s.set(), FRESH));
    ++tally->queries;
    tally->byMargin += trace.answeredByMargin;
    ASSERT_FALSE(freshTrace.answeredByMargin || freshTrace.answeredFromList) << what;
    ASSERT_TRUE(sameBits(kept, fresh) && sameBits(kept, reference))
        << s.name << " " << what << " at (" << std::hexfloat << p.x << ", " << p.y << ", " << p.z
        << "): kept memory " << kept << ", fresh " << fresh << ", cluster search " << reference;
}

/// The spots a sequence of one kind asks around `p`, in order.
enum class Sequence { BumpSextet, TexelGrid, GridWithBumps };

std::vector<Vec3d> coherentSpots(const Vec3d& p, Sequence kind, double step) {
    std::vector<Vec3d> out;
    auto bumps = [&](const Vec3d& q) {
        for (int k = 0; k < 7; ++k) out.push_back(sample(q, k, step));
    };
    switch (kind) {
        case Sequence::BumpSextet:
            bumps(p);
            break;
        case Sequence::TexelGrid:
        case Sequence::GridWithBumps:
            // A 4 x 4 grid across a texel, in the plane of two axes, with a slant in the third.
            for (int v = 0; v < 4; ++v) {
                for (int u = 0; u < 4; ++u) {
                    const Vec3d q{p.x + (u + 0.5) * 3.0 * step, p.y + (v + 0.5) * 3.0 * step,
                                  p.z + (u - v) * 0.7 * step};
                    if (kind == Sequence::GridWithBumps) {
                        bumps(q);
                    } else {
                        out.push_back(q);
                    }
                }
            }
            break;
    }
    return out;
}

TEST(ClusterHierarchy, CoherentSamplesAnswerAsWithFreshMemoryAndAsTheClusterSearch) {
    struct Case {
        Mesh mesh;
        double spots;        // sequences per step size, before scaling
        double marginShare;  // the least share of queries the margins answer
    };
    const Case cases[] = {
        {soup(60, 91), 300, 0.2},  // within the range of the search over every edge
        {organic(10, 92), 400, 0.2},
        {hardSurface(30, 93), 400, 0.2},
        {organic(64, 94), 200, 0.2},       // about 1e4 edges
        {hardSurface(1500, 95), 60, 0.2},  // panels, above 1e5 edges
        // About 1e5 edges, fine enough that margins cover few of the wider steps: the share
        // of the few sequences a sanitizer build asks is smaller.
        {organic(200, 96), 60, 0.02},
        {soup(900, 97), 300, 0.2},  // duplicated segments: equal distances
        {transformed(organic(14, 98), 1e-30f, 0.0f, " tiny"), 200, 0.0},
        {transformed(hardSurface(16, 99), 1e-3f, 1e4f, " small and offset"), 200, 0.0},
        {withNonFinite(soup(500, 100), 5, NAN_F, 100), 200, 0.2},
    };
    // Steps relative to the extent: the bump step on a model some 100 units across, a fine
    // texel, and steps the margins rarely cover.
    const double steps[] = {1e-6, 1e-4, 1e-3, 0.03};
    const Sequence kinds[] = {Sequence::BumpSextet, Sequence::TexelGrid, Sequence::GridWithBumps};
    for (const Case& c : cases) {
        BuiltSet s(c.mesh);
        ASSERT_NE(s.hierarchy(), nullptr) << s.name;
        const double extent = extentOf(s.set());
        for (bool listsFail : {false, true}) {
            SpotMaker maker(s.set(), 101);
            CoherentTally tally;
            tally.listsFail = listsFail;
            const int count = int(c.spots * spotScale() / 2) + 4;
            for (int i = 0; i < count; ++i) {
                const Vec3d spot = maker.next();
                for (double step : steps) {
                    const Sequence kind = kinds[i % 3];
                    for (const Vec3d& p : coherentSpots(spot, kind, step * extent)) {
                        expectCoherent(s, p, &tally, "spot " + std::to_string(i));
                    }
                }
            }
            std::printf("%-32s %7u edges%s: %llu of %llu queries answered by margins\n",
                        s.name.c_str(), s.set()->edgeCount, listsFail ? ", lists failed" : "",
                        (unsigned long long)tally.byMargin, (unsigned long long)tally.queries);
            // With working lists, margins answer what the lists leave; with failed ones, more.
            const double share = listsFail ? c.marginShare : c.marginShare / 4;
            if (c.marginShare > 0) {
                EXPECT_GT(double(tally.byMargin), share * double(tally.queries)) << s.name;
            }
        }
    }
}

// Equal distances from edges in different blocks: a spot on the line halfway between two
// rows of edges, and spots a step off it, where the margin must leave both rows to the walk.
TEST(ClusterHierarchy, MarginsLeaveEqualDistancesToTheWalk) {
    BuiltSet s(rowsOfUnitEdges());
    ASSERT_NE(s.hierarchy(), nullptr);
    CoherentTally tally;
    tally.listsFail = true;  // so that the walks near the tie keep margins
    for (int r = 0; r < 11; ++r) {
        for (int j = 0; j <= 24; ++j) {
            const Vec3d tie{0.5 * j, 2.0 * r + 1.0, 0.25};
            for (double step : {1e-4, 0x1p-30, 0.3}) {
                // From a spot near one row towards the tie, and back.
                const Vec3d near{tie.x, tie.y - 0.5, tie.z};
                for (const Vec3d& p : {near, tie, sample(tie, 2, step), sample(tie, 5, step),
                                       sample(near, 2, step), tie}) {
                    expectCoherent(s, p, &tally, "row " + std::to_string(r));
                }
            }
        }
    }
    EXPECT_GT(tally.byMargin, 0u);
}

// The joint query of a bump's six samples, after the spot's own query on the same slot, as a
// bake asks them: each of its answers must be the bits of the single query with a fresh
// memory and of the cluster search, on every kernel the processor runs, with working and
// with failed lists. The joint answers, from margins and from lists, must take a good share
// of the samples, or the comparison would not reach them; spots the query cannot answer
// itself, and more spots than it takes together, are in the runs too.
struct JointTally {
    std::uint64_t samples = 0;
    std::uint64_t jointByMargin = 0;
    std::uint64_t jointFromList = 0;
};

void expectJointAnswers(const BuiltSet& s, const Vec3d* spots, std::uint32_t count,
                        JointTally* tally, const std::string& what) {
    constexpr std::int32_t KEPT = 8;
    constexpr std::int32_t FRESH = 9;
    double joint[JOINT_SPOTS_MAX + 1];
    FastQueryTrace traces[JOINT_SPOTS_MAX + 1];
    fastNearestEdgeDistances(s.set(), s.hierarchy(), spots, count, slotQueryMemory(s.set(), KEPT),
                             joint, traces);
    for (std::uint32_t i = 0; i < count; ++i) {
        forgetAnchor(slotQueryMemory(s.set(), FRESH));
        const double fresh = fastNearestEdgeDistance(s.set(), s.hierarchy(), spots[i],
                                                     slotQueryMemory(s.set(), FRESH));
        const double reference = searchClusters(s.set(), spots[i], slotQueryMemory(s.set(), FRESH));
        ++tally->samples;
        tally->jointByMargin += traces[i].answeredJointly && traces[i].answeredByMargin;
        tally->jointFromList += traces[i].answeredJointly && traces[i].answeredFromList;
        ASSERT_TRUE(sameBits(joint[i], fresh) && sameBits(joint[i], reference))
            << s.name << " " << what << ", sample " << i << " at (" << std::hexfloat << spots[i].x
            << ", " << spots[i].y << ", " << spots[i].z << "): joint " << joint[i] << ", fresh "
            << fresh << ", cluster search " << reference;
    }
}

TEST(ClusterHierarchy, JointSamplesAnswerAsTheSingleQueryAndAsTheClusterSearch) {
    struct Case {
        Mesh mesh;
        double spots;        // spots per step size, before scaling
        double marginShare;  // the least share of samples the joint answers take
    };
    const Case cases[] = {
        {organic(10, 192), 300, 0.1},
        {hardSurface(30, 193), 300, 0.1},
        {organic(64, 194), 150, 0.1},       // about 1e4 edges
        {hardSurface(1500, 195), 40, 0.1},  // panels, above 1e5 edges
        {soup(900, 197), 200, 0.1},         // duplicated segments: equal distances
        {transformed(organic(14, 198), 1e-30f, 0.0f, " tiny"), 100, 0.0},
        {transformed(hardSurface(16, 199), 1e-3f, 1e4f, " small and offset"), 100, 0.0},
        {withNonFinite(soup(500, 200), 5, NAN_F, 100), 150, 0.1},
    };
    const double steps[] = {1e-6, 1e-4, 1e-3, 0.03};
    constexpr std::int32_t KEPT = 8;
    for (const Case& c : cases) {
        BuiltSet s(c.mesh);
        ClusterHierarchy* h = s.hierarchy();
        ASSERT_NE(h, nullptr) << s.name;
        const EdgeKernel chosen = h->kernel;
        const double extent = extentOf(s.set());
        for (EdgeKernel kernel : EVERY_KERNEL) {
            if (!processorRuns(kernel)) continue;
            // The widest kernel takes every run; the others a quarter of them.
            const double share = kernel == chosen ? 1.0 : 0.25;
            h->kernel = kernel;
            for (bool listsFail : {false, true}) {
                forgetAnchor(slotQueryMemory(s.set(), KEPT));
                SpotMaker maker(s.set(), 201);
                JointTally tally;
                const int count = int(c.spots * share * spotScale() / 2) + 4;
                for (int i = 0; i < count; ++i) {
                    const Vec3d spot = maker.next();
                    for (double step : steps) {
                        if (listsFail) slotQueryMemory(s.set(), KEPT)->nearCount = FAILED_NEAR_LIST;
                        fastNearestEdgeDistance(s.set(), h, spot, slotQueryMemory(s.set(), KEPT));
                        Vec3d samples[6];
                        for (int k = 1; k <= 6; ++k)
                            samples[k - 1] = sample(spot, k, step * extent);
                        expectJointAnswers(s, samples, 6, &tally, "spot " + std::to_string(i));
                    }
                }
                std::printf(
                    "%-32s %7u edges, kernel %d%s: of %llu samples, %llu answered jointly by "
                    "margins, %llu from lists\n",
                    s.name.c_str(), s.set()->edgeCount, int(kernel),
                    listsFail ? ", lists failed" : "", (unsigned long long)tally.samples,
                    (unsigned long long)tally.jointByMargin,
                    (unsigned long long)tally.jointFromList);
                if (c.marginShare > 0 && kernel == chosen) {
                    EXPECT_GT(double(tally.jointByMargin + tally.jointFromList),
                              c.marginShare * double(tally.samples))
                        << s.name << (listsFail ? ", lists failed" : "");
                    EXPECT_GT(tally.jointByMargin, 0u) << s.name;
                    EXPECT_GT(tally.jointFromList, 0u) << s.name;
                }
            }
        }
        h->kernel = chosen;
        // Spots the query leaves to the cluster search among near ones, and more spots than
        // it takes together.
        SpotMaker maker(s.set(), 202);
        JointTally tally;
        for (int i = 0; i < 8; ++i) {
            const Vec3d spot = maker.next();
            fastNearestEdgeDistance(s.set(), h, spot, slotQueryMemory(s.set(), KEPT));
            Vec3d spots[JOINT_SPOTS_MAX + 1];
            for (std::uint32_t k = 0; k <= JOINT_SPOTS_MAX; ++k) {
                spots[k] = sample(spot, int(k % 7), 1e-4 * extent);
            }
            spots[i % 6].y = i % 2 == 0 ? std::nan("") : 1e300;
            expectJointAnswers(s, spots, 6, &tally, "with an unbounded spot");
            expectJointAnswers(s, spots, JOINT_SPOTS_MAX + 1, &tally, "beyond the most spots");
        }
    }
}

}  // namespace
}  // namespace tarnix
