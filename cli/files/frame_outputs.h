// SPDX-License-Identifier: Apache-2.0
// The files of a sequence of outputs (frames, tiles): checked before any work, and announced
// one line each as they are written or kept.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarnixcli {

/// Makes each folder of the outputs that is not there yet, with its parents, as renderers
/// do, and says so once on stderr (`tarnix: made the folder out/renders for the outputs`);
/// a CliError naming the folder when it cannot be made, bad input or the machine's by the
/// system's error (cli/files/error_cause.h).
void makeOutputFolders(const std::vector<std::string>& paths);

/// Makes the missing folders (makeOutputFolders), then a CliError when any folder of the
/// outputs cannot be written (each is tried once; the status is checkWritable's: bad input,
/// or the machine's for a full disk) or an output is a folder (bad input): checked before
/// any work, so that a later write failure is the machine's, not the input's.
void checkOutputFolders(const std::vector<std::string>& paths);

/// Writes an output whose folder was checked: a CliError from `write` is rethrown with
/// EXIT_RETRY, since the folder went away or the disk filled after the check.
void writeCheckedOutput(const std::function<void()>& write);

/// A line of the output log (`wrote PATH: ...`, `kept PATH: ...`): the text with its bytes
/// made printable (cli/files/printable.h), so that a name cannot break the log's one line
/// per output, then the line break.
std::string outputLine(const std::string& text);

/// `frame K of N written: PATH` (or another `event`) on stdout at once, when stdout is not a
/// terminal, for the log a scheduler keeps; nothing on a terminal.
void announceOutput(const char* noun, std::size_t index, std::size_t count, const char* event,
                    const std::string& path);

}  // namespace tarnixcli
