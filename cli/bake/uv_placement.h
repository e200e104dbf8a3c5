// SPDX-License-Identifier: Apache-2.0
// Where a bake puts a polygon's texture coordinates: moved by whole tiles into 0..1 when asked
// (UVs that tile), and onto a tile border when they lie past it by no more than rounding noise.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace tarnixcli {

/// How far, in UV units, a coordinate may lie past a tile border and still count as on it.
/// Exporters leave noise such as -3.3e-11 for 0; a texel of the largest tile (1/16384) is
/// some 60 times wider, and the nearest sample to a border half a texel from it.
inline constexpr double UV_BORDER_TOLERANCE = 1e-6;

/// A polygon's corners as the bake places them, in double precision (`uvs` as the file gives
/// them). With `wrap`, every corner moves by the same whole number of tiles per axis, so that
/// the corners' mean lies in [0, 1) (a polygon with a coordinate that is not a finite number
/// stays). Then, per axis, the polygon lies in the tiles its corners reach by more than
/// UV_BORDER_TOLERANCE, and a corner past their outer borders (by at most the tolerance) is
/// put on that border. Every other coordinate is the file's, exactly. Answers whether `wrap`
/// moved the polygon.
bool placeCorners(std::span<const std::array<float, 2>> uvs, bool wrap,
                  std::vector<std::array<double, 2>>* corners);

}  // namespace tarnixcli
