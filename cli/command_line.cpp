// SPDX-License-Identifier: Apache-2.0
#include "cli/command_line.h"

#include <malloc.h>  // mallopt

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>  // std::getenv
#include <cstring>  // std::strerror
#include <exception>
#include <functional>
#include <memory>
#include <new>  // std::bad_alloc
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/farm/slurm_submit.h"
#include "cli/files/cli_error.h"
#include "cli/files/error_cause.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/files/printable.h"
#include "cli/files/work_units.h"
#include "cli/setup/option_checks.h"
#include "cli/sheet_command.h"

namespace tarnixcli {

namespace {

/// Refuses a value outside `range` in one line (cli/setup/option_checks.h) before CLI11
/// converts it, and hands CLI11 the number as checked.
CLI::Validator inRange(const OptionRange& range) {
    // The lambda returns an empty string, which CLI11 reads as success, so a refusal has to leave
    // checkedOptionText as an exception. The range is captured by value because the validator
    // outlives this call. Attach it with transform(), not check(): CLI11 gives a check a copy of
    // the text, so the rewritten number would be lost.
    return CLI::Validator(
        [range](std::string& text) {
            text = checkedOptionText(range, text);
            return std::string();
        },
        "");
}

/// A repeatable option: one word per use, so that it never takes the positional mesh.
CLI::Option* addRepeatable(CLI::App* command, const std::string& name,
                           std::vector<std::string>* values, const std::string& description,
                           const std::string& typeName) {
    // CLI11 lets a vector option take several words per use, so "--set A=1 mesh.obj" could swallow
    // the mesh; expected(1) and allow_extra_args(false) stop that. TakeAll keeps the values of
    // repeated uses in order. The empty default_str keeps the captured default of the empty vector
    // out of the help.
    return command->add_option(name, *values, description)
        ->type_name(typeName)
        ->expected(1)
        ->allow_extra_args(false)
        ->default_str("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

/// The settings a command starts from: the scene, the sets, and (for commands that drive
/// the loaded module) keys and inputs.
void addSettings(CLI::App* command, NodeOptions* node, bool animatable = false) {
    // The options are bound to fields of `node`, which CLI11 writes during the parse, so `node`
    // must stay alive and in place until then. The settings, keys and inputs are stored here as
    // plain text and are not interpreted.
    addRepeatable(command, "--set", &node->sets,
                  "A setting by its panel label (tarnix panel lists them), repeatable",
                  "LABEL=VALUE");
    command->add_option("--scene", node->scene, "Load the node's settings from a scene file");
    addRepeatable(command, "--settings", &node->settingsFiles,
                  "Apply a settings file (\"Label = value\" lines, --key and --input lines, "
                  "# comments), repeatable: after --scene, before --set and --key, a later one "
                  "winning; the inputs connect last",
                  "FILE");
    // edges, distance and info stop here, so their parsers do not know --fps, --key and --input
    // and refuse them as unknown words.
    if (!animatable) return;
    command
        ->add_option("--fps", node->framesPerSecond,
                     std::string("Frames per second, ") + FRAMES_PER_SECOND.expected +
                         ": a key's frame is at time FRAME / FPS")
        ->transform(inRange(FRAMES_PER_SECOND));
    // With the example in the help and 24 frames per second, 0.1 holds up to time 1/24, the value
    // then rises linearly, and 0.4 holds from time 24/24 = 1 on.
    addRepeatable(command, "--key", &node->keys,
                  "Key a setting: values at frames, linear between, held outside; repeatable "
                  "(e.g. \"Distance=0.1@1,0.4@24\")",
                  "LABEL=VALUE@FRAME,...");
    addRepeatable(command, "--input", &node->inputs,
                  "Connect an input by its name (or its setting's label) to a texture of the "
                  "spot's position: "
                  "noise[:scale=S,octaves=N,gain=G,lacunarity=L,seed=K,low=A,high=B] or "
                  "constant:value=V (or r=,g=,b=); repeatable",
                  "LABEL=KIND[:PARAM=V,...]");
}

// Kept apart from addSettings because edges and distance take settings but do not offer to save
// them.
void addSaveSettings(CLI::App* command, NodeOptions* node) {
    command
        ->add_option("--save-settings", node->saveSettings,
                     "Save the node's settings, keys and inputs to a settings file, as "
                     "--settings reads it")
        ->type_name("FILE");
}

// Used by eval, panel, render, preview and bake. edges, distance and info run on the linked module
// and so have no --module.
void addModule(CLI::App* command, NodeOptions* node) {
    command->add_option(
        "--module", node->modulePath,
        "The module file (default: tarnixer.so beside tarnix or in its build tree)");
}

/// A number for a help text: printf("%g").
std::string helpNumber(double value) {
    // %g drops trailing zeros, so 0.5 prints as "0.5" where std::to_string would give "0.500000".
    // Its longest results, such as "-1.23457e-308", fit well within the 32 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

/// `--objects MODE` and `--object NAME`: the file's objects apart or merged, and which.
void addObjectOptions(CLI::App* command, meshfile::MeshFileOptions* load) {
    // The callback converts the word while CLI11 parses, so a bad mode is refused before the
    // command runs. `load` is a raw pointer into the command's options, which the closure in
    // Command::run keeps alive.
    CLI::Option* mode = command->add_option_function<std::string>(
        "--objects",
        [load](const std::string& text) { load->mergeObjects = parseObjectsMode(text); },
        "apart: each of the file's objects is an object of its own, with its own edges "
        "(default); merge: the file is one object");
    mode->type_name("MODE");
    command
        ->add_option_function<std::vector<std::string>>(
            "--object",
            [load](const std::vector<std::string>& names) {
                // Names are appended to those already picked, not put in their place.
                load->pickObjects.insert(load->pickObjects.end(), names.begin(), names.end());
            },
            "Take only the objects of this name, a glob pattern (repeatable; default: every "
            "object)")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->excludes(mode);
}

/// MESH, a mesh file of any format read, how its points are welded and how it is repaired;
/// `more` adds to the argument's description.
CLI::Option* addMesh(CLI::App* command, std::string* path, NodeOptions* node,
                     const std::string& more = "") {
    // The option is returned so that the caller decides whether a mesh is required: eval leaves it
    // optional for --preview, the other callers demand it.
    CLI::Option* mesh = command->add_option(
        "MESH", *path, std::string("A mesh file (") + meshfile::readFormatsList() + ")" + more);
    meshfile::MeshFileOptions* load = &node->meshFile;
    CLI::Option* weld = command->add_option_function<std::string>(
        "--weld",
        [load](const std::string& eps) {
            // The whole weld setting is assigned at once, so hardEdges is carried over by hand.
            // Without it, --weld could reset what --hard-edges has set, depending on which of them
            // CLI11 handles first.
            load->weld = {meshfile::WeldMode::Within, parseWeldDistance(eps).eps,
                          load->weld.hardEdges};
        },
        "Merge points within this distance (default: an OBJ keeps its vertices, other formats "
        "merge points of equal position)");
    weld->type_name("EPS");
    // Only the mode changes here; the distance and hardEdges stay as they are. Since --weld sets
    // the mode too, the flag excludes it, and the result does not hang on the order of the two.
    const auto keepVertices = [load] { load->weld.mode = meshfile::WeldMode::None; };
    command->add_flag_callback("--no-weld", keepVertices, "Keep the file's vertices as the points")
        ->excludes(weld);
    command->add_flag("--hard-edges", load->weld.hardEdges,
                      "Keep points apart where the file's normals differ, so that its hard edges "
                      "are perimeter edges (default: off, points merge by position alone)");
    // The option is kept in a variable because --repair-tolerance excludes it below: a tolerance
    // has no meaning when nothing is repaired.
    CLI::Option* noRepair = command->add_flag_callback(
        "--no-repair", [load] { load->repair = false; },
        "Take the mesh exactly as the file has it (default: zero-area polygons are dropped and "
        "T-junctions closed)");
    command
        ->add_option_function<std::string>(
            "--repair-tolerance",
            [load](const std::string& share) { load->repairShare = parseRepairShare(share); },
            "Close a T-junction where a point lies on a border edge, within this share of the "
            "bounding box's diagonal (default " +
                helpNumber(meshfile::REPAIR_TOLERANCE_SHARE) + ")")
        ->type_name("SHARE")
        ->excludes(noRepair);
    command->add_flag("--outward", load->outward,
                      "Turn closed parts that face inward outward (default: off, they are only "
                      "warned of)");
    addObjectOptions(command, load);
    return mesh;
}

/// A whole number of 1 to 6 digits at `text[*at]`, advancing `*at`; -1 when there is none.
int readCount(const std::string& text, std::size_t* at) {
    // `start` marks where the digits began. It serves both the limit of six digits and the test at
    // the end for whether anything was read.
    const std::size_t start = *at;
    int value = 0;
    // Six digits keep the value at 999999 or less, so the int cannot overflow. A seventh digit is
    // left unread: "1234567" gives 123456 with *at = 6, and the caller refuses the text because it
    // is not used up. A sign or a space is no digit and ends the number.
    while (*at < text.size() && *at - start < 6 && text[*at] >= '0' && text[*at] <= '9') {
        value = value * 10 + (text[(*at)++] - '0');
    }
    // Comparing positions, not values, tells a written "0" (answer 0) from no digits at all
    // (answer -1).
    return *at > start ? value : -1;
}

// Accepts just digits, a lower-case x and digits, with nothing before, between or after. The
// numbers are handed on as read, and the outputs are written only once the whole text has passed,
// so a refusal leaves them untouched. `option` is the name the message gives, as --cell shares
// this parser.
void parseSize(const std::string& text, std::int32_t* width, std::int32_t* height,
               const std::string& option = "--size") {
    std::size_t at = 0;
    const int w = readCount(text, &at);
    const bool hasX = at < text.size() && text[at] == 'x';
    // For "800x600", w = 800 leaves `at` at 3, the x moves it to 4, and h = 600 moves it to 7, the
    // length of the text. "800" has no x, so h stays -1; "800x600px" stops at 7 of 9 characters.
    // Both are refused.
    at += hasX ? 1 : 0;
    const int h = hasX ? readCount(text, &at) : -1;
    if (w < 0 || h < 0 || at != text.size()) {
        throw CliError("bad " + option + " '" + text + "': expected WIDTHxHEIGHT, " +
                       IMAGE_SIDE.expected + ", e.g. 800x600");
    }
    *width = w;
    *height = h;
}

// The words of a render that need a parser of their own, held until finishRenderOptions turns them
// into RenderOptions. addPreviewCommand fills this struct by position and stops before `up`, so a
// member added or moved here changes what its values mean there.
struct RenderText {
    std::string size = "800x600", frames, view = "shaded", camera = "three-quarter", background;
    bool noProgress = false;
    std::string up = "y";
};

// Shared by render and preview. Numbers go straight into `options`; words with a syntax of their
// own go into `text`, so finishRenderOptions must run after the parse and before runRender. The
// defaults shown in the help are captured here, so a caller that wants others must set them first.
void addRenderOptions(CLI::App* command, RenderOptions* options, RenderText* text) {
    command->add_option("-o,--output", options->outputPath, "The image: .png or .exr")->required();
    // IsMember refuses other words during the parse, which is why finishRenderOptions can compare
    // the view with known names and needs no branch for an unknown one.
    command
        ->add_option("--view", text->view,
                     "shaded, color, alpha, bump or edges (shaded, with the selected edges drawn "
                     "over it: perimeter yellow, inner blue, outer red, contact magenta)")
        ->check(CLI::IsMember({"shaded", "color", "alpha", "bump", "edges"}));
    command->add_option("--size", text->size, "Image size WIDTHxHEIGHT");
    command
        ->add_option(
            "--samples", options->samples,
            "N: N samples per pixel (N rays, not NxN), spread evenly over the pixel, averaged (1: "
            "the pixel's centre)")
        ->transform(inRange(RENDER_SAMPLES));
    command->add_option("--threads", options->threads, "Worker threads (0: every core)")
        ->transform(inRange(WORKER_THREADS));
    command->add_option("--camera", text->camera,
                        "three-quarter, front, and/or az=DEGREES,el=DEGREES,zoom=FACTOR "
                        "(e.g. az=30,el=20,zoom=1.2)");
    command->add_option("--up", text->up,
                        "The object's axis that is up in the image, y or z (the azimuth turns "
                        "about it)");
    command->add_option("--background", text->background,
                        "Background r,g,b[,a], linear 0 to 1, opaque without a (default: the "
                        "view's own)");
    // default_str changes what the help shows and leaves options->bumpDepth as it was, so the text
    // has to be kept in step with the real default by hand. The same holds for --smooth below.
    command
        ->add_option("--bump-depth", options->bumpDepth,
                     "How deep the mask's wear tilts the normal, in object units")
        ->transform(inRange(BUMP_DEPTH))
        ->default_str("1% of the object's size");
    command
        ->add_option("--smooth", options->smoothDegrees,
                     "Smooth polygons without file normals, or with only their facet's (STL), "
                     "across folds below this angle, in degrees (smooth file normals always "
                     "shade)")
        ->transform(inRange(SMOOTH_ANGLE))
        ->default_str("off");
    command->add_flag("--no-progress", text->noProgress, "No progress bar");
    addSettings(command, &options->node, true);
    addSaveSettings(command, &options->node);
    addModule(command, &options->node);
}

// Call it once CLI11 has filled `text`. It throws a CliError on a bad size and passes on what the
// camera, axis and background parsers throw.
void finishRenderOptions(const RenderText& text, RenderOptions* options) {
    parseSize(text.size, &options->width, &options->height);
    options->progress = !text.noProgress;
    // parseCamera answers a whole camera, which replaces the one in `options`; the up axis has to
    // be set after it or it would be overwritten.
    options->camera = parseCamera(text.camera);
    options->camera.up = parseUpAxis(text.up);
    // An empty word means that no background was given: hasBackground then keeps its value, and
    // the view's own background can apply.
    if (!text.background.empty()) {
        options->hasBackground = true;
        options->background = parseBackground(text.background);
    }
    // "shaded" and "edges" match none of these and keep the view that RenderOptions starts with;
    // "edges" differs from "shaded" by drawsEdges alone.
    if (text.view == "color") options->view = RenderView::Color;
    if (text.view == "alpha") options->view = RenderView::Alpha;
    if (text.view == "bump") options->view = RenderView::Bump;
    options->drawsEdges = text.view == "edges";
}

/// Levenshtein distance: the fewest insertions, deletions and substitutions from a to b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the usual table is enough. After round i, row[j] is the distance from the first i
    // letters of `a` to the first j letters of `b`. From "bke" to "bake" the rows end as 1 0 1 2
    // 3, then 2 1 1 1 2, then 3 2 2 2 1, so the answer is 1.
    std::vector<std::size_t> row(b.size() + 1);
    // From an empty prefix of `a`, the first j letters of `b` take j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` holds the previous round's row[j - 1], which the loop has already overwritten
        // by the time it is needed. Column 0 becomes i: deleting i letters to reach the empty
        // word.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are deleting a[i - 1], inserting b[j - 1], and replacing one by
            // the other, which costs 0 when the letters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/// A first word that names no subcommand is refused, with the closest name when one is near.
void checkSubcommand(const CLI::App& app, int argc, char** argv) {
    // Looks at the first word alone. With no word, or with an option in front, CLI11 decides.
    if (argc < 2 || argv[1][0] == '-') return;
    const std::string word = argv[1];
    std::string closest, names;
    std::size_t best = std::string::npos;
    // The empty filter makes CLI11 list all the subcommands; get_subcommands() without an argument
    // would list those already parsed, and none are at this point.
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        if (name == word) return;
        const std::size_t distance = editDistance(word, name);
        // The strict comparison keeps the earlier registered name on a tie. The loop goes on after
        // a good match because `names` must be complete for either message.
        if (distance < best) best = distance, closest = name;
        names += (names.empty() ? "" : ", ") + name;
    }
    // A name more than half rewritten is no likely typo.
    if (best > std::max<std::size_t>(2, word.size() / 2)) {
        throw CliError("unknown subcommand '" + word + "': expected one of " + names);
    }
    // "rendr" is one edit from "render" and its limit is max(2, 5 / 2) = 2, so it gets the
    // suggestion. The floor of 2 lets very short words have one as well.
    throw CliError("unknown subcommand '" + word + "': did you mean '" + closest + "'? (one of " +
                   names + ")");
}

// Returns the inner parser, not `submit`, because that is the one addSubmitCommand pairs with the
// run function.
CLI::App* addSlurmCommand(CLI::App* submit, SlurmOptions* options) {
    CLI::App* command = submit->add_subcommand(
        "slurm", "As a Slurm job array: tarnix submit slurm [OPTIONS] -- render|bake ARGS...");
    command->add_option("--chunk", options->chunk, "Frames or tiles per array task")
        ->transform(inRange(FARM_CHUNK));
    command->add_option("--partition", options->partition, "The partition to run in");
    command
        ->add_option("--cpus-per-task", options->cpusPerTask,
                     "CPUs of each task, and its --threads")
        ->transform(inRange(CPUS_PER_TASK));
    command->add_flag("--wait", options->wait,
                      "Wait for the job and check every output; exit 0 only when all are there");
    command
        ->add_option("--down-limit", options->downLimitSeconds,
                     "With --wait: cancel the job and exit 75 once no node could run it for "
                     "this many seconds (nodes down or drained, the partition down)")
        ->type_name("SECONDS")
        ->transform(inRange(DOWN_LIMIT));
    // After "--" CLI11 takes each word as positional, so options such as -o reach this list as
    // they are and are not read as options of slurm. checkTaskCommand parses them later.
    command->add_option("COMMAND", options->command, "render or bake and its arguments, after --")
        ->required()
        ->default_str("");
    return command;
}

// `size` is kept as text outside BakeOptions; while it stays empty, the width and height that
// BakeOptions starts with apply.
void addBakeOptions(CLI::App* command, BakeOptions* options, std::string* size) {
    addMesh(command, &options->meshPath, &options->node, ", with texture coordinates")->required();
    command
        ->add_option("-o,--output", options->outputPath,
                     "The .exr or .png file (<UDIM>, <udim>, %(UDIM)d or <UVTILE> in it: one "
                     "file per tile, named 1001 or u1_v1; <MATERIAL>, <OBJECT>: one texture set "
                     "per material, object), or a .glb or .gltf asset; with --vertex-colors a "
                     ".ply, .glb or .gltf file")
        ->required();
    command->add_option("--outputs", options->outputs, "Output names, comma-separated");
    command->add_option("--size", *size, "Texture size WIDTHxHEIGHT (default 2048x2048)");
    command
        ->add_option("--samples", options->samples,
                     "N: NxN samples per texel, on a grid, averaged (default 1, the texel's "
                     "centre)")
        ->transform(inRange(BAKE_SAMPLES));
    command
        ->add_option("--padding", options->padding,
                     "Texels around each UV island that take the island edge's own value "
                     "(default 8)")
        ->transform(inRange(BAKE_PADDING));
    command->add_option("--tiles", options->tiles, "Bake only these UDIM tiles: 1001,1003-1005");
    command->add_flag("--wrap", options->wrap,
                      "Move each polygon by whole tiles so that its UV centroid lies in 0..1 "
                      "(UVs that tile); says how many texels then overlap");
    command->add_flag("--skip-existing", options->skipExisting,
                      "Keep the outputs that already exist instead of baking them");
    command->add_option("--depth", options->depth, "Bits per PNG sample: 16 (default) or 8")
        ->transform(inRange(BAKE_DEPTH));
    command->add_option("--threads", options->threads, "Worker threads (default: every core)")
        ->transform(inRange(WORKER_THREADS));
    command->add_flag("--vertex-colors", options->vertexColors,
                      "Evaluate at the mesh's vertices and write them into a PLY or glTF file");
    command
        ->add_option("--bump-depth", options->bumpDepth,
                     "How deep the mask's wear tilts the normal of ObjectNormal, TangentNormal "
                     "and a glTF's normal map, in object units")
        ->transform(inRange(BUMP_DEPTH))
        ->default_str("1% of the object's size");
    command
        ->add_option("--smooth", options->smoothDegrees,
                     "Normals written and baked: smooth polygons without file normals across "
                     "folds below this angle, in degrees, as render does")
        ->transform(inRange(SMOOTH_ANGLE))
        ->default_str("off");
    // The leading "!" is CLI11's mark for a negative flag: giving --no-progress stores false in
    // options->progress. render reaches the same end through RenderText::noProgress.
    command->add_flag("!--no-progress", options->progress, "No progress display");
    addSettings(command, &options->node, true);
    addSaveSettings(command, &options->node);
    addModule(command, &options->node);
}

/// A subcommand: its parser, and what runs it once the command line is parsed. Each holds
/// its options, which its parser fills.
struct Command {
    // The parser belongs to the CLI::App and points into options that are owned by the closures
    // below. A Command must therefore live until the parse is over; dropping it earlier would
    // leave CLI11 writing into freed memory.
    CLI::App* parser;
    std::function<std::string()> run;
    /// render and bake: what run checks before any work, and nothing more (submit's check).
    std::function<void()> check = {};
};

/// The options of the commands that read a mesh with the module linked into tarnix.
struct MeshCommandOptions {
    // `pointsPath` is filled for distance alone; edges and info leave it empty.
    std::string meshPath, pointsPath;
    NodeOptions node;
};

// The pattern of the functions below: the options are made on the heap, CLI11 is bound to them,
// and the returned closure holds the shared_ptr. That copy keeps them alive after this function
// returns, and `run` reads what the parse has written.
Command addEdgesCommand(CLI::App* app) {
    auto o = std::make_shared<MeshCommandOptions>();
    CLI::App* command = app->add_subcommand("edges", "List the edges the node selects, as CSV");
    addMesh(command, &o->meshPath, &o->node)->required();
    addSettings(command, &o->node);
    return {command, [o] { return runEdges(o->meshPath, o->node); }};
}

Command addDistanceCommand(CLI::App* app) {
    auto o = std::make_shared<MeshCommandOptions>();
    CLI::App* command = app->add_subcommand(
        "distance", "Measure each point's distance to the nearest selected edge");
    addMesh(command, &o->meshPath, &o->node)->required();
    command->add_option("--points", o->pointsPath, "Points x,y,z, one a line (default: stdin)");
    addSettings(command, &o->node);
    return {command, [o] { return runDistance(o->meshPath, o->node, o->pointsPath); }};
}

Command addInfoCommand(CLI::App* app) {
    auto o = std::make_shared<MeshCommandOptions>();
    CLI::App* command = app->add_subcommand(
        "info", "Describe the mesh, its edges, and what makes the selection surprising");
    addMesh(command, &o->meshPath, &o->node)->required();
    addSettings(command, &o->node);
    command->add_option("--save-scene", o->node.saveScene,
                        "Save the node's settings to a scene file");
    addSaveSettings(command, &o->node);
    return {command, [o] { return runInfo(o->meshPath, o->node); }};
}

/// `words`: the node's vocabulary for the help's footer, empty when no help is asked for.
Command addEvalCommand(CLI::App* app, const std::string& words) {
    auto o = std::make_shared<EvalOptions>();
    CLI::App* command = app->add_subcommand("eval", "Evaluate the node's outputs at points");
    // Not marked as required, since --preview evaluates without a mesh; whether the two fit
    // together is left to runEval.
    addMesh(command, &o->meshPath, &o->node, ", none with --preview");
    command->add_option("--outputs", o->outputs, "Output names, comma-separated");
    command->add_option("--points", o->pointsPath, "Points x,y,z, one a line (default: stdin)");
    command->add_option("--threads", o->threads, "Worker threads")
        ->transform(inRange(EVAL_THREADS));
    command->add_flag("--preview", o->preview, "Evaluate with no mesh (preview planes)");
    command->add_option("--frame", o->node.frame, "Evaluate at this frame (keys)")
        ->transform(inRange(FRAME));
    command->add_option("--save-scene", o->node.saveScene,
                        "Save the node's settings to a scene file");
    addSaveSettings(command, &o->node);
    addSettings(command, &o->node, true);
    addModule(command, &o->node);
    // Empty words leave the footer empty, which shows nowhere because the vocabulary is read
    // whenever help is asked for.
    command->footer(words);
    return {command, [o] { return runEval(*o); }};
}

Command addPanelCommand(CLI::App* app, const std::string& words) {
    auto o = std::make_shared<NodeOptions>();
    CLI::App* command =
        app->add_subcommand("panel", "Show the node's panel: its settings and their values");
    addSettings(command, o.get(), true);
    command->add_option("--frame", o->frame, "Show the values at this frame")
        ->transform(inRange(FRAME))
        ->capture_default_str();
    addSaveSettings(command, o.get());
    addModule(command, o.get());
    command->footer(words);
    return {command, [o] { return runPanel(*o); }};
}

/// A render's options and the words they are parsed from.
struct RenderCommandOptions {
    RenderOptions options;
    RenderText text;
};

Command addRenderCommand(CLI::App* app, const std::string& words) {
    auto o = std::make_shared<RenderCommandOptions>();
    CLI::App* command = app->add_subcommand("render", "Render an object with the node");
    addMesh(command, &o->options.meshPath, &o->options.node)->required();
    // The option is kept so that `start` can ask whether it was given. The text alone could not
    // tell `--frames ""` from no --frames at all.
    CLI::Option* frames = command->add_option(
        "--frames", o->text.frames,
        "Frames to render, one PNG each: 1,3,5-7 or 1-100:5 (every fifth); overlaps are "
        "rendered once");
    command->add_flag("--skip-existing", o->options.skipExisting,
                      "Keep the outputs that already exist instead of rendering them");
    command->add_flag("--force", o->options.force, "Render a sequence of more than 10,000 frames");
    command
        ->add_option("--turntable", o->options.turntable,
                     "N: frames 1 to N around the object, the azimuth turned by 360/N a frame "
                     "from --camera's, each framed as a render at its azimuth (--frames picks "
                     "among them)")
        ->transform(inRange(TURNTABLE_FRAMES))
        ->default_str("none");
    addRenderOptions(command, &o->options, &o->text);
    command->footer(words);
    // Shared by run and check so that both turn the words into options in the same way and differ
    // in checkOnly alone. It captures the options by shared_ptr, so the two copies of this closure
    // work on the same object.
    const auto start = [o, frames](bool checkOnly) {
        finishRenderOptions(o->text, &o->options);
        o->options.hasFrames = frames->count() > 0;
        if (o->options.hasFrames) o->options.frames = parseFrameList(o->text.frames);
        o->options.checkOnly = checkOnly;
        return runRender(o->options);
    };
    // The check throws away the text that runRender answers; it reports a problem by throwing.
    return {command, [start] { return start(false); }, [start] { start(true); }};
}

Command addPreviewCommand(CLI::App* app, const std::string& words) {
    auto o = std::make_shared<RenderCommandOptions>();
    // Set before addRenderOptions, which captures the defaults: the preview's help then shows
    // 256x256 and the front camera. The up axis is not listed and keeps "y".
    o->text = {"256x256", "", "shaded", "front", "", false};
    CLI::App* command = app->add_subcommand("preview", "Render the node's preview sphere");
    addRenderOptions(command, &o->options, &o->text);
    command->footer(words);
    // No check is given, so Command::check stays an empty function, and calling it would throw.
    // checkTaskCommand calls the checks of render and bake only.
    return {command, [o] {
                finishRenderOptions(o->text, &o->options);
                return runRender(o->options);
            }};
}

/// A bake's options and the size they are parsed from.
struct BakeCommandOptions {
    BakeOptions options;
    std::string size;
};

Command addBakeCommand(CLI::App* app) {
    auto o = std::make_shared<BakeCommandOptions>();
    CLI::App* command =
        app->add_subcommand("bake", "Bake the node's outputs into UV textures or vertex colours");
    addBakeOptions(command, &o->options, &o->size);
    // By this formula, texel (0, 0) of a 4x4 texture samples UV (0.125, 0.875): the row is flipped
    // because V grows upwards while rows count downwards.
    command->footer(
        "Texel (x, y), y = 0 the top row, samples UV ((x + 0.5) / W, 1 - (y + 0.5) / H) and "
        "takes the 3D point at the same barycentric weights of the polygon's fan triangle "
        "there. Where UV polygons overlap, the first polygon in file order wins (a warning "
        "says how much). A coordinate past a tile border by up to 1e-6 (exporters' rounding) "
        "is taken as on it. EXR: 32-bit "
        "float, Y for a scalar, R G B for Color and Bump, one layer per output when there are "
        "several. PNG: grey or RGB, values clamped to 0..1 (Bump as 0.5 + 0.5 v), one file "
        "per output when there are several (mask.png: mask.alpha.png, mask.color.png).");
    // The size is parsed only when it was given. An empty text would be refused by parseSize,
    // although here it means the default.
    const auto start = [o](bool checkOnly) {
        if (!o->size.empty()) parseSize(o->size, &o->options.width, &o->options.height);
        o->options.checkOnly = checkOnly;
        return runBake(o->options);
    };
    return {command, [start] { return start(false); }, [start] { start(true); }};
}

/// Checks a farm task's command as render or bake would before their first frame or tile,
/// read by their own parsers, so that a command every task would refuse is refused before it
/// is queued; answers a bake's MESH.
std::string checkTaskCommand(const std::vector<std::string>& command) {
    // Other words are not refused here. The empty answer stands for them and for a render alike,
    // so a caller cannot tell these two apart by it.
    if (command.empty() || (command[0] != "render" && command[0] != "bake")) return "";
    CLI::App app{"tarnix"};
    // Fresh parsers with options of their own, so nothing of the outer command line leaks in. The
    // indices below depend on this order: 0 is render, 1 is bake. The array also keeps the options
    // alive while app.parse fills them.
    const Command commands[] = {addRenderCommand(&app, ""), addBakeCommand(&app)};
    // CLI11's parse of a vector takes words from its back, so {render, m.obj, -o, a.png} is handed
    // over as {a.png, -o, m.obj, render}. Unlike argv, it has no program name in front.
    std::vector<std::string> reversed(command.rbegin(), command.rend());  // CLI11's order
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // CLI11's error is turned into a CliError that names the inner command, so the user can
        // tell it from a mistake in submit's own options.
        throw CliError("bad " + command[0] + " command: " + std::string(error.what()));
    }
    if (commands[0].parser->parsed()) commands[0].check();
    if (!commands[1].parser->parsed()) return "";
    commands[1].check();
    // The bake's options are hidden in the closures of its Command, so the path is read back from
    // the parser. It is returned as a string because `app` ends with this function.
    return commands[1].parser->get_option("MESH")->as<std::string>();
}

/// A sheet's options and the words they are parsed from.
struct SheetCommandOptions {
    // An empty `cell` or `background` means that the option was not given; for `labels` the
    // option's count decides instead.
    SheetOptions options;
    std::string labels, cell, background;
};

Command addSheetCommand(CLI::App* app) {
    auto o = std::make_shared<SheetCommandOptions>();
    CLI::App* command = app->add_subcommand(
        "sheet", "Lay PNG images (renders, turntables, baked tiles) out as one labelled sheet");
    command->add_option("-o,--output", o->options.outputPath, "The sheet: a .png file")->required();
    command->add_option("IMAGE", o->options.images, "The PNG images, in the sheet's order")
        ->required()
        ->default_str("");
    CLI::Option* labels = command->add_option(
        "--labels", o->labels,
        "A label for each image, comma-separated (default: each image's file name)");
    command->add_option("--columns", o->options.columns, "Cells across")
        ->transform(inRange(SHEET_COLUMNS))
        ->default_str("near-square");
    command->add_option("--cell", o->cell,
                        "Cell size WIDTHxHEIGHT, each image scaled to fit it (default: the first "
                        "image's size)");
    command->add_option("--background", o->background,
                        "Background r,g,b[,a], linear 0 to 1, opaque without a (default: dark "
                        "grey)");
    command->footer(
        "Images are read with their alpha and tags: scaled in linear light (the mean over each "
        "pixel's footprint; an image of the cell's size is copied pixel for pixel), laid over the "
        "background, and written 8-bit, or 16-bit when an image is; sRGB-tagged unless every "
        "image is linear data (then gamma 1.0); RGB, or RGBA when the background is not opaque. "
        "Labels are printable ASCII in a bitmap font, cut from the front to fit the cell.");
    return {command, [o, labels] {
                SheetOptions& options = o->options;
                // The count tells `--labels ""` from no --labels: the first still goes through
                // splitLabels, the second leaves the file names in use.
                options.hasLabels = labels->count() > 0;
                if (options.hasLabels) options.labels = splitLabels(o->labels);
                if (!o->cell.empty()) {
                    // The option's name is passed on so that a bad cell size is reported as --cell
                    // and not as --size.
                    parseSize(o->cell, &options.cellWidth, &options.cellHeight, "--cell");
                }
                if (!o->background.empty()) {
                    const Background background = parseBackground(o->background);
                    // Flattens the colour and its alpha, which parseBackground keeps apart, into
                    // the four numbers that the sheet holds.
                    options.background = {background.color[0], background.color[1],
                                          background.color[2], background.alpha};
                }
                return runSheet(options);
            }};
}

/// `submit` and its one scheduler, `submit slurm`, which is the command that runs.
Command addSubmitCommand(CLI::App* app) {
    auto o = std::make_shared<SlurmOptions>();
    CLI::App* submit = app->add_subcommand("submit", "Run a render or a bake on a cluster");
    // Makes a bare "tarnix submit" an error in the parse, so the run function below can count on a
    // scheduler having been named.
    submit->require_subcommand(1);
    CLI::App* command = addSlurmCommand(submit, o.get());
    // The parser returned is that of `slurm`, so run() finds it through parsed() like a command of
    // the first level.
    return {command, [o] {
                // Handed over as a function so that the Slurm code can check a task's command
                // without knowing the parsers of this file.
                o->checkCommand = checkTaskCommand;
                return runSubmitSlurm(*o);
            }};
}

bool asksForHelp(int argc, char** argv) {
    // Scans the raw words because the footers are needed while the parsers are being built, before
    // anything is parsed. A match inside another option's value or after "--" counts too; it
    // merely fills the footers.
    return std::any_of(argv + 1, argv + argc, [](const char* arg) {
        return std::string(arg) == "--help" || std::string(arg) == "-h";
    });
}

/// Parses the command line. Answers false when it asked only for the help or the version,
/// which are then printed; a CliError when CLI11 refuses it.
bool parseCommandLine(CLI::App& app, int argc, char** argv) {
    // CallForVersion and CallForHelp derive from ParseError, so their handlers must come first or
    // the last one would take them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return false;
    } catch (const CLI::CallForHelp&) {
        // CLI11's help() passes on to the subcommand that was parsed, so "tarnix bake --help"
        // prints the help of bake and not the general one.
        std::fputs(app.help().c_str(), stdout);
        return false;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {  // help of a subcommand, or the version
            std::fputs(
                (app.get_subcommands().empty() ? app.help() : app.get_subcommands()[0]->help())
                    .c_str(),
                stdout);
            return false;
        }
        // Becomes a CliError so that runTarnix reports it in the same single-line form as other
        // failures.
        throw CliError(error.what());
    }
    return true;
}

int run(int argc, char** argv) {
    CLI::App app{"tarnix: the Tarnixer shading node outside its host"};
    app.require_subcommand(1);
    // Options and subcommands copy these defaults when they are created, so this must come before
    // the commands are added. It makes the help show each option's starting value unless
    // default_str replaces it.
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", std::string("tarnix ") + TARNIX_VERSION);

    // The node's words, read from the linked module only when help is asked for.
    const std::string words = asksForHelp(argc, argv) ? nodeVocabulary() : "";
    // Building a command registers its parser in `app`; the order here is that of the help and of
    // the names checkSubcommand lists. The array must outlive the parse, as its closures own the
    // options that CLI11 fills.
    const Command commands[] = {
        addEdgesCommand(&app),          addDistanceCommand(&app),     addInfoCommand(&app),
        addEvalCommand(&app, words),    addPanelCommand(&app, words), addRenderCommand(&app, words),
        addPreviewCommand(&app, words), addBakeCommand(&app),         addSubmitCommand(&app),
        addSheetCommand(&app),
    };
    // After the commands, which would take it as their own footer.
    app.footer("Each command's options and what it writes: tarnix COMMAND --help");
    // Before the parse, so that a mistyped command gets the suggestion and not CLI11's own error.
    checkSubcommand(app, argc, argv);
    if (!parseCommandLine(app, argc, argv)) return 0;

    std::string out;
    for (const Command& command : commands) {
        // require_subcommand(1) lets exactly one command through, so `out` is set once. A command
        // that throws skips the write below, and the text it was building is not printed in part.
        if (command.parser->parsed()) out = command.run();
    }
    // Written by length, so a zero byte in the text would not cut it short.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; ferror also
    // catches an error from an earlier write. Without this test, a truncated list could end with
    // status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // Saved first, because building the message allocates and may change errno.
        const int error = errno;
        throw CliError(std::string("cannot write the standard output: ") + std::strerror(error),
                       exitStatusOfErrno(error));
    }
    return 0;
}

/// The exit status of a failure: the CliError's own, EXIT_RETRY when no thread could be
/// started, EXIT_BAD_INPUT for the rest.
int exitStatusOf(const std::exception& error) {
    // Tried first, since a CliError knows its own status; the tests after it are for exceptions
    // from the standard library and other code.
    if (const auto* cli = dynamic_cast<const CliError*>(&error)) return cli->status();
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    // Comparing with std::errc matches by meaning, so the system's own code for this condition is
    // recognised too. std::thread throws it when a thread cannot be started, and a later try may
    // succeed.
    if (system != nullptr && system->code() == std::errc::resource_unavailable_try_again) {
        return EXIT_RETRY;
    }
    return EXIT_BAD_INPUT;
}

/// One malloc arena for the process unless MALLOC_ARENA_MAX asks otherwise. With glibc's
/// arenas per thread, what worker threads allocate and free later (edge sets, sample buffers)
/// leaves their arenas fragmented, and a long process's resident size creeps (by 17 to 28 %
/// after the tenth of 50 bakes with 15 threads); the module's hot paths allocate nothing, and
/// the one arena showed no cost in time (docs/reliability.md, "Long runs").
void capMallocArenas() {
#ifdef M_ARENA_MAX
    // A value in the environment wins: glibc reads MALLOC_ARENA_MAX itself, and a call here would
    // override it.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int runTarnix(int argc, char** argv) {
    // Comes before any command starts worker threads, since the limit does not take back arenas
    // that already exist.
    capMallocArenas();
    try {
        // Everything past this point reports failure by throwing; the handlers below turn that
        // into one line on stderr and a status, so no std::exception leaves this function.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Has its own handler, ahead of std::exception from which it derives: the fixed text needs
        // no allocation, while building a message could fail again. The status is the one for
        // retrying, as memory may be free later.
        std::fputs("tarnix: out of memory\n", stderr);
        return EXIT_RETRY;
    } catch (const std::exception& error) {
        // The message can quote file names and words from the command line, so it passes through
        // printable() before it goes to stderr. The result is kept in a variable so that c_str()
        // stays valid for the call below.
        const std::string message = printable(error.what());
        std::fprintf(stderr, "tarnix: %s\n", message.c_str());
        return exitStatusOf(error);
    }
}

}  // namespace tarnixcli
