// SPDX-License-Identifier: Apache-2.0
// `tarnix submit slurm`: a render or a bake as a Slurm job array, one task per chunk of its
// frames or tiles, each task running this tarnix with its own --frames or --tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/files/work_units.h"

namespace tarnixcli {

/// A tarnix command cut into array tasks.
struct FarmJob {
    std::string command;            // render or bake
    std::vector<std::string> args;  // its arguments, without --frames or --tiles
    std::string outputPath;         // OUT as given: a frame pattern, or a path with a tile token
    bool hasUnits = false;          // false: a single image, one task
    UnitList units;                 // the frames or tiles of the whole job
    std::vector<UnitList> chunks;   // those of each task
    std::string tag;                // the submission's own part of the script's name
};

struct SlurmOptions {
    std::size_t chunk = 1;  // frames or tiles per task
    std::string partition;  // empty: the cluster's default
    std::int32_t cpusPerTask = 1;
    bool wait = false;
    double downLimitSeconds = 600.0;   // --wait: how long no node may be able to run the job
    std::vector<std::string> command;  // render|bake ARGS...
    std::string meshPath;              // a bake's MESH, as bake's own parser reads it
    /// Checks the command as its own command checks it before any work (its options, mesh,
    /// settings, keys, inputs and output folders), throwing what that command would, and
    /// answers a bake's MESH (then taken for meshPath); none: no check.
    std::function<std::string(const std::vector<std::string>& command)> checkCommand;
};

/// The job of a command (`render ARGS...` or `bake ARGS...`): its output, its units and the
/// chunks of `chunk` units. A bake's units are its --tiles or else the tiles the texture
/// coordinates of `meshPath` (its MESH) cover, loaded and placed as bake does (--wrap
/// included); a bake into one file (no tile token, or --vertex-colors) is one task. A CliError
/// when the command cannot be split: no output, a --threads of its own (each task takes its
/// CPUs), --tiles without a tile token, a mesh that cannot be loaded, has no texture
/// coordinates or has some that bake refuses.
FarmJob planFarmJob(const std::vector<std::string>& command, std::size_t chunk,
                    const std::string& meshPath = "");

/// The files task `task` writes.
std::vector<std::string> taskOutputs(const FarmJob& job, std::size_t task);

/// The word in single quotes for a POSIX shell, each ' inside as '\''.
std::string shellQuote(const std::string& word);

/// The name of the script, `tarnix-COMMAND-TAG.sbatch` (`tarnix-COMMAND.sbatch` without a
/// tag), and the log name pattern of its tasks (%A job, %a task).
std::string scriptName(const FarmJob& job);
std::string logName(const FarmJob& job, const std::string& jobId, const std::string& task);

/// The sbatch script: one array task per chunk, each changing to `workingDir` and running
/// `tarnixPath` with the job's arguments, its own units and --threads of its CPUs.
std::string sbatchScript(const FarmJob& job, const SlurmOptions& options,
                         const std::string& tarnixPath, const std::string& workingDir);

/// A tag no other submission has: the time to the second and this process's id,
/// `YYYYMMDD-HHMMSS-PID`.
std::string submissionTag();

/// Checks the command (SlurmOptions::checkCommand) and the CPUs asked for against the
/// partition's nodes, writes the script beside the outputs under a name of this submission
/// alone, submits that text to sbatch on its standard input and, with `wait`, says on stderr
/// why the tasks pend while they do and checks every task's outputs. Answers the text for
/// stdout: the job id, or a line saying every output is there. CliError: EXIT_BAD_INPUT for
/// a command or request that cannot run (then nothing is queued, or the job is cancelled
/// when the scheduler says so while waiting); EXIT_NO_SCHEDULER without sbatch; EXIT_RETRY
/// when the cluster does not answer, the script cannot be written for want of room, or no
/// node could run the job for downLimitSeconds; EXIT_TASKS_FAILED after a line on stderr
/// for each failed task.
std::string runSubmitSlurm(const SlurmOptions& options);

}  // namespace tarnixcli
