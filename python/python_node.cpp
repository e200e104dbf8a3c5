// SPDX-License-Identifier: Apache-2.0
// The Python module's node over the command's set-up, evaluation and bake.
#include "python/python_node.h"

#include <algorithm>  // std::binary_search
#include <memory>
#include <mutex>

#include "cli/bake/bake_command.h"
#include "cli/bake/uv_raster.h"
#include "cli/files/cli_error.h"
#include "cli/files/work_units.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/object_size.h"

namespace tarnixpy {

namespace {

/// The stand-in host in use is one per process (each driver makes its own current), so
/// drivers take turns: one set-up, evaluation or bake at a time.
std::mutex& driverTurn() {
    // Built on first use, which C++ makes thread-safe. The mutex is not recursive: check, evaluate
    // and bake each lock it, so none of them may call another while holding it.
    static std::mutex turn;
    return turn;
}

/// What a share of the object's size is checked against before there is a mesh.
constexpr tarnixcli::ObjectSize UNIT_OBJECT{true, 1.0};

// Names and values are stored joined as NAME=VALUE, so an '=' in the name would blur the split:
// label "A=B" with value "1" gives "A=B=1", which also reads as A set to "B=1". Values may hold
// one, as in "noise:scale=10".
void refuseEquals(const std::string& name, const char* what) {
    if (name.find('=') != std::string::npos) {
        throw tarnixcli::CliError("bad " + std::string(what) + " '" + name + "': it has an '='");
    }
}

}  // namespace

PythonNode::PythonNode(const std::string& modulePath) {
    options_.modulePath = modulePath.empty() ? TARNIX_BUILD_MODULE_PATH : modulePath;
    check(options_);
}

// The driver is a trial instance, dropped on return; what counts is whether building the set-up,
// loading or applying throws.
void PythonNode::check(const tarnixcli::NodeOptions& options) {
    const tarnixcli::NodeSetup setup(options);
    // Declared before the driver, so the driver is destroyed while the lock is still held.
    const std::lock_guard<std::mutex> lock(driverTurn());
    std::unique_ptr<tarnixcli::NodeDriver> driver = setup.loadedDriver();
    setup.apply(*driver, UNIT_OBJECT);
}

// Works on a copy and commits it after the check, so a throw leaves options_ untouched. Settings
// are appended, not replaced: setting one label twice keeps both entries, and each check applies
// the whole list again.
void PythonNode::set(const std::string& label, const std::string& value) {
    refuseEquals(label, "setting label");
    tarnixcli::NodeOptions candidate = options_;
    candidate.sets.push_back(label + "=" + value);
    check(candidate);
    options_ = std::move(candidate);
}

void PythonNode::connect(const std::string& input, const std::string& texture) {
    refuseEquals(input, "input name");
    tarnixcli::NodeOptions candidate = options_;
    candidate.inputs.push_back(input + "=" + texture);
    check(candidate);
    options_ = std::move(candidate);
}

tarnixcli::Results PythonNode::evaluate(const meshfile::Mesh* mesh,
                                        const std::vector<tarnixcli::Point>& points,
                                        const std::string& outputs, std::int32_t threads) const {
    tarnixcli::checkEvalThreads(threads);
    const tarnixcli::NodeSetup setup(options_);
    // Stands in for the mesh in preview, since evaluatePoints takes a reference; the flag after it
    // tells the two cases apart.
    const meshfile::Mesh none;
    const std::lock_guard<std::mutex> lock(driverTurn());
    return tarnixcli::evaluatePoints(setup, mesh != nullptr ? *mesh : none, mesh == nullptr, points,
                                     outputs, threads);
}

BakeResult PythonNode::bake(const meshfile::Mesh& mesh, const std::string& name,
                            const std::string& outputs, const BakeShape& shape) const {
    tarnixcli::BakeOptions limits;
    limits.width = shape.width;
    limits.height = shape.height;
    limits.samples = shape.samples;
    limits.padding = shape.padding;
    limits.threads = shape.threads;
    tarnixcli::checkBakeOptions(limits);
    tarnixcli::parseTileList(std::to_string(shape.tile));  // refuses a tile there is not
    const tarnixcli::NodeSetup setup(options_);
    if (mesh.polygons.empty()) throw tarnixcli::CliError(name + ": the mesh has no polygons");
    // The table needs one entry per polygon. A mesh without coordinates has none, and fails here
    // because its polygon count is above zero.
    if (mesh.uvs.size() != mesh.polygons.size()) {
        throw tarnixcli::CliError(name + " has no texture coordinates: unwrap it first");
    }
    const std::vector<tarnixcli::UvTriangle> triangles = tarnixcli::uvTriangles(mesh);
    const std::vector<std::int32_t> tiles = tarnixcli::tilesOf(triangles);
    // The binary search relies on tilesOf giving the tiles in ascending order.
    if (!std::binary_search(tiles.begin(), tiles.end(), shape.tile)) {
        std::string names;
        for (const std::int32_t tile : tiles) {
            names += (names.empty() ? "" : ", ") + std::to_string(tile);
        }
        throw tarnixcli::CliError("tile " + std::to_string(shape.tile) +
                                  " has no texture coordinates in " + name + " (tiles " + names +
                                  ")");
    }

    // Taken after the checks of the options and the mesh, so a request they refuse does not wait
    // for another thread's bake.
    const std::lock_guard<std::mutex> lock(driverTurn());
    std::unique_ptr<tarnixcli::NodeDriver> driver = setup.loadedDriver();
    // Holds plain pointers to the driver and the mesh, which must outlive bakeTile. The object
    // field is 0 until addObject fills it below.
    tarnixcli::BakeJob job{driver.get(),
                           0,
                           &mesh,
                           tarnixcli::bakeOutputs(*driver, outputs),
                           tarnixcli::bakeThreadCount(shape.threads),
                           false};
    // Shares of the object's size are resolved against this mesh, not the unit size that check
    // used.
    setup.prepare(*driver, tarnixcli::objectSizeOf(mesh));
    job.object = driver->host().addObject(mesh);
    const tarnixcli::TileGrid grid{shape.tile, shape.width, shape.height, shape.samples,
                                   double(shape.padding)};
    BakeResult result{job.outputs, tarnixcli::bakeTile(job, triangles, grid, name)};
    return result;
}

}  // namespace tarnixpy
