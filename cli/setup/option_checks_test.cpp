// SPDX-License-Identifier: Apache-2.0
// The check of numeric option values against their ranges.
#include "cli/setup/option_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

// Ranges with a step answer the number rewritten as a whole decimal; those without one, such as
// --fps, answer the typed word with its blanks trimmed, so 0.001 passes through without any
// rounding.
TEST(OptionChecks, AnswersTheCheckedTextToConvert) {
    const struct {
        const OptionRange* range;
        const char* text;
        const char* converted;
    } cases[] = {
        {&RENDER_SAMPLES, "4", "4"},
        {&RENDER_SAMPLES, "1", "1"},  // the ends are taken
        {&RENDER_SAMPLES, "1024", "1024"},
        {&RENDER_SAMPLES, "010", "10"},  // decimal, not octal
        {&RENDER_SAMPLES, "4.0", "4"},   // a whole number however written
        {&WORKER_THREADS, "1e3", "1000"},
        {&WORKER_THREADS, "0x10", "16"},
        {&WORKER_THREADS, " 8 ", "8"},  // blanks around it aside
        {&BAKE_DEPTH, "8", "8"},        // on its steps
        {&BAKE_DEPTH, "16", "16"},
        {&FRAME, "999999", "999999"},
        {&FRAMES_PER_SECOND, " 24 ", "24"},  // any other number as written
        {&FRAMES_PER_SECOND, "0.001", "0.001"},
        {&FRAMES_PER_SECOND, "1000", "1000"},
        {&BUMP_DEPTH, "0", "0"},
        {&BUMP_DEPTH, "0.025", "0.025"},
        {&SMOOTH_ANGLE, "180", "180"},
    };
    // The range is named beside the text on failure, since the same text can stand in several
    // cases.
    for (const auto& c : cases) {
        EXPECT_EQ(checkedOptionText(*c.range, c.text), c.converted)
            << c.range->option << " " << c.text;
    }
}

// The cases reach the refusal by different ways: text that is no number (the empty text, 24fps),
// values that are not finite, values past an end, and values between two steps.
TEST(OptionChecks, RefusesEveryValueOutsideInOneLineNamingOptionValueAndRange) {
    // The three --depth cases each need another part of the check. 12 lies within 8 to 16 but is
    // half a step from 8; 0 and 24 are whole steps away, -1 and 2, so only the ends refuse them.
    // Likewise 4.5 samples is inside 1 to 1024 and fails on its 3.5 steps.
    const struct {
        const OptionRange* range;
        const char* text;
        const char* message;
    } cases[] = {
        {&BUMP_DEPTH, "inf", "bad --bump-depth inf: expected 0 to 1e18 (object units)"},
        {&BUMP_DEPTH, "nan", "bad --bump-depth nan: expected 0 to 1e18 (object units)"},
        {&BUMP_DEPTH, "-0.5", "bad --bump-depth -0.5: expected 0 to 1e18 (object units)"},
        {&BUMP_DEPTH, "1e300", "bad --bump-depth 1e300: expected 0 to 1e18 (object units)"},
        {&SMOOTH_ANGLE, "-1", "bad --smooth -1: expected an angle 0 to 180 degrees"},
        {&SMOOTH_ANGLE, "180.5", "bad --smooth 180.5: expected an angle 0 to 180 degrees"},
        {&FRAMES_PER_SECOND, "5e-324", "bad --fps 5e-324: expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, "0", "bad --fps 0: expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, "1001", "bad --fps 1001: expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, "-inf", "bad --fps -inf: expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, "", "bad --fps '': expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, "24fps", "bad --fps 24fps: expected 0.001 to 1000"},
        {&RENDER_SAMPLES, "0", "bad --samples 0: expected 1 to 1024"},
        {&RENDER_SAMPLES, "4.5", "bad --samples 4.5: expected 1 to 1024"},
        {&RENDER_SAMPLES, "nan", "bad --samples nan: expected 1 to 1024"},
        {&BAKE_SAMPLES, "17", "bad --samples 17: expected 1 to 16 (per side of a texel)"},
        {&WORKER_THREADS, "-1", "bad --threads -1: expected 0 (every core) to 4096"},
        {&WORKER_THREADS, "1e30", "bad --threads 1e30: expected 0 (every core) to 4096"},
        {&EVAL_THREADS, "0", "bad --threads 0: expected 1 to 4096"},
        {&BAKE_PADDING, "-1", "bad --padding -1: expected 0 to 4096"},
        {&BAKE_DEPTH, "12", "bad --depth 12: expected 8 or 16"},
        {&BAKE_DEPTH, "0", "bad --depth 0: expected 8 or 16"},
        {&BAKE_DEPTH, "24", "bad --depth 24: expected 8 or 16"},
        {&FRAME, "-1", "bad --frame -1: expected 0 to 999999"},
        {&FRAME, "1000000", "bad --frame 1000000: expected 0 to 999999"},
        {&FARM_CHUNK, "-1", "bad --chunk -1: expected 1 to 1000000"},
        {&CPUS_PER_TASK, "0", "bad --cpus-per-task 0: expected 1 to 4096"},
    };
    // The answer is dropped because only the error counts here. A value that was wrongly taken
    // would give an empty text, which matches none of the messages.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { checkedOptionText(*c.range, c.text); }), c.message) << c.text;
    }
}

// These values never were text, so the message has to print the double itself, and the expected
// texts pin down that form: 1025.0 shows as 1025, without a decimal point.
TEST(OptionChecks, ChecksConvertedValuesTheSameWay) {
    constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    // The tiny --fps value is the smallest positive double; its shortest text that reads back the
    // same is 5e-324, however many digits the source gives. Negative zero is taken for
    // --bump-depth because -0.0 >= 0 holds.
    const struct {
        const OptionRange* range;
        double value;
        const char* message;  // "": taken
    } cases[] = {
        {&FRAMES_PER_SECOND, 30.0, ""},
        {&FRAMES_PER_SECOND, 4.9406564584124654e-324, "bad --fps 5e-324: expected 0.001 to 1000"},
        {&FRAMES_PER_SECOND, INF, "bad --fps inf: expected 0.001 to 1000"},
        {&BUMP_DEPTH, NAN_VALUE, "bad --bump-depth nan: expected 0 to 1e18 (object units)"},
        {&BUMP_DEPTH, -0.0, ""},
        {&SMOOTH_ANGLE, 0.1, ""},
        {&RENDER_SAMPLES, 1024.0, ""},
        {&RENDER_SAMPLES, 1025.0, "bad --samples 1025: expected 1 to 1024"},
        {&BAKE_DEPTH, 16.0, ""},
        {&BAKE_DEPTH, 12.0, "bad --depth 12: expected 8 or 16"},
    };
    // errorOf answers an empty text when nothing is thrown, so one comparison covers both the
    // values taken and those refused.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { checkOptionValue(*c.range, c.value); }), c.message) << c.value;
    }
}

// One side outside is enough to refuse the size, and the message shows both sides whichever of
// them is wrong. It puts the range straight after the colon, without the word "expected" of the
// other options.
TEST(OptionChecks, AnImageTakesEachSideWithinTheRange) {
    // Both ends of the range, 1 and 16384, are taken, and the two sides are checked apart from
    // each other, so a very long and thin image passes.
    EXPECT_EQ(errorOf([] { checkImageSize(1, 16384); }), "");
    EXPECT_EQ(errorOf([] { checkImageSize(0, 4); }), "bad --size 0x4: each side 1 to 16384");
    // 16385 is the first width past the high end.
    EXPECT_EQ(errorOf([] { checkImageSize(16385, 4); }),
              "bad --size 16385x4: each side 1 to 16384");
    // Here the width is good and the height is not, so this case fails if only the first side is
    // checked.
    EXPECT_EQ(errorOf([] { checkImageSize(4, -2); }), "bad --size 4x-2: each side 1 to 16384");
}

}  // namespace
}  // namespace tarnixcli
