// SPDX-License-Identifier: Apache-2.0
// The check of a numeric option's value against its range.
#include "cli/setup/option_checks.h"

#include <charconv>  // std::to_chars
#include <cmath>     // std::isfinite, std::floor

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

namespace {

// Steps count from the low end, not from 0: for 8 to 16 by 8, 12 is half a step and refused, 16 is
// one step and taken. A step of 0 leaves the count at 0, which passes.
bool inRange(const OptionRange& range, double value) {
    if (!(std::isfinite(value) && value >= range.low && value <= range.high)) return false;
    const double steps = range.step > 0.0 ? (value - range.low) / range.step : 0.0;
    return steps == std::floor(steps);
}

[[noreturn]] void refuse(const OptionRange& range, const std::string& shown) {
    throw CliError(std::string("bad ") + range.option + " " + (shown.empty() ? "''" : shown) +
                   ": expected " + range.expected);
}

}  // namespace

std::string checkedOptionText(const OptionRange& range, const std::string& text) {
    const std::string word(trimBlanks(text));
    double value = 0.0;
    // The blanks are dropped for parsing only; the error quotes the text as it was typed.
    if (!parseDouble(word, &value) || !inRange(range, value)) refuse(range, text);
    if (range.step == 0.0) return word;
    // The range check comes first because converting a double too large for long long is
    // undefined.
    return std::to_string(static_cast<long long>(value));
}

void checkOptionValue(const OptionRange& range, double value) {
    if (inRange(range, value)) return;
    // to_chars writes the shortest text that reads back as the same double and no terminating
    // null, so the string ends at end.ptr.
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    refuse(range, std::string(text, end.ptr));
}

void checkImageSize(std::int32_t width, std::int32_t height) {
    if (inRange(IMAGE_SIDE, width) && inRange(IMAGE_SIDE, height)) return;
    throw CliError("bad --size " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                   IMAGE_SIDE.expected);
}

}  // namespace tarnixcli
