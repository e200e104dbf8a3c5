// tarnix: renders objects with the Tarnixer node, renders its preview, evaluates its
// outputs at points, and lists the selected edges and their distances.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli_error.h"
#include "cli/commands.h"

namespace tarnixcli {

namespace {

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

void parseFrames(const std::string& text, RenderOptions* options) {
    std::size_t at = 0;
    const int first = readCount(text, &at);
    int last = first;
    if (at < text.size() && text[at] == '-') {
        ++at;
        last = readCount(text, &at);
    }
    if (first < 0 || last < 0 || at != text.size()) {
        throw CliError("bad --frames '" + text + "': expected A-B, e.g. 1-24");
    }
    if (last < first) {
        throw CliError("bad --frames '" + text + "': the last frame comes before the first");
    }
    options->hasFrames = true;
    options->firstFrame = first;
    options->lastFrame = last;
}

struct RenderText {
    std::string size, frames, view = "shaded", camera;
};

void addRenderOptions(CLI::App* command, RenderOptions* options, RenderText* text) {
    command->add_option("-o,--output", options->outputPath, "The image: .png or .exr")->required();
    command->add_option("--view", text->view, "shaded, color, alpha or bump")
        ->check(CLI::IsMember({"shaded", "color", "alpha", "bump"}));
    command->add_option("--size", text->size, "Image size WIDTHxHEIGHT");
    command->add_option("--samples", options->samples, "Rays per pixel (anti-aliasing)");
    command->add_option("--threads", options->threads, "Worker threads (default: every core)");
    command->add_option("--camera", text->camera, "three-quarter or front")
        ->check(CLI::IsMember({"three-quarter", "front"}));
    command->add_option("--bump-depth", options->bumpDepth,
                        "How deep the mask's wear tilts the normal, in object units "
                        "(default: 1% of the object's size)");
    command->add_flag("!--no-progress", options->progress, "No progress bar");
    addSettings(command, &options->node);
    addModule(command, &options->node);
}

void finishRenderOptions(const RenderText& text, RenderOptions* options) {
    if (!text.size.empty()) parseSize(text.size, options);
    if (!text.frames.empty()) parseFrames(text.frames, options);
    if (!text.camera.empty()) {
        options->camera = text.camera == "front" ? CameraView::Front : CameraView::ThreeQuarter;
    }
    if (text.view == "color") options->view = RenderView::Color;
    if (text.view == "alpha") options->view = RenderView::Alpha;
    if (text.view == "bump") options->view = RenderView::Bump;
}

int run(int argc, char** argv) {
    CLI::App app{"tarnix: the Tarnixer shading node outside its host"};
    app.require_subcommand(1);

    std::string meshPath, pointsPath;
    NodeOptions node;
    CLI::App* edges = app.add_subcommand("edges", "List the selected edges as CSV");
    edges->add_option("MESH", meshPath, "An OBJ file")->required();
    addSettings(edges, &node);

    CLI::App* distance = app.add_subcommand("distance", "Nearest-edge distance of each point");
    distance->add_option("MESH", meshPath, "An OBJ file")->required();
    distance->add_option("--points", pointsPath, "Points x,y,z, one a line (default: stdin)");
    addSettings(distance, &node);

    CLI::App* info = app.add_subcommand("info", "Counts of the mesh and its edge set");
    info->add_option("MESH", meshPath, "An OBJ file")->required();
    addSettings(info, &node);
    info->add_option("--save-scene", node.saveScene, "Save the node's settings to a scene file");

    EvalOptions eval;
    CLI::App* evalCommand = app.add_subcommand("eval", "Evaluate the node's outputs at points");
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

    CLI::App* panel = app.add_subcommand("panel", "Show the node's panel");
    addSettings(panel, &node);
    addModule(panel, &node);

    RenderOptions render;
    RenderText renderText;
    CLI::App* renderCommand = app.add_subcommand("render", "Render an object with the node");
    renderCommand->add_option("MESH", render.meshPath, "An OBJ file")->required();
    renderCommand->add_option("--frames", renderText.frames, "Render frames A-B, one PNG each");
    renderCommand->add_option("--fps", render.framesPerSecond, "Frames per second (default 30)");
    addRenderOptions(renderCommand, &render, &renderText);

    RenderOptions preview;
    RenderText previewText;
    preview.width = preview.height = 256;
    preview.camera = CameraView::Front;
    CLI::App* previewCommand = app.add_subcommand("preview", "Render the node's preview sphere");
    addRenderOptions(previewCommand, &preview, &previewText);

    try {
        app.parse(argc, argv);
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
        out = runRender(render);
    }
    if (previewCommand->parsed()) {
        finishRenderOptions(previewText, &preview);
        out = runRender(preview);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : EXIT_BAD_INPUT;
}

}  // namespace

}  // namespace tarnixcli

int main(int argc, char** argv) {
    try {
        return tarnixcli::run(argc, argv);
    } catch (const std::exception& error) {
        std::string message = error.what();
        for (char& c : message) c = c == '\n' ? ' ' : c;  // one line, whatever the source
        std::fprintf(stderr, "tarnix: %s\n", message.c_str());
        return tarnixcli::EXIT_BAD_INPUT;
    }
}
