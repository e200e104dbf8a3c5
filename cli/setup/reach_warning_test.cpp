// SPDX-License-Identifier: Apache-2.0
// Tests of the warnings of a reach that cannot show: over the whole object, or narrower than
// a pixel or a texel, and what each suggests.
#include "cli/setup/reach_warning.h"

#include <gtest/gtest.h>

#include "cli/setup/setting_values.h"

namespace tarnixcli {
namespace {

// Each row feeds reachWarnings a list of distances and a scale and gives the exact lines expected.
// A reach equal to the diagonal warns, since that comparison takes in equality, while a reach
// equal to one pixel does not. An empty list of distances gives no lines at all.
TEST(ReachWarning, SaysWhenTheReachCoversTheObjectOrIsBelowAPixelAndWhatToTry) {
    const std::string worn = " of the object's diagonal 0.0866: every spot is worn; ";
    const std::string hidden = " on the object): the wear does not show; ";
    // The suggested share is worked out from the scale alone. With a texel of 15.62 on a diagonal
    // of 1732, three texels are 2.71 % of it, which rounds up to 5%. With 2.758 on 3.464 they are
    // 239 %, which rounds to 500 and so asks for a larger image.
    const struct {
        const char* name;
        std::vector<double> distances;
        ReachScale scale;
        std::vector<std::string> lines;
    } cases[] = {
        {"a 5 cm cube at the default",
         {0.5},
         {0.0866, 0.0001, "a pixel"},
         {"warning: Distance 0.5 is 577.4 %" + worn + "try --set Distance=2%"}},
        {"exactly the diagonal",
         {0.0866},
         {0.0866, 0.0, "a texel"},
         {"warning: Distance 0.0866 is 100 %" + worn + "try --set Distance=2%"}},
        {"within", {0.0865}, {0.0866, 0.0001, "a pixel"}, {}},
        {"a pixel exactly", {0.5}, {100.0, 0.5, "a pixel"}, {}},
        {"below a texel",
         {0.5},
         {1732.0, 15.62, "a texel"},
         {"warning: Distance 0.5 is less than a texel (15.62" + hidden + "try --set Distance=5%"}},
        {"2% spans enough pixels",
         {0.001},
         {100.0, 0.002, "a pixel"},
         {"warning: Distance 0.001 is less than a pixel (0.002" + hidden +
          "try --set Distance=2%"}},
        {"a round share that spans three pixels",
         {0.01},
         {100.0, 3.0, "a pixel"},
         {"warning: Distance 0.01 is less than a pixel (3" + hidden + "try --set Distance=10%"}},
        {"no share along the edges would show",
         {0.5},
         {3.464, 2.758, "a pixel"},
         {"warning: Distance 0.5 is less than a pixel (2.758" + hidden + "try a larger --size"}},
        {"both ends of the frames",
         {0.0866, 0.02, 1e-5, 0.3},
         {0.0866, 1e-4, "a pixel"},
         {"warning: Distance 0.3 is 346.4 %" + worn + "try --set Distance=2%",
          "warning: Distance 1e-05 is less than a pixel (0.0001" + hidden +
              "try --set Distance=2%"}},
        {"no pixel or texel size", {0.0}, {2.0, 0.0, "a texel"}, {}},
        {"an object of no size", {0.5}, {0.0, 0.01, "a pixel"}, {}},
        {"an input drives the reach", {}, {0.0866, 0.01, "a pixel"}, {}},
    };
    // Whole vectors are compared, so the order counts too: the warning of the largest distance
    // comes before that of the smallest.
    for (const auto& c : cases) {
        EXPECT_EQ(reachWarnings(c.distances, c.scale), c.lines) << c.name;
    }
}

// The value has no %, so no object size is needed to parse it.
TEST(ReachWarning, ReadsTheDistanceAtEachTimeAndNothingWhenAnInputDrivesIt) {
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    applySettings(driver->host(), driver->panel(), {{"Distance", "0.25"}});
    // One instance read at two times gives two entries. They are equal because applySettings
    // clears the keys before it sets the value.
    EXPECT_EQ(distanceSettings(*driver, {0.0, 1.0}), (std::vector<double>{0.25, 0.25}));
    standin::Host& host = driver->host();
    host.connectFunction(host.findInput(driver->node(), "Distance"),
                         [](const HostSpot&, double* out) { out[0] = 1.0; });
    // With the input connected the panel gives a null value for the row, so distanceSettings skips
    // the instance and the list stays empty.
    EXPECT_EQ(distanceSettings(*driver, {0.0}), std::vector<double>{});
}

}  // namespace
}  // namespace tarnixcli
