// SPDX-License-Identifier: Apache-2.0
// Edge-set build (points/s, polygon edges/s) and nearest-edge queries (queries/s) at about
// 1e3 to 1e6 selected edges: the module's query against the search over every edge.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/edge_distance.h"

namespace bench {

namespace {

// The query paths measured. `nearestEdgeDistance` is what the mask calls; the cluster
// search is kept as its own column, so a faster path behind nearestEdgeDistance shows up
// beside the search it must agree with.
enum class Method { Nearest, Clusters, AllEdges };
// In the enum's order, since summary() stores each rate at q[int(method)] and reads q[0] to q[2]
// by position. A new method needs an entry here, a case in methodName and query, and a larger q
// with its own column.
constexpr Method METHODS[] = {Method::Nearest, Method::Clusters, Method::AllEdges};

const char* methodName(Method method) {
    switch (method) {
        case Method::Nearest:
            return "nearestEdgeDistance";
        case Method::Clusters:
            return "searchClusters";
        case Method::AllEdges:
            return "searchAllEdges";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "";
}

// The query benchmarks are registered without a thread count and so run on one thread, for which
// one slot's query memory is enough.
constexpr std::int32_t SLOT = 0;

double query(Method method, tarnix::ObjectEdgeSet* set, const tarnix::Vec3d& spot) {
    switch (method) {
        case Method::Nearest:
            return tarnix::nearestEdgeDistance(set, spot, SLOT);
        case Method::Clusters:
            // The cluster search is not called on a set without edges. 1e308, close to the largest
            // double, stands for "no edge" and compares as farther than any real distance.
            return set->edgeCount > 0
                       ? tarnix::searchClusters(set, spot, tarnix::slotQueryMemory(set, SLOT))
                       : 1e308;
        case Method::AllEdges:
            return tarnix::searchAllEdges(set, spot);
    }
    return 0;
}

// Converts the query points ahead of the timed loop, so that the loop measures the search and not
// the conversion.
std::vector<tarnix::Vec3d> spots(const Workload& work) {
    std::vector<tarnix::Vec3d> out;
    out.reserve(work.queries.points.size());
    for (const auto& p : work.queries.points) out.push_back({p[0], p[1], p[2]});
    return out;
}

void queryBenchmark(benchmark::State& state, const std::string& name, Method method) {
    Workload& work = workload(name);
    // Fetched before the loop, so building the set is no part of the query time.
    tarnix::ObjectEdgeSet* set = fixture().edgeSet(work.object);
    std::vector<tarnix::Vec3d> points = spots(work);
    std::size_t next = 0;
    for (auto _ : state) {
        double d = query(method, set, points[next]);
        benchmark::DoNotOptimize(d);
        // Goes round the points in a fixed order, the same for each method: with three points the
        // indices run 0, 1, 2, 0. The wrap is a comparison, cheaper than a division per query.
        // There must be at least one point, as points[next] is read first.
        if (++next == points.size()) next = 0;
    }
    // A plain rate divides the value by the elapsed time, so the total number of iterations is
    // passed: 2e6 queries in 0.5 s give 4e6 per second.
    state.counters["queries/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["edges"] = set->edgeCount;
    state.counters["clusters"] = set->clusterCount;
}

void buildBenchmark(benchmark::State& state, const std::string& name) {
    Workload& work = workload(name);
    std::uint32_t clusters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping the sets makes edgeSet build again instead of handing back the previous
        // iteration's set. The timer is paused so that freeing them is not counted.
        fixture().releaseEdgeSets();
        state.ResumeTiming();
        tarnix::ObjectEdgeSet* set = fixture().edgeSet(work.object);
        // Copied out at once, because the next iteration's release ends the life of the set that
        // the pointer refers to.
        clusters = set->clusterCount;
        benchmark::DoNotOptimize(set);
    }
    using Counter = benchmark::Counter;
    // The value is the work of one iteration, and the library multiplies it by the iteration count
    // before dividing by the time. The plain counters below are reported as they stand.
    state.counters["points/s"] =
        Counter(double(work.mesh.points.size()), Counter::kIsIterationInvariantRate);
    state.counters["polygon edges/s"] =
        Counter(double(work.polygonEdges), Counter::kIsIterationInvariantRate);
    state.counters["points"] = double(work.mesh.points.size());
    state.counters["polygon edges"] = double(work.polygonEdges);
    state.counters["polygons"] = double(work.mesh.polygons.size());
    state.counters["edges"] = work.selectedEdges;
    state.counters["clusters"] = clusters;
}

// Used both to register a run and to find its result in summary(), so the two cannot drift apart.
std::string queryRunName(const std::string& work, Method method) {
    return "query/" + work + "/" + methodName(method);
}

std::string buildRunName(const std::string& work) { return "build/" + work; }

void registerAll() {
    for (const std::string& name : workloadNames()) {
        for (Method method : METHODS) {
            benchmark::RegisterBenchmark(queryRunName(name, method).c_str(), queryBenchmark, name,
                                         method)
                ->MinTime(0.3);
        }
        // Built last, since it drops the instance's sets (later workloads build their own).
        benchmark::RegisterBenchmark(buildRunName(name).c_str(), buildBenchmark, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
}

// Writes one row per mesh, and only if its build run was measured: a filter that keeps just the
// queries leaves the table without rows.
std::string summary(const CollectingReporter& reporter) {
    std::string text =
        "| mesh | points | polygon edges | selected edges | clusters | build ms | points/s | "
        "polygon edges/s | nearestEdgeDistance q/s | searchClusters q/s | searchAllEdges q/s | "
        "nearest / all edges | clusters / all edges |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        std::string build = buildRunName(name);
        const Measured* built = reporter.find(build);
        if (!built) continue;  // filtered out
        double buildSeconds = built->realSeconds;
        double q[3];
        for (Method method : METHODS) {
            // Rates are compared, not times, so a ratio above 1 means faster than searching every
            // edge: 2e6 against 1e4 queries per second gives 200. Where the rate for all edges is
            // 0, the ratio is set to 0 and the division is skipped.
            q[int(method)] = reporter.counter(queryRunName(name, method), "queries/s");
        }
        // The cells follow the order of the headings above, so a column has to be added in the
        // heading, the alignment row and here together.
        text += "| " + name + " | " + formatRate(reporter.counter(build, "points")) + " | " +
                formatRate(reporter.counter(build, "polygon edges")) + " | " +
                formatRate(reporter.counter(build, "edges")) + " | " +
                formatRate(reporter.counter(build, "clusters")) + " | " +
                formatRate(buildSeconds * 1e3) + " | " +
                formatRate(reporter.counter(build, "points/s")) + " | " +
                formatRate(reporter.counter(build, "polygon edges/s")) + " | " + formatRate(q[0]) +
                " | " + formatRate(q[1]) + " | " + formatRate(q[2]) + " | " +
                formatRatio(q[2] > 0 ? q[0] / q[2] : 0) + " | " +
                formatRatio(q[2] > 0 ? q[1] / q[2] : 0) + " |\n";
    }
    return text;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
