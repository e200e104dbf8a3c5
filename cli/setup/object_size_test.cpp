// SPDX-License-Identifier: Apache-2.0
// Tests of settings given as shares of the object's size: Distance with a trailing %, in
// --set and --key, resolved against the diagonal before the node takes it.
#include "cli/setup/object_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cli/setup/key_spec.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/setting_values.h"
#include "node/node_instance.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

// The box of the three points runs over x -1 to 3, y -0.25 to 0.5 and z 2 to 4.5, so its sides are
// 4, 0.75 and 2.5. The coordinates are exact in float, which lets the diagonal be compared without
// a tolerance.
TEST(ObjectSize, IsTheDiagonalOfTheBoxOfThePoints) {
    meshfile::Mesh mesh({{-1.0f, 0.5f, 2.0f}, {3.0f, -0.25f, 2.0f}, {0.0f, 0.0f, 4.5f}}, {});
    const ObjectSize size = objectSizeOf(mesh);
    EXPECT_TRUE(size.known);
    EXPECT_EQ(size.diagonal, std::sqrt(4.0 * 4.0 + 0.75 * 0.75 + 2.5 * 2.5));
    // A mesh without points answers a size that is not known, rather than a known diagonal of 0
    // that would turn each share into 0.
    EXPECT_FALSE(objectSizeOf(meshfile::Mesh{}).known);
    EXPECT_EQ(shareOfDiagonal(0.02, size, "x"), 0.02 * size.diagonal);
    EXPECT_EQ(errorOf([] { shareOfDiagonal(0.02, ObjectSize{}, "Distance=2%"); }),
              "Distance=2%: a share of the object's diagonal needs a mesh with points");
}

class ShareApply : public ::testing::Test {
  protected:
    // Moves the node to the frame before its values are read. Seconds are frame / 30, which has to
    // agree with the 30.0 frames per second the key test hands to applyKeys: frame 30 is second 1.
    const tarnix::NodeInstance& at(std::int32_t frame) {
        driver->newTime(frame, frame / 30.0);
        return *static_cast<const tarnix::NodeInstance*>(driver->instance());
    }
    // GoogleTest builds a new fixture for each test, so settings don't carry from one test to the
    // next, though they do between the cases of one loop.
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
};

TEST_F(ShareApply, ADistanceShareIsThatShareOfTheDiagonalInObjectUnits) {
    // The expected distances divide by 100 before multiplying by the diagonal, since the
    // comparison is exact and another order could round differently.
    const struct {
        const char* text;
        double diagonal, distance;
    } cases[] = {
        {"2%", 0.0866, 2.0 / 100.0 * 0.0866},
        {" 2.5 % ", 91.44, 2.5 / 100.0 * 91.44},
        {"100%", 5.091, 100.0 / 100.0 * 5.091},
        {"0%", 3.0, 0.0},
        {"0.3", 1000.0, 0.3},  // no %: object units, whatever the size
    };
    for (const auto& c : cases) {
        applySettings(driver->host(), driver->panel(), {{"Distance", c.text}},
                      ObjectSize{true, c.diagonal});
        EXPECT_EQ(at(0).distance, c.distance) << c.text;
    }
}

TEST_F(ShareApply, KeysTakeSharesAsSetDoes) {
    // On a diagonal of 4, the 1% key is 0.04 at frame 0 and the 3% key 0.12 at frame 30.
    applyKeys(driver->host(), driver->panel(), {parseKeySpec("Distance=1%@0,3%@30")}, 30.0,
              ObjectSize{true, 4.0});
    EXPECT_EQ(at(0).distance, 1.0 / 100.0 * 4.0);
    EXPECT_EQ(at(30).distance, 3.0 / 100.0 * 4.0);
}

TEST_F(ShareApply, AShareWithoutASizeOrOutOfRangeIsRefusedBeforeAnythingIsSet) {
    const std::string needs = ": a share of the object's diagonal needs a mesh with points";
    // With the huge size, 1e308% is a fraction of 1e306, and times 1e5 that is past the largest
    // double.
    const ObjectSize none{}, size{true, 2.0}, huge{true, 1e5};
    const struct {
        const char* label;
        const char* text;
        ObjectSize object;
        std::string message;
    } cases[] = {
        {"Distance", "2%", none, "bad value '2%' for \"Distance\"" + needs},
        {"Distance", "-2%", size, "bad value '-2%' for \"Distance\": must be 0 or more"},
        {"Distance", "1e308%", huge,
         "bad value '1e308%' for \"Distance\": expected a share of the diagonal below infinity"},
        {"Distance", "x%", size,
         "bad value 'x%' for \"Distance\": expected a number of object units, or a share of the "
         "object's diagonal (2%)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      // The good Opacity stands before the bad Distance, so applying the
                      // assignments one by one would leave opacity at 0.2 when the error comes.
                      applySettings(driver->host(), driver->panel(),
                                    {{"Opacity", "20%"}, {c.label, c.text}}, c.object);
                  }),
                  c.message)
            << c.text;
        EXPECT_EQ(at(0).distance, 0.5) << c.text;
        EXPECT_EQ(at(0).opacity, 1.0) << c.text;
    }
    // Elsewhere a trailing % still divides by 100, with or without a mesh.
    applySettings(driver->host(), driver->panel(), {{"Opacity", "20%"}}, none);
    EXPECT_EQ(at(0).opacity, 0.2);
}

}  // namespace
}  // namespace tarnixcli
