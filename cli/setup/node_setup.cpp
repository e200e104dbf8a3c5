// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/node_setup.h"

#include <cmath>
#include <utility>

#include "cli/files/cli_error.h"
#include "cli/setup/input_spec.h"
#include "cli/setup/module_path.h"
#include "cli/setup/option_checks.h"

namespace tarnixcli {

NodeSetup::NodeSetup(const NodeOptions& options) : options_(options) {
    for (const std::string& path : options.settingsFiles) presets_.push_back(readPreset(path));
    for (const std::string& text : options.sets) assignments_.push_back(parseAssignment(text));
    for (const std::string& text : options.keys) keys_.push_back(parseKeySpec(text));
    for (const std::string& text : options.inputs) parseInputSpec(text);  // reported early
    checkOptionValue(FRAMES_PER_SECOND, options.framesPerSecond);
    checkOptionValue(FRAME, options.frame);
}

std::unique_ptr<NodeDriver> NodeSetup::linkedDriver() const { return NodeDriver::linked(); }

std::unique_ptr<NodeDriver> NodeSetup::loadedDriver() const {
    return NodeDriver::loaded(findModule(options_.modulePath));
}

bool NodeSetup::hasObjectSections() const {
    for (const Preset& preset : presets_) {
        if (preset.hasSections()) return true;
    }
    return false;
}

void NodeSetup::apply(NodeDriver& driver, const ObjectSize& object,
                      const std::string& objectName) const {
    if (!options_.scene.empty()) driver.loadScene(options_.scene);
    for (const Preset& preset : presets_) {
        applyPresetValues(driver.host(), driver.panel(), preset, options_.framesPerSecond, object,
                          objectName);
    }
    applySettings(driver.host(), driver.panel(), assignments_, object);
    applyKeys(driver.host(), driver.panel(), keys_, options_.framesPerSecond, object);
    // The rows are read before the inputs are connected: the panel withholds a connected
    // input's row.
    PresetRows rows;
    if (!options_.saveSettings.empty()) {
        try {
            rows = presetRowsOf(driver.host(), driver.panel(), options_.framesPerSecond);
        } catch (const CliError& error) {
            throw CliError(options_.saveSettings + ": cannot save the settings: " + error.what(),
                           error.status());
        }
    }
    std::vector<InputConnection> connected;
    for (const Preset& preset : presets_) {
        for (InputConnection& c :
             connectPresetInputs(driver.host(), driver.node(), preset, object)) {
            connected.push_back(std::move(c));
        }
    }
    for (InputConnection& c :
         connectInputs(driver.host(), driver.node(), options_.inputs, object)) {
        connected.push_back(std::move(c));
    }
    if (!options_.saveSettings.empty()) {
        writePreset(options_.saveSettings, presetText(rows, connected, options_.framesPerSecond));
    }
}

void NodeSetup::prepare(NodeDriver& driver, const ObjectSize& object,
                        const std::string& objectName) const {
    apply(driver, object, objectName);
    driver.newTime(options_.frame, options_.frame / options_.framesPerSecond);
    if (!options_.saveScene.empty()) driver.saveScene(options_.saveScene);
}

void refuseObjectSections(const NodeSetup& setup, const std::vector<meshfile::MeshObject>& objects,
                          const std::string& command) {
    if (objects.size() > 1 && setup.hasObjectSections()) {
        throw CliError(command +
                       " takes the [object] sections of a settings file for one object: " +
                       std::to_string(objects.size()) + " are picked; pick one with --object NAME");
    }
}

}  // namespace tarnixcli
