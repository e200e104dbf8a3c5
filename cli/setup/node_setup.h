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
    /// `objectName`: the object whose [object] sections of the settings files apply (none
    /// when empty).
    void apply(NodeDriver& driver, const ObjectSize& object = {},
               const std::string& objectName = "") const;
    /// apply, then the new time of the options' frame, then the scene saved when one is
    /// asked for: the node as a command that evaluates at one time uses it.
    void prepare(NodeDriver& driver, const ObjectSize& object = {},
                 const std::string& objectName = "") const;
    /// Whether a settings file has [object] sections.
    bool hasObjectSections() const;

  private:
    NodeOptions options_;
    std::vector<SettingAssignment> assignments_;
    std::vector<KeySpec> keys_;
    std::vector<Preset> presets_;
};

/// A CliError when the settings files have [object] sections and `command`, whose one node
/// instance takes one object's settings, has several objects picked.
void refuseObjectSections(const NodeSetup& setup, const std::vector<meshfile::MeshObject>& objects,
                          const std::string& command);

}  // namespace tarnixcli
