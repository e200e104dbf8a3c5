// SPDX-License-Identifier: Apache-2.0
// Values as --set writes them back: settingText against parseSettingValue, bit for bit.
#include "cli/setup/setting_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "cli/setup/node_driver.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

// Checks settingText and parseSettingValue against each other on the rows of the linked node's
// panel. A stored value is written as text, the text is parsed again, and the result must match
// the first value bit for bit. The helpers look up a row by label, build values and compare them,
// and gtest makes a fresh fixture with its own driver and rows for each test. Some tests also pin
// the exact text or the whole error message, so a change of wording fails them.
class SettingText : public ::testing::Test {
  protected:
    const SettingRow& row(const std::string& label) { return findSettingRow(rows, label); }
    // Fills three numbers whatever the row. A row with one channel uses the first, and the rest
    // are not expected in its text.
    SettingValue numbers(double a, double b = 0.0, double c = 0.0) {
        SettingValue value;
        value.numbers = {a, b, c};
        return value;
    }
    SettingValue integer(std::int32_t number) {
        SettingValue value;
        value.isInteger = true;
        value.integer = number;
        return value;
    }
    /// Whether the text reads back to the value's bits, in every channel the row has.
    bool readsBack(const SettingRow& r, const SettingValue& value, const std::string& text) {
        const SettingValue back = parseSettingValue(r, text);
        // The kind is compared as well as the number: a SettingValue's integer starts at 0, so a
        // value parsed as numbers would otherwise pass for "off".
        if (value.isInteger) return back.isInteger && back.integer == value.integer;
        // Only a colour row has its second and third numbers compared, since the text of other
        // rows does not carry them.
        const std::size_t channels = r.controlClass == HOST_PANEL_COLOR_ENV ? 3 : 1;
        for (std::size_t c = 0; c < channels; ++c) {
            // Comparing bits is stricter than ==, which would accept -0.0 for 0.0.
            if (std::bit_cast<std::uint64_t>(back.numbers[c]) !=
                std::bit_cast<std::uint64_t>(value.numbers[c])) {
                return false;
            }
        }
        return true;
    }

    // Must stay declared before `rows`: members are initialised in declaration order, and the
    // initialiser of `rows` calls this driver.
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    std::vector<SettingRow> rows = settingRows(driver->panel());
};

TEST_F(SettingText, WritesEachKindAsAUserWritesIt) {
    const struct {
        const char* label;
        SettingValue value;
        const char* text;
    } cases[] = {
        {"Edge Angle", numbers(degreesToRadians(30.0)), "30"},
        {"Edge Angle", numbers(degreesToRadians(12.5)), "12.5"},
        {"Edge Angle", numbers(0.0), "0"},
        {"Opacity", numbers(0.7), "70%"},
        {"Base Specular", numbers(0.12), "12%"},
        {"Bump Amplitude", numbers(-0.5), "-50%"},
        {"Base Luminosity", numbers(0.0), "0%"},
        {"Noise", numbers(2.5), "250%"},
        {"Distance", numbers(0.05), "0.05"},
        {"Distance", numbers(1e-05), "1e-05"},
        {"Base Refraction Index", numbers(1.33), "1.33"},
        {"Base Color", numbers(0.15, 0.25, 0.1), "0.15, 0.25, 0.1"},
        {"Tarnix Color", numbers(1.0, 0.0, 1.0 / 3.0), "1, 0, 0.3333333333333333"},
        {"Invert", integer(1), "on"},
        {"Inner Edges", integer(0), "off"},
        {"Falloff", integer(2), "Linear"},
        {"Blend", integer(9), "Color Dodge"},
    };
    for (const auto& c : cases) {
        const std::string text = settingText(row(c.label), c.value);
        EXPECT_EQ(text, c.text) << c.label;
        EXPECT_TRUE(readsBack(row(c.label), c.value, text)) << c.label << " " << text;
    }
}

TEST_F(SettingText, EveryStoredNumberOfEveryRowReadsBackToItsBits) {
    // Random stored values in each envelope row's range: many have no short decimal form in
    // the row's unit, some (angles) none in degrees at all.
    std::mt19937_64 random(7);
    std::size_t inRadians = 0;
    for (const SettingRow& r : rows) {
        if (!isEnvelopeRow(r)) continue;
        const ValueRange range = rowRange(r);
        // The distribution needs finite bounds, so an open end is replaced by -10 or 10: a row of
        // 0 or more is drawn from 0 to 10.
        const double low = std::isfinite(range.low) ? range.low : -10.0;
        const double high = std::isfinite(range.high) ? range.high : 10.0;
        std::uniform_real_distribution<double> in(low, high);
        for (int i = 0; i < 2000; ++i) {
            // C++ leaves the order of these three draws open, so compilers may give the channels
            // different numbers; the check must hold for any of them.
            const SettingValue value = numbers(in(random), in(random), in(random));
            const std::string text = settingText(r, value);
            // ASSERT ends the test at the first mismatch instead of reporting up to 2000 per row.
            ASSERT_TRUE(readsBack(r, value, text)) << r.label << " " << text;
            inRadians += text.ends_with(" rad") ? 1 : 0;
        }
    }
    // The angles that no degree value gives come out in radians, and only those.
    EXPECT_GT(inRadians, 0u);
    // One row gets 2000 draws, so a total below that shows that even a single angle row had some
    // values written in degrees.
    EXPECT_LT(inRadians, 2000u);
}

TEST_F(SettingText, AnglesTakeRadiansWithRad) {
    EXPECT_EQ(parseSettingValue(row("Edge Angle"), "0.5 rad").numbers[0], 0.5);
    // The unit is accepted in capitals, without a space before it and with blanks around the
    // whole.
    EXPECT_EQ(parseSettingValue(row("Edge Angle"), " 0.25RAD ").numbers[0], 0.25);
    EXPECT_EQ(parseSettingValue(row("Edge Angle"), "30").numbers[0], degreesToRadians(30.0));
    EXPECT_EQ(errorOf([&] { parseSettingValue(row("Edge Angle"), "rad"); }),
              "bad value 'rad' for \"Edge Angle\": expected an angle in degrees");
    // 4 radians is above pi, about 3.14, so it is out of range; the message still gives the limits
    // in degrees.
    EXPECT_EQ(errorOf([&] { parseSettingValue(row("Edge Angle"), "4 rad"); }),
              "bad value '4 rad' for \"Edge Angle\": must be 0 to 180 degrees");
}

TEST_F(SettingText, RefusesValuesThatSetCannotGive) {
    // The messages quote the value in the row's own unit, so a stored 1.5 for Opacity appears as
    // '150%'.
    const struct {
        const char* label;
        SettingValue value;
        const char* message;
    } cases[] = {
        {"Distance", numbers(-1.0), "bad value '-1' for \"Distance\": must be 0 or more"},
        {"Opacity", numbers(1.5), "bad value '150%' for \"Opacity\": must be 0% to 100%"},
        {"Invert", integer(2), "bad value '2' for \"Invert\": expected on, off, 1 or 0"},
        {"Falloff", integer(7),
         "bad value '7' for \"Falloff\": expected one of \"Absolute\", \"Radial\", \"Linear\", "
         "\"Inv Radial\" or an index 0 to 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { settingText(row(c.label), c.value); }), c.message) << c.label;
    }
}

}  // namespace
}  // namespace tarnixcli
