// How every command prepares its node instance: the module it drives, the scene loaded
// first, the `--set` assignments applied over it, the new time, the scene saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/node_driver.h"
#include "cli/settings.h"
#include "standin/mesh_weld.h"

namespace tarnixcli {

/// What every command that makes a node instance takes.
struct NodeOptions {
    std::vector<std::string> sets;  // LABEL=VALUE
    std::string scene;              // loaded before the sets are applied
    std::string modulePath;         // empty: the default search
    std::string saveScene;          // written after the sets are applied
    standin::WeldOptions weld;      // how the points of the command's MESH are welded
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

    /// Loads the scene, when one is given, then applies the assignments.
    void apply(NodeDriver& driver) const;
    /// apply, then the new time of frame 0, then the scene saved when one is asked for: the
    /// node as a command that evaluates at one time uses it.
    void prepare(NodeDriver& driver) const;

  private:
    NodeOptions options_;
    std::vector<SettingAssignment> assignments_;
};

}  // namespace tarnixcli
