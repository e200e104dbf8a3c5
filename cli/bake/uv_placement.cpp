// SPDX-License-Identifier: Apache-2.0
// A polygon's texture coordinates moved by whole tiles and put onto the tile borders they
// miss by rounding noise.
#include "cli/bake/uv_placement.h"

#include <algorithm>  // std::clamp, std::min, std::max
#include <cmath>

namespace tarnixcli {

bool placeCorners(std::span<const std::array<float, 2>> uvs, bool wrap,
                  std::vector<std::array<double, 2>>* corners) {
    corners->clear();
    for (const std::array<float, 2>& uv : uvs) corners->push_back({double(uv[0]), double(uv[1])});
    if (corners->empty()) return false;
    bool moved = false;
    for (int a = 0; a < 2; ++a) {
        if (wrap) {
            double sum = 0.0;
            for (const std::array<double, 2>& c : *corners) sum += c[a];
            // Whole tiles: a float plus a whole number below 2^29 is exact in a double.
            const double shift = std::floor(sum / double(corners->size()));
            if (std::isfinite(shift) && shift != 0.0) {
                for (std::array<double, 2>& c : *corners) c[a] -= shift;
                moved = true;
            }
        }
        // A polygon with a NaN or an infinity is refused later, whatever happens to it here.
        double low = (*corners)[0][a], high = low;
        for (const std::array<double, 2>& c : *corners) {
            low = std::min(low, c[a]);
            high = std::max(high, c[a]);
        }
        // The borders of the tiles reached by more than the tolerance; when they are one
        // border, the polygon is narrower than twice the tolerance there and stays unless it
        // straddles that border.
        const double first = std::floor(low + UV_BORDER_TOLERANCE);
        const double last = std::ceil(high - UV_BORDER_TOLERANCE);
        if (first == last && !(low < first && high > last)) continue;
        for (std::array<double, 2>& c : *corners) c[a] = std::clamp(c[a], first, last);
    }
    return moved;
}

}  // namespace tarnixcli
