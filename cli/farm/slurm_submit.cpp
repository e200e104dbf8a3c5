// SPDX-License-Identifier: Apache-2.0
#include "cli/farm/slurm_submit.h"

#include <unistd.h>  // getpid

#include <algorithm>  // std::find
#include <chrono>
#include <cstdio>
#include <cstdlib>  // std::atoi
#include <ctime>
#include <filesystem>
#include <optional>

#include "cli/bake/bake_command.h"
#include "cli/bake/bake_tiles.h"
#include "cli/bake/uv_raster.h"
#include "cli/farm/child_process.h"
#include "cli/farm/slurm_queue.h"
#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/mesh_input.h"
#include "cli/files/printable.h"
#include "cli/files/whole_image.h"
#include "cli/files/whole_ply.h"
#include "cli/render/render_command.h"
#include "cli/setup/module_path.h"
#include "cli/setup/option_checks.h"
#include "standin/whole_file.h"

namespace tarnixcli {

namespace fs = std::filesystem;

namespace {

// What sbatch says when this machine knows of no cluster.
constexpr char NO_CONFIGURATION[] = "configuration source";

/// Whether `arg` is the option, with `*valueAt` where its value starts in `arg` (npos: the
/// value is the next argument).
bool isOption(const std::string& arg, const std::string& longName, const std::string& shortName,
              std::size_t* valueAt) {
    // A bare name has its value in the next argument. The test for an empty short name keeps an
    // empty argument from matching an option that has none.
    if (arg == longName || (!shortName.empty() && arg == shortName)) {
        *valueAt = std::string::npos;  // the next argument
        return true;
    }
    // The '=' is part of the comparison, so a longer option that merely begins with this name does
    // not match. For "--frames=1-4" the value starts at 9.
    if (arg.rfind(longName + "=", 0) == 0) {
        *valueAt = longName.size() + 1;
        return true;
    }
    // The value is joined to the short name: "-oout.exr" has it at 2. The bare "-o" was matched
    // above.
    if (!shortName.empty() && arg.size() > 2 && arg.rfind(shortName, 0) == 0) {
        *valueAt = shortName.size();
        return true;
    }
    return false;
}

/// The value of an option among the command's arguments (`--name V`, `--name=V`, `-nV`),
/// taken out of them unless `keep`; false when the option is not there.
bool takeOption(std::vector<std::string>* args, const std::string& longName,
                const std::string& shortName, std::string* value, bool keep) {
    bool found = false;
    // The scan ends at "--", so words after it are not read as options. The index moves in the
    // body, because an erased option must not be stepped over.
    for (std::size_t i = 0; i < args->size() && (*args)[i] != "--";) {
        std::size_t valueAt = 0;
        if (!isOption((*args)[i], longName, shortName, &valueAt)) {
            ++i;
            continue;
        }
        // The scan goes on after a match so that a second one is refused instead of one value
        // silently winning.
        if (found) throw CliError("give " + longName + " once in the command");
        const bool separate = valueAt == std::string::npos;
        if (separate && i + 1 == args->size()) throw CliError(longName + " needs a value");
        *value = separate ? (*args)[i + 1] : (*args)[i].substr(valueAt);
        found = true;
        const std::size_t words = separate ? 2 : 1;
        // Steps over a separate value too, so that a value which looks like the option is not
        // taken for a second one.
        if (keep) {
            i += words;
        } else {
            // After the erase, `i` already points at the argument that followed, so it stays where
            // it is.
            args->erase(args->begin() + i, args->begin() + i + words);
        }
    }
    return found;
}

/// A render's units: its --frames; none for a single image.
void planRender(FarmJob* job) {
    std::string frames;
    // The option leaves the arguments because sbatchScript adds it back with each task's own share
    // of the frames. Without it the list holds a single 0, so that the job still has one chunk and
    // one task.
    job->hasUnits = takeOption(&job->args, "--frames", "", &frames, false);
    job->units = job->hasUnits ? parseFrameList(frames) : UnitList{0};
}

/// The tiles a mesh's texture coordinates cover, the mesh loaded and its texture coordinates
/// placed as bake does.
UnitList meshTiles(const std::string& meshPath, const std::string& outputPath, bool wrap) {
    if (meshPath.empty()) throw CliError("bake on a cluster needs its MESH, or --tiles");
    const meshfile::Mesh mesh = loadMesh(meshPath, meshfile::MeshFileOptions{}, true);
    // `wrap` goes both into placing the triangles and into choosing the tiles; it has to be the
    // command's own flag, or the tasks would be given other tiles than bake covers.
    const UnitList tiles = tilesToBake(uvTriangles(mesh, wrap), {meshPath, outputPath, wrap});
    if (tiles.empty()) {
        throw CliError(meshPath + " has no texture coordinates, so no tiles to bake");
    }
    return tiles;
}

/// A bake's units: its --tiles, or the tiles its mesh covers, one file each; none for a
/// bake into one file.
void planBake(FarmJob* job, const std::string& meshPath) {
    std::string tiles;
    // Taken out of the arguments, as --frames is for a render: each task gets its own tiles from
    // the script.
    const bool listed = takeOption(&job->args, "--tiles", "", &tiles, false);
    const auto given = [job](const char* flag) {
        return std::find(job->args.begin(), job->args.end(), flag) != job->args.end();
    };
    const bool vertexColors = given("--vertex-colors");
    // Vertex colours go into one PLY, so a tile token in the path does not split such a bake into
    // units.
    job->hasUnits = !vertexColors && hasTileToken(job->outputPath);
    // The list has already been taken out of the arguments, so going on here would drop it without
    // a word.
    if (listed && !job->hasUnits) {
        throw CliError(std::string("--tiles needs a tile token in the output path (") +
                       TILE_TOKEN_LIST + "), one file per tile");
    }
    std::string outputs;
    // --outputs stays in the command, since every task needs it. A comma in its value is what
    // tells several outputs from one.
    const bool several = takeOption(&job->args, "--outputs", "", &outputs, true) &&
                         outputs.find(',') != std::string::npos;
    if (several && !vertexColors && imageFormatOf(job->outputPath) == ImageFormat::Png) {
        throw CliError(
            "bake on a cluster checks one file per tile: bake several outputs "
            "into .exr, a layer each");
    }
    if (!job->hasUnits) {
        job->units = UnitList{0};
        return;
    }
    // A given list spares loading the mesh, so meshPath may be empty in that case.
    job->units =
        listed ? parseTileList(tiles) : meshTiles(meshPath, job->outputPath, given("--wrap"));
}

// The script passes a task's units with this option, and the failure lines name them by it.
const char* unitOption(const FarmJob& job) {
    return job.command == "render" ? "--frames" : "--tiles";
}

void checkSlurmOptions(const SlurmOptions& options) {
    checkOptionValue(FARM_CHUNK, static_cast<double>(options.chunk));
    checkOptionValue(CPUS_PER_TASK, options.cpusPerTask);
    checkOptionValue(DOWN_LIMIT, options.downLimitSeconds);
    // The name goes unquoted into an #SBATCH line, where a space or a line break would change what
    // sbatch reads. Commas pass because several partitions may be named, and an empty name passes
    // as the cluster's default.
    for (const char c : options.partition) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ',';
        if (!plain) throw CliError("bad --partition '" + options.partition + "'");
    }
}

/// The script, written whole under its own name or not at all.
void writeScript(const fs::path& path, const std::string& text) {
    std::string reason;
    if (!standin::writeWholeFile(path.string(), text, &reason)) {
        throw CliError(path.string() + ": cannot write the job script: " + reason);
    }
}

std::string firstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return text.substr(0, end);
}

std::string lastLine(const std::string& text) {
    // Trailing line breaks are skipped first, so "a\nb\n\n" gives "b" and not an empty line. Text
    // with nothing but line breaks gives "".
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t newline = text.find_last_of('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

/// The job id sbatch --parsable prints (`ID` or `ID;CLUSTER`); empty when there is none.
std::string jobIdOf(const std::string& out) {
    const std::string line = firstLine(out);
    // "123;alpha" gives "123". Without a ';' the whole line is the id, and anything but digits
    // counts as no id, so a message is not mistaken for one.
    const std::string id = line.substr(0, line.find(';'));
    const bool isNumber = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    return isNumber ? id : std::string();
}

// Sorts a submission without a job id by what the user can do about it: no Slurm client, no
// cluster configured, a cluster to try again later, or a refused job. The order matters, since
// each test assumes that the ones before it did not apply.
[[noreturn]] void refuseSubmission(const ProgramRun& run) {
    if (!run.started) {
        throw CliError("sbatch is not on PATH: submit needs the Slurm client (slurm-client)",
                       EXIT_NO_SCHEDULER);
    }
    std::string reason = lastLine(run.err);
    if (reason.empty()) reason = "sbatch ended with status " + std::to_string(run.status);
    // The whole of stderr is searched, not just its last line, because the phrase may stand in an
    // earlier one.
    if (run.err.find(NO_CONFIGURATION) != std::string::npos) {
        throw CliError("no Slurm cluster is configured here: " + reason, EXIT_NO_SCHEDULER);
    }
    const bool noAnswer = run.status < 0 || saysNoAnswer(reason);
    if (noAnswer) throw CliError("the cluster does not answer: " + reason, EXIT_RETRY);
    throw CliError("the cluster refused the job: " + reason);
}

/// The command's --size WIDTHxHEIGHT, or `width` and `height` without one; 0 by 0 when it
/// is not a size, which no file has.
void outputSize(const FarmJob& job, std::int32_t* width, std::int32_t* height) {
    std::vector<std::string> args = job.args;
    std::string size;
    // Without --size the caller's width and height stay as they are, so they must hold the
    // command's defaults beforehand.
    if (!takeOption(&args, "--size", "", &size, true)) return;
    int w = 0, h = 0;
    char end = 0;
    // The trailing %c catches leftovers: "640x480" converts two fields, while "640x480px" converts
    // three and "640x" one, and both of those end as 0 by 0.
    const bool parsed = std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &end) == 2;
    *width = parsed ? w : 0;
    *height = parsed ? h : 0;
}

/// Whether a task's output is there whole, as the command writes it: a render's frame of
/// its size in RGBA; a bake's tile of its size and --depth, grey or RGB (the outputs'
/// types are the module's, which submit does not load), or its whole vertex-colour PLY.
bool outputIsThere(const FarmJob& job, const std::string& path) {
    const bool bake = job.command == "bake";
    // Comes before the image checks because a vertex-colour bake writes a PLY, which has no image
    // format.
    if (bake && std::find(job.args.begin(), job.args.end(), "--vertex-colors") != job.args.end()) {
        return holdsWholePly(path);
    }
    bool exr = false;
    try {
        exr = imageFormatOf(path) == ImageFormat::Exr;
    } catch (const CliError&) {
        return false;  // no image the command writes
    }
    ImageShape shape;
    if (bake) {
        const BakeOptions defaults;
        shape = {defaults.width, defaults.height, defaults.depth, {1, 3}, {}};
        std::vector<std::string> args = job.args;
        std::string depth;
        // The default depth is replaced only when the command gives one; text that is no number
        // reads as 0.
        if (takeOption(&args, "--depth", "", &depth, true)) {
            shape.pngBits = std::atoi(depth.c_str());
        }
    } else {
        const RenderOptions defaults;
        // A frame without pixels is enough to describe the shape: its size, four channels and the
        // type of its samples, float for EXR and 8-bit otherwise.
        Image frame{defaults.width, defaults.height, 4, std::span<const float>(), {}, {}};
        if (!exr) frame.samples = std::span<const std::uint8_t>();
        shape = shapeOf({&frame, 1});
    }
    // Has to follow the defaults set above, which it overwrites only when the command has a
    // --size.
    outputSize(job, &shape.width, &shape.height);
    return holdsWholeImage(path, shape);
}

/// One line on stderr for each task with an output missing or not whole; answers the failed
/// tasks.
std::size_t reportFailedTasks(const FarmJob& job, const std::string& jobId,
                              const fs::path& folder) {
    std::size_t failed = 0;
    for (std::size_t task = 0; task < job.chunks.size(); ++task) {
        // A task counts as failed once, however many of its outputs are missing; the first one's
        // path is kept as an example for the message.
        std::size_t missing = 0;
        std::string first;
        for (const std::string& path : taskOutputs(job, task)) {
            if (outputIsThere(job, path)) continue;
            if (missing++ == 0) first = path;
        }
        if (missing == 0) continue;
        ++failed;
        const std::string units = job.hasUnits ? " (" + std::string(unitOption(job)) + " " +
                                                     formatUnitList(job.chunks[task]) + ")"
                                               : "";
        // sbatch is run in this folder and the script's log name is relative, so the logs are
        // looked for here, with the real job and task numbers in place of %A and %a.
        const std::string log = (folder / logName(job, jobId, std::to_string(task))).string();
        std::fprintf(stderr, "tarnix: task %zu%s failed: %zu missing, first %s; log: %s\n", task,
                     units.c_str(), missing, printable(first).c_str(), printable(log).c_str());
    }
    return failed;
}

/// Prints the job's line as soon as sbatch names the job.
struct SubmittedLine {
    std::string script;
    std::size_t tasks;
    bool printed = false;
    void operator()(const std::string& out) {
        // Called with all the output so far, perhaps several times. Waiting for the line break
        // keeps "12" from being taken as the id when "1234" is still arriving, and `printed` keeps
        // the line from being repeated.
        if (printed || out.find('\n') == std::string::npos || jobIdOf(out).empty()) return;
        std::printf("job %s: %zu tasks, script %s\n", printable(jobIdOf(out)).c_str(), tasks,
                    printable(script).c_str());
        // Into a pipe or a file, stdout would otherwise hold the line back while the command waits
        // for the job.
        std::fflush(stdout);
        printed = true;
    }
};

}  // namespace

FarmJob planFarmJob(const std::vector<std::string>& command, std::size_t chunk,
                    const std::string& meshPath) {
    if (command.empty()) throw CliError("submit needs a command after --: render or bake");
    FarmJob job;
    job.command = command[0];
    if (job.command != "render" && job.command != "bake") {
        throw CliError("submit runs render or bake, not '" + job.command + "'");
    }
    job.args.assign(command.begin() + 1, command.end());
    std::string ignored;
    // The script ends its command with --threads from the CPUs Slurm gave the task, so one in the
    // command would be a second, conflicting value.
    if (takeOption(&job.args, "--threads", "", &ignored, true)) {
        throw CliError("drop --threads from the command: each task runs on --cpus-per-task");
    }
    // The path is kept in the arguments for the tasks and noted in the job as well. planBake reads
    // it to tell tiles from a single file, so this comes before the planning.
    if (!takeOption(&job.args, "--output", "-o", &job.outputPath, true)) {
        throw CliError("the command needs -o OUT, so that its outputs can be checked");
    }
    if (job.command == "render") {
        planRender(&job);
    } else {
        planBake(&job, meshPath);
    }
    job.chunks = job.hasUnits ? chunkUnits(job.units, chunk) : std::vector<UnitList>{job.units};
    return job;
}

// The one place where a task's file names are made: the output folder, the check after the job and
// the final count all use it. With units, `task` must be below the number of chunks; without them
// it is not looked at.
std::vector<std::string> taskOutputs(const FarmJob& job, std::size_t task) {
    if (!job.hasUnits) return {job.outputPath};
    std::vector<std::string> paths;
    for (const std::int32_t unit : job.chunks[task]) {
        paths.push_back(job.command == "render" ? framePath(job.outputPath, unit)
                                                : tilePath(job.outputPath, unit));
    }
    return paths;
}

std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    // Nothing is special to the shell within single quotes but the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The tag has to be set before the first call, because the script's path and the resubmit hint
// inside the script must give the same name.
std::string scriptName(const FarmJob& job) {
    return "tarnix-" + job.command + (job.tag.empty() ? "" : "-" + job.tag) + ".sbatch";
}

std::string submissionTag() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    // The time goes down to the second only; the process id keeps apart two submissions made on
    // one machine within the same second.
    return std::string(text) + "-" + std::to_string(::getpid());
}

std::string logName(const FarmJob& job, const std::string& jobId, const std::string& task) {
    return "tarnix-" + job.command + "-" + jobId + "_" + task + ".log";
}

// Builds the text in the order sbatch and bash need: the #SBATCH lines first, since sbatch stops
// looking for them at the first command, then the choice of units, the change of folder and the
// command itself.
std::string sbatchScript(const FarmJob& job, const SlurmOptions& options,
                         const std::string& tarnixPath, const std::string& workingDir) {
    const std::string tasks = std::to_string(job.chunks.size());
    std::string s = "#!/bin/bash\n";
    s += "#SBATCH --job-name=tarnix-" + job.command + "\n";
    // Array indices start at 0, so 5 chunks give 0-4. There must be at least one chunk, as the
    // subtraction is unsigned and would wrap.
    s += "#SBATCH --array=0-" + std::to_string(job.chunks.size() - 1) + "\n";
    s += "#SBATCH --cpus-per-task=" + std::to_string(options.cpusPerTask) + "\n";
    if (!options.partition.empty()) s += "#SBATCH --partition=" + options.partition + "\n";
    s += "#SBATCH --output=" + logName(job, "%A", "%a") + "\n";
    s += "# tarnix " + job.command + " in " + tasks + " array tasks, each with its own " +
         (job.hasUnits ? unitOption(job) : "output") + ". Resubmit from this folder: sbatch " +
         scriptName(job) + "\n";
    // Under `set -u` an unset variable ends the script, so the array index is read with an empty
    // fallback; run outside an array, the script then reaches the last case and its message.
    s += "set -u\ncase \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
    for (std::size_t task = 0; task < job.chunks.size(); ++task) {
        s += "    " + std::to_string(task) +
             ") units=" + shellQuote(formatUnitList(job.chunks[task])) + " ;;\n";
    }
    s += "    *) echo \"no work for array task '${SLURM_ARRAY_TASK_ID:-}'\" >&2; exit " +
         std::to_string(EXIT_BAD_INPUT) + " ;;\nesac\n";
    // Relative paths in the arguments were meant from the folder submit was run in, while the job
    // starts in the output folder. A node that cannot reach the folder ends with the status for
    // trying again.
    s += "cd " + shellQuote(workingDir) + " || exit " + std::to_string(EXIT_RETRY) + "\n";
    // `exec` puts tarnix in the shell's place, so the task's exit status and Slurm's signals are
    // tarnix's own.
    s.append("exec ").append(shellQuote(tarnixPath)).append(" ").append(shellQuote(job.command));
    for (const std::string& arg : job.args) s.append(" ").append(shellQuote(arg));
    if (job.hasUnits) s += std::string(" ") + unitOption(job) + " \"$units\"";
    return s + " --threads \"${SLURM_CPUS_PER_TASK:-1}\"\n";
}

std::string runSubmitSlurm(const SlurmOptions& options) {
    checkSlurmOptions(options);
    // A checkCommand, when there is one, looks at the command before anything is planned, and its
    // answer replaces options.meshPath.
    const std::string meshPath =
        options.checkCommand ? options.checkCommand(options.command) : options.meshPath;
    FarmJob job = planFarmJob(options.command, options.chunk, meshPath);
    // The first output of the first task decides the folder where the script and the logs go. A
    // bare file name has no parent path, hence the "." below.
    fs::path folder = fs::path(taskOutputs(job, 0)[0]).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw CliError(folder.string() + ": no such folder for the outputs");
    }
    const std::string tarnix = executablePath();
    if (tarnix.empty()) throw CliError("cannot tell where this tarnix executable is");
    // Asked before the script is written, so that a request too large for the partition leaves no
    // file behind.
    checkPartitionRoom(options.partition, options.cpusPerTask);
    job.tag = submissionTag();
    const fs::path script = folder / scriptName(job);
    const std::string text = sbatchScript(job, options, tarnix, fs::current_path().string());
    // The folder is tried first: a write failing after that (a full disk) is the machine's.
    checkWritable(script.string());
    writeCheckedOutput([&] { writeScript(script, text); });

    // The text itself goes to sbatch, so that what is queued is this submission's script
    // whatever happens to the file.
    ProgramIo io;
    io.input = text;
    std::vector<std::string> argv = {"sbatch", "--parsable"};
    if (options.wait) argv.push_back("--wait");
    SubmittedLine line{script.string(), job.chunks.size()};
    std::string seen;  // sbatch's output so far
    std::optional<PendingWatch> watch;
    io.onOut = [&](const std::string& out) {
        seen = out;
        // The job's line is for a waiting command only; otherwise the bare id is the whole answer,
        // fit for another program to read.
        if (options.wait) line(out);
    };
    if (options.wait) {
        io.firstTickMs = 1000;
        io.onTick = [&]() -> int {
            // The watch needs the job id, which sbatch prints some time after it starts. Until a
            // whole line with an id is there, each tick asks to be called again in a second.
            if (!watch) {
                const std::string id = seen.find('\n') == std::string::npos ? "" : jobIdOf(seen);
                if (id.empty()) return 1000;
                watch.emplace(id, options.partition,
                              std::chrono::duration<double>(options.downLimitSeconds));
            }
            return watch->look();
        };
    }
    const ProgramRun run = runProgram(argv, folder.string(), io);
    const std::string jobId = jobIdOf(run.out);
    // The job id decides here, not sbatch's status: with --wait that status is the job's own, so a
    // failed task would look like a refused submission.
    if (jobId.empty()) refuseSubmission(run);
    // Comes before the outputs are checked, or a cancelled job would be reported as tasks with
    // missing files instead of with the reason it was given up.
    if (watch && watch->verdict()) throw *watch->verdict();
    if (!options.wait) return jobId + "\n";
    // Success is judged by the files on disk and not by what Slurm reports, so a task that ended
    // well without its whole output still counts as failed.
    const std::size_t failed = reportFailedTasks(job, jobId, folder);
    if (failed > 0) {
        throw CliError(std::to_string(failed) + " of " + std::to_string(job.chunks.size()) +
                           " tasks of job " + jobId + " failed",
                       EXIT_TASKS_FAILED);
    }
    // Counts files and not tasks: chunks of 4, 4 and 2 frames give 10 outputs.
    std::size_t outputs = 0;
    for (std::size_t task = 0; task < job.chunks.size(); ++task) {
        outputs += taskOutputs(job, task).size();
    }
    return "job " + jobId + ": all " + std::to_string(outputs) + " outputs are there\n";
}

}  // namespace tarnixcli
