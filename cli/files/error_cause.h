// SPDX-License-Identifier: Apache-2.0
// Whose fault a failed system call is: the input's, when the path it was given cannot be
// written (the same command fails again), or the machine's (a full disk, an I/O error, no
// memory: a retry, later or elsewhere, may succeed).
#pragma once

namespace tarnixcli {

/// The exit status for a system call that failed with `error` (an errno value) on a path
/// the user gave, before any work: EXIT_BAD_INPUT for what the path itself causes (no such
/// folder, no right to write there, a read-only filesystem, a name too long, a file larger
/// than the filesystem takes; a standard output closed or whose reader went away),
/// EXIT_RETRY for the rest (no space or no inode left, a quota
/// reached, an I/O error, no memory, too many open files, a network filesystem not
/// answering, and any error not known to be the input's).
int exitStatusOfErrno(int error);

}  // namespace tarnixcli
