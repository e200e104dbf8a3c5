// SPDX-License-Identifier: Apache-2.0
// Collects what Google Benchmark measured, so that a suite can print its own table of
// ratios after the runs, and the command-line options the suites share.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

/// One finished run: its registered name and its counters (rates already per second).
struct Measured {
    std::string name;
    int threads = 1;
    double realSeconds = 0;  // per iteration
    double cpuSeconds = 0;
    std::int64_t iterations = 0;
    std::map<std::string, double> counters;
};

/// Prints as the console reporter does and keeps every run; with repetitions, it keeps the
/// median of each benchmark instead of the single runs.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    const std::vector<Measured>& measured() const { return measured_; }
    /// The counter of the run of that name and thread count, or 0 when there is none.
    double counter(const std::string& name, const std::string& counterName, int threads = 1) const;
    /// The run of that name and thread count, or null.
    const Measured* find(const std::string& name, int threads = 1) const;

  private:
    std::vector<Measured> measured_;
};

/// Our own options, taken out of argv before Google Benchmark sees it:
/// --table=FILE (the summary table as Markdown) and --data=FILE (whitespace-separated
/// columns for plotting).
struct SuiteOptions {
    std::string tablePath;
    std::string dataPath;
};
SuiteOptions takeSuiteOptions(int* argc, char** argv);

using RegisterFunc = void (*)();
using SummaryFunc = std::string (*)(const CollectingReporter&);

/// The main of a suite: registers its benchmarks with `registerAll`, takes our options, runs
/// every benchmark with a collecting reporter, then publishes `summary` as the table and,
/// where given, `plotData` as the data file.
int runSuite(int argc, char** argv, RegisterFunc registerAll, SummaryFunc summary,
             SummaryFunc plotData = nullptr);

/// Writes `text` to `path` (no file when the path is empty) and to stdout.
void publish(const std::string& text, const std::string& path);

/// "1.23e+05" style numbers for tables.
std::string formatRate(double value);
/// A comma-separated list of counts ("1,2,5,0"), as the tools take thread counts.
std::vector<unsigned> parseCountList(const std::string& text);
std::string formatRatio(double value);

}  // namespace bench
