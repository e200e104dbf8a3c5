// SPDX-License-Identifier: Apache-2.0
#include "bench/report.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench/module_fixture.h"

namespace bench {

// Turns finished benchmark runs into published text. ReportRuns files one record per kept run, and
// find and counter look these up by name and thread count when a suite builds its tables. runSuite
// fixes the order: register, strip the suite's own options, run, then summarise, since the summary
// can read only what the runs have already stored. The format helpers keep table cells short.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) fail(run.benchmark_name() + ": " + run.error_message);
        bool single = run.run_type == Run::RT_Iteration;
        // With three repetitions, the three single runs carry an empty aggregate name and are
        // skipped, as are the mean and deviation, so one record remains.
        if (run.repetitions > 1 ? run.aggregate_name != "median" : !single) continue;
        Measured m;
        // The function name lacks suffixes such as the minimum time or thread count, so lookups
        // can use the name given at registration.
        m.name = run.run_name.function_name;
        m.threads = int(run.threads);
        m.iterations = run.iterations;
        // The adjusted time is per iteration in the run's own unit; 250 ns divided by 1e9 gives
        // 2.5e-7 s.
        m.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        m.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [key, value] : run.counters) m.counters[key] = value.value;
        measured_.push_back(std::move(m));
    }
}

// The pointer goes into the vector, so a later ReportRuns may invalidate it. The first match wins.
const Measured* CollectingReporter::find(const std::string& name, int threads) const {
    for (const auto& m : measured_) {
        if (m.name == name && m.threads == threads) return &m;
    }
    return nullptr;
}

double CollectingReporter::counter(const std::string& name, const std::string& counterName,
                                   int threads) const {
    const Measured* m = find(name, threads);
    // A missing run and a missing counter both read as 0, so callers must check before dividing by
    // it.
    if (!m) return 0;
    auto found = m->counters.find(counterName);
    return found != m->counters.end() ? found->second : 0;
}

SuiteOptions takeSuiteOptions(int* argc, char** argv) {
    SuiteOptions options;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--table=", 8) == 0) {
            options.tablePath = argv[i] + 8;
        } else if (std::strncmp(argv[i], "--data=", 7) == 0) {
            options.dataPath = argv[i] + 7;
        } else {
            // Compacts argv in place; `kept` never passes `i`, so no unread argument is
            // overwritten.
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return options;
}

int runSuite(int argc, char** argv, RegisterFunc registerAll, SummaryFunc summary,
             SummaryFunc plotData) {
    registerAll();
    // Must precede Initialize and the check after it, which would reject --table and --data as
    // unrecognized.
    SuiteOptions options = takeSuiteOptions(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    publish(summary(reporter), options.tablePath);
    if (plotData != nullptr && !options.dataPath.empty()) {
        publish(plotData(reporter), options.dataPath);
    }
    benchmark::Shutdown();
    return 0;
}

void publish(const std::string& text, const std::string& path) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (path.empty()) return;
    // Binary mode keeps newlines as written on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + path);
}

std::string formatRate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string formatRatio(double value) {
    char text[32];
    // 123.4 becomes "123", while 2.5 becomes "2.50".
    if (value >= 100) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    return text;
}

std::vector<unsigned> parseCountList(const std::string& text) {
    std::vector<unsigned> out;
    std::size_t start = 0;
    // "1,15" parses 1, moves start to 2, parses 15, then ends with start at 5. An empty item, as
    // in "1," or an empty text, makes stoul throw.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(unsigned(std::stoul(text.substr(start, comma - start))));
        start = comma + 1;
    }
    return out;
}

}  // namespace bench
