// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/key_spec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cli/files/cli_error.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/setting_values.h"
#include "node/node_instance.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

// These tests check key parsing by itself and then its effect on a linked node. The parser tests
// compare labels, raw values, frames and exact error texts. The KeyApply tests send texts through
// parseKeySpec and applyKeys, move the driver to a frame and read the node's fields, so they cover
// the path from argument to evaluated setting.
TEST(KeySpec, SplitsLabelValuesAndFrames) {
    const KeySpec scalar = parseKeySpec(" Distance =0.1@1, 60%@ 24,0.5@12");
    EXPECT_EQ(scalar.label, "Distance");
    ASSERT_EQ(scalar.keys.size(), 3u);
    EXPECT_EQ(scalar.keys[0].frame, 1);
    EXPECT_EQ(scalar.keys[0].value, "0.1");
    EXPECT_EQ(scalar.keys[1].frame, 24);
    EXPECT_EQ(scalar.keys[1].value, " 60%");
    EXPECT_EQ(scalar.keys[2].frame, 12);

    // The commas inside a colour and those between keys are the same character, so the '@' in
    // "0@0" is what ends the first key.
    const KeySpec colour = parseKeySpec("Base Color=1,0,0@0,0.5,0.25,1@30");
    ASSERT_EQ(colour.keys.size(), 2u);
    EXPECT_EQ(colour.keys[0].value, "1,0,0");
    EXPECT_EQ(colour.keys[1].value, "0.5,0.25,1");
    EXPECT_EQ(colour.keys[1].frame, 30);
}

TEST(KeySpec, RefusesMalformedKeysInOneLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Distance", "bad --key 'Distance': expected LABEL=VALUE@FRAME,VALUE@FRAME,..."},
        {"=1@2", "bad --key '=1@2': expected LABEL=VALUE@FRAME,VALUE@FRAME,..."},
        {"Distance=0.5", "bad --key 'Distance=0.5': every value needs its frame, VALUE@FRAME"},
        {"Distance=0.5@1,0.7",
         "bad --key 'Distance=0.5@1,0.7': every value needs its frame, VALUE@FRAME"},
        {"Distance=@1", "bad --key 'Distance=@1': a key has no value before '@'"},
        {"Distance=0.5@x",
         "bad --key 'Distance=0.5@x': frame 'x' is not a whole number 0 to 999999"},
        {"Distance=0.5@-1",
         "bad --key 'Distance=0.5@-1': frame '-1' is not a whole number 0 to 999999"},
        {"Distance=0.5@1000000",
         "bad --key 'Distance=0.5@1000000': frame '1000000' is not a whole number 0 to 999999"},
        {"Distance=0.5@", "bad --key 'Distance=0.5@': frame '' is not a whole number 0 to 999999"},
        {"Distance=0.5@3,0.6@3", "bad --key 'Distance=0.5@3,0.6@3': frame 3 is keyed twice"},
    };
    // The text is streamed into the failure message to tell which row of the table failed.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { parseKeySpec(c.text); }), c.message) << c.text;
    }
}

// Each test gets a new fixture and so its own driver, which keeps keys set by one test out of the
// next.
class KeyApply : public ::testing::Test {
  protected:
    void apply(const std::vector<std::string>& texts, double fps = 30.0) {
        std::vector<KeySpec> keySettings;
        for (const std::string& text : texts) keySettings.push_back(parseKeySpec(text));
        applyKeys(driver->host(), driver->panel(), keySettings, fps);
    }
    // The time is frame / fps, so fps has to match the rate given to apply, or the keys lie at
    // other times than the frames suggest. Read the result before calling at again, since that
    // moves the same driver to another time.
    const tarnix::NodeInstance& at(std::int32_t frame, double fps = 30.0) {
        driver->newTime(frame, frame / fps);
        return *static_cast<const tarnix::NodeInstance*>(driver->instance());
    }
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
};

TEST_F(KeyApply, TheNodeReadsValuesInterpolatedBetweenKeysAndHeldOutside) {
    apply({"Distance=0.1@2,0.5@12", "Edge Angle=10@0,40@30", "Base Color=1,0,0@0,0,0,1@10"});
    // Between two keys: v0 + (v1 - v0) * ((t - t0) / (t1 - t0)) at t = frame / fps.
    const double t = 5 / 30.0, t0 = 2 / 30.0, t1 = 12 / 30.0;
    // Exact equality holds the node to this order of operations, while the next check confirms the
    // plain number: frame 5 is 0.3 of the way from 2 to 12, so 0.1 + 0.4 * 0.3 = 0.22.
    EXPECT_EQ(at(5).distance, 0.1 + (0.5 - 0.1) * ((t - t0) / (t1 - t0)));
    EXPECT_NEAR(at(5).distance, 0.22, 1e-12);
    // Frame 15 is halfway from 10 to 40 degrees, and the node holds the angle in radians.
    EXPECT_NEAR(at(15).edgeAngle, degreesToRadians(25.0), 1e-12);
    // Each channel is interpolated by itself: halfway from red to blue, x falls to 0.5, z rises to
    // 0.5 and y stays 0.
    EXPECT_NEAR(at(5).baseColor.x, 0.5, 1e-12);
    EXPECT_NEAR(at(5).baseColor.y, 0.0, 1e-12);
    EXPECT_NEAR(at(5).baseColor.z, 0.5, 1e-12);
    // Held before the first key and after the last, exact at a key.
    EXPECT_EQ(at(0).distance, 0.1);
    EXPECT_EQ(at(2).distance, 0.1);
    EXPECT_EQ(at(12).distance, 0.5);
    EXPECT_EQ(at(500).distance, 0.5);
}

TEST_F(KeyApply, FramesBecomeTimesByTheFrameRate) {
    // At 24 frames per second the last key lies at 1 second and frame 6 at 0.25. Had the keys been
    // placed at 30, the last would lie at 0.8 seconds and the opacity would read 0.3125.
    apply({"Opacity=0%@0,100%@24"}, 24.0);
    EXPECT_NEAR(at(6, 24.0).opacity, 0.25, 1e-12);
}

TEST_F(KeyApply, RefusesRowsThatCannotAnimateAndBadValuesBeforeKeyingAnything) {
    EXPECT_EQ(errorOf([&] { apply({"Invert=on@1,off@2"}); }),
              "\"Invert\" cannot be keyed: only envelope settings animate");
    EXPECT_EQ(errorOf([&] { apply({"Sparkle=1@1"}); }),
              "unknown setting \"Sparkle\" (tarnix panel lists the labels)");
    // The valid Distance setting comes first on purpose: it has been parsed by the time the
    // two-channel colour is refused.
    EXPECT_EQ(errorOf([&] {
                  apply({"Distance=0.2@1,0.3@5", "Base Color=1,0@1"});
              }),
              "bad value '1,0' for \"Base Color\": expected a colour r,g,b");
    // Had the Distance keys gone in, frame 3 would read 0.25, halfway between 0.2 and 0.3.
    EXPECT_EQ(at(3).distance, 0.5);  // the default: the first key setting was not applied
}

}  // namespace
}  // namespace tarnixcli
