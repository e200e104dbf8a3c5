// SPDX-License-Identifier: Apache-2.0
// Whether the Distance a command renders or bakes with can show on its object.
#include "cli/setup/reach_warning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/setup/setting_values.h"
#include "node/settings.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

// The share of the diagonal a user may try first, in percent: a reach well inside the
// object that still shows as wear along its edges.
constexpr double SUGGESTED_SHARE = 2.0;
// A reach that shows spans at least this many pixels or texels.
constexpr double VISIBLE_SPAN = 3.0;
// A share this large or more is no wear along the edges: the image is too small for any.
constexpr double LARGEST_SUGGESTED_SHARE = 50.0;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

/// The first of 1, 2, 5, 10, 20, 50, ... (times a power of ten) that is `value` or more.
double roundShareUp(double value) {
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (step * decade >= value) return step * decade;
    }
    return 10.0 * decade;
}

/// What to try instead: SUGGESTED_SHARE, or the round share that spans VISIBLE_SPAN pixels
/// or texels when that is more, or a larger image when even that is no wear along edges.
std::string suggestion(const ReachScale& scale) {
    double share = SUGGESTED_SHARE;
    if (scale.diagonal > 0.0 && scale.smallest > 0.0) {
        share =
            std::max(share, roundShareUp(100.0 * VISIBLE_SPAN * scale.smallest / scale.diagonal));
    }
    if (share >= LARGEST_SUGGESTED_SHARE) return "try a larger --size";
    return "try --set Distance=" + number(share) + "%";
}

}  // namespace

std::vector<double> distanceSettings(NodeDriver& driver, const std::vector<double>& times) {
    std::vector<double> distances;
    const std::size_t selected = driver.selected();
    for (std::size_t k = 0; k < driver.instanceCount(); ++k) {
        driver.select(k);
        const std::vector<SettingRow> rows = settingRows(driver.panel());
        const SettingRow& row =
            findSettingRow(rows, tarnix::settingLabels[tarnix::SETTING_DISTANCE]);
        auto* parm = static_cast<HostVParm>(standin::panelGetValue(driver.panel(), row.id));
        if (parm == nullptr) continue;
        for (const double time : times) {
            distances.push_back(driver.host().evaluateVParm(parm, time)[0]);
        }
    }
    driver.select(selected);
    return distances;
}

std::vector<std::string> reachWarnings(const std::vector<double>& distances,
                                       const ReachScale& scale) {
    std::vector<std::string> lines;
    if (distances.empty()) return lines;
    const auto [least, most] = std::minmax_element(distances.begin(), distances.end());
    if (scale.diagonal > 0.0 && *most >= scale.diagonal) {
        lines.push_back("warning: Distance " + number(*most) + " is " +
                        number(100.0 * *most / scale.diagonal) + " % of the object's diagonal " +
                        number(scale.diagonal) + ": every spot is worn; " + suggestion(scale));
    }
    if (*least < scale.smallest) {
        lines.push_back("warning: Distance " + number(*least) + " is less than " +
                        scale.smallestName + " (" + number(scale.smallest) +
                        " on the object): the wear does not show; " + suggestion(scale));
    }
    return lines;
}

void printReachWarnings(const std::string& meshPath, const std::vector<double>& distances,
                        const ReachScale& scale) {
    for (const std::string& line : reachWarnings(distances, scale)) {
        std::fprintf(stderr, "tarnix: %s: %s\n", meshPath.c_str(), line.c_str());
    }
}

}  // namespace tarnixcli
