// SPDX-License-Identifier: Apache-2.0
// How every command prepares its node instance: the module it drives, the scene loaded
// first, the `--settings` files applied over it, then the `--set` assignments, then the
// `--key` keys (a `--set` drops a row's keys, so keys come after), the inputs of the files
// and of `--input` connected (a connected input withholds its row), the settings saved, the
// new time, the scene saved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/setup/key_spec.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/object_size.h"
#include "cli/setup/preset_file.h"
#include "cli/setup/setting_values.h"
#include "meshfile/mesh_file.h"

namespace tarnixcli {

/// What every command that makes a node instance takes.
struct NodeOptions {
    std::vector<std::string> sets;       // LABEL=VALUE
    std::string scene;                   // loaded before the sets are applied
    std::string modulePath;              // empty: the default search
    std::string saveScene;               // written after the sets are applied
    std::vector<std::string> keys;       // LABEL=VALUE@FRAME,...
    std::vector<std::string> inputs;     // LABEL=KIND[:PARAM=V,...]
    double framesPerSecond = 30.0;       // the time of a key's frame, and of the frame below
    std::int32_t frame = 0;              // the frame of a command that evaluates at one time
    meshfile::MeshFileOptions meshFile;  // how the command's MESH is welded and repaired

    std::vector<std::string> settingsFiles;  // applied after the scene, before the sets
    std::string saveSettings;                // written once the inputs are connected
};

/// The node instances a command's objects take, as a host holds a node per surface: one per
/// distinct list of section lines (cli/setup/preset_file.h: sectionLinesOf) among the
/// objects' polygons, each object's polygons by their object's name and their material's.
/// Polygons whose lines read the same (the same text in the same order, from any sections)
/// share an instance, which then has the same settings.
struct NodePlan {
    /// Each instance's section lines; the first instance's are those of the first polygon.
    std::vector<std::vector<const PresetLine*>> instances{{}};
    /// The instance of each polygon of the objects, in order (the objects' polygons one
    /// after the other), when there are several instances; empty with one.
    std::vector<std::uint32_t> polygonInstance;

    /// polygonInstance, or null with one instance (every spot is the first's).
    const std::vector<std::uint32_t>* polygons() const {
        return polygonInstance.empty() ? nullptr : &polygonInstance;
    }
};

/// The name of a polygon's material as the sections match it: the object's name for it, or
/// "default" for an object without materials.
const std::string& materialOf(const meshfile::MeshObject& object, std::size_t polygon);

/// A command's node options with their assignments parsed. A command makes it where a
/// bad `--set` is to be reported: before the files it reads after that.
class NodeSetup {
  public:
    explicit NodeSetup(const NodeOptions& options);

    /// The module linked into tarnix.
    std::unique_ptr<NodeDriver> linkedDriver() const;
    /// tarnixer.so, the chosen file or the one the default search finds, loaded with dlopen
    /// as a host loads it.
    std::unique_ptr<NodeDriver> loadedDriver() const;

    /// Loads the scene, when one is given, then applies the settings files, the assignments
    /// and the keys, connects the inputs and saves the settings when asked to. Values given
    /// as shares of the object are resolved against `object`, the size of the command's mesh
    /// (none: the command has no mesh).
    /// `objectName`: the object whose [object] sections of the settings files apply, and
    /// `materialName` the material whose [material] sections do (none when empty).
    void apply(NodeDriver& driver, const ObjectSize& object = {},
               const std::string& objectName = "", const std::string& materialName = "") const;
    /// apply, then the new time of the options' frame, then the scene saved when one is
    /// asked for: the node as a command that evaluates at one time uses it.
    void prepare(NodeDriver& driver, const ObjectSize& object = {},
                 const std::string& objectName = "", const std::string& materialName = "") const;
    /// The instances the objects take (one when the settings files have no sections).
    NodePlan plan(const std::vector<meshfile::MeshObject>& objects) const;
    /// The material whose sections an object takes when `command` gives it one instance:
    /// its first polygon's ("" without polygons); a CliError naming `command`, the object and
    /// its materials when [material] sections give its materials different settings.
    std::string materialFor(const meshfile::MeshObject& object, const std::string& command) const;
    /// apply to every instance of the plan, the driver's first and as many more as it makes
    /// (each through the same scene, files, sets, keys and inputs, its own section lines
    /// after the files' other lines); the settings saved once. The first stays selected.
    void apply(NodeDriver& driver, const ObjectSize& object, const NodePlan& plan) const;
    /// That, then the new time of the options' frame for every instance and the first
    /// instance's scene saved when one is asked for.
    void prepare(NodeDriver& driver, const ObjectSize& object, const NodePlan& plan) const;
    /// Whether a settings file has [object] or [material] sections.
    bool hasObjectSections() const;
    /// The section lines of the files for a spot of that object and material.
    std::vector<const PresetLine*> sectionLinesOf(const std::string& objectName,
                                                  const std::string& materialName) const;

  private:
    /// The scene, the files' lines with `sections` after their other lines, the sets and
    /// the keys, applied to the selected instance.
    void applyValues(NodeDriver& driver, const ObjectSize& object,
                     const std::vector<const PresetLine*>& sections) const;
    /// The inputs of the files and of --input connected to the selected instance.
    std::vector<InputConnection> connect(NodeDriver& driver, const ObjectSize& object) const;
    /// The selected instance's rows for --save-settings; a CliError naming the file.
    PresetRows rowsToSave(NodeDriver& driver) const;

    NodeOptions options_;
    std::vector<SettingAssignment> assignments_;
    std::vector<KeySpec> keys_;
    std::vector<Preset> presets_;
};

}  // namespace tarnixcli
