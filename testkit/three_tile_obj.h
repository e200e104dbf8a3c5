// SPDX-License-Identifier: Apache-2.0
// A mesh whose UVs cover three UDIM tiles, as OBJ text.
#pragma once

namespace tarnix::testing {

/// Two quads side by side at z = 0 whose UVs lie in tiles 1001 and 1002, and a third over
/// the first whose UVs lie in tile 1011.
inline constexpr char THREE_TILE_OBJ[] =
    "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\n"
    "vt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.1 0.9\n"
    "vt 1.1 0.1\nvt 1.9 0.1\nvt 1.9 0.9\nvt 1.1 0.9\n"
    "vt 0.1 1.1\nvt 0.9 1.1\nvt 0.9 1.9\nvt 0.1 1.9\n"
    "f 1/1 2/2 5/3 4/4\nf 2/5 3/6 6/7 5/8\nf 1/9 2/10 5/11 4/12\n";

}  // namespace tarnix::testing
