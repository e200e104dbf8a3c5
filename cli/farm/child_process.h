// Running another program (sbatch) and collecting what it prints.
#pragma once

#include <functional>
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

}  // namespace tarnixcli
