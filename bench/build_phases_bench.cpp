// The edge-set build phase by phase (capture through the mesh service, selection, clusters,
// hierarchy) at about 1e4 to 1e6 selected edges, on one build thread and on all of them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/parallel.h"
#include "base/services.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_cluster.h"
#include "edges/edge_selection.h"
#include "edges/mesh_scan.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The order is that of the slots buildPhases fills in `seconds`. With " ms" added, these names are
// also the counter keys that the summary looks up, so both sides follow a change made here.
const char* const PHASES[] = {"capture", "selection", "clusters", "hierarchy"};
// Must equal the number of names in PHASES, which is indexed up to this bound.
constexpr int PHASE_COUNT = 4;

// Returns the time since `start` and moves `start` to the same clock reading, so consecutive
// phases meet without a gap: readings at 0, 3 and 7 ms give 3 and 4 ms.
double secondsSince(Clock::time_point* start) {
    Clock::time_point now = Clock::now();
    double seconds = std::chrono::duration<double>(now - *start).count();
    *start = now;
    return seconds;
}

// One build of the object's set, as findOrBuildEdgeSet runs it, timed phase by phase.
void buildPhases(HostItemId object, double seconds[PHASE_COUNT]) {
    HostMeshInfo* mesh = tarnix::services.objectInfo->meshInfo(object, 1);
    if (mesh == nullptr) fail("no mesh handle");
    // The set lives on the stack, so clearEdgeSet at the end has only its contents to release and
    // no freeMemory follows.
    tarnix::ObjectEdgeSet set;
    tarnix::resetEdgeSet(&set);
    tarnix::MeshScan scan{};
    Clock::time_point start = Clock::now();
    bool built = tarnix::captureMesh(&scan, mesh);
    seconds[0] = secondsSince(&start);
    // After a failed step the later ones are skipped through the short circuit, since they would
    // read data that was not made. Their laps are still taken, but the check below ends the run
    // before they are used.
    built = built && tarnix::selectEdges(fixture().instance(), &set, &scan);
    seconds[1] = secondsSince(&start);
    built = built && tarnix::buildEdgeClusters(&set);
    seconds[2] = secondsSince(&start);
    // Built whatever the edge count, with no BRUTE_FORCE_MAX_EDGES test, which is why a null
    // hierarchy counts as a failed build below.
    if (built) set.hierarchy = tarnix::buildClusterHierarchy(&set);
    seconds[3] = secondsSince(&start);
    if (!built || set.hierarchy == nullptr) fail("the build failed");
    // Both releases come after the last lap and stay out of the measured time.
    tarnix::releaseMeshScan(&scan);
    tarnix::clearEdgeSet(&set);
}

void phasesBenchmark(benchmark::State& state, const std::string& name, unsigned threads) {
    Workload& work = workload(name);
    // The limit is shared by the whole process; it is set back to 0 after the loop so that later
    // runs do not inherit it.
    tarnix::setBuildThreads(threads);
    double total[PHASE_COUNT] = {};
    for (auto _ : state) {
        double seconds[PHASE_COUNT];
        buildPhases(work.object, seconds);
        double sum = 0;
        for (int p = 0; p < PHASE_COUNT; ++p) {
            total[p] += seconds[p];
            sum += seconds[p];
        }
        // Only the four laps count as the iteration's time; fetching the mesh handle and releasing
        // the build do not.
        state.SetIterationTime(sum);
    }
    tarnix::setBuildThreads(0);
    const double n = double(state.iterations());
    // Reports the mean per build: 0.5 s summed over 10 iterations becomes 50 ms.
    for (int p = 0; p < PHASE_COUNT; ++p)
        state.counters[std::string(PHASES[p]) + " ms"] = 1e3 * total[p] / n;
    state.counters["build threads"] = threads;
    state.counters["polygon edges"] = double(work.polygonEdges);
    state.counters["edges"] = work.selectedEdges;
    using Counter = benchmark::Counter;
    // The amount is per iteration, and the library scales it by the iterations before dividing by
    // the manual time: a million polygon edges in 50 ms builds give 20 million per second.
    state.counters["polygon edges/s"] =
        Counter(double(work.polygonEdges), Counter::kIsIterationInvariantRate);
}

// Clears any limit first, so the answer is the hardware count held between 1 and
// MAX_BUILD_THREADS: 64 hardware threads give 16. The limit stays cleared afterwards.
unsigned allThreads() {
    tarnix::setBuildThreads(0);
    return tarnix::buildThreads();
}

// Registration and summary both build their names here; a name made elsewhere would not be found
// in the report.
std::string runName(const std::string& work, unsigned threads) {
    return "phases/" + work + "/threads:" + std::to_string(threads);
}

void registerAll() {
    for (const std::string& name : workloadNames()) {
        // No run is registered for these meshes, so the summary finds none and leaves their rows
        // out.
        if (name.find("1e3") != std::string::npos) continue;
        for (unsigned threads : {1u, allThreads()}) {
            benchmark::RegisterBenchmark(runName(name, threads).c_str(), phasesBenchmark, name,
                                         threads)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
        }
    }
}

std::string summary(const CollectingReporter& reporter) {
    std::string text =
        "| mesh | build threads | polygon edges | selected edges | capture ms | selection ms | "
        "clusters ms | hierarchy ms | build ms | polygon edges/s |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        for (unsigned threads : {1u, allThreads()}) {
            const std::string run = runName(name, threads);
            // A run can be absent because it was filtered out or never registered; its row is
            // dropped while the other thread count keeps its own.
            const Measured* measured = reporter.find(run);
            if (!measured) continue;
            text += "| " + name + " | " + std::to_string(threads) + " | " +
                    formatRate(reporter.counter(run, "polygon edges")) + " | " +
                    formatRate(reporter.counter(run, "edges"));
            for (const char* phase : PHASES) {
                text += " | " + formatRate(reporter.counter(run, std::string(phase) + " ms"));
            }
            text += " | " + formatRate(measured->realSeconds * 1e3) + " | " +
                    formatRate(reporter.counter(run, "polygon edges/s")) + " |\n";
        }
    }
    return text;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
