// `tarnix submit slurm`: a render or a bake as a Slurm job array, one task per chunk of its
// frames or tiles, each task running this tarnix with its own --frames or --tiles.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

struct SlurmOptions {
    std::size_t chunk = 1;  // frames or tiles per task
    std::string partition;  // empty: the cluster's default
    std::int32_t cpusPerTask = 1;
    bool wait = false;
    std::vector<std::string> command;  // render|bake ARGS...
    std::string meshPath;              // a bake's MESH, as bake's own parser reads it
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

/// The name of the script and the log name pattern of its tasks (%A job, %a task).
std::string scriptName(const FarmJob& job);
std::string logName(const FarmJob& job, const std::string& jobId, const std::string& task);

/// The sbatch script: one array task per chunk, each changing to `workingDir` and running
/// `tarnixPath` with the job's arguments, its own units and --threads of its CPUs.
std::string sbatchScript(const FarmJob& job, const SlurmOptions& options,
                         const std::string& tarnixPath, const std::string& workingDir);

/// Writes the script beside the outputs, submits it with sbatch and, with `wait`, checks
/// every task's outputs. Answers the text for stdout: the job id, or a line saying every
/// output is there. CliError: EXIT_NO_SCHEDULER without sbatch, EXIT_RETRY when the cluster
/// does not answer, EXIT_TASKS_FAILED after a line on stderr for each failed task.
std::string runSubmitSlurm(const SlurmOptions& options);

}  // namespace tarnixcli
