// SPDX-License-Identifier: Apache-2.0
// The sRGB curve: both pieces, the joint between them, the clamps and NaN, each value exact;
// and its inverse, which gives every code back.
#include "cli/files/srgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnixcli {
namespace {

TEST(Srgb, EncodesBothPiecesOfTheCurveExactlyAndClampsFirst) {
    struct Case {
        double linear;
        double encoded;  // the curve in double, computed apart
    };
    const Case cases[] = {
        {0.0, 0.0},
        {-0.0, 0.0},
        {-0.5, 0.0},
        {1e-300, 0x1.14e0b9147bf62p-993},   // 12.92 v
        {0.001, 0x1.a75cd0bb6ed68p-7},      // 12.92 v
        {0.0031308, 0x1.4b5daa07d970dp-5},  // the last value of the straight piece
        {0.0031309, 0x1.4b6044b499af7p-5},  // the first of the power piece
        {0.18, 0x1.d86dbdc00ddcdp-2},       // 1.055 v^(1/2.4) - 0.055
        {0.5, 0x1.7880b5e230e4fp-1},        // 1.055 v^(1/2.4) - 0.055
        {0.9, 0x1.e8ccc1ca52307p-1},        // 1.055 v^(1/2.4) - 0.055
        {1.0, 0x1.fffffffffffffp-1},        // 1.055 - 0.055 falls one step short of 1
        {2.0, 0x1.fffffffffffffp-1},        // clamped to 1 first
        {std::numeric_limits<double>::infinity(), 0x1.fffffffffffffp-1},
        {-std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(srgbFromLinear(c.linear), c.encoded) << c.linear;
    }
    EXPECT_TRUE(std::isnan(srgbFromLinear(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Srgb, EveryCodeOfEightAndSixteenBitsComesBackThroughTheInverse) {
    for (const double top : {255.0, 65535.0}) {
        for (int code = 0; code <= static_cast<int>(top); ++code) {
            const double linear = linearFromSrgb(code / top);
            ASSERT_EQ(std::lround(srgbFromLinear(linear) * top), code) << code << " of " << top;
        }
    }
    EXPECT_EQ(linearFromSrgb(-1.0), 0.0);
    EXPECT_EQ(linearFromSrgb(2.0), 1.0);
    EXPECT_EQ(linearFromSrgb(0.04045), 0.04045 / 12.92);
    EXPECT_TRUE(std::isnan(linearFromSrgb(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace tarnixcli
