/*
 * Parses the assignments once, on construction, and replays them in the order given on each driver
 * passed in, so one setup can make several nodes alike.
 */
#include "cli/node_setup.h"

#include "cli/module_path.h"

namespace tarnixcli {

NodeSetup::NodeSetup(const NodeOptions& options) : options_(options) {
    for (const std::string& text : options.sets) assignments_.push_back(parseAssignment(text));
}

std::unique_ptr<NodeDriver> NodeSetup::linkedDriver() const { return NodeDriver::linked(); }

std::unique_ptr<NodeDriver> NodeSetup::loadedDriver() const {
    return NodeDriver::loaded(findModule(options_.modulePath));
}

void NodeSetup::apply(NodeDriver& driver) const {
    if (!options_.scene.empty()) driver.loadScene(options_.scene);
    applySettings(driver.host(), driver.panel(), assignments_);
}

void NodeSetup::prepare(NodeDriver& driver) const {
    apply(driver);
    // Comes after the settings, so the node meets frame 0 with them already in place; apply alone
    // sets no time.
    driver.newTime(0, 0.0);
    if (!options_.saveScene.empty()) driver.saveScene(options_.saveScene);
}

}  // namespace tarnixcli
