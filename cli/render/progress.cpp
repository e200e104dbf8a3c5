#include "cli/render/progress.h"

#include <unistd.h>  // isatty

#include <chrono>
#include <cstdio>
#include <thread>

namespace tarnixcli {

namespace {

using Clock = std::chrono::steady_clock;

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

void watchProgress(const std::atomic<std::int64_t>& done, std::int64_t total,
                   const std::string& label) {
    if (total <= 0) return;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::int64_t tenthsShown = 0;
    for (;;) {
        const std::int64_t now = done.load();
        if (terminal) {
            drawBar(now, total, label, elapsed());
        } else {
            for (; tenthsShown < now * 10 / total; ++tenthsShown) {
                std::fprintf(stderr, "%s: %d%%, %.1f s\n", label.c_str(),
                             static_cast<int>((tenthsShown + 1) * 10), elapsed());
            }
        }
        if (now >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (terminal) std::fputc('\n', stderr);
}

}  // namespace tarnixcli
