// SPDX-License-Identifier: Apache-2.0
// The edge-set build phase by phase (capture through the mesh service, selection, clusters,
// hierarchy) at about 1e4 to 1e6 selected edges, on one build thread and on all of them,
// beside the one-thread builds of Embree's BVH and CGAL's AABB tree over the same segments
// in the same run.
#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>  // std::clock
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "base/services.h"
#include "bench/build_phases.h"
#include "bench/embree_segments.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/edge_set.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by int(BuildPhase), so the order must follow that enum's values. The words also form the
// counter names, "capture ms" and "capture cpu ms", by which both summaries look the figures up
// again.
const char* const PHASES[] = {"capture", "selection", "clusters", "hierarchy"};
constexpr int PHASE_COUNT = BUILD_PHASE_COUNT;

// Reads the clock once and uses that reading both as the end of this lap and as the start of the
// next, so consecutive laps leave no gap and add up to the whole span.
double secondsSince(Clock::time_point* start) {
    Clock::time_point now = Clock::now();
    double seconds = std::chrono::duration<double>(now - *start).count();
    *start = now;
    return seconds;
}

/// Processor seconds of the whole process so far: on a shared machine, what one thread's
/// build costs without the time it waits for a processor.
double processSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

/// The processor seconds since `*start`, moving it on.
double processSecondsSince(double* start) {
    // One reading closes this lap and opens the next, as in secondsSince. The clock counts all
    // threads together: four threads busy for 10 ms add about 40 ms, so a phase's processor time
    // can exceed its wall time.
    const double now = processSeconds();
    const double seconds = now - *start;
    *start = now;
    return seconds;
}

/// Times the phases back to back from just before the first, on the wall clock and on the
/// process's processor clock.
class PhaseLaps {
  public:
    // Both arrays belong to the caller and are kept by pointer, so they must outlive this object.
    // An entry is written only when after() is called for its phase.
    PhaseLaps(double seconds[PHASE_COUNT], double cpu[PHASE_COUNT])
        : seconds_(seconds), cpu_(cpu) {}
    // Only the first phase starts the clocks. For later phases the start was already moved on by
    // after(), so work done between two phases is charged to the later one.
    void before(BuildPhase phase) {
        if (phase != BuildPhase::capture) return;
        // The wall clock is read last, which keeps the reading of the processor clock out of the
        // first wall lap.
        cpuStart_ = processSeconds();
        start_ = Clock::now();
    }
    void after(BuildPhase phase) {
        seconds_[int(phase)] = secondsSince(&start_);
        cpu_[int(phase)] = processSecondsSince(&cpuStart_);
    }

  private:
    double* seconds_;
    double* cpu_;
    double cpuStart_ = 0;
    Clock::time_point start_;
};

// One build of the object's set, as findOrBuildEdgeSet runs it, timed phase by phase.
void buildPhases(HostItemId object, double seconds[PHASE_COUNT], double cpu[PHASE_COUNT]) {
    HostMeshInfo* mesh = tarnix::services.objectInfo->meshInfo(object, 1);
    if (mesh == nullptr) fail("no mesh handle");
    // A local set, reset before the build and cleared after it, so each call builds anew and
    // leaves nothing for the next iteration to reuse.
    tarnix::ObjectEdgeSet set;
    tarnix::resetEdgeSet(&set);
    PhaseLaps laps(seconds, cpu);
    // A true result means failure. The laps end with the last phase, so the clearing below is not
    // timed.
    if (buildPhaseByPhase<HierarchyStep::required>(mesh, &set, laps)) fail("the build failed");
    tarnix::clearEdgeSet(&set);
}

// The build thread count is a setting outside this benchmark: it is set before the loop and put
// back to 0, all threads, after it, so that later runs don't inherit it.
void phasesBenchmark(benchmark::State& state, const std::string& name, unsigned threads) {
    Workload& work = workload(name);
    tarnix::setBuildThreads(threads);
    double total[PHASE_COUNT] = {};
    double totalCpu[PHASE_COUNT] = {};
    for (auto _ : state) {
        // Left uninitialised, and the loop below reads every entry, so the build has to report the
        // end of each phase to PhaseLaps.
        double seconds[PHASE_COUNT], cpu[PHASE_COUNT];
        buildPhases(work.object, seconds, cpu);
        double sum = 0;
        for (int p = 0; p < PHASE_COUNT; ++p) {
            total[p] += seconds[p];
            totalCpu[p] += cpu[p];
            sum += seconds[p];
        }
        // The laps adjoin, so their sum is the time from the start of capture to the end of the
        // hierarchy. Fetching the mesh handle, resetting and clearing the set stay outside it.
        state.SetIterationTime(sum);
    }
    tarnix::setBuildThreads(0);
    const double n = double(state.iterations());
    double cpuSum = 0;
    for (int p = 0; p < PHASE_COUNT; ++p) {
        // Mean per build in milliseconds: 0.25 s in total over 50 iterations gives 1e3 * 0.25 / 50
        // = 5.
        state.counters[std::string(PHASES[p]) + " ms"] = 1e3 * total[p] / n;
        state.counters[std::string(PHASES[p]) + " cpu ms"] = 1e3 * totalCpu[p] / n;
        cpuSum += totalCpu[p];
    }
    state.counters["cpu ms"] = 1e3 * cpuSum / n;
    state.counters["build threads"] = threads;
    state.counters["polygon edges"] = double(work.polygonEdges);
    state.counters["edges"] = work.selectedEdges;
    using Counter = benchmark::Counter;
    // An iteration-invariant rate is multiplied by the iteration count and divided by the measured
    // time, here the manual one: 1e6 polygon edges built in 10 ms each time read as 1e8 per
    // second.
    state.counters["polygon edges/s"] =
        Counter(double(work.polygonEdges), Counter::kIsIterationInvariantRate);
}

// The peers' builds over the set's selected edges, one thread each.

using Kernel = CGAL::Simple_cartesian<double>;
using Segment = Kernel::Segment_3;
using SegmentIterator = std::vector<Segment>::const_iterator;
using Primitive = CGAL::AABB_segment_primitive<Kernel, SegmentIterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// As the peer comparison builds it: the tree, then its search tree for distance queries.
double cgalBuild(const std::vector<Segment>& segments) {
    // Started before the constructor, which already takes in the segments. The explicit build()
    // matters because CGAL otherwise puts the building off until the first query. The end is read
    // before the tree's destructor runs, so freeing it is not in the returned time.
    Clock::time_point start = Clock::now();
    Tree tree(segments.cbegin(), segments.cend());
    tree.build();
    tree.accelerate_distance_queries();
    return secondsSince(&start);
}

// One segment per selected edge, in the set's order. Edges hold indices into the vertex array, so
// the two end points are copied out here, once, before any timing.
std::vector<Segment> segmentsOf(const tarnix::ObjectEdgeSet& set) {
    std::vector<Segment> segments;
    segments.reserve(set.edgeCount);
    for (std::uint32_t e = 0; e < set.edgeCount; ++e) {
        const tarnix::Vec3f& a = set.vertices[set.edges[e].start];
        const tarnix::Vec3f& b = set.vertices[set.edges[e].end];
        segments.emplace_back(Kernel::Point_3(a.x, a.y, a.z), Kernel::Point_3(b.x, b.y, b.z));
    }
    return segments;
}

void embreeBenchmark(benchmark::State& state, const std::string& name) {
    Workload& work = workload(name);
    // The edge set is fetched and its segments are handed over before the loop, so neither counts
    // towards Embree's build.
    EmbreeSegments segments(*fixture().edgeSet(work.object));
    double cpu = 0;
    for (auto _ : state) {
        double cpuStart = processSeconds();
        // The wall time is the one build() returns, while the processor time is taken around the
        // whole call.
        state.SetIterationTime(segments.build());
        cpu += processSecondsSince(&cpuStart);
    }
    state.counters["cpu ms"] = 1e3 * cpu / double(state.iterations());
}

void cgalBenchmark(benchmark::State& state, const std::string& name) {
    Workload& work = workload(name);
    // Must stay alive and unchanged through the loop, since the tree's primitives refer to the
    // segments by iterator.
    const std::vector<Segment> segments = segmentsOf(*fixture().edgeSet(work.object));
    double cpu = 0;
    for (auto _ : state) {
        double cpuStart = processSeconds();
        state.SetIterationTime(cgalBuild(segments));
        cpu += processSecondsSince(&cpuStart);
    }
    state.counters["cpu ms"] = 1e3 * cpu / double(state.iterations());
}

// Lifts any earlier limit first, as buildThreads() would otherwise report that limit. The side
// effect is that the process is left on all threads, so phasesBenchmark sets its own count
// afterwards.
unsigned allThreads() {
    tarnix::setBuildThreads(0);
    return tarnix::buildThreads();
}

// Registration and both summaries make the name here, as it is the key under which a run's results
// are found: "phases/", the mesh name, then "/threads:1".
std::string runName(const std::string& work, unsigned threads) {
    return "phases/" + work + "/threads:" + std::to_string(threads);
}

std::string peerRunName(const char* peer, const std::string& work) {
    return std::string(peer) + "/" + work;
}

void registerAll() {
    for (const std::string& name : workloadNames()) {
        // The smallest meshes are left out by name. The summaries still go through every workload
        // and drop those without a result.
        if (name.find("1e3") != std::string::npos) continue;
        for (unsigned threads : {1u, allThreads()}) {
            // Manual time makes the library use the seconds given to SetIterationTime, both for
            // the reported time and for the rates.
            benchmark::RegisterBenchmark(runName(name, threads).c_str(), phasesBenchmark, name,
                                         threads)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
        }
        benchmark::RegisterBenchmark(peerRunName("embree", name).c_str(), embreeBenchmark, name)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(peerRunName("cgal", name).c_str(), cgalBenchmark, name)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
}

// Gives "-" unless both values are above zero. Written as !(a > 0), the test also catches NaN, and
// a missing peer, passed as 0, never becomes a divisor. 30 against 12 gives "2.50".
std::string ratioText(double a, double b) {
    if (!(a > 0) || !(b > 0)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

/// Processor milliseconds, phase by phase and whole, beside the peers' (on one build thread
/// the build's own work, without the waits of a shared machine).
std::string cpuSummary(const CollectingReporter& reporter) {
    // The leading line break leaves a blank line after the first table, without which Markdown
    // would run the two together. The cells appended below must keep the order of these headings.
    std::string text =
        "\n| mesh | build threads | capture cpu ms | selection cpu ms | clusters cpu ms | "
        "hierarchy cpu ms | build cpu ms | Embree cpu ms | CGAL cpu ms | build / Embree |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        for (unsigned threads : {1u, allThreads()}) {
            const std::string run = runName(name, threads);
            if (!reporter.find(run)) continue;
            text += "| " + name + " | " + std::to_string(threads);
            for (const char* phase : PHASES) {
                text += " | " + formatRate(reporter.counter(run, std::string(phase) + " cpu ms"));
            }
            const double cpu = reporter.counter(run, "cpu ms");
            // Peer runs have no thread count in their names, so both rows of a mesh show the same
            // peer figures.
            const double embree = reporter.counter(peerRunName("embree", name), "cpu ms");
            const double cgal = reporter.counter(peerRunName("cgal", name), "cpu ms");
            text += " | " + formatRate(cpu) + " | " + formatRate(embree) + " | " +
                    formatRate(cgal) + " | " + ratioText(cpu, embree) + " |\n";
        }
    }
    return text;
}

std::string summary(const CollectingReporter& reporter) {
    std::string text =
        "| mesh | build threads | polygon edges | selected edges | capture ms | selection ms | "
        "clusters ms | hierarchy ms | build ms | polygon edges/s | Embree ms | CGAL ms | "
        "build / Embree | build / CGAL |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& name : workloadNames()) {
        for (unsigned threads : {1u, allThreads()}) {
            const std::string run = runName(name, threads);
            const Measured* measured = reporter.find(run);
            // No result means that the run was filtered out or never registered, so it gets no
            // row.
            if (!measured) continue;
            text += "| " + name + " | " + std::to_string(threads) + " | " +
                    formatRate(reporter.counter(run, "polygon edges")) + " | " +
                    formatRate(reporter.counter(run, "edges"));
            for (const char* phase : PHASES) {
                text += " | " + formatRate(reporter.counter(run, std::string(phase) + " ms"));
            }
            const Measured* embree = reporter.find(peerRunName("embree", name));
            const Measured* cgal = reporter.find(peerRunName("cgal", name));
            // A peer that did not run counts as 0 seconds, which ratioText turns into "-".
            const double embreeSeconds = embree ? embree->realSeconds : 0.0;
            const double cgalSeconds = cgal ? cgal->realSeconds : 0.0;
            text += " | " + formatRate(measured->realSeconds * 1e3) + " | " +
                    formatRate(reporter.counter(run, "polygon edges/s")) + " | " +
                    formatRate(embreeSeconds * 1e3) + " | " + formatRate(cgalSeconds * 1e3) +
                    " | " + ratioText(measured->realSeconds, embreeSeconds) + " | " +
                    ratioText(measured->realSeconds, cgalSeconds) + " |\n";
        }
    }
    return text + cpuSummary(reporter);
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    return bench::runSuite(argc, argv, bench::registerAll, bench::summary);
}
