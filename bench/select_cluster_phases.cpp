// SPDX-License-Identifier: Apache-2.0
// The capture, selection and clustering phases of the edge-set build alone, repeated, for a
// closer look than the whole build's benchmark gives (and a steady process to profile):
// the least and the median wall milliseconds of each phase over the repetitions.
//
//   bench_select_cluster [--workload=panels-1e6] [--threads=1,15] [--repeats=15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/services.h"
#include "bench/build_phases.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/edge_set.h"
#include "edges/edge_record.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Returns the time since `start` and moves `start` to the same clock reading, so consecutive laps
// leave no gap between them.
double msSince(Clock::time_point* start) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - *start).count();
    *start = now;
    return ms;
}

// Each vector gains one entry in milliseconds per repetition.
struct Times {
    std::vector<double> capture, selection, clusters;
};

/// Adds each phase's wall milliseconds to `times`, the phases back to back from just before
/// the first.
class PhaseLaps {
  public:
    // Keeps only the pointer, so `times` must outlive this object.
    explicit PhaseLaps(Times* times) : times_(times) {}
    void before(BuildPhase phase) {
        // Only capture starts the clock. Later phases run on from the previous lap's end, so work
        // between two phases counts towards the later one.
        if (phase == BuildPhase::capture) start_ = Clock::now();
    }
    void after(BuildPhase phase) {
        // The clock is read before the vector can grow, which keeps that cost out of the phase
        // just ended. If capture ends at 4 ms and selection at 7 ms, the laps are 4 and 3.
        const double ms = msSince(&start_);
        lapsOf(phase).push_back(ms);
    }

  private:
    std::vector<double>& lapsOf(BuildPhase phase) {
        if (phase == BuildPhase::capture) return times_->capture;
        if (phase == BuildPhase::selection) return times_->selection;
        // Takes any phase that is not capture or selection, so a phase added to the enum would be
        // mixed in here unless it gets its own case.
        return times_->clusters;
    }

    Times* times_;
    Clock::time_point start_;
};

// Builds one edge set from scratch and throws it away, adding one lap per phase to `times`. The
// mesh lookup and the reset come before capture starts the clock, so they are not timed.
void buildOnce(HostItemId object, Times* times) {
    HostMeshInfo* mesh = tarnix::services.objectInfo->meshInfo(object, 1);
    if (mesh == nullptr) fail("no mesh handle");
    tarnix::ObjectEdgeSet set;
    tarnix::resetEdgeSet(&set);
    PhaseLaps laps(times);
    // A true result means the build failed.
    if (buildPhaseByPhase<HierarchyStep::none>(mesh, &set, laps)) fail("the build failed");
    // Runs after the build has returned, so freeing the set adds to no phase's time.
    tarnix::clearEdgeSet(&set);
}

// Takes a copy because it sorts, leaving the caller's laps in order. The list must not be empty.
std::string describe(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    // For 15 laps the median is index 7, the middle one; for an even count such as 4 it is index
    // 2, the upper of the middle two.
    std::snprintf(text, sizeof text, "%7.2f / %7.2f", v.front(), v[v.size() / 2]);
    return text;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    std::vector<std::string> names = {"panels-1e6", "organic-1e6"};
    std::vector<unsigned> threads = {1, 15};
    int repeats = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--workload=", 0) == 0) {
            names = {arg.substr(11)};
        } else if (arg.rfind("--threads=", 0) == 0) {
            threads = bench::parseCountList(arg.substr(10));
        } else if (arg.rfind("--repeats=", 0) == 0) {
            // At least one repetition, because describe reads the first element of each list.
            repeats = std::max(1, std::stoi(arg.substr(10)));
        } else {
            std::fprintf(stderr,
                         "usage: bench_select_cluster [--workload=NAME] [--threads=1,15] "
                         "[--repeats=N]\n");
            return 2;
        }
    }
    std::printf("%-14s %7s  %-17s  %-17s  %-17s   (least / median ms)\n", "workload", "threads",
                "capture", "selection", "clusters");
    for (const std::string& name : names) {
        bench::Workload& work = bench::workload(name);
        for (unsigned t : threads) {
            tarnix::setBuildThreads(t);
            // Fresh for each thread count, so that laps of different counts never share a median.
            bench::Times times;
            for (int r = 0; r < repeats; ++r) bench::buildOnce(work.object, &times);
            std::printf(
                "%-14s %7u  %s  %s  %s\n", name.c_str(), t, bench::describe(times.capture).c_str(),
                bench::describe(times.selection).c_str(), bench::describe(times.clusters).c_str());
            // Shows each row as soon as it is measured, even when stdout is redirected and
            // buffered.
            std::fflush(stdout);
        }
    }
    tarnix::setBuildThreads(0);
    return 0;
}
