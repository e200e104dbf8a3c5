// SPDX-License-Identifier: Apache-2.0
// The progress of a long job: on stderr, drawn by the thread that waits for the workers, and
// on stdout for the farm manager that runs the command as a task of its job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnixcli {

/// Whether the command runs as a task of an Open Job Description job: its runtime sets
/// OPENJD_SESSION_WORKING_DIR (the session's working folder) for every action it runs.
bool underOpenJobDescription();

/// A task's progress as an Open Job Description runtime reads it from stdout: lines
/// `openjd_progress: P`, P the percentage of the task's units (frames, tiles) done, 0 to
/// 100, whole or with up to two decimals, rounded down (100 only once every unit is done),
/// each higher than the last. Silent unless the task runs under such a runtime.
class FarmProgress {
  public:
    /// A task of `units` units (at least 1), reporting when `enabled`.
    FarmProgress(std::size_t units, bool enabled = underOpenJobDescription());

    bool enabled() const { return enabled_; }
    /// The next unit is done (written or kept): its line.
    void unitDone();
    /// The unit under way is `share` (0 to 1) done: a line each time the task's whole
    /// percentage moves on, none for the unit's end, which unitDone reports.
    void unitShare(double share);

  private:
    void show(std::int64_t hundredths);

    std::size_t units_;
    bool enabled_;
    std::size_t done_ = 0;
    std::int64_t shown_ = -1;  // hundredths of a percent last printed
};

/// Shows `done` out of `total` steps until they are all done: on a terminal a bar with the
/// elapsed time and an estimate of the time left, redrawn every 0.1 s; on anything else one
/// plain line at every tenth; nothing without `display`. With `farm`, the steps are also
/// the share of its unit under way. Returns when done reaches total.
void watchProgress(const std::atomic<std::int64_t>& done, std::int64_t total,
                   const std::string& label, bool display = true, FarmProgress* farm = nullptr);

}  // namespace tarnixcli
