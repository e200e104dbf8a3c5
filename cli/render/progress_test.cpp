// SPDX-License-Identifier: Apache-2.0
// The progress a task reports to its Open Job Description farm manager on stdout.
#include "cli/render/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tarnixcli {
namespace {

/// What `steps` print on stdout.
std::string printed(const std::function<void()>& steps) {
    // Text still buffered from before would otherwise be flushed into the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    steps();
    // Pushes out what the steps left in stdio's buffer before the capture is read.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Three units give 3333, 6666 and 10000 hundredths, so the last line is exactly 100 although the
// earlier ones are rounded down. Eight units cover the form with one decimal.
TEST(FarmProgress, ReportsEachUnitDoneAsAPercentageRoundedDown) {
    const struct {
        std::size_t units;
        const char* lines;
    } cases[] = {
        {1, "openjd_progress: 100\n"},
        {2, "openjd_progress: 50\nopenjd_progress: 100\n"},
        {3, "openjd_progress: 33.33\nopenjd_progress: 66.66\nopenjd_progress: 100\n"},
        {8,
         "openjd_progress: 12.5\nopenjd_progress: 25\nopenjd_progress: 37.5\n"
         "openjd_progress: 50\nopenjd_progress: 62.5\nopenjd_progress: 75\n"
         "openjd_progress: 87.5\nopenjd_progress: 100\n"},
    };
    for (const auto& c : cases) {
        // A new object for each case, because the count and the last printed value carry over
        // between calls.
        FarmProgress farm(c.units, true);
        EXPECT_EQ(printed([&] {
                      for (std::size_t k = 0; k < c.units; ++k) farm.unitDone();
                  }),
                  c.lines)
            << c.units;
    }
}

// The calls share one object and their order matters: each is judged against the units done and
// the value last printed. With two units, a share of 0.5 is a quarter of the task.
TEST(FarmProgress, ReportsShareOfAUnitAtEachWholePercentAndNeverGoesBack) {
    FarmProgress farm(2, true);
    const std::string lines = printed([&] {
        farm.unitShare(0.0);    // nothing done yet: no line
        farm.unitShare(0.005);  // below a whole percent of the task
        farm.unitShare(0.5);    // 25 %
        farm.unitShare(0.51);   // 25.5 %: the same whole percent
        farm.unitShare(0.4);    // behind what was shown
        farm.unitShare(1.0);    // the unit's end waits for unitDone
        farm.unitDone();        // 50 %
        // (1 + 0.333) * 10000 / 2 gives 6665 hundredths. Passing a whole percent triggers the
        // line, but the line carries the decimals as well.
        farm.unitShare(0.333);  // 66.65 %
        farm.unitDone();        // 100 %
        // The count stays at 2, and a second 100 is not higher than the first.
        farm.unitDone();        // no unit left
        farm.unitShare(0.5);
    });
    EXPECT_EQ(lines,
              "openjd_progress: 25\nopenjd_progress: 50\nopenjd_progress: 66.65\n"
              "openjd_progress: 100\n");
}

TEST(FarmProgress, IsSilentUnlessEnabled) {
    FarmProgress farm(4, false);
    EXPECT_FALSE(farm.enabled());
    EXPECT_EQ(printed([&] {
                  farm.unitShare(0.5);
                  for (int k = 0; k < 4; ++k) farm.unitDone();
              }),
              "");
}

TEST(FarmProgress, IsOnUnderAnOpenJobDescriptionSession) {
    const char* saved = std::getenv("OPENJD_SESSION_WORKING_DIR");
    // Copied before the setenv calls, which may invalidate the pointer getenv returned.
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("OPENJD_SESSION_WORKING_DIR", "/tmp/session", 1);
    // EXPECT rather than ASSERT lets the test run on after a failure, so the restore at the end
    // still happens.
    EXPECT_TRUE(underOpenJobDescription());
    // The default argument is evaluated at each construction, so it sees the environment of that
    // moment.
    EXPECT_TRUE(FarmProgress(3).enabled());
    ::setenv("OPENJD_SESSION_WORKING_DIR", "", 1);
    EXPECT_FALSE(underOpenJobDescription());
    ::unsetenv("OPENJD_SESSION_WORKING_DIR");
    EXPECT_FALSE(underOpenJobDescription());
    EXPECT_FALSE(FarmProgress(3).enabled());
    // If the variable was not set at the start, the unsetenv above has already put that back.
    if (saved != nullptr) ::setenv("OPENJD_SESSION_WORKING_DIR", kept.c_str(), 1);
}

}  // namespace
}  // namespace tarnixcli
