// SPDX-License-Identifier: Apache-2.0
#include "cli/render/progress.h"

#include <unistd.h>  // isatty

#include <algorithm>  // std::max, std::min
#include <chrono>
#include <cmath>  // std::floor
#include <cstdio>
#include <cstdlib>  // std::getenv
#include <thread>

#include "cli/files/printable.h"

namespace tarnixcli {

namespace {

using Clock = std::chrono::steady_clock;

// Needs total above 0 and done from 0 to total, since both string lengths come from them. With 30
// of 120 steps done after 6 s, 10 of the 40 cells are filled, 25% is shown and the time left is 6
// * 90 / 30 = 18 s.
void drawBar(std::int64_t done, std::int64_t total, const std::string& label, double elapsed) {
    constexpr int WIDTH = 40;
    const int filled = static_cast<int>(done * WIDTH / total);
    const double left = done > 0 ? elapsed * double(total - done) / double(done) : 0.0;
    std::fprintf(stderr, "\r%s [%s%s] %3d%% %.1f s, %.1f s left ", label.c_str(),
                 std::string(filled, '#').c_str(), std::string(WIDTH - filled, '.').c_str(),
                 static_cast<int>(done * 100 / total), elapsed, left);
    std::fflush(stderr);
}

}  // namespace

bool underOpenJobDescription() {
    // A variable that is set but empty counts as unset.
    const char* folder = std::getenv("OPENJD_SESSION_WORKING_DIR");
    return folder != nullptr && folder[0] != '\0';
}

// At least one unit, so that the divisions by units_ are defined.
FarmProgress::FarmProgress(std::size_t units, bool enabled)
    : units_(std::max<std::size_t>(units, 1)), enabled_(enabled) {}

void FarmProgress::unitDone() {
    // An extra call leaves done_ at units_, and show then drops the repeated 10000.
    done_ = std::min(done_ + 1, units_);
    show(static_cast<std::int64_t>(done_ * 10000 / units_));
}

void FarmProgress::unitShare(double share) {
    // Written as a negation so that NaN is turned away too. A share of 1 is left to unitDone.
    if (!(share >= 0.0 && share < 1.0) || done_ >= units_) return;
    const auto hundredths =
        static_cast<std::int64_t>(std::floor((double(done_) + share) * 10000.0 / double(units_)));
    // Compares whole percents: after 2500, a value of 2550 prints nothing and 2600 does. The
    // initial -1 counts as 0, so nothing appears below 1%.
    if (hundredths / 100 > std::max<std::int64_t>(shown_, 0) / 100) show(hundredths);
}

void FarmProgress::show(std::int64_t hundredths) {
    if (!enabled_ || hundredths <= shown_) return;
    shown_ = hundredths;
    const std::int64_t whole = hundredths / 100, part = hundredths % 100;
    // Trailing zeros are dropped: 2500 prints 25, 1250 prints 12.5 and 3333 prints 33.33. The last
    // form pads, so 2505 gives 25.05.
    if (part == 0) {
        std::printf("openjd_progress: %lld\n", static_cast<long long>(whole));
    } else if (part % 10 == 0) {
        std::printf("openjd_progress: %lld.%lld\n", static_cast<long long>(whole),
                    static_cast<long long>(part / 10));
    } else {
        std::printf("openjd_progress: %lld.%02lld\n", static_cast<long long>(whole),
                    static_cast<long long>(part));
    }
    // Stdout into a pipe is block buffered, so without the flush the reader would get the lines
    // late.
    std::fflush(stdout);
}

void watchProgress(const std::atomic<std::int64_t>& done, std::int64_t total,
                   const std::string& label, bool display, FarmProgress* farm) {
    if (total <= 0) return;
    const bool terminal = display && ::isatty(STDERR_FILENO) == 1;
    const std::string shown = printable(label);
    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::int64_t tenthsShown = 0;
    for (;;) {
        // One reading per round, so the display, the farm's share and the exit test agree, and the
        // finished state is shown before the loop ends.
        const std::int64_t now = done.load();
        if (terminal) {
            drawBar(now, total, shown, elapsed());
        } else if (display) {
            // Catches up on tenths passed between two readings: a jump from 0 to 35 of 100 prints
            // 10%, 20% and 30%.
            for (; tenthsShown < now * 10 / total; ++tenthsShown) {
                std::fprintf(stderr, "%s: %d%%, %.1f s\n", shown.c_str(),
                             static_cast<int>((tenthsShown + 1) * 10), elapsed());
            }
        }
        if (farm != nullptr) farm->unitShare(double(now) / double(total));
        if (now >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (terminal) std::fputc('\n', stderr);
}

}  // namespace tarnixcli
