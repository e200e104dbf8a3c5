// SPDX-License-Identifier: Apache-2.0
// The phase report: timing and the resident memory of /proc/self.
#include "meshfile/phases.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace meshfile {

namespace {

std::atomic<std::uint64_t> phaseTriangles{0};

/// A "Name:   N kB" figure of /proc/self/status, in bytes; 0 when not there.
std::uint64_t statusBytes(const char* name) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    const char* at = std::strstr(text, name);
    return at == nullptr ? 0 : std::strtoull(at + std::strlen(name), nullptr, 10) * 1024;
}

/// Resets the peak resident memory to what is resident now (Linux 4.0 and later).
void resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t wrote = ::write(fd, "5", 1);
    (void)wrote;  // without it the peak is the process's whole, still an upper bound
    ::close(fd);
}

}  // namespace

bool phasesOn() {
    static const bool on = [] {
        const char* text = std::getenv("TARNIX_PHASES");
        return text != nullptr && std::strcmp(text, "1") == 0;
    }();
    return on;
}

void setPhaseTriangles(std::uint64_t triangles) { phaseTriangles = triangles; }

std::uint64_t residentBytes() { return statusBytes("VmRSS:"); }
std::uint64_t peakResidentBytes() { return statusBytes("VmHWM:"); }

void reportPhase(const char* name, double seconds, std::uint64_t peakGrowth) {
    if (!phasesOn()) return;
    const std::uint64_t triangles = phaseTriangles;
    const double perTriangle = triangles == 0 ? 0.0 : double(peakGrowth) / double(triangles);
    std::fprintf(
        stderr, "tarnix: phase %s: %.3f s, peak +%.1f MB (%.1f B/triangle), resident %.1f MB\n",
        name, seconds, double(peakGrowth) / 1e6, perTriangle, double(residentBytes()) / 1e6);
}

Phase::Phase(const char* name) : name_(name) {
    if (!phasesOn()) return;
    running_ = true;
    resetPeak();
    resident_ = residentBytes();
    start_ = std::chrono::steady_clock::now();
}

void Phase::end() {
    if (!running_) return;
    running_ = false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::uint64_t peak = peakResidentBytes();
    reportPhase(name_, seconds, peak > resident_ ? peak - resident_ : 0);
}

}  // namespace meshfile
