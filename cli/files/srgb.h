// SPDX-License-Identifier: Apache-2.0
// The sRGB transfer curve: how a linear colour is encoded in the samples of an image file
// tagged sRGB, for renders and bakes alike.
#pragma once

namespace tarnixcli {

/// A linear value, clamped to 0..1 first, through the sRGB curve: 12.92 v up to 0.0031308,
/// 1.055 v^(1/2.4) - 0.055 above, in double. NaN stays NaN.
double srgbFromLinear(double linear);

/// An sRGB-encoded value, clamped to 0..1 first, back to linear: e / 12.92 up to 0.04045,
/// ((e + 0.055) / 1.055)^2.4 above, in double. Every 8- and 16-bit code comes back through
/// srgbFromLinear, rounded, as itself. NaN stays NaN.
double linearFromSrgb(double encoded);

}  // namespace tarnixcli
