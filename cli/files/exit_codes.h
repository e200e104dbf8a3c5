// SPDX-License-Identifier: Apache-2.0
// The exit statuses of tarnix, chosen so a scheduler can tell a failure worth retrying from
// one that would only fail again.
#pragma once

namespace tarnixcli {

/// Done: every output written (and, for `submit --wait`, every task's outputs there).
inline constexpr int EXIT_DONE = 0;
/// Bad input: a wrong option, value or file, an output path that cannot be written (which
/// system errors say so: cli/files/error_cause.h), a farm request the cluster can never
/// run. The same command fails again; do not retry.
inline constexpr int EXIT_BAD_INPUT = 2;
/// `submit --wait`: the job ran but some of its tasks' outputs are missing.
inline constexpr int EXIT_TASKS_FAILED = 3;
/// No scheduler to submit to: `sbatch` is not on PATH (EX_UNAVAILABLE).
inline constexpr int EXIT_NO_SCHEDULER = 69;
/// A failure of the machine rather than of the input, which a retry may not meet: a full
/// disk or inode table, an I/O error, an output folder that went away, out of memory, not
/// one thread to be had, a cluster that does not answer or has no node up to run a job
/// (EX_TEMPFAIL).
inline constexpr int EXIT_RETRY = 75;

}  // namespace tarnixcli
