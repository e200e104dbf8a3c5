// SPDX-License-Identifier: Apache-2.0
// The warnings of render and bake when Distance cannot show on the object: a reach that
// covers every spot of it, or one narrower than a pixel or a texel there.
#pragma once

#include <string>
#include <vector>

#include "cli/setup/node_driver.h"

namespace tarnixcli {

/// The node's Distance at each of the times, as its panel holds it (object units), in each
/// instance of the driver in turn; none of an instance whose Distance an input drives, since
/// the panel then withholds the row.
std::vector<double> distanceSettings(NodeDriver& driver, const std::vector<double>& times);

/// What the reach is measured against on the object.
struct ReachScale {
    double diagonal = 0.0;     // the object's (ObjectSize)
    double smallest = 0.0;     // the world size of one pixel or texel there; 0: unknown
    std::string smallestName;  // "a pixel", "a texel"
};

/// The warnings, "warning: ..." each: the largest Distance when it reaches the diagonal or
/// beyond (every spot is worn), the smallest when it is below scale.smallest; none when
/// neither holds. Each ends in what to try: 2% of the diagonal, or a round share that spans
/// a few pixels or texels when 2% would not, or a larger --size when no share along the
/// edges would.
std::vector<std::string> reachWarnings(const std::vector<double>& distances,
                                       const ReachScale& scale);

/// Prints the warnings on stderr, a line each: "tarnix: MESH: warning: ...".
void printReachWarnings(const std::string& meshPath, const std::vector<double>& distances,
                        const ReachScale& scale);

}  // namespace tarnixcli
