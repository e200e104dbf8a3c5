// SPDX-License-Identifier: Apache-2.0
// Render-like nearest-edge queries: each spot followed by its six bump samples BUMP_STEP
// away (+x, +y, +z, then -x, -y, -z, as the node takes them), on one slot per thread, so that
// each query follows a near one. Ours (nearestEdgeDistance; also with the slot's memory of
// its last walk cleared before every query, so that no near list or margin answers) against
// Embree's rtcPointQuery over the same segments, per kind of spot, on one thread and on every core,
// in real time; and ours on one thread through each edge kernel the processor runs, side by
// side in the same run. The positions are rounded to floats so that Embree, which takes floats,
// is asked about exactly the same ones. Also ours with the six samples asked together
// (nearestEdgeDistances, as the node's bump asks them), against ours one by one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/embree_segments.h"
#include "bench/made_once.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"
#include "shading/evaluate.h"

namespace bench {

namespace {

constexpr int SAMPLES = 7;  // the spot and its six bump samples
constexpr QueryKind KINDS[] = {QueryKind::OnSurface, QueryKind::InReach, QueryKind::Far};
constexpr const char* KIND_NAMES[] = {"on-surface", "in-reach", "far"};

enum class Method { Ours, NoLists, Embree };
constexpr Method METHODS[] = {Method::Ours, Method::NoLists, Method::Embree};
constexpr const char* METHOD_NAMES[] = {"ours", "ours-no-lists", "embree"};

struct Sequences {
    std::vector<std::array<float, 3>> points;  // SAMPLES per spot, in the order asked
    std::vector<tarnix::Vec3d> spots;          // the same, widened
    std::size_t checked = 0;                   // the first queries checked before timing
};

struct Engines {
    Workload* work = nullptr;
    tarnix::ObjectEdgeSet* set = nullptr;
    std::unique_ptr<EmbreeSegments> embree;
    Sequences byKind[3];
};

Sequences makeSequences(const QueryPoints& queries, QueryKind kind) {
    Sequences out;
    for (std::size_t i = 0; i < queries.points.size(); ++i) {
        if (queries.kinds[i] != kind) continue;
        const std::array<float, 3>& p = queries.points[i];
        out.points.push_back(p);
        for (double step : {tarnix::BUMP_STEP, -tarnix::BUMP_STEP}) {
            for (int axis = 0; axis < 3; ++axis) {
                std::array<float, 3> sample = p;
                sample[axis] = float(double(p[axis]) + step);
                out.points.push_back(sample);
            }
        }
    }
    for (const auto& p : out.points) out.spots.push_back({p[0], p[1], p[2]});
    return out;
}

double ask(Engines& e, const Sequences& s, Method method, std::size_t i, std::int32_t slot) {
    switch (method) {
        case Method::NoLists:
            tarnix::forgetAnchor(&tarnix::slotCell(e.set, slot).query);
            [[fallthrough]];
        case Method::Ours:
            return tarnix::nearestEdgeDistance(e.set, s.spots[i], slot);
        case Method::Embree:
            return e.embree->query(s.points[i].data(), s.spots[i]);
    }
    return 0;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Checks, in the order asked, as many queries as a budget of point-edge distances allows
/// for the search over every edge (at least 100 sequences): ours against the cluster search
/// and Embree against the search over every edge, bit for bit.
void check(Engines& e, Sequences& s, const char* kind) {
    std::size_t budget = std::size_t(2e9 / std::max<std::uint32_t>(e.set->edgeCount, 1));
    s.checked = std::min(s.points.size(), std::max<std::size_t>(100 * SAMPLES, budget));
    s.checked -= s.checked % SAMPLES;
    for (std::size_t i = 0; i < s.checked; ++i) {
        double ours = ask(e, s, Method::Ours, i, 0);
        double clusters =
            tarnix::searchClusters(e.set, s.spots[i], tarnix::slotQueryMemory(e.set, 0));
        double embree = ask(e, s, Method::Embree, i, 0);
        double all = tarnix::searchAllEdges(e.set, s.spots[i]);
        if (!sameBits(ours, clusters) || !sameBits(embree, all)) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "%s %s query %zu: ours %a, clusters %a, embree %a, all %a",
                          e.work->name.c_str(), kind, i, ours, clusters, embree, all);
            fail(text);
        }
    }
    std::fprintf(stderr, "checked %s %s: %zu of %zu queries\n", e.work->name.c_str(), kind,
                 s.checked, s.points.size());
    // The samples asked together, after their spot, against the cluster search.
    for (std::size_t i = 0; i < s.checked; i += SAMPLES) {
        tarnix::nearestEdgeDistance(e.set, s.spots[i], 0);
        double joint[SAMPLES - 1];
        tarnix::nearestEdgeDistances(e.set, &s.spots[i + 1], SAMPLES - 1, 0, joint);
        for (int k = 0; k < SAMPLES - 1; ++k) {
            const tarnix::Vec3d& p = s.spots[i + 1 + std::size_t(k)];
            double clusters = tarnix::searchClusters(e.set, p, tarnix::slotQueryMemory(e.set, 0));
            if (!sameBits(joint[k], clusters)) {
                char text[256];
                std::snprintf(text, sizeof text, "%s %s joint query %zu: ours %a, clusters %a",
                              e.work->name.c_str(), kind, i + 1 + std::size_t(k), joint[k],
                              clusters);
                fail(text);
            }
        }
    }
}

MadeOnce<Engines> madeEngines;

std::unique_ptr<Engines> makeEngines(const std::string& name) {
    auto e = std::make_unique<Engines>();
    e->work = &workload(name);
    e->set = fixture().edgeSet(e->work->object);
    e->embree = std::make_unique<EmbreeSegments>(*e->set);
    e->embree->build();
    for (int k = 0; k < 3; ++k) {
        e->byKind[k] = makeSequences(e->work->queries, KINDS[k]);
        check(*e, e->byKind[k], KIND_NAMES[k]);
    }
    return e;
}

/// The engines of a workload, made and checked on first use.
Engines& engines(const std::string& name) { return madeEngines.get(name, makeEngines); }

/// The kernels timed one against another: the vector ones the processor runs.
std::vector<tarnix::EdgeKernel> timedKernels() {
    std::vector<tarnix::EdgeKernel> out;
    for (tarnix::EdgeKernel k : tarnix::EVERY_KERNEL) {
        if (k != tarnix::EdgeKernel::Scalar && tarnix::processorRuns(k)) out.push_back(k);
    }
    return out;
}

const char* kernelName(tarnix::EdgeKernel k) {
    switch (k) {
        case tarnix::EdgeKernel::Scalar:
            return "scalar";
        case tarnix::EdgeKernel::Sse2:
            return "sse2";
        case tarnix::EdgeKernel::Avx:
            return "avx";
        case tarnix::EdgeKernel::Avx512:
            return "avx512";
    }
    return "?";
}

/// Sets the hierarchy's kernel for one single-thread run and puts the chosen one back after.
class KernelFor {
  public:
    KernelFor(tarnix::ObjectEdgeSet* set, int kernel)
        : hierarchy_(kernel < 0 ? nullptr : set->hierarchy) {
        if (hierarchy_ == nullptr) return;
        chosen_ = hierarchy_->kernel;
        hierarchy_->kernel = tarnix::EdgeKernel(kernel);
    }
    ~KernelFor() {
        if (hierarchy_ != nullptr) hierarchy_->kernel = chosen_;
    }
    KernelFor(const KernelFor&) = delete;
    KernelFor& operator=(const KernelFor&) = delete;

  private:
    tarnix::ClusterHierarchy* hierarchy_;
    tarnix::EdgeKernel chosen_ = tarnix::EdgeKernel::Scalar;
};

/// `kernel` is an EdgeKernel for a one-thread run through it, or -1 for the chosen one.
void renderBenchmark(benchmark::State& state, const std::string& name, int kind, Method method,
                     int kernel) {
    Engines& e = engines(name);
    Sequences& s = e.byKind[kind];
    KernelFor through(e.set, kernel);
    std::int32_t slot = std::int32_t(state.thread_index());
    std::size_t sequences = s.points.size() / SAMPLES;
    std::size_t next = (sequences / std::size_t(state.threads())) * std::size_t(slot) * SAMPLES;
    for (auto _ : state) {
        double d = ask(e, s, method, next, slot);
        benchmark::DoNotOptimize(d);
        if (++next == s.points.size()) next = 0;
    }
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["edges"] = e.set->edgeCount;
}

/// Ours with each spot's six samples asked together: an iteration is one spot and its
/// samples, seven queries.
void jointBenchmark(benchmark::State& state, const std::string& name, int kind) {
    Engines& e = engines(name);
    Sequences& s = e.byKind[kind];
    std::int32_t slot = std::int32_t(state.thread_index());
    std::size_t sequences = s.points.size() / SAMPLES;
    std::size_t next = (sequences / std::size_t(state.threads())) * std::size_t(slot) * SAMPLES;
    for (auto _ : state) {
        double d[SAMPLES];
        d[0] = tarnix::nearestEdgeDistance(e.set, s.spots[next], slot);
        tarnix::nearestEdgeDistances(e.set, &s.spots[next + 1], SAMPLES - 1, slot, d + 1);
        benchmark::DoNotOptimize(d);
        next += SAMPLES;
        if (next == s.points.size()) next = 0;
    }
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()) * SAMPLES, benchmark::Counter::kIsRate);
    state.counters["edges"] = e.set->edgeCount;
}

std::string jointRunName(const std::string& work, int kind) {
    return "render/" + work + "/" + KIND_NAMES[kind] + "/ours-joint";
}

int allCores() {
    int n = int(std::thread::hardware_concurrency());
    return std::clamp(n, 1, int(tarnix::MAX_THREAD_SLOTS));
}

std::string runName(const std::string& work, int kind, Method method) {
    return "render/" + work + "/" + KIND_NAMES[kind] + "/" + METHOD_NAMES[int(method)];
}

std::string kernelRunName(const std::string& work, int kind, Method method,
                          tarnix::EdgeKernel kernel) {
    return "kernel/" + work + "/" + KIND_NAMES[kind] + "/" + METHOD_NAMES[int(method)] + "/" +
           kernelName(kernel);
}

void registerAll() {
    std::vector<int> threads = {1};
    if (allCores() > 1) threads.push_back(allCores());
    for (int t : threads) {
        for (const std::string& name : workloadNames()) {
            for (int kind = 0; kind < 3; ++kind) {
                for (Method method : METHODS) {
                    if (t > 1 && method == Method::NoLists) continue;
                    benchmark::RegisterBenchmark(runName(name, kind, method).c_str(),
                                                 renderBenchmark, name, kind, method, -1)
                        ->MinTime(0.3)
                        ->Threads(t)
                        ->UseRealTime();
                }
                benchmark::RegisterBenchmark(jointRunName(name, kind).c_str(), jointBenchmark, name,
                                             kind)
                    ->MinTime(0.3)
                    ->Threads(t)
                    ->UseRealTime();
            }
        }
    }
    for (const std::string& name : workloadNames()) {
        for (int kind = 0; kind < 3; ++kind) {
            for (Method method : {Method::Ours, Method::NoLists}) {
                for (tarnix::EdgeKernel k : timedKernels()) {
                    benchmark::RegisterBenchmark(kernelRunName(name, kind, method, k).c_str(),
                                                 renderBenchmark, name, kind, method, int(k))
                        ->MinTime(0.3)
                        ->UseRealTime();
                }
            }
        }
    }
}

// The report

double rate(const CollectingReporter& r, const std::string& work, int kind, Method method,
            int threads) {
    return r.counter(runName(work, kind, method), "queries/s", threads);
}

std::string ratio(double a, double b) { return b > 0 ? formatRatio(a / b) : "-"; }

/// One thread through each kernel: with the slot's lists (render-like), and without them
/// (every query a walk), with the widest kernel's rate over each narrower one's.
std::string kernelTable(const CollectingReporter& r) {
    const std::vector<tarnix::EdgeKernel> kernels = timedKernels();
    std::string text = "\nOne thread, queries per second in real time through each edge kernel";
    text +=
        " (\"walks\": the slot's lists cleared before every query):\n\n| mesh | kind | queries |";
    for (tarnix::EdgeKernel k : kernels) text += std::string(" ") + kernelName(k) + " |";
    for (std::size_t i = 0; i + 1 < kernels.size(); ++i) {
        text += std::string(" ") + kernelName(kernels.back()) + "/" + kernelName(kernels[i]) + " |";
    }
    text += "\n|---|---|---|";
    for (std::size_t i = 0; i + 1 < 2 * kernels.size(); ++i) text += "---:|";
    text += "\n";
    for (const std::string& name : workloadNames()) {
        if (!madeEngines.has(name)) continue;
        for (int kind = 0; kind < 3; ++kind) {
            for (Method method : {Method::Ours, Method::NoLists}) {
                std::vector<double> q;
                for (tarnix::EdgeKernel k : kernels) {
                    q.push_back(r.counter(kernelRunName(name, kind, method, k), "queries/s", 1));
                }
                if (q.empty() || q.back() == 0) continue;
                text += "| " + name + " | " + KIND_NAMES[kind] + " | " +
                        (method == Method::Ours ? "render-like" : "walks") + " |";
                // Appended piece by piece: chains of temporaries here trip a false overlap
                // warning of this compiler.
                for (double v : q) text.append(" ").append(formatRate(v)).append(" |");
                for (std::size_t i = 0; i + 1 < q.size(); ++i) {
                    text.append(" ").append(ratio(q.back(), q[i])).append(" |");
                }
                text += "\n";
            }
        }
    }
    return text;
}

/// Ours with the samples asked together against ours one by one, one thread and all.
std::string jointTable(const CollectingReporter& r) {
    const int cores = allCores();
    std::string text =
        "\nThe six samples asked together (ours joint) and one by one (ours), queries per "
        "second in real time:\n\n| mesh | kind | ours | ours joint | joint/ours | ours all | "
        "ours joint all | joint/ours all |\n|---|---|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        if (!madeEngines.has(name)) continue;
        for (int kind = 0; kind < 3; ++kind) {
            const double ours = rate(r, name, kind, Method::Ours, 1);
            const double joint = r.counter(jointRunName(name, kind), "queries/s", 1);
            const double oursAll = rate(r, name, kind, Method::Ours, cores);
            const double jointAll = r.counter(jointRunName(name, kind), "queries/s", cores);
            text.append("| ").append(name).append(" | ").append(KIND_NAMES[kind]).append(" | ");
            text.append(formatRate(ours)).append(" | ").append(formatRate(joint)).append(" | ");
            text.append(ratio(joint, ours)).append(" | ").append(formatRate(oursAll)).append(" | ");
            text.append(formatRate(jointAll)).append(" | ").append(ratio(jointAll, oursAll));
            text.append(" |\n");
        }
    }
    return text;
}

std::string summary(const CollectingReporter& r) {
    int cores = allCores();
    std::string text =
        "Render-like queries (a spot, then its six bump samples), queries per second in real "
        "time; one thread, and all " +
        std::to_string(cores) +
        " threads:\n\n"
        "| mesh | kind | edges | ours | ours without lists | Embree | ours/Embree | ours all | "
        "Embree all | ours/Embree all |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        if (!madeEngines.has(name)) continue;
        Engines& e = engines(name);
        for (int kind = 0; kind < 3; ++kind) {
            double ours = rate(r, name, kind, Method::Ours, 1);
            double noLists = rate(r, name, kind, Method::NoLists, 1);
            double embree = rate(r, name, kind, Method::Embree, 1);
            double oursAll = rate(r, name, kind, Method::Ours, cores);
            double embreeAll = rate(r, name, kind, Method::Embree, cores);
            text += "| " + name + " | " + KIND_NAMES[kind] + " | " +
                    std::to_string(e.set->edgeCount) + " | " + formatRate(ours) + " | " +
                    formatRate(noLists) + " | " + formatRate(embree) + " | " + ratio(ours, embree) +
                    " | " + formatRate(oursAll) + " | " + formatRate(embreeAll) + " | " +
                    ratio(oursAll, embreeAll) + " |\n";
        }
    }
    return text + jointTable(r) + kernelTable(r);
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
