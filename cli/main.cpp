// tarnix: renders objects with the Tarnixer node, renders its preview, evaluates its
// outputs at points, and lists the selected edges and their distances.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>  // std::bad_alloc
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/slurm_submit.h"
#include "cli/work_units.h"

namespace tarnixcli {

namespace {

/// How a command reaches the module.
enum class ModuleUse {
    Linked,  // the module's code built into tarnix, down to its edge sets
    Loaded,  // tarnixer.so loaded with dlopen and driven through its ABI
};

/// The subcommands, each with how it reaches the module, which its own help and the main
/// help say.
class CommandList {
  public:
    explicit CommandList(CLI::App* app) : app_(app) {}

    CLI::App* add(const std::string& name, const std::string& description, ModuleUse use) {
        CLI::App* command = app_->add_subcommand(name, description);
        const bool linked = use == ModuleUse::Linked;
        command->footer(linked ? "Runs the module linked into tarnix."
                               : "Loads tarnixer.so with dlopen and drives it through its ABI, "
                                 "as a host does.");
        std::string& names = linked ? linked_ : loaded_;
        names += (names.empty() ? "" : ", ") + name;
        return command;
    }

    /// Which commands link the module and which load it.
    std::string footer() const {
        return "The module linked into tarnix: " + linked_ +
               "\nThe module loaded with dlopen, through its ABI as a host loads it: " + loaded_;
    }

  private:
    CLI::App* app_;
    std::string linked_, loaded_;
};

void addSettings(CLI::App* command, NodeOptions* node) {
    command->add_option("--set", node->sets, "A setting by its panel label: LABEL=VALUE")
        ->type_name("LABEL=VALUE");
    command->add_option("--scene", node->scene, "Load the node's settings from a scene file");
}

void addModule(CLI::App* command, NodeOptions* node) {
    command->add_option(
        "--module", node->modulePath,
        "The module file (default: tarnixer.so beside tarnix or in its build tree)");
}

/// A whole number of 1 to 6 digits at `text[*at]`, advancing `*at`; -1 when there is none.
int readCount(const std::string& text, std::size_t* at) {
    const std::size_t start = *at;
    int value = 0;
    while (*at < text.size() && *at - start < 6 && text[*at] >= '0' && text[*at] <= '9') {
        value = value * 10 + (text[(*at)++] - '0');
    }
    return *at > start ? value : -1;
}

void parseSize(const std::string& text, RenderOptions* options) {
    std::size_t at = 0;
    const int width = readCount(text, &at);
    const bool hasX = at < text.size() && text[at] == 'x';
    at += hasX ? 1 : 0;
    const int height = hasX ? readCount(text, &at) : -1;
    if (width < 0 || height < 0 || at != text.size()) {
        throw CliError("bad --size '" + text + "': expected WIDTHxHEIGHT, e.g. 800x600");
    }
    options->width = width;
    options->height = height;
}

struct RenderText {
    std::string size, frames, view = "shaded", camera, background;
};

void addRenderOptions(CLI::App* command, RenderOptions* options, RenderText* text) {
    command->add_option("-o,--output", options->outputPath, "The image: .png or .exr")->required();
    command->add_option("--view", text->view, "shaded, color, alpha or bump")
        ->check(CLI::IsMember({"shaded", "color", "alpha", "bump"}));
    command->add_option("--size", text->size, "Image size WIDTHxHEIGHT");
    command->add_option("--samples", options->samples, "Rays per pixel (anti-aliasing)");
    command->add_option("--threads", options->threads, "Worker threads (default: every core)");
    command->add_option("--camera", text->camera,
                        "three-quarter, front, and/or az=DEGREES,el=DEGREES,zoom=FACTOR "
                        "(e.g. az=30,el=20,zoom=1.2)");
    command->add_option("--background", text->background,
                        "Background r,g,b[,a], linear 0 to 1 (default: the view's own)");
    command->add_option("--bump-depth", options->bumpDepth,
                        "How deep the mask's wear tilts the normal, in object units "
                        "(default: 1% of the object's size)");
    command->add_flag("!--no-progress", options->progress, "No progress bar");
    addSettings(command, &options->node);
    addModule(command, &options->node);
}

void finishRenderOptions(const RenderText& text, RenderOptions* options) {
    if (!text.size.empty()) parseSize(text.size, options);
    if (!text.camera.empty()) options->camera = parseCameraSpec(text.camera);
    if (!text.background.empty()) {
        options->hasBackground = true;
        options->background = parseBackground(text.background);
    }
    if (text.view == "color") options->view = RenderView::Color;
    if (text.view == "alpha") options->view = RenderView::Alpha;
    if (text.view == "bump") options->view = RenderView::Bump;
}

/// Levenshtein distance: the fewest insertions, deletions and substitutions from a to b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/// A first word that names no subcommand is refused, with the closest name when one is near.
void checkSubcommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return;
    const std::string word = argv[1];
    std::string closest, names;
    std::size_t best = std::string::npos;
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        if (name == word) return;
        const std::size_t distance = editDistance(word, name);
        if (distance < best) best = distance, closest = name;
        names += (names.empty() ? "" : ", ") + name;
    }
    // A name more than half rewritten is no likely typo.
    if (best > std::max<std::size_t>(2, word.size() / 2)) {
        throw CliError("unknown subcommand '" + word + "': expected one of " + names);
    }
    throw CliError("unknown subcommand '" + word + "': did you mean '" + closest + "'? (one of " +
                   names + ")");
}

CLI::App* addSlurmCommand(CLI::App* submit, SlurmOptions* options) {
    CLI::App* command = submit->add_subcommand(
        "slurm", "As a Slurm job array: tarnix submit slurm [OPTIONS] -- render|bake ARGS...");
    command->add_option("--chunk", options->chunk, "Frames or tiles per array task (default 1)");
    command->add_option("--partition", options->partition, "The partition to run in");
    command->add_option("--cpus-per-task", options->cpusPerTask,
                        "CPUs of each task, and its --threads (default 1)");
    command->add_flag("--wait", options->wait,
                      "Wait for the job and check every output; exit 0 only when all are there");
    command->add_option("COMMAND", options->command, "render or bake and its arguments, after --")
        ->required();
    return command;
}

int run(int argc, char** argv) {
    CLI::App app{"tarnix: the Tarnixer shading node outside its host"};
    app.require_subcommand(1);
    CommandList commands(&app);
    app.set_version_flag("--version", std::string("tarnix ") + TARNIX_VERSION);

    std::string meshPath, pointsPath;
    NodeOptions node;
    CLI::App* edges = commands.add("edges", "List the selected edges as CSV", ModuleUse::Linked);
    edges->add_option("MESH", meshPath, "An OBJ file")->required();
    addSettings(edges, &node);

    CLI::App* distance =
        commands.add("distance", "Nearest-edge distance of each point", ModuleUse::Linked);
    distance->add_option("MESH", meshPath, "An OBJ file")->required();
    distance->add_option("--points", pointsPath, "Points x,y,z, one a line (default: stdin)");
    addSettings(distance, &node);

    CLI::App* info = commands.add("info", "Counts of the mesh and its edge set", ModuleUse::Linked);
    info->add_option("MESH", meshPath, "An OBJ file")->required();
    addSettings(info, &node);
    info->add_option("--save-scene", node.saveScene, "Save the node's settings to a scene file");

    EvalOptions eval;
    CLI::App* evalCommand =
        commands.add("eval", "Evaluate the node's outputs at points", ModuleUse::Loaded);
    evalCommand->add_option("MESH", eval.meshPath, "An OBJ file (none with --preview)");
    evalCommand->add_option("--outputs", eval.outputs, "Output names, comma-separated");
    evalCommand->add_option("--points", eval.pointsPath,
                            "Points x,y,z, one a line (default: stdin)");
    evalCommand->add_option("--threads", eval.threads, "Worker threads");
    evalCommand->add_flag("--preview", eval.preview, "Evaluate with no mesh (preview planes)");
    evalCommand->add_option("--save-scene", eval.node.saveScene,
                            "Save the node's settings to a scene file");
    addSettings(evalCommand, &eval.node);
    addModule(evalCommand, &eval.node);

    CLI::App* panel = commands.add("panel", "Show the node's panel", ModuleUse::Loaded);
    addSettings(panel, &node);
    addModule(panel, &node);

    RenderOptions render;
    RenderText renderText;
    CLI::App* renderCommand =
        commands.add("render", "Render an object with the node", ModuleUse::Loaded);
    renderCommand->add_option("MESH", render.meshPath, "An OBJ file")->required();
    CLI::Option* frames = renderCommand->add_option(
        "--frames", renderText.frames,
        "Frames to render, one PNG each: 1,3,5-7 or 1-100:5 (every fifth); overlaps are "
        "rendered once");
    renderCommand->add_flag("--skip-existing", render.skipExisting,
                            "Keep the outputs that already exist instead of rendering them");
    renderCommand->add_option("--fps", render.framesPerSecond, "Frames per second (default 30)");
    addRenderOptions(renderCommand, &render, &renderText);

    RenderOptions preview;
    RenderText previewText;
    preview.width = preview.height = 256;
    preview.camera = frontCamera();
    CLI::App* previewCommand =
        commands.add("preview", "Render the node's preview sphere", ModuleUse::Loaded);
    addRenderOptions(previewCommand, &preview, &previewText);
    app.footer(commands.footer());

    SlurmOptions slurm;
    CLI::App* submit = app.add_subcommand("submit", "Run a render or a bake on a cluster");
    submit->require_subcommand(1);
    CLI::App* slurmCommand = addSlurmCommand(submit, &slurm);

    checkSubcommand(app, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {  // help of a subcommand, or the version
            std::fputs(
                (app.get_subcommands().empty() ? app.help() : app.get_subcommands()[0]->help())
                    .c_str(),
                stdout);
            return 0;
        }
        throw CliError(error.what());
    }

    std::string out;
    if (edges->parsed()) out = runEdges(meshPath, node);
    if (distance->parsed()) out = runDistance(meshPath, node, pointsPath);
    if (info->parsed()) out = runInfo(meshPath, node);
    if (panel->parsed()) out = runPanel(node);
    if (evalCommand->parsed()) out = runEval(eval);
    if (renderCommand->parsed()) {
        finishRenderOptions(renderText, &render);
        render.hasFrames = frames->count() > 0;
        if (render.hasFrames) render.frames = parseFrameList(renderText.frames);
        out = runRender(render);
    }
    if (previewCommand->parsed()) {
        finishRenderOptions(previewText, &preview);
        out = runRender(preview);
    }
    if (slurmCommand->parsed()) out = runSubmitSlurm(slurm);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : EXIT_BAD_INPUT;
}

/// The exit status of a failure: the CliError's own, EXIT_RETRY when no thread could be
/// started, EXIT_BAD_INPUT for the rest.
int exitStatusOf(const std::exception& error) {
    if (const auto* cli = dynamic_cast<const CliError*>(&error)) return cli->status();
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (system != nullptr && system->code() == std::errc::resource_unavailable_try_again) {
        return EXIT_RETRY;
    }
    return EXIT_BAD_INPUT;
}

}  // namespace

}  // namespace tarnixcli

int main(int argc, char** argv) {
    try {
        return tarnixcli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarnix: out of memory\n", stderr);
        return tarnixcli::EXIT_RETRY;
    } catch (const std::exception& error) {
        const std::string message = tarnixcli::printableLine(error.what());
        std::fprintf(stderr, "tarnix: %s\n", message.c_str());
        return tarnixcli::exitStatusOf(error);
    }
}
