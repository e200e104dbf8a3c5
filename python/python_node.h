// SPDX-License-Identifier: Apache-2.0
// The node as the Python module drives it: the options a command line gives it (--set,
// --input, --module), kept as text and applied afresh to a new instance for every evaluation
// and bake, through the command's own set-up, evaluation and bake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/bake.h"
#include "cli/eval_points.h"
#include "cli/files/points.h"
#include "cli/setup/node_setup.h"
#include "meshfile/mesh.h"

namespace tarnixpy {

/// What one bake takes besides the mesh and the outputs (the limits are the command's).
struct BakeShape {
    std::int32_t width = 2048;
    std::int32_t height = 2048;
    std::int32_t samples = 1;  // per side of a texel: NxN on a grid
    std::int32_t padding = 8;  // texels
    std::int32_t threads = 0;  // 0: every core
    std::int32_t tile = 1001;  // the UDIM tile
};

/// The texels of one tile, output by output, as `tarnix bake -o FILE.exr` writes them.
struct BakeResult {
    std::vector<tarnixcli::BakeOutput> outputs;
    tarnixcli::BakedTile tile;
};

class PythonNode {
  public:
    /// Loads the module once to check it; empty: the build tree's tarnixer.so, the file
    /// tarnix itself falls back to. A CliError when it does not load.
    explicit PythonNode(const std::string& modulePath);

    /// `--set LABEL=VALUE`; checked at once on a new instance (a share of the object's size
    /// against a unit diagonal: each evaluation resolves it against its mesh). A CliError
    /// leaves the node as it was.
    void set(const std::string& label, const std::string& value);
    /// `--input NAME=TEXTURE`, checked as `set` is.
    void connect(const std::string& input, const std::string& texture);

    /// What `tarnix eval` answers for the mesh (null: `--preview`) at the points.
    tarnixcli::Results evaluate(const meshfile::Mesh* mesh,
                                const std::vector<tarnixcli::Point>& points,
                                const std::string& outputs, std::int32_t threads) const;
    /// What `tarnix bake` writes for one tile; `name` stands for the mesh in messages.
    BakeResult bake(const meshfile::Mesh& mesh, const std::string& name, const std::string& outputs,
                    const BakeShape& shape) const;

    const tarnixcli::NodeOptions& options() const { return options_; }

  private:
    /// Applies the options to a new instance; a CliError as the command would give.
    static void check(const tarnixcli::NodeOptions& options);

    tarnixcli::NodeOptions options_;
};

}  // namespace tarnixpy
