// SPDX-License-Identifier: Apache-2.0
// The sRGB transfer curve and its inverse.
#include "cli/files/srgb.h"

#include <algorithm>
#include <cmath>

namespace tarnixcli {

double srgbFromLinear(double linear) {
    const double v = std::clamp(linear, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double linearFromSrgb(double encoded) {
    const double e = std::clamp(encoded, 0.0, 1.0);
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

}  // namespace tarnixcli
