// SPDX-License-Identifier: Apache-2.0
// The steps every kind of bake shares.
#include "cli/bake/bake_steps.h"

#include <algorithm>
#include <thread>

#include "cli/files/text_format.h"
#include "cli/setup/object_size.h"
#include "cli/setup/reach_warning.h"

namespace tarnixcli {

// The extension must be passed in lower case, as only the path's tail is lowered. The size test
// comes first so that the subtraction cannot wrap below zero: for "a" and ".glb", 1 >= 4 fails and
// the answer is false.
bool hasExtension(const std::string& path, const std::string& extension) {
    return path.size() >= extension.size() &&
           lowerCase(path.substr(path.size() - extension.size())) == extension;
}

void warnOfReach(NodeDriver& driver, const BakeOptions& o, const meshfile::Mesh& mesh,
                 double texel) {
    // One time is checked, the bake's own: frame 48 at 24 frames per second gives 2.
    const std::vector<double> times = {o.node.frame / o.node.framesPerSecond};
    printReachWarnings(o.meshPath, distanceSettings(driver, times),
                       {objectSizeOf(mesh).diagonal, texel, "a texel"});
}

std::vector<CommandInput> bakeInputs(const BakeOptions& o) {
    return {{"the mesh", o.meshPath},
            {"the --scene file", o.node.scene},
            {"the --module file", o.node.modulePath}};
}

std::int32_t threadCount(std::int32_t threads) {
    // hardware_concurrency may answer 0 when the count is unknown, so at least one thread is kept.
    return threads > 0
               ? threads
               : std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

}  // namespace tarnixcli
