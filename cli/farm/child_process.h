// SPDX-License-Identifier: Apache-2.0
// Running another program (sbatch) and collecting what it prints.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnixcli {

struct ProgramRun {
    bool started = false;  // false: the program is not on PATH or cannot be run
    int status = -1;       // its exit status; -1 when a signal ended it
    std::string out, err;
};

/// Runs `argv` (argv[0] looked up on PATH) in the folder `cwd` with standard input from
/// /dev/null, and waits for it; `onOut` sees its standard output as it arrives.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::function<void(const std::string& out)>& onOut);

/// What a run gives the program and does while it runs.
struct ProgramIo {
    /// Its standard input, written to it whole while its output is read; none: /dev/null.
    std::optional<std::string> input;
    /// Sees its standard output as it arrives.
    std::function<void(const std::string& out)> onOut;
    /// Called `firstTickMs` after the start and then again after each delay it answers, in
    /// milliseconds, while the program runs; a negative delay calls it no more.
    std::function<int()> onTick;
    int firstTickMs = -1;
};

/// runProgram with `io`.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const ProgramIo& io);

}  // namespace tarnixcli
