// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/setting_values.h"

#include <cmath>   // std::isfinite, std::nextafter
#include <cstdio>  // std::snprintf
#include <limits>
#include <numbers>  // std::numbers::pi

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

// The upper bound of the angle rule is 180 times this constant, the same product degreesToRadians
// forms, so an input of 180 lands exactly on the bound and passes.
constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;
constexpr double DEGREES_PER_RADIAN = 180.0 / std::numbers::pi;

// Rows of these kinds hold floating-point numbers and are written through setEnvelope; the
// switches and choices hold an integer and go through panelSetInteger.
bool isEnvelopeClass(const std::string& controlClass) {
    return controlClass == HOST_PANEL_COLOR_ENV || controlClass == HOST_PANEL_PERCENT_ENV ||
           controlClass == HOST_PANEL_FLOAT_ENV || controlClass == HOST_PANEL_DISTANCE_ENV ||
           controlClass == HOST_PANEL_ANGLE_ENV;
}

// Being noreturn, this can stand as the last statement of parseSwitch and parseChoice, which have
// no value to return there.
[[noreturn]] void badValue(const SettingRow& row, const std::string& text,
                           const std::string& expected) {
    throw CliError("bad value '" + text + "' for \"" + row.label + "\": expected " + expected);
}

/// A finite number, with a trailing % meaning hundredths ("50%" is 0.5).
bool parseAmount(std::string_view text, double* value) {
    text = trimBlanks(text);
    const bool percent = !text.empty() && text.back() == '%';
    // Trimmed a second time so that blanks before the sign are allowed, as in "50 %".
    if (percent) text = trimBlanks(text.substr(0, text.size() - 1));
    if (!parseDouble(text, value) || !std::isfinite(*value)) return false;
    if (percent) *value = *value / 100.0;
    return true;
}

/// Object units, or with a trailing % a share of the object's diagonal.
double parseDistance(const SettingRow& row, const std::string& text, const ObjectSize& object) {
    double number = 0.0;
    if (!parseAmount(text, &number)) {
        badValue(row, text, "a number of object units, or a share of the object's diagonal (2%)");
    }
    // parseAmount has already turned 2% into 0.02 but does not report that it saw a sign, so the
    // text is looked at again to tell a share from plain object units.
    const std::string_view word = trimBlanks(text);
    if (word.empty() || word.back() != '%') return number;
    number = shareOfDiagonal(number, object, "bad value '" + text + "' for \"" + row.label + "\"");
    // The upper bound of a distance is infinity itself, which checkRange would let through, so an
    // infinite result has to be refused here.
    if (!std::isfinite(number)) badValue(row, text, "a share of the diagonal below infinity");
    return number;
}

/// Degrees, or with a trailing "rad" radians as stored.
double parseAngle(const SettingRow& row, const std::string& text) {
    std::string_view word = trimBlanks(text);
    // The length must exceed three so that at least one character is left for the number; a bare
    // "rad" is not taken as a unit.
    const bool radians = word.size() > 3 && lowerCase(word.substr(word.size() - 3)) == "rad";
    if (radians) word = trimBlanks(word.substr(0, word.size() - 3));
    double number = 0.0;
    if (!parseDouble(word, &number) || !std::isfinite(number)) {
        badValue(row, text, "an angle in degrees");
    }
    return radians ? number : degreesToRadians(number);
}

// Each channel goes through parseAmount, so blanks and percentages can be mixed: "100%, 0.5, 0"
// gives 1, 0.5 and 0. The range is left to checkRange.
std::vector<double> parseColor(const SettingRow& row, const std::string& text) {
    std::vector<double> channels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        double channel = 0.0;
        // After the last comma the count is npos minus start, which substr cuts to the end of the
        // text.
        if (!parseAmount(std::string_view(text).substr(start, comma - start), &channel)) {
            badValue(row, text, "a colour r,g,b");
        }
        channels.push_back(channel);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (channels.size() != 3) badValue(row, text, "a colour r,g,b");
    return channels;
}

// The words are compared as text, not as numbers, so "1.0" is refused although "1" is on.
std::int32_t parseSwitch(const SettingRow& row, const std::string& text) {
    const std::string word = lowerCase(trimBlanks(text));
    if (word == "on" || word == "1" || word == "true") return 1;
    if (word == "off" || word == "0" || word == "false") return 0;
    badValue(row, text, "on, off, 1 or 0");
}

// Names are tried before indices, so an entry whose name is itself a number is chosen by that
// name. When two entries share a name the first one wins, and settingText falls back to the index
// for the other.
std::int32_t parseChoice(const SettingRow& row, const std::string& text) {
    const std::string word = lowerCase(trimBlanks(text));
    std::string names;
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        if (lowerCase(row.choices[i]) == word) return static_cast<std::int32_t>(i);
        names += (i == 0 ? "\"" : ", \"") + row.choices[i] + "\"";
    }
    double index = 0.0;
    // The bounds are tested on the double before the cast, and the comparison with floor refuses a
    // fraction such as 1.5.
    if (parseDouble(word, &index) && index >= 0.0 &&
        index < static_cast<double>(row.choices.size()) && index == std::floor(index)) {
        return static_cast<std::int32_t>(index);
    }
    // The subtraction cannot wrap, since parseSettingValue calls this only for a row that has
    // choices.
    badValue(row, text,
             "one of " + names + " or an index 0 to " + std::to_string(row.choices.size() - 1));
}

// Writes one parsed value to an envelope row. The keys of each channel are emptied first, and only
// then is the constant value set.
void setEnvelope(standin::Host& host, HostPanel panel, const SettingRow& row,
                 const SettingValue& value) {
    auto* parm = static_cast<HostVParm>(standin::panelGetValue(panel, row.id));
    if (parm == nullptr) throw CliError("the panel gives no value for \"" + row.label + "\"");
    // A value set by the user replaces the animation a scene may have keyed.
    for (std::int32_t channel = 0; channel < host.vparmInfo(parm).channels; ++channel) {
        host.setKeys(parm, channel, {});
    }
    // Only a bare pointer is passed, with no count. parseSettingValue stores three numbers for
    // each envelope row, even one with a single channel.
    host.vparmFuncs()->setValue(parm, value.numbers.data());
}

// Ranges

constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

/// The range table: a rule names a control kind and, optionally, one row's label; a later
/// rule that matches a row overrides an earlier one, and the panel's hints override all.
/// The kinds first, then the amounts that may exceed a mix (a glow brighter than the
/// colour, a wear reaching further than the noise's 100%, a bump either way).
struct RangeRule {
    const char* controlClass;
    const char* label;  // null: every row of the kind
    double low, high;   // stored values
};
// The order matters, since rowRange keeps the last match: "Noise" first gets 0 to 1 as a
// percentage and then 0 and up, so 150% passes. The float kind has no rule and stays unbounded
// unless the panel gives hints.
constexpr RangeRule RANGE_RULES[] = {
    {HOST_PANEL_COLOR_ENV, nullptr, 0.0, 1.0},
    {HOST_PANEL_PERCENT_ENV, nullptr, 0.0, 1.0},
    {HOST_PANEL_DISTANCE_ENV, nullptr, 0.0, UNBOUNDED},
    {HOST_PANEL_ANGLE_ENV, nullptr, 0.0, 180.0 * RADIANS_PER_DEGREE},
    {HOST_PANEL_PERCENT_ENV, "Noise", 0.0, UNBOUNDED},
    {HOST_PANEL_PERCENT_ENV, "Base Luminosity", 0.0, UNBOUNDED},
    {HOST_PANEL_PERCENT_ENV, "Tarnix Luminosity", 0.0, UNBOUNDED},
    {HOST_PANEL_PERCENT_ENV, "Bump Amplitude", -UNBOUNDED, UNBOUNDED},
};

/// A stored value as a number in the user's unit (percent, degrees).
std::string numberText(const SettingRow& row, double stored) {
    // This is text for messages, rounded to six digits, so it may not read back to the same value;
    // exactInUnit serves where it must. A stored 0.3 on a percentage row shows as 30.
    const double shown = row.controlClass == HOST_PANEL_PERCENT_ENV ? stored * 100.0
                         : row.controlClass == HOST_PANEL_ANGLE_ENV ? radiansToDegrees(stored)
                                                                    : stored;
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", shown);
    return text;
}

std::string unitText(const SettingRow& row) {
    if (row.controlClass == HOST_PANEL_PERCENT_ENV) return "%";
    if (row.controlClass == HOST_PANEL_ANGLE_ENV) return " degrees";
    return "";
}

// An infinite limit means there is none on that side. Stored limits of 0 and 1 give "0% to 100%"
// for a percentage and "0 to 1 per channel" for a colour; an angle from 0 to pi gives "0 to 180
// degrees".
std::string rangeText(const SettingRow& row, double low, double high) {
    const bool hasLow = low > -UNBOUNDED, hasHigh = high < UNBOUNDED;
    const std::string unit = unitText(row);
    // A percentage's sign goes on each number ("0% to 100%"), a word once at the end.
    const std::string inner = row.controlClass == HOST_PANEL_PERCENT_ENV ? unit : "";
    std::string text = !hasLow && !hasHigh ? "any number"
                       : !hasHigh          ? numberText(row, low) + unit + " or more"
                       : !hasLow
                           ? numberText(row, high) + unit + " or less"
                           : numberText(row, low) + inner + " to " + numberText(row, high) + unit;
    if (row.controlClass == HOST_PANEL_COLOR_ENV) text += " per channel";
    return text;
}

/// Refuses a value outside the row's range; a colour above 1 is shown in the 0-1 form.
void checkRange(const SettingRow& row, const std::string& text, const std::vector<double>& v) {
    const ValueRange range = rowRange(row);
    bool inside = true, above = false;
    for (const double number : v) {
        // Both ends belong to the range, and a NaN fails the comparisons and so counts as outside.
        inside = inside && number >= range.low && number <= range.high;
        above = above || number > range.high;
    }
    if (inside) return;
    std::string expected = range.text;
    // The hint is given only when a channel is too large, not for a negative one alone. For
    // 255,128,0 it offers 1,0.502,0. Indexing up to v[2] relies on parseColor having returned
    // exactly three channels.
    if (row.controlClass == HOST_PANEL_COLOR_ENV && above) {
        char scaled[96];
        std::snprintf(scaled, sizeof scaled, "%.4g,%.4g,%.4g", v[0] / 255.0, v[1] / 255.0,
                      v[2] / 255.0);
        expected += " (for 0-255 values, " + std::string(scaled) + ")";
    }
    throw CliError("bad value '" + text + "' for \"" + row.label + "\": must be " + expected);
}

// Exact values

/// The shortest number in the user's unit that `toStored` maps to `stored` exactly: the
/// shortest text of `shown` (the stored value in that unit) or of one of its nearest
/// 64-bit neighbours on either side, the nearer first; empty when none maps to it.
std::string exactInUnit(double stored, double shown, double (*toStored)(double)) {
    // Converting to the user's unit and back can miss by a rounding step, so the neighbours are
    // tried as well. For a stored 0.07, times 100 gives 7.000000000000001; the next double below
    // is 7, and 7 / 100 is 0.07 again.
    constexpr int NEIGHBOURS = 4;
    std::string best;
    const auto consider = [&](double candidate) {
        const std::string text = formatShortest(candidate);
        // Only a strictly shorter text replaces the best one, so on a tie the candidate tried
        // earlier, the nearer one, stays.
        if (sameBits(toStored(candidate), stored) && (best.empty() || text.size() < best.size())) {
            best = text;
        }
    };
    consider(shown);
    double below = shown, above = shown;
    for (int i = 0; i < NEIGHBOURS; ++i) {
        below = std::nextafter(below, -UNBOUNDED);
        above = std::nextafter(above, UNBOUNDED);
        consider(below);
        consider(above);
    }
    return best;
}

// This must stay the same division that parseAmount does for a %. Multiplying by 0.01 could round
// differently, and the text chosen by exactInUnit would then not read back exactly.
double fromPercent(double percent) { return percent / 100.0; }

/// One stored number of an envelope row as --set takes it: a percentage with its %, else
/// the stored value; an angle in degrees, else in radians ("rad").
std::string envelopeNumberText(const SettingRow& row, double stored) {
    if (row.controlClass == HOST_PANEL_PERCENT_ENV) {
        const std::string percent = exactInUnit(stored, stored * 100.0, fromPercent);
        // Without a sign parseAmount takes the number as stored, so the fallback needs no
        // conversion when it is read back.
        return percent.empty() ? formatShortest(stored) : percent + "%";
    }
    if (row.controlClass == HOST_PANEL_ANGLE_ENV) {
        const std::string degrees = exactInUnit(stored, radiansToDegrees(stored), degreesToRadians);
        // The "rad" suffix makes parseAngle return the number unconverted, which keeps a value
        // that no nearby number of degrees maps to.
        return degrees.empty() ? formatShortest(stored) + " rad" : degrees;
    }
    return formatShortest(stored);
}

}  // namespace

std::string userValue(const SettingRow& row, double stored) {
    return numberText(row, stored) + unitText(row);
}

// Starts without limits, then applies the rules and last the panel's hints. A hint replaces only
// its own side: a minimum alone leaves the upper limit of the rule in place. The text is made at
// the end so that it describes the final limits.
ValueRange rowRange(const SettingRow& row) {
    ValueRange range{-UNBOUNDED, UNBOUNDED, ""};
    for (const RangeRule& rule : RANGE_RULES) {
        if (row.controlClass == rule.controlClass &&
            (rule.label == nullptr || row.label == rule.label)) {
            range = {rule.low, rule.high, ""};
        }
    }
    if (row.hasMinimum) range.low = row.minimum;
    if (row.hasMaximum) range.high = row.maximum;
    range.text = rangeText(row, range.low, range.high);
    return range;
}

double degreesToRadians(double degrees) { return degrees * RADIANS_PER_DEGREE; }
double radiansToDegrees(double radians) { return radians * DEGREES_PER_RADIAN; }

// Case and outer blanks of the asked label do not matter, and the first match wins. The result
// refers into rows, so the vector must outlive it and must not grow meanwhile.
const SettingRow& findSettingRow(const std::vector<SettingRow>& rows, const std::string& label) {
    const std::string wanted = lowerCase(trimBlanks(label));
    for (const SettingRow& row : rows) {
        if (lowerCase(row.label) == wanted) return row;
    }
    throw CliError("unknown setting \"" + label + "\" (tarnix panel lists the labels)");
}

bool isEnvelopeRow(const SettingRow& row) { return isEnvelopeClass(row.controlClass); }

SettingAssignment parseAssignment(const std::string& text) {
    // The first equals sign splits the text, so the value may contain others. An empty value is
    // accepted here and left to the parser of the row's kind.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos ||
        trimBlanks(std::string_view(text).substr(0, equals)).empty()) {
        throw CliError("bad --set '" + text + "': expected LABEL=VALUE");
    }
    return {std::string(trimBlanks(std::string_view(text).substr(0, equals))),
            text.substr(equals + 1)};
}

// Joins two lists of the panel's record: each labelled control becomes a row, and the hints whose
// first word is its id add choices and limits. When a hint is repeated for a control, the later
// one replaces the earlier.
std::vector<SettingRow> settingRows(HostPanel panel) {
    const standin::PanelRecord record = standin::panelRecord(panel);
    std::vector<SettingRow> rows;
    for (const standin::PanelRowRecord& control : record.controls) {
        if (control.label.empty()) continue;  // info rows
        SettingRow row;
        row.id = control.id;
        row.label = control.label;
        row.controlClass = control.kind;
        for (const standin::PanelHintEntry& hint : record.hints) {
            // The size is tested first because both the id and the limit are read from the words.
            if (hint.words.size() < 2 || hint.words[0] != control.id) continue;
            const auto limit = static_cast<double>(static_cast<std::int64_t>(hint.words[1]));
            if (hint.tag == HOST_PANEL_HINT_POPUP) row.choices = hint.popupEntries;
            // The comma puts both assignments under the one if, so the limit and its flag are set
            // together.
            if (hint.tag == HOST_PANEL_HINT_MIN) row.hasMinimum = true, row.minimum = limit;
            if (hint.tag == HOST_PANEL_HINT_MAX) row.hasMaximum = true, row.maximum = limit;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The row's kind picks the parser. Numbers come back in stored units, and an envelope value always
// holds three of them; a switch or choice comes back as an integer. The object matters only for a
// distance given as a share.
SettingValue parseSettingValue(const SettingRow& row, const std::string& text,
                               const ObjectSize& object) {
    SettingValue value;
    if (row.controlClass == HOST_PANEL_COLOR_ENV) {
        value.numbers = parseColor(row, text);
        checkRange(row, text, value.numbers);
    } else if (isEnvelopeClass(row.controlClass)) {
        double number = 0.0;
        if (row.controlClass == HOST_PANEL_ANGLE_ENV) {
            number = parseAngle(row, text);
        } else if (row.controlClass == HOST_PANEL_DISTANCE_ENV) {
            number = parseDistance(row, text, object);
        } else if (!parseAmount(text, &number)) {
            // On a percentage row a bare number is taken as stored, so "50" means 5000% and is
            // refused where the limit is 100%.
            badValue(row, text, "a number (a trailing % divides by 100)");
        }
        // The check comes after the conversion because the limits are in stored units: 200 degrees
        // is 3.49 radians and lies above pi.
        checkRange(row, text, {number});
        value.numbers = {number, 0.0, 0.0};
    } else if (row.controlClass == HOST_PANEL_BOOLEAN) {
        value.isInteger = true;
        value.integer = parseSwitch(row, text);
    } else if (row.controlClass == HOST_PANEL_POPUP_CHOICE && !row.choices.empty()) {
        value.isInteger = true;
        value.integer = parseChoice(row, text);
    } else {
        throw CliError("\"" + row.label + "\" cannot be set from the command line");
    }
    return value;
}

// The inverse of parseSettingValue. It writes the text, parses it again and returns it only if the
// same value comes back. A value outside the row's range therefore throws from the parser instead
// of yielding a text.
std::string settingText(const SettingRow& row, const SettingValue& value) {
    std::string text;
    const std::size_t channels = row.controlClass == HOST_PANEL_COLOR_ENV ? 3 : 1;
    if (!value.isInteger) {
        for (std::size_t c = 0; c < channels && c < value.numbers.size(); ++c) {
            if (c > 0) text += ", ";
            text += envelopeNumberText(row, value.numbers[c]);
        }
    } else if (row.controlClass == HOST_PANEL_BOOLEAN) {
        // A switch holding a number other than 0 or 1 is written as that number, which parseSwitch
        // then refuses.
        text = value.integer == 1   ? "on"
               : value.integer == 0 ? "off"
                                    : std::to_string(value.integer);
    } else if (value.integer >= 0 && static_cast<std::size_t>(value.integer) < row.choices.size()) {
        text = row.choices[static_cast<std::size_t>(value.integer)];
    } else {
        text = std::to_string(value.integer);
    }
    // The text is what the value reads back from, or it is no text for it.
    const SettingValue back = parseSettingValue(row, text);
    // The size test guards the loop below, which reads one number per channel. The distance text
    // is in object units without a %, so reading it back needs no object size.
    bool same =
        back.isInteger == value.isInteger &&
        (value.isInteger ? back.integer == value.integer : value.numbers.size() >= channels);
    for (std::size_t c = 0; same && !value.isInteger && c < channels; ++c) {
        same = sameBits(back.numbers[c], value.numbers[c]);
    }
    // With the choices A, B, A and the value 2, the name "A" reads back as 0, so the index "2" is
    // written and tested in its place.
    if (!same && row.controlClass == HOST_PANEL_POPUP_CHOICE) {
        text = std::to_string(value.integer);  // a name that another entry has too
        same = parseSettingValue(row, text).integer == value.integer;
    }
    if (!same) throw CliError("\"" + row.label + "\" holds a value --set cannot give it");
    return text;
}

// Works in two passes: all assignments are looked up and parsed before the first one is written,
// so an unknown label or a bad value throws while the panel is still unchanged.
void applySettings(standin::Host& host, HostPanel panel,
                   const std::vector<SettingAssignment>& assignments, const ObjectSize& object) {
    const std::vector<SettingRow> rows = settingRows(panel);
    // The pointers refer into rows, which is const and lives until the function ends, so they stay
    // valid through the second pass.
    std::vector<std::pair<const SettingRow*, SettingValue>> parsed;
    for (const SettingAssignment& assignment : assignments) {
        const SettingRow& row = findSettingRow(rows, assignment.label);
        parsed.emplace_back(&row, parseSettingValue(row, assignment.value, object));
    }
    // Values are written in the order given, so a label assigned twice is written twice, the later
    // value last.
    for (const auto& [row, value] : parsed) {
        if (!value.isInteger) {
            setEnvelope(host, panel, *row, value);
        } else if (standin::panelSetInteger(panel, row->id, value.integer) != 1) {
            throw CliError("the panel refused the value for \"" + row->label + "\"");
        }
    }
}

}  // namespace tarnixcli
