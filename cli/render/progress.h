// The progress of a long job on stderr, drawn by the thread that waits for the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnixcli {

/// Shows `done` out of `total` steps until they are all done: on a terminal a bar with the
/// elapsed time and an estimate of the time left, redrawn every 0.1 s; on anything else one
/// plain line at every tenth. Returns when done reaches total.
void watchProgress(const std::atomic<std::int64_t>& done, std::int64_t total,
                   const std::string& label);

}  // namespace tarnixcli
