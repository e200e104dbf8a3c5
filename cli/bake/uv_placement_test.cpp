// SPDX-License-Identifier: Apache-2.0
// A polygon's texture coordinates as the bake places them: onto the tile borders they miss by
// rounding noise, moved by whole tiles with wrap, and otherwise exactly as the file gives them.
#include "cli/bake/uv_placement.h"

#include <gtest/gtest.h>

#include <cstring>  // std::memcmp
#include <limits>
#include <string>

namespace tarnixcli {
namespace {

using Uv = std::array<float, 2>;
using Placed = std::array<double, 2>;

// For failure messages only. std::to_string prints six decimals, so corners that differ by noise
// such as 1e-9 can read the same in a message although the bitwise comparison told them apart.
std::string text(const std::vector<Placed>& corners) {
    std::string out;
    for (const Placed& c : corners)
        out += " (" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ")";
    return out;
}

TEST(UvPlacement, CornersGoOntoTheBorderTheyMissByNoiseAndStayOtherwise) {
    // Its mean is NaN as well, so the shift is not finite and that axis is not moved, even with
    // wrap on.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // `moved` is the expected return value. It reports whole-tile moves alone: a corner put onto a
    // border by the tolerance still expects false.
    struct Case {
        const char* what;
        std::vector<Uv> uvs;
        bool wrap;
        std::vector<Placed> placed;
        bool moved;
    };
    // Two cases with U 0.9999995 show the border rule. With a far corner at 1.5, the first border
    // is floor(1.0000005) = 1 and the last is ceil(1.499999) = 2, so the corner is clamped to 1.
    // With a far corner at 1, both borders are 1 and no corner lies past it, so the polygon stays.
    // For the wrap by (3, -2), the mean U is about -2.42 and its floor -3, so 3 is added; the mean
    // V is about 2.42, so 2 is taken away.
    const Case cases[] = {
        {"the unit square",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         false,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         false},
        {"noise below 0",
         {{-3.3e-11f, 0}, {1, 0}, {1, 1}, {0, -1e-9f}},
         false,
         {{0, 0}, {1, 0}, {1, 1}, {0, 0}},
         false},
        {"noise past 1",
         {{0, 0}, {1.0000005f, 0}, {1, 1.000001f}},
         false,
         {{0, 0}, {1, 0}, {1, 1}},
         false},
        {"noise past an inner border",
         {{0.5f, 0}, {2.0000005f, 0}, {1.5f, 1}},
         false,
         {{0.5, 0}, {2, 0}, {1.5, 1}},
         false},
        {"noise inside the far tile",
         {{0.9999995f, 0}, {1.5f, 0}, {1.5f, 1}},
         false,
         {{1, 0}, {1.5, 0}, {1.5, 1}},
         false},
        {"past by more than the tolerance",
         {{-2e-6f, 0}, {1, 0}, {1, 1}},
         false,
         {{double(-2e-6f), 0}, {1, 0}, {1, 1}},
         false},
        // Inside one tile nothing moves, however near its border.
        {"a sliver inside along U 1",
         {{0.9999995f, 0}, {1, 0}, {1, 1}},
         false,
         {{double(0.9999995f), 0}, {1, 0}, {1, 1}},
         false},
        {"a sliver inside along U 0",
         {{0, 0}, {5e-7f, 0}, {0, 1}},
         false,
         {{0, 0}, {double(5e-7f), 0}, {0, 1}},
         false},
        {"just inside both borders",
         {{1e-7f, 0}, {0.9999999f, 0}, {0.5f, 1}},
         false,
         {{double(1e-7f), 0}, {double(0.9999999f), 0}, {0.5, 1}},
         false},
        {"negative zero", {{-0.0f, 0}, {1, 0}, {1, 1}}, false, {{-0.0, 0}, {1, 0}, {1, 1}}, false},
        // Narrower than twice the tolerance: onto the border it straddles, else as it is.
        {"a sliver across U 1",
         {{0.9999995f, 0}, {1.0000005f, 0}, {1, 1}},
         false,
         {{1, 0}, {1, 0}, {1, 1}},
         false},
        {"a sliver just outside U 0",
         {{-5e-7f, 0}, {-1e-7f, 0}, {-5e-7f, 1}},
         false,
         {{double(-5e-7f), 0}, {double(-1e-7f), 0}, {double(-5e-7f), 1}},
         false},
        // Whole tiles, the same for every corner, so that the corners' mean is in 0..1.
        {"wrapped by (3, -2)",
         {{-2.75f, 2.25f}, {-2.25f, 2.25f}, {-2.25f, 2.75f}},
         true,
         {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}},
         true},
        {"wrapped across a border",
         {{0.5f, 0}, {1.5f, 0}, {1.5f, 1}, {0.5f, 1}},
         true,
         {{-0.5, 0}, {0.5, 0}, {0.5, 1}, {-0.5, 1}},
         true},
        {"wrapped exactly",
         {{-0.9f, 3.1f}, {-0.1f, 3.1f}, {-0.5f, 3.9f}},
         true,
         {{double(-0.9f) + 1, double(3.1f) - 3},
          {double(-0.1f) + 1, double(3.1f) - 3},
          {double(-0.5f) + 1, double(3.9f) - 3}},
         true},
        {"wrapped, in 0..1 already",
         {{-1e-9f, 0}, {1, 0}, {1, 1}},
         true,
         {{0, 0}, {1, 0}, {1, 1}},
         false},
        {"wrapped, then noise",
         {{-2.0000005f, 0}, {-1, 0}, {-1, 1}},
         true,
         {{0, 0}, {1, 0}, {1, 1}},
         true},
        {"a NaN stays",
         {{nan, 0}, {2.5f, 0}, {2.5f, 1}},
         true,
         {{double(nan), 0}, {2.5, 0}, {2.5, 1}},
         false},
    };
    for (const Case& c : cases) {
        // Starts with a corner no case expects, so a call that appended instead of replacing would
        // fail the size check.
        std::vector<Placed> placed = {{7, 7}};  // replaced
        EXPECT_EQ(placeCorners(c.uvs, c.wrap, &placed), c.moved) << c.what;
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same k.
        ASSERT_EQ(placed.size(), c.placed.size()) << c.what;
        for (std::size_t k = 0; k < placed.size(); ++k) {
            // Compares bits rather than values: a NaN then equals the same NaN, which == would
            // deny, and -0.0 differs from 0.0, which == would not notice. It also holds the
            // coordinates that should not move to the file's exact value.
            EXPECT_EQ(std::memcmp(&placed[k], &c.placed[k], sizeof(Placed)), 0)
                << c.what << ": corner " << k << " is" << text(placed);
        }
    }
    EXPECT_GT(UV_BORDER_TOLERANCE, 0.0);
    // Half such a texel is about 3.05e-5, some 30 times the tolerance, so moving a corner onto a
    // border cannot carry it as far as the nearest sample.
    EXPECT_LT(UV_BORDER_TOLERANCE, 0.5 / 16384);  // half a texel of the largest tile
}

}  // namespace
}  // namespace tarnixcli
