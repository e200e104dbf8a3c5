// SPDX-License-Identifier: Apache-2.0
// Our nearest-edge query beside two general-purpose closest-point engines, on the same
// segments (the set's selected edges) and the same query points:
//   - Embree 3's rtcPointQuery over the segments as user primitives, its callback computing
//     the point-segment distance with our own pointEdgeDistance and shrinking the radius;
//   - CGAL's AABB_tree of AABB_segment_primitive over Simple_cartesian<double>, with
//     accelerate_distance_queries().
// Every engine's answers are checked against ours before anything is timed.
#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "base/parallel.h"
#include "bench/build_phases.h"
#include "bench/embree_segments.h"
#include "bench/made_once.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "distance/hierarchy_internal.h"  // CenterNode, ReachNode4: their sizes

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Builds are timed this many times; the least time is reported.
constexpr int BUILD_REPEATS = 3;

// Our structure alone

struct OurBuildTimes {
    double clusters = 0;   // buildEdgeClusters
    double hierarchy = 0;  // buildClusterHierarchy over those clusters (0 when the set has none)
    std::size_t hierarchyBytes = 0;  // what that hierarchy holds
};

void releaseClusters(tarnix::ObjectEdgeSet& set) {
    for (std::uint32_t k = 0; k < set.clusterCount; ++k) {
        tarnix::freeMemory(set.clusters[k]->edgeIndices);
        tarnix::freeMemory(set.clusters[k]);
    }
    tarnix::freeMemory(set.clusters);
}

/// The set's clustering and hierarchy rebuilt on a shallow copy of the set, so that their
/// build time is measured on the same segments the peers get (the mesh capture and the edge
/// selection are measured by bench_edges).
OurBuildTimes timeOurBuild(const tarnix::ObjectEdgeSet& set) {
    OurBuildTimes best{std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::infinity()};
    for (int r = 0; r < BUILD_REPEATS; ++r) {
        tarnix::ObjectEdgeSet copy = set;
        copy.clusterCount = 0;
        copy.clusters = nullptr;
        copy.hierarchy = nullptr;
        auto start = Clock::now();
        bool built = tarnix::buildEdgeClusters(&copy);
        best.clusters = std::min(best.clusters, secondsSince(start));
        if (!built) fail("buildEdgeClusters ran out of memory");
        if (copy.clusterCount != set.clusterCount) fail("a rebuilt clustering differs");
        start = Clock::now();
        tarnix::ClusterHierarchy* hierarchy =
            set.hierarchy ? tarnix::buildClusterHierarchy(&copy) : nullptr;
        best.hierarchy = std::min(best.hierarchy, set.hierarchy ? secondsSince(start) : 0.0);
        if (set.hierarchy && !hierarchy) fail("buildClusterHierarchy failed");
        best.hierarchyBytes = tarnix::clusterHierarchyBytes(hierarchy);
        tarnix::releaseClusterHierarchy(hierarchy);
        releaseClusters(copy);
    }
    return best;
}

// CGAL

using Kernel = CGAL::Simple_cartesian<double>;
using Segment = Kernel::Segment_3;
using SegmentIterator = std::vector<Segment>::const_iterator;
using Primitive = CGAL::AABB_segment_primitive<Kernel, SegmentIterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

class CgalSegments {
  public:
    explicit CgalSegments(const tarnix::ObjectEdgeSet& set) {
        segments_.reserve(set.edgeCount);
        for (std::uint32_t e = 0; e < set.edgeCount; ++e) {
            const tarnix::Vec3f& a = set.vertices[set.edges[e].start];
            const tarnix::Vec3f& b = set.vertices[set.edges[e].end];
            segments_.emplace_back(Kernel::Point_3(a.x, a.y, a.z), Kernel::Point_3(b.x, b.y, b.z));
        }
    }

    double build() {
        tree_.reset();
        std::size_t before = heapInUse();
        auto start = Clock::now();
        tree_ = std::make_unique<Tree>(segments_.cbegin(), segments_.cend());
        tree_->build();
        tree_->accelerate_distance_queries();
        double seconds = secondsSince(start);
        kept_ = heapInUse() - before;
        return seconds;
    }

    /// The heap bytes the tree and its search tree hold (the C library's accounting), and
    /// the segments it is built over.
    std::size_t keptBytes() const { return kept_; }
    std::size_t segmentBytes() const { return segments_.size() * sizeof(Segment); }

    double queryAt(const tarnix::Vec3d& p) const {
        if (segments_.empty()) return 1e308;
        return std::sqrt(tree_->squared_distance(Kernel::Point_3(p.x, p.y, p.z)));
    }

    double query(const std::array<float, 3>& p) const {
        if (segments_.empty()) return 1e308;
        return std::sqrt(tree_->squared_distance(Kernel::Point_3(p[0], p[1], p[2])));
    }

  private:
    std::vector<Segment> segments_;
    std::unique_ptr<Tree> tree_;
    std::size_t kept_ = 0;
};

// The engines of one workload

enum class Method { Nearest, Clusters, AllEdges, Embree, Cgal };
constexpr Method METHODS[] = {Method::Nearest, Method::Clusters, Method::AllEdges, Method::Embree,
                              Method::Cgal};
constexpr const char* METHOD_NAMES[] = {"ours", "ours-clusters", "ours-all-edges", "embree",
                                        "cgal"};

struct Engines {
    Workload* work = nullptr;
    tarnix::ObjectEdgeSet* set = nullptr;
    std::unique_ptr<EmbreeSegments> embree;
    std::unique_ptr<CgalSegments> cgal;
    std::vector<tarnix::Vec3d> spots;
    OurBuildTimes ourBuild;
    double embreeBuild = 0;
    double cgalBuild = 0;
    std::size_t used = 0;  // the points checked and timed: the first `used` spots
    std::string check;     // what the answer check found, for the report
    // Kind by kind: the spots, how many of them are checked and timed, what the check found.
    struct KindSpots {
        std::vector<tarnix::Vec3d> spots;
        std::size_t used = 0;
        std::string check;
    };
    KindSpots kinds[std::size(SPOT_KINDS)];
    BuildPhases phases;
    SetMemory memory;
    // Of the timed render-like spots, those the fast query hands to the cluster search (the
    // only ones that make a slot's scratch array).
    std::size_t renderSearched = 0;
};

/// Any engine at a 64-bit spot (Embree culls with the spot's nearest 32-bit point).
double askAt(Engines& engines, Method method, const tarnix::Vec3d& spot, std::int32_t slot) {
    switch (method) {
        case Method::Nearest:
            return tarnix::nearestEdgeDistance(engines.set, spot, slot);
        case Method::Clusters:
            return engines.set->edgeCount > 0
                       ? tarnix::searchClusters(engines.set, spot,
                                                tarnix::slotQueryMemory(engines.set, slot))
                       : 1e308;
        case Method::AllEdges:
            return tarnix::searchAllEdges(engines.set, spot);
        case Method::Embree:
            return engines.embree->queryAt(spot);
        case Method::Cgal:
            return engines.cgal->queryAt(spot);
    }
    return 0;
}

/// Any engine at the workload's `i`th point, a 32-bit point: the peers get it as it is.
double ask(Engines& engines, Method method, std::size_t i, std::int32_t slot) {
    const std::array<float, 3>& point = engines.work->queries.points[i];
    switch (method) {
        case Method::Embree:
            return engines.embree->query(point.data(), engines.spots[i]);
        case Method::Cgal:
            return engines.cgal->query(point);
        default:
            return askAt(engines, method, engines.spots[i], slot);
    }
}

// The answer check.
//
// The segments are 32-bit, so "the same answer" means equal within 32-bit rounding of the
// geometry: |a - b| <= 2^-20 * (a + M), M the largest coordinate magnitude of the segments
// and the point. That is 16 times the rounding of one float coordinate, so the cluster
// search (whose 32-bit spheres may pass over an edge that lies within their rounding) and
// CGAL (another double formula, with cancellation for points close to a long segment) pass,
// while an engine that answered with a farther segment or stopped early does not, unless the
// segment it found ties the nearest one within that margin, which is as good an answer.
// Embree runs our own point-segment distance and must match searchAllEdges bit for bit.

struct CheckStats {
    std::uint64_t compared = 0;
    std::uint64_t bitEqual = 0;
    double worstRelative = 0;  // |a - b| / (a + M)
};

double magnitude(const tarnix::ObjectEdgeSet& set, const tarnix::Vec3d& p) {
    double m = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    for (std::uint32_t v = 0; v < set.vertexCount; ++v) {
        const tarnix::Vec3f& q = set.vertices[v];
        m = std::max({m, double(std::fabs(q.x)), double(std::fabs(q.y)), double(std::fabs(q.z))});
    }
    return m;
}

constexpr double TOLERANCE = 0x1.0p-20;

void compare(CheckStats& stats, double reference, double answer, double scale, bool exact,
             const std::string& what) {
    ++stats.compared;
    if (reference == answer) {
        ++stats.bitEqual;
        return;
    }
    double relative = std::fabs(reference - answer) / (std::fabs(reference) + scale);
    stats.worstRelative = std::max(stats.worstRelative, relative);
    if (exact || !(relative <= TOLERANCE)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: %.17g where the reference gives %.17g", what.c_str(),
                      answer, reference);
        fail(text);
    }
}

/// The points every engine is checked on and timed on: all of them while checking them
/// against the search over every edge costs at most this many point-edge distances, else
/// the first ones (at least MIN_POINTS, a third of each kind).
constexpr double CHECK_BUDGET = 1e9;
constexpr std::size_t MIN_POINTS = 999;

std::size_t pointsUsed(const tarnix::ObjectEdgeSet& set, std::size_t available) {
    if (set.edgeCount == 0) return available;
    return std::min(available, std::max(MIN_POINTS, std::size_t(CHECK_BUDGET / set.edgeCount)));
}

/// One spot's answers, `answer(method)` for each engine, checked against the search over
/// every edge; whatever path nearestEdgeDistance takes, it answers what the cluster search
/// does, bit for bit.
template <class Answer>
void checkSpot(const tarnix::ObjectEdgeSet& set, const tarnix::Vec3d& p, double vertexScale,
               const std::string& at, CheckStats stats[5], Answer answer) {
    double scale = std::max({vertexScale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    double reference = answer(Method::AllEdges);
    double answers[5];
    for (Method m : {Method::Nearest, Method::Clusters, Method::Embree, Method::Cgal}) {
        answers[int(m)] = answer(m);
        compare(stats[int(m)], reference, answers[int(m)], scale, m == Method::Embree,
                at + ", " + METHOD_NAMES[int(m)]);
    }
    double nearest = answers[int(Method::Nearest)];
    double clusters = answers[int(Method::Clusters)];
    if (set.edgeCount > tarnix::BRUTE_FORCE_MAX_EDGES &&
        std::memcmp(&clusters, &nearest, sizeof nearest) != 0) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: ours %.17g, the cluster search %.17g", at.c_str(),
                      nearest, clusters);
        fail(text);
    }
}

double share(const CheckStats& s) {
    return double(s.bitEqual) / double(std::max<std::uint64_t>(1, s.compared));
}

void checkAnswers(Engines& engines) {
    double vertexScale = magnitude(*engines.set, {0, 0, 0});
    CheckStats stats[5];
    for (std::size_t i = 0; i < engines.used; ++i) {
        checkSpot(*engines.set, engines.spots[i], vertexScale,
                  engines.work->name + " point " + std::to_string(i), stats,
                  [&](Method m) { return ask(engines, m, i, 0); });
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "%zu points, bit-equal to the search over every edge: ours %.4f, "
                  "ours-clusters %.4f, embree %.4f, cgal %.4f; largest relative difference: "
                  "ours %.2g, cgal %.2g",
                  engines.used, share(stats[int(Method::Nearest)]),
                  share(stats[int(Method::Clusters)]), share(stats[int(Method::Embree)]),
                  share(stats[int(Method::Cgal)]),
                  std::max(stats[0].worstRelative, stats[1].worstRelative), stats[4].worstRelative);
    engines.check = text;
    std::fprintf(stderr, "checked %s: %s\n", engines.work->name.c_str(), text);
}

// Spots kind by kind

int allCores();

constexpr Method KIND_METHODS[] = {Method::Nearest, Method::Embree, Method::Cgal};

std::size_t kindGroup(SpotKind kind) { return kind == SpotKind::RenderLike ? RENDER_GROUP : 1; }

/// The kinds are checked on all cores, so they afford ten times the budget: every spot up to
/// 1e5 edges, 10000 at 1e6, enough that the timed spots do not all stay in cache.
constexpr double KIND_CHECK_BUDGET = 10 * CHECK_BUDGET;

/// As pointsUsed, per kind: a third of MIN_POINTS at least, whole render-like groups.
std::size_t kindSpotsUsed(const tarnix::ObjectEdgeSet& set, SpotKind kind, std::size_t available) {
    std::size_t group = kindGroup(kind);
    std::size_t wanted =
        set.edgeCount == 0 ? available : std::size_t(KIND_CHECK_BUDGET / set.edgeCount);
    wanted = std::max(wanted, MIN_POINTS / 3);
    wanted = (wanted + group - 1) / group * group;
    return std::min(available, wanted);
}

/// The spots of `first`, `first + step`, ... checked as checkAnswers checks, on `slot`.
void checkSpots(Engines& engines, const Engines::KindSpots& k, std::size_t first, std::size_t step,
                std::int32_t slot, double vertexScale, CheckStats stats[5]) {
    for (std::size_t i = first; i < k.used; i += step) {
        const tarnix::Vec3d& p = k.spots[i];
        checkSpot(*engines.set, p, vertexScale, engines.work->name + " spot " + std::to_string(i),
                  stats, [&](Method m) { return askAt(engines, m, p, slot); });
    }
}

/// Every engine's answer on every spot of the kind that is timed, checked on all cores
/// (each thread on its own slot).
void checkKind(Engines& engines, SpotKind kind) {
    Engines::KindSpots& k = engines.kinds[int(kind)];
    double vertexScale = magnitude(*engines.set, {0, 0, 0});
    std::size_t threads = std::size_t(allCores());
    std::vector<std::array<CheckStats, 5>> stats(threads);
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            checkSpots(engines, k, t, threads, std::int32_t(t), vertexScale, stats[t].data());
        });
    }
    for (std::thread& t : running) t.join();
    CheckStats total[5];
    for (const auto& s : stats) {
        for (int m = 0; m < 5; ++m) {
            total[m].compared += s[m].compared;
            total[m].bitEqual += s[m].bitEqual;
            total[m].worstRelative = std::max(total[m].worstRelative, s[m].worstRelative);
        }
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "%zu spots, bit-equal to the search over every edge: ours %.4f, embree %.4f, "
                  "cgal %.4f; largest relative difference: ours %.2g, cgal %.2g",
                  k.used, share(total[int(Method::Nearest)]), share(total[int(Method::Embree)]),
                  share(total[int(Method::Cgal)]),
                  std::max(total[0].worstRelative, total[1].worstRelative), total[4].worstRelative);
    k.check = text;
    std::fprintf(stderr, "checked %s, %s: %s\n", engines.work->name.c_str(), spotKindName(kind),
                 text);
}

void makeKinds(Engines& e) {
    for (SpotKind kind : SPOT_KINDS) {
        Engines::KindSpots& k = e.kinds[int(kind)];
        k.spots = kindSpots(*e.work, kind);
        k.used = kindSpotsUsed(*e.set, kind, k.spots.size());
        checkKind(e, kind);
    }
}

/// The timed render-like spots that the fast query answers by the cluster search, each
/// asked on its own (no slot, so no list answers it: a list answers only spots that the walk
/// answers without the cluster search).
std::size_t searchedRenderSpots(Engines& e) {
    if (e.set->hierarchy == nullptr) return 0;
    const Engines::KindSpots& k = e.kinds[int(SpotKind::RenderLike)];
    std::size_t searched = 0;
    for (std::size_t i = 0; i < k.used; ++i) {
        tarnix::FastQueryTrace trace{};
        tarnix::fastNearestEdgeDistance(e.set, e.set->hierarchy, k.spots[i], nullptr, &trace);
        searched += trace.fellBack;
    }
    return searched;
}

MadeOnce<Engines> madeEngines;

std::unique_ptr<Engines> makeEngines(const std::string& name) {
    auto e = std::make_unique<Engines>();
    e->work = &workload(name);
    e->set = fixture().edgeSet(e->work->object);
    for (const auto& p : e->work->queries.points) e->spots.push_back({p[0], p[1], p[2]});
    e->used = pointsUsed(*e->set, e->spots.size());
    e->embree = std::make_unique<EmbreeSegments>(*e->set);
    e->cgal = std::make_unique<CgalSegments>(*e->set);
    double embreeBest = std::numeric_limits<double>::infinity();
    double cgalBest = embreeBest;
    for (int r = 0; r < BUILD_REPEATS; ++r) {
        embreeBest = std::min(embreeBest, e->embree->build());
        cgalBest = std::min(cgalBest, e->cgal->build());
    }
    // Our builds on one thread, as the peers' (bench_build_phases has them on every core).
    tarnix::setBuildThreads(1);
    e->ourBuild = timeOurBuild(*e->set);
    e->phases = timeBuildPhases(e->work->object, *e->set, BUILD_REPEATS);
    tarnix::setBuildThreads(0);
    e->embreeBuild = embreeBest;
    e->cgalBuild = cgalBest;
    checkAnswers(*e);
    makeKinds(*e);
    e->memory = setMemory(*e->set);
    e->renderSearched = searchedRenderSpots(*e);
    return e;
}

/// The engines of a workload, made and checked on first use.
Engines& engines(const std::string& name) { return madeEngines.get(name, makeEngines); }

// The timed queries

void queryBenchmark(benchmark::State& state, const std::string& name, Method method) {
    Engines& e = engines(name);
    // Each thread its own slot, and its own stretch of the points.
    std::int32_t slot = std::int32_t(state.thread_index());
    std::size_t count = e.used;
    std::size_t next = (count / std::size_t(state.threads())) * std::size_t(slot);
    for (auto _ : state) {
        double d = ask(e, method, next, slot);
        benchmark::DoNotOptimize(d);
        if (++next == count) next = 0;
    }
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["edges"] = e.set->edgeCount;
}

void kindBenchmark(benchmark::State& state, const std::string& name, SpotKind kind, Method method) {
    Engines& e = engines(name);
    const Engines::KindSpots& k = e.kinds[int(kind)];
    // Each thread its own slot, and its own stretch of the spots, from a whole group.
    std::int32_t slot = std::int32_t(state.thread_index());
    std::size_t group = kindGroup(kind);
    std::size_t count = k.used;
    std::size_t next = (count / group / std::size_t(state.threads())) * group * std::size_t(slot);
    for (auto _ : state) {
        double d = askAt(e, method, k.spots[next], slot);
        benchmark::DoNotOptimize(d);
        if (++next == count) next = 0;
    }
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["edges"] = e.set->edgeCount;
}

std::string kindRunName(const std::string& work, SpotKind kind, Method method) {
    return "kind/" + work + "/" + spotKindName(kind) + "/" + METHOD_NAMES[int(method)];
}

/// Kind by kind, on one thread and on every core, both on real time.
void registerKinds(const std::vector<std::string>& names, int cores) {
    for (int threads : {1, cores}) {
        for (const std::string& name : names) {
            for (SpotKind kind : SPOT_KINDS) {
                for (Method method : KIND_METHODS) {
                    benchmark::RegisterBenchmark(kindRunName(name, kind, method).c_str(),
                                                 kindBenchmark, name, kind, method)
                        ->MinTime(0.3)
                        ->Threads(threads)
                        ->UseRealTime();
                }
            }
        }
        if (cores == 1) break;
    }
}

int allCores() {
    int n = int(std::thread::hardware_concurrency());
    return std::clamp(n, 1, int(tarnix::MAX_THREAD_SLOTS));
}

std::string runName(const std::string& work, Method method) {
    return "query/" + work + "/" + METHOD_NAMES[int(method)];
}

bool multiThreaded(Method method) { return method == Method::Nearest || method == Method::Embree; }

void registerAll() {
    std::vector<std::string> names = workloadNames();
    for (const std::string& name : names) {
        for (Method method : METHODS) {
            benchmark::RegisterBenchmark(runName(name, method).c_str(), queryBenchmark, name,
                                         method)
                ->MinTime(0.3)
                ->UseRealTime();  // as the runs on every core, so that scaling compares alike
        }
    }
    int cores = allCores();
    registerKinds(names, cores);
    if (cores == 1) return;
    for (const std::string& name : names) {
        for (Method method : METHODS) {
            if (!multiThreaded(method)) continue;
            benchmark::RegisterBenchmark(runName(name, method).c_str(), queryBenchmark, name,
                                         method)
                ->MinTime(0.3)
                ->Threads(cores)
                ->UseRealTime();
        }
    }
}

// The report

/// The workloads that were measured (a filter may have left some out).
std::vector<std::string> measuredWorkloads() {
    std::vector<std::string> names;
    for (const std::string& name : workloadNames()) {
        if (madeEngines.has(name)) names.push_back(name);
    }
    return names;
}

double rate(const CollectingReporter& r, const std::string& work, Method method, int threads) {
    return r.counter(runName(work, method), "queries/s", threads);
}

std::string ratio(double a, double b) { return b > 0 ? formatRatio(a / b) : "-"; }

double kindRate(const CollectingReporter& r, const std::string& work, SpotKind kind, Method method,
                int threads) {
    return r.counter(kindRunName(work, kind, method), "queries/s", threads);
}

std::string kindTable(const CollectingReporter& r, int threads) {
    bool many = threads > 1;
    std::string text =
        "| mesh | edges | spots | ours q/s | Embree q/s | CGAL q/s | ours/Embree | ours/CGAL |";
    text += many ? " ours scaling | Embree scaling | CGAL scaling |\n" : "\n";
    text += many ? "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n"
                 : "|---|---:|---|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        for (SpotKind kind : SPOT_KINDS) {
            double q[3];
            for (int m = 0; m < 3; ++m) q[m] = kindRate(r, name, kind, KIND_METHODS[m], threads);
            text += "| " + name + " | " + std::to_string(e.set->edgeCount) + " | " +
                    spotKindName(kind) + " | " + formatRate(q[0]) + " | " + formatRate(q[1]) +
                    " | " + formatRate(q[2]) + " | " + ratio(q[0], q[1]) + " | " +
                    ratio(q[0], q[2]) + " |";
            if (many) {
                for (int m = 0; m < 3; ++m) {
                    text += ' ';
                    text += ratio(q[m], kindRate(r, name, kind, KIND_METHODS[m], 1));
                    text += " |";
                }
            }
            text += "\n";
        }
    }
    return text;
}

std::string milliseconds(double seconds) { return formatRate(seconds * 1e3); }

std::string phaseTable() {
    std::string text =
        "| mesh | edges | polygon edges | capture ms | selection ms | "
        "clusters ms | hierarchy ms | total ms | polygon edges/s | Embree ms | CGAL ms | "
        "total/Embree | total/CGAL |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        const BuildPhases& p = e.phases;
        text += "| " + name + " | " + std::to_string(e.set->edgeCount) + " | " +
                std::to_string(e.work->polygonEdges) + " | " + milliseconds(p.capture) + " | " +
                milliseconds(p.selection) + " | " + milliseconds(p.clusters) + " | " +
                milliseconds(p.hierarchy) + " | " + milliseconds(p.total()) + " | " +
                formatRate(double(e.work->polygonEdges) / p.total()) + " | " +
                milliseconds(e.embreeBuild) + " | " + milliseconds(e.cgalBuild) + " | " +
                ratio(p.total(), e.embreeBuild) + " | " + ratio(p.total(), e.cgalBuild) + " |\n";
    }
    return text;
}

std::string perEdge(std::size_t bytes, const tarnix::ObjectEdgeSet& set) {
    return ratio(double(bytes), double(set.edgeCount));
}

/// Beside our totals, Embree's BVH with the set's arrays its point-query callback reads (the
/// edges and their vertices, as pointEdgeDistance reads them), so that the two hold the
/// same; and each structure alone, our hierarchy against Embree's BVH.
std::string memoryTable(int cores) {
    std::string text =
        "| mesh | edges | record | edges | vertices | clusters | hierarchy | ours | Embree kept "
        "+ edges + vertices | ours / (Embree + arrays) | ours with " +
        std::to_string(cores) +
        " slots' scratch | ours, heap kept | Embree kept | hierarchy / Embree kept | Embree "
        "build peak | CGAL tree | CGAL segments |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        const SetMemory& m = e.memory;
        const tarnix::ObjectEdgeSet& set = *e.set;
        const std::size_t embreeKept = e.embree->keptBytes();
        const std::size_t embreeWithArrays = embreeKept + m.edges + m.vertices;
        text +=
            "| " + name + " | " + std::to_string(set.edgeCount) + " | " + perEdge(m.record, set) +
            " | " + perEdge(m.edges, set) + " | " + perEdge(m.vertices, set) + " | " +
            perEdge(m.clusters, set) + " | " + perEdge(m.hierarchy, set) + " | " +
            perEdge(m.withoutScratch(), set) + " | " + perEdge(embreeWithArrays, set) + " | " +
            ratio(double(m.withoutScratch()), double(embreeWithArrays)) + " | " +
            perEdge(m.withoutScratch() + std::size_t(cores) * m.scratchPerSlot, set) + " | " +
            perEdge(e.phases.heapKept, set) + " | " + perEdge(embreeKept, set) + " | " +
            ratio(double(m.hierarchy), double(embreeKept)) + " | " +
            perEdge(e.embree->buildPeakBytes(), set) + " | " + perEdge(e.cgal->keptBytes(), set) +
            " | " + perEdge(e.cgal->segmentBytes(), set) + " |\n";
    }
    return text;
}

/// Our hierarchy part by part, as clusterHierarchyBytes counts it.
std::string hierarchyTable() {
    std::string text =
        "| mesh | edges | clusters per edge | record | centre nodes | cluster copies | reach "
        "nodes | edge blocks | render-like spots for the cluster search |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        const tarnix::ObjectEdgeSet& set = *e.set;
        const tarnix::ClusterHierarchy* h = set.hierarchy;
        if (h == nullptr) continue;
        const std::size_t quads = h->reachMemory != nullptr ? h->reachNodeCount + 1 : 0;
        text += "| " + name + " | " + std::to_string(set.edgeCount) + " | " +
                ratio(double(set.clusterCount), double(set.edgeCount)) + " | " +
                perEdge(sizeof(tarnix::ClusterHierarchy), set) + " | " +
                perEdge(std::size_t(h->centerNodeCount) * sizeof(tarnix::CenterNode), set) + " | " +
                perEdge(std::size_t(h->clusterCount) * sizeof(tarnix::HierarchyCluster), set) +
                " | " + perEdge(quads * sizeof(tarnix::ReachNode4), set) + " | " +
                perEdge(std::size_t(h->blockCount) * sizeof(tarnix::EdgeBlock), set) + " | " +
                std::to_string(e.renderSearched) + " of " +
                std::to_string(e.kinds[int(SpotKind::RenderLike)].used) + " |\n";
    }
    return text;
}

/// The kind-by-kind tables, the build by phase and the memory per edge.
std::string kindSummary(const CollectingReporter& r) {
    int cores = allCores();
    std::string text =
        "\n### Kind by kind\n\nSingle thread, queries per second on real time, ratios ours / "
        "peer (render: each spot on a polygon followed by its six bump samples, every one a "
        "query):\n\n" +
        kindTable(r, 1);
    if (cores > 1) {
        text += "\nAll " + std::to_string(cores) +
                " threads, queries per second on real time, scaling over one thread on real "
                "time:\n\n" +
                kindTable(r, cores);
    }
    text += "\n### Edge-set build by phase\n\nOne thread, milliseconds, the least of " +
            std::to_string(BUILD_REPEATS) +
            " builds phase by phase, beside Embree's one-thread build and CGAL's tree over the "
            "selected edges; polygon edges/s is the polygon edges over the total:\n\n" +
            phaseTable();
    text +=
        "\n### Memory per edge\n\nBytes per selected edge. Ours counted from the set's arrays "
        "and records (without allocator overhead; the scratch is one double per cluster per "
        "slot, made when the cluster search first answers one of the slot's spots, so the "
        "column with it is the most the slots can add); `heap kept` is the C library's count "
        "of heap bytes the set kept after a build, overhead included; Embree's from its memory "
        "monitor callback, which counts its BVH only: its point-query callback reads our "
        "set's edge arrays and vertices, which `Embree kept + edges + vertices` adds for a "
        "like-for-like total; CGAL's tree (with its search tree) from the C library's count, "
        "its input segments apart:\n\n" +
        memoryTable(cores);
    text +=
        "\nOur hierarchy by part, bytes per selected edge (the centre nodes as allocated and as "
        "used), and the timed render-like spots the fast query hands to the cluster search, "
        "the only ones that make a slot's scratch array:\n\n" +
        hierarchyTable();
    text +=
        "\nKind-by-kind answer checks (before timing, on all cores, each thread on its own "
        "slot):\n\n";
    for (const std::string& name : measuredWorkloads()) {
        for (SpotKind kind : SPOT_KINDS) {
            text += "- " + name + ", " + spotKindName(kind) + ": " +
                    engines(name).kinds[int(kind)].check + "\n";
        }
    }
    return text;
}

std::string summary(const CollectingReporter& r) {
    int cores = allCores();
    std::string text =
        "Single thread, queries per second (q/s) and ratios ours / peer:\n\n"
        "| mesh | edges | ours q/s | ours-clusters q/s | all-edges q/s | Embree q/s | CGAL q/s "
        "| ours/all-edges | ours/Embree | ours/CGAL |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        double q[5];
        for (Method m : METHODS) q[int(m)] = rate(r, name, m, 1);
        text += "| " + name + " | " + std::to_string(e.set->edgeCount);
        for (double v : q) text += " | " + formatRate(v);
        text += " | " + ratio(q[0], q[2]) + " | " + ratio(q[0], q[3]) + " | " + ratio(q[0], q[4]) +
                " |\n";
    }
    text +=
        "\nStructure build over the same segments, milliseconds, one thread each (ours: the "
        "clustering of the selected edges, then the hierarchy over the clusters that the fast "
        "query uses):\n\n"
        "| mesh | edges | ours clusters | ours hierarchy | Embree | CGAL | ours hierarchy bytes "
        "per edge |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : measuredWorkloads()) {
        Engines& e = engines(name);
        text += "| " + name + " | " + std::to_string(e.set->edgeCount) + " | " +
                formatRate(e.ourBuild.clusters * 1e3) + " | " +
                formatRate(e.ourBuild.hierarchy * 1e3) + " | " + formatRate(e.embreeBuild * 1e3) +
                " | " + formatRate(e.cgalBuild * 1e3) + " | " +
                ratio(double(e.ourBuild.hierarchyBytes), double(e.set->edgeCount)) + " |\n";
    }
    if (cores > 1) {
        text += "\nAll " + std::to_string(cores) +
                " threads, queries per second and scaling over one thread:\n\n"
                "| mesh | edges | ours q/s | Embree q/s | ours/Embree | ours scaling | Embree "
                "scaling |\n|---|---:|---:|---:|---:|---:|---:|\n";
        for (const std::string& name : measuredWorkloads()) {
            Engines& e = engines(name);
            double ours = rate(r, name, Method::Nearest, cores);
            double embree = rate(r, name, Method::Embree, cores);
            text += "| " + name + " | " + std::to_string(e.set->edgeCount) + " | " +
                    formatRate(ours) + " | " + formatRate(embree) + " | " + ratio(ours, embree) +
                    " | " + ratio(ours, rate(r, name, Method::Nearest, 1)) + " | " +
                    ratio(embree, rate(r, name, Method::Embree, 1)) + " |\n";
        }
    }
    text += "\nAnswer checks (before timing):\n\n";
    for (const std::string& name : measuredWorkloads()) {
        text += "- " + name + ": " + engines(name).check + "\n";
    }
    return text + kindSummary(r);
}

/// Columns for the plots: shape, edges, then q/s of ours, all-edges, Embree, CGAL and the
/// cluster search on the mixed points, then of ours, Embree and CGAL on render-like spots.
std::string plotData(const CollectingReporter& r) {
    std::string text =
        "# shape edges ours all_edges embree cgal clusters render_ours render_embree "
        "render_cgal\n";
    for (const std::string& name : measuredWorkloads()) {
        if (name.rfind("example:", 0) == 0) continue;
        std::string shape = name.substr(0, name.find('-'));
        Engines& e = engines(name);
        char line[256];
        std::snprintf(line, sizeof line, "%s %u %.6g %.6g %.6g %.6g %.6g\n", shape.c_str(),
                      e.set->edgeCount, rate(r, name, Method::Nearest, 1),
                      rate(r, name, Method::AllEdges, 1), rate(r, name, Method::Embree, 1),
                      rate(r, name, Method::Cgal, 1), rate(r, name, Method::Clusters, 1));
        text += line;
        text.pop_back();
        for (Method m : KIND_METHODS) {
            std::snprintf(line, sizeof line, " %.6g",
                          kindRate(r, name, SpotKind::RenderLike, m, 1));
            text += line;
        }
        text += "\n";
    }
    return text;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary, bench::plotData);
}
