// SPDX-License-Identifier: Apache-2.0
// Files written whole or not at all, through a temporary no one else can name or redirect,
// and the leftovers of killed writers cleared from the folders written to.
//
// The bytes go to an unnamed file in the target's folder (O_TMPFILE), which a killed writer
// never leaves behind; once whole and synced it gets a hidden unique name and is renamed over
// the target. Where the filesystem has no unnamed files, the temporary is created under an
// unpredictable hidden name, exclusively and without following links:
//
//   .NAME.tarnix-TAG-PID-RANDOM.tmp
//
// NAME the target's name (its first MAX_NAME_IN_TEMPORARY bytes), TAG 8 hex digits of this
// machine's boot and PID namespace, PID the writer's process id, RANDOM 16 hex digits from
// getrandom. The first write into a folder in a process removes the regular files of exactly
// that form whose writer is gone: of this TAG and a PID that no longer runs here; of another
// TAG (another machine or container, or before a reboot, where a PID says nothing) once
// unchanged for LEFTOVER_AGE_SECONDS.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace standin {

/// Bytes of the target's name kept in a temporary's name, so that the name stays short.
inline constexpr std::size_t MAX_NAME_IN_TEMPORARY = 128;
/// How long a temporary of another machine stays untouched before it counts as left over:
/// a writer writes its temporary from start to end without pause.
inline constexpr long LEFTOVER_AGE_SECONDS = 3600;

/// One file being written: open it, write to its descriptor or its stream, commit.
/// Anything not committed is removed when the object goes.
class WholeFile {
  public:
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();

    /// Opens the temporary for `path` in its folder (mode 0666 less the umask), clearing the
    /// folder's leftovers first. False with `*reason` (the system's words) when it cannot.
    bool open(const std::string& path, std::string* reason);
    /// The system's error (errno) of open's last failure, for telling whose it is.
    int openError() const { return openError_; }
    /// The temporary's descriptor, from open to commit.
    int descriptor() const { return fd_; }
    /// A stdio stream over the descriptor, made on the first call; commit flushes and closes
    /// it. Null (errno set) when it cannot be made.
    std::FILE* stream();
    /// Flushes, syncs and puts the file under its name, replacing what was there, then syncs
    /// the folder. False with `*reason` when any step fails: before the rename, the temporary
    /// removed and whatever was under the name left as it was; after it (the folder's sync),
    /// the file in place.
    bool commit(std::string* reason);
    /// Removes the temporary; the name is left as it was.
    void discard();

  private:
    bool closeStream(std::string* reason);
    bool putInPlace(std::string* reason);

    int folder_ = -1;  // the target's folder
    int fd_ = -1;      // the temporary
    std::FILE* stream_ = nullptr;
    std::string name_;       // the target's name in its folder
    std::string temporary_;  // the temporary's name; empty while it has none
    int openError_ = 0;
};

/// Writes `bytes` whole to `path`. False with `*reason` when it cannot, nothing left.
bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* reason);

/// Whether a file could be written at `path` now (its folder exists and takes new files),
/// trying it without leaving anything; false with `*reason` when not, and `*error` (when
/// given) the system's error.
bool canWriteWholeFile(const std::string& path, std::string* reason, int* error = nullptr);

/// Whether `name` has the form of a temporary of this writer (see above), with its PID and
/// TAG; exactly that form, nothing near it.
bool isTemporaryName(std::string_view name, unsigned long* pid = nullptr,
                     std::string* tag = nullptr);

/// This machine's TAG, as temporaries made here carry it.
std::string machineTag();

/// The temporary's name for a target named `name` (a fresh RANDOM each call).
std::string temporaryName(const std::string& name);

/// For tests: false makes every open take the named temporary, as on a filesystem without
/// unnamed files; true (the default) tries an unnamed one first.
void setUnnamedTemporaries(bool enabled);

}  // namespace standin
