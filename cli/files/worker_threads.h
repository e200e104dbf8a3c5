// SPDX-License-Identifier: Apache-2.0
// The command's worker threads: as many of those asked for as the system will start, each
// with its own host thread index, all joined before the call returns.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnixcli {

/// Starts up to `wanted` threads, thread k running `work(k)`, runs `meanwhile` on the calling
/// thread, and joins them; answers how many started. A thread the system will not start (no
/// thread to be had, no memory for one) leaves its share to those that did, once on stderr:
/// the work must be taken from a common store by whoever is free, so that the result is the
/// same for every count. When not even one starts, nothing has run and `meanwhile` is not
/// called: a CliError with EXIT_RETRY, since the machine, not the input, is short.
std::int32_t runWorkers(std::int32_t wanted, const std::function<void(std::int32_t)>& work,
                        const std::function<void()>& meanwhile = {});

/// Test hook: in every runWorkers, only the first `allowed` threads start; the others fail to
/// start as when the system has none to give. A negative count lets all start.
void limitWorkerStarts(std::int32_t allowed);

}  // namespace tarnixcli
