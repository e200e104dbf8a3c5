// SPDX-License-Identifier: Apache-2.0
// The phase report: with TARNIX_PHASES=1 in the environment, each phase of a command (the
// read, the weld, the repair, the edge build ...) writes one line to stderr when it ends:
//   tarnix: phase NAME: S s, peak +M MB (B B/triangle), resident R MB
// where the peak is the growth of this process's peak resident memory over the phase (the
// kernel's high-water mark, reset as the phase starts) and the triangles are those of the
// mesh the command loaded (see setPhaseTriangles). A phase run in a child process (the
// contained import) reports the child's own peak instead. Without the variable nothing is
// measured or written.
#pragma once

#include <chrono>
#include <cstdint>

namespace meshfile {

/// Whether TARNIX_PHASES is 1 (read once).
bool phasesOn();

/// The triangles the bytes per triangle are counted against (a polygon of n corners counts
/// n - 2), for the phases that end after this call.
void setPhaseTriangles(std::uint64_t triangles);

/// Resident bytes of this process now, and its peak since the last reset; 0 when unknown.
std::uint64_t residentBytes();
std::uint64_t peakResidentBytes();

/// Writes one phase's line (nothing when phases are off). `peakGrowth` in bytes.
void reportPhase(const char* name, double seconds, std::uint64_t peakGrowth);

/// A phase of this process, from construction to end() (or destruction).
class Phase {
  public:
    explicit Phase(const char* name);
    ~Phase() { end(); }
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    void end();

  private:
    const char* name_;
    bool running_ = false;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t resident_ = 0;
};

}  // namespace meshfile
