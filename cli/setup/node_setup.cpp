// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/node_setup.h"

#include <algorithm>  // std::find
#include <cmath>
#include <utility>

#include "cli/files/cli_error.h"
#include "cli/setup/input_spec.h"
#include "cli/setup/module_path.h"
#include "cli/setup/option_checks.h"

namespace tarnixcli {

// Turns the command's node options into drivers that are ready to use. The option texts are parsed
// once, here, so a malformed one fails before this object makes a driver. A plan groups polygons
// by the section settings they take, and apply sets up one instance per group: values first, then
// input connections. prepare goes on from there to the new time and, when asked for, the saved
// scene. A caller with a single object and material can pass their names instead of a plan, and
// gets a plan of one instance.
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
    // The module file is looked for only here, so a linked driver can be made where no module file
    // exists.
    return NodeDriver::loaded(findModule(options_.modulePath));
}

std::vector<const PresetLine*> NodeSetup::sectionLinesOf(const std::string& objectName,
                                                         const std::string& materialName) const {
    // The qualified name is needed: inside the class, the plain one would find this member rather
    // than the free function.
    return tarnixcli::sectionLinesOf(presets_, objectName, materialName);
}

bool NodeSetup::hasObjectSections() const {
    for (const Preset& preset : presets_) {
        if (preset.hasSections()) return true;
    }
    return false;
}

namespace {

/// Whether two lists of section lines give the same settings: the same lines, as the files
/// give them, in the same order (two sections may give the same lines).
bool sameLines(const std::vector<const PresetLine*>& a, const std::vector<const PresetLine*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->kind != b[i]->kind || a[i]->text != b[i]->text) return false;
    }
    return true;
}

}  // namespace

// A mesh without material indices takes the default name. Otherwise the polygon's entry in the
// mesh is an index into the object's list of names, so both must agree. The default is static
// because a reference to it is returned.
const std::string& materialOf(const meshfile::MeshObject& object, std::size_t polygon) {
    static const std::string DEFAULT_MATERIAL = "default";
    return object.mesh.materials.empty() ? DEFAULT_MATERIAL
                                         : object.materials[object.mesh.materials[polygon]];
}

// Collects the distinct lists of section lines and, for each polygon of the objects in turn, the
// index of its list. Polygons that take lists A, B, A give the instances A, B and the indices 0,
// 1, 0. The indices run on across objects, so the order of the objects matters to whoever reads
// them.
NodePlan NodeSetup::plan(const std::vector<meshfile::MeshObject>& objects) const {
    NodePlan plan;
    if (!hasObjectSections()) return plan;
    // Emptied so that the lists found below are numbered from 0.
    plan.instances.clear();
    std::vector<std::uint32_t> polygons;
    for (const meshfile::MeshObject& object : objects) {
        // An object's polygons mostly share a few materials: each material's lines once.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> known;  // material, instance
        for (std::size_t p = 0; p < object.mesh.polygons.size(); ++p) {
            // Without materials, the polygons of an object share the key 0, so their lines are
            // looked up once.
            const std::uint32_t material =
                object.mesh.materials.empty() ? 0 : object.mesh.materials[p];
            std::uint32_t instance = 0;
            bool found = false;
            for (const auto& [m, i] : known) {
                if (m == material) instance = i, found = true;
            }
            if (!found) {
                const std::vector<const PresetLine*> lines =
                    tarnixcli::sectionLinesOf(presets_, object.name, materialOf(object, p));
                // Lists are compared across objects as well, so two objects that take the same
                // lines share an instance.
                const auto at =
                    std::find_if(plan.instances.begin(), plan.instances.end(),
                                 [&](const auto& other) { return sameLines(other, lines); });
                // Worked out before the list is added, since adding can invalidate the iterator.
                // For a new list the search ends at end(), whose distance is exactly the index the
                // list is about to get.
                instance = static_cast<std::uint32_t>(at - plan.instances.begin());
                if (at == plan.instances.end()) plan.instances.push_back(lines);
                known.emplace_back(material, instance);
            }
            polygons.push_back(instance);
        }
    }
    if (plan.instances.empty()) {
        plan.instances.emplace_back();  // no polygon: the defaults
    } else if (plan.instances.size() == 1) {
        // With a single instance there is nothing to choose, so the indices are dropped.
        polygons.clear();
    }
    plan.polygonInstance = std::move(polygons);
    return plan;
}

// Answers the first polygon's material, provided that the object's other materials take the same
// section lines. If m1 and m2 take different lines, one node cannot serve both, and the error
// names them. An object without polygons answers an empty name.
std::string NodeSetup::materialFor(const meshfile::MeshObject& object,
                                   const std::string& command) const {
    if (object.mesh.polygons.empty()) return "";
    const std::string& first = materialOf(object, 0);
    if (!hasObjectSections()) return first;
    const std::vector<const PresetLine*> lines =
        tarnixcli::sectionLinesOf(presets_, object.name, first);
    std::vector<std::string> materials;
    bool differ = false;
    for (std::size_t p = 0; p < object.mesh.polygons.size(); ++p) {
        const std::string& material = materialOf(object, p);
        if (std::find(materials.begin(), materials.end(), material) != materials.end()) continue;
        materials.push_back(material);
        // The scan goes on after a difference is found because the message lists the object's
        // materials; the || only spares the further lookups.
        differ =
            differ || !sameLines(tarnixcli::sectionLinesOf(presets_, object.name, material), lines);
    }
    if (differ) {
        std::string names;
        for (const std::string& m : materials) names.append(names.empty() ? "" : ", ").append(m);
        throw CliError(command + " takes one node for object " + object.name +
                       ", whose materials (" + names +
                       ") take different settings of their [material] sections");
    }
    return first;
}

void NodeSetup::applyValues(NodeDriver& driver, const ObjectSize& object,
                            const std::vector<const PresetLine*>& sections) const {
    // The order matters, since these steps act on one panel: the scene first, then the preset
    // lines, the section lines, the single settings and last the keys. A setting given in several
    // of them is left as the later step leaves it.
    if (!options_.scene.empty()) driver.loadScene(options_.scene);
    std::vector<const PresetLine*> lines = presetOrder(presets_, "", "");
    lines.insert(lines.end(), sections.begin(), sections.end());
    applyPresetLines(driver.host(), driver.panel(), lines, options_.framesPerSecond, object);
    applySettings(driver.host(), driver.panel(), assignments_, object);
    applyKeys(driver.host(), driver.panel(), keys_, options_.framesPerSecond, object);
}

std::vector<InputConnection> NodeSetup::connect(NodeDriver& driver,
                                                const ObjectSize& object) const {
    std::vector<InputConnection> connected;
    // Connections from the preset files come first, in file order, and those of the options after
    // them; the returned list keeps that order.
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
    return connected;
}

PresetRows NodeSetup::rowsToSave(NodeDriver& driver) const {
    try {
        return presetRowsOf(driver.host(), driver.panel(), options_.framesPerSecond);
    } catch (const CliError& error) {
        // The error is made again with the target's name in front, and keeps its status so that
        // the command exits as it would have.
        throw CliError(options_.saveSettings + ": cannot save the settings: " + error.what(),
                       error.status());
    }
}

void NodeSetup::apply(NodeDriver& driver, const ObjectSize& object, const std::string& objectName,
                      const std::string& materialName) const {
    NodePlan one;
    one.instances = {tarnixcli::sectionLinesOf(presets_, objectName, materialName)};
    apply(driver, object, one);
}

// Sets up one instance per list in the plan, and gathers what the settings file needs on the way.
// The driver should hold just its first instance on entry: only then does instance k of the driver
// match list k of the plan.
void NodeSetup::apply(NodeDriver& driver, const ObjectSize& object, const NodePlan& plan) const {
    const bool save = !options_.saveSettings.empty();
    // The settings saved are the defaults': an instance without sections, the plan's own
    // when it has one.
    std::size_t defaults = plan.instances.size();
    // Finds the first list without lines. For {A, {}, B} it is 1; for {A, B} the value stays 2,
    // one past the end, which means that none was found.
    for (std::size_t k = 0; k < plan.instances.size() && defaults == plan.instances.size(); ++k) {
        if (plan.instances[k].empty()) defaults = k;
    }
    PresetRows rows;
    std::vector<InputConnection> saved;
    // Goes one step past the plan. When saving {A, B}, step 2 makes a third instance without
    // sections, just to read its settings; when not saving, or when the plan has an empty list,
    // that step ends the loop.
    for (std::size_t k = 0; k <= plan.instances.size(); ++k) {
        const bool extra = k == plan.instances.size();
        if (extra && !(save && defaults == k)) break;
        // The driver was made with its first instance, so only the later steps add one.
        driver.select(k == 0 ? 0 : driver.addInstance());
        applyValues(driver, object, extra ? std::vector<const PresetLine*>() : plan.instances[k]);
        // The rows are read before the inputs are connected: the panel withholds a
        // connected input's row.
        if (save && k == defaults) rows = rowsToSave(driver);
        std::vector<InputConnection> connected = connect(driver, object);
        if (k == defaults) saved = std::move(connected);
    }
    // The loop leaves the last instance selected; calls made after this, such as saveScene in
    // prepare, act on the first.
    driver.select(0);
    // The file is written once the whole plan is set up and connected, so a failure in any
    // instance comes before the write.
    if (save) {
        std::vector<std::string> given;
        for (const SettingAssignment& a : assignments_) given.push_back(a.label);
        for (const KeySpec& k : keys_) given.push_back(k.label);
        std::string text = presetText(rows, saved, options_.framesPerSecond);
        text += sectionsText(presets_, driver.panel(), given);
        writePreset(options_.saveSettings, text);
    }
}

void NodeSetup::prepare(NodeDriver& driver, const ObjectSize& object, const std::string& objectName,
                        const std::string& materialName) const {
    apply(driver, object, objectName, materialName);
    // The new time comes after the values are applied and the instances added, because it goes to
    // each instance the driver holds by then and reads the values set on it. Frame 48 at 24 frames
    // per second is time 2.
    driver.newTime(options_.frame, options_.frame / options_.framesPerSecond);
    if (!options_.saveScene.empty()) driver.saveScene(options_.saveScene);
}

void NodeSetup::prepare(NodeDriver& driver, const ObjectSize& object, const NodePlan& plan) const {
    apply(driver, object, plan);
    driver.newTime(options_.frame, options_.frame / options_.framesPerSecond);
    // Saves the selected instance, which apply has left as the first, even when the plan made
    // several.
    if (!options_.saveScene.empty()) driver.saveScene(options_.saveScene);
}

}  // namespace tarnixcli
