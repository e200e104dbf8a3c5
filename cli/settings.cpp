/*
 * Turns LABEL=VALUE texts into values written to a panel. parseAssignment splits one text;
 * applySettings then reads the panel's rows, finds the row for each label and has
 * parseSettingValue read the text by the row's control class. Envelope classes carry three doubles
 * and are written by setEnvelope, while switches and popups carry an integer and go through
 * panelSetInteger. The whole list is parsed before the first write, so an unknown label or a bad
 * value leaves the panel as it was. Errors are thrown as CliError.
 */
#include "cli/settings.h"

#include <cmath>    // std::isfinite
#include <numbers>  // std::numbers::pi

#include "cli/cli_error.h"
#include "cli/text_format.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;
constexpr double DEGREES_PER_RADIAN = 180.0 / std::numbers::pi;

// color-env counts as an envelope too, so parseSettingValue has to test for it first; otherwise a
// colour would be read as a single number.
bool isEnvelopeClass(const std::string& controlClass) {
    return controlClass == "color-env" || controlClass == "percent-env" ||
           controlClass == "float-env" || controlClass == "distance-env" ||
           controlClass == "angle-env";
}

// Being noreturn lets parseSwitch and parseChoice end in this call without a return value.
[[noreturn]] void badValue(const SettingRow& row, const std::string& text,
                           const std::string& expected) {
    throw CliError("bad value '" + text + "' for \"" + row.label + "\": expected " + expected);
}

/// A finite number, with a trailing % meaning hundredths ("50%" is 0.5).
bool parseAmount(std::string_view text, double* value) {
    text = trimBlanks(text);
    const bool percent = !text.empty() && text.back() == '%';
    // Trimmed a second time so that "50 %" reads like "50%".
    if (percent) text = trimBlanks(text.substr(0, text.size() - 1));
    // Infinity and NaN are refused here, so a true result means a finite number. On false, *value
    // may already have been overwritten.
    if (!parseDouble(text, value) || !std::isfinite(*value)) return false;
    if (percent) *value = *value / 100.0;
    return true;
}

std::vector<double> parseColor(const SettingRow& row, const std::string& text) {
    std::vector<double> channels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        double channel = 0.0;
        // For "1,0.5,50%" the commas sit at 1 and 5, so the parts start at 0, 2 and 6 and give 1,
        // 0.5 and 0.5. At the last part comma is npos, and substr takes the rest of the text.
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

std::int32_t parseSwitch(const SettingRow& row, const std::string& text) {
    const std::string word = lowerCase(trimBlanks(text));
    if (word == "on" || word == "1" || word == "true") return 1;
    if (word == "off" || word == "0" || word == "false") return 0;
    badValue(row, text, "on, off, 1 or 0");
}

// Entry names are tried before indices, so an entry called "2" is chosen by that name whatever its
// position. row.choices must not be empty, or size() - 1 in the message would wrap around;
// parseSettingValue checks that before calling.
std::int32_t parseChoice(const SettingRow& row, const std::string& text) {
    const std::string word = lowerCase(trimBlanks(text));
    std::string names;
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        if (lowerCase(row.choices[i]) == word) return static_cast<std::int32_t>(i);
        names += (i == 0 ? "\"" : ", \"") + row.choices[i] + "\"";
    }
    double index = 0.0;
    // The range is tested before the cast, and NaN fails index >= 0.0. With three choices "2"
    // gives 2, while "3" and "1.5" are refused.
    if (parseDouble(word, &index) && index >= 0.0 &&
        index < static_cast<double>(row.choices.size()) && index == std::floor(index)) {
        return static_cast<std::int32_t>(index);
    }
    badValue(row, text,
             "one of " + names + " or an index 0 to " + std::to_string(row.choices.size() - 1));
}

void setEnvelope(standin::Host& host, HostPanel panel, const SettingRow& row,
                 const SettingValue& value) {
    // The cast holds for envelope rows only; applySettings keeps integer rows away by testing
    // isInteger.
    auto* parm = static_cast<HostVParm>(standin::panelGetValue(panel, row.id));
    if (parm == nullptr) throw CliError("the panel gives no value for \"" + row.label + "\"");
    // A value set by the user replaces the animation a scene may have keyed.
    for (std::int32_t channel = 0; channel < host.vparmInfo(parm).channels; ++channel) {
        host.setKeys(parm, channel, {});
    }
    host.vparmFuncs()->setValue(parm, value.numbers.data());
}

}  // namespace

double degreesToRadians(double degrees) { return degrees * RADIANS_PER_DEGREE; }
double radiansToDegrees(double radians) { return radians * DEGREES_PER_RADIAN; }

// The first row whose label matches without regard to case wins. The result refers into rows, so
// rows must outlive it.
const SettingRow& findSettingRow(const std::vector<SettingRow>& rows, const std::string& label) {
    const std::string wanted = lowerCase(trimBlanks(label));
    for (const SettingRow& row : rows) {
        if (lowerCase(row.label) == wanted) return row;
    }
    throw CliError("unknown setting \"" + label + "\" (tarnix panel lists the labels)");
}

bool isEnvelopeRow(const SettingRow& row) { return isEnvelopeClass(row.controlClass); }

SettingAssignment parseAssignment(const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos ||
        trimBlanks(std::string_view(text).substr(0, equals)).empty()) {
        throw CliError("bad --set '" + text + "': expected LABEL=VALUE");
    }
    // The value keeps its blanks and any further '=': "Size = a=b" gives the label "Size" and the
    // value " a=b". The value parsers do their own trimming.
    return {std::string(trimBlanks(std::string_view(text).substr(0, equals))),
            text.substr(equals + 1)};
}

std::vector<SettingRow> settingRows(HostPanel panel) {
    const standin::PanelRecord record = standin::panelRecord(panel);
    std::vector<SettingRow> rows;
    for (const standin::PanelRowRecord& control : record.controls) {
        if (control.label.empty()) continue;  // info rows
        SettingRow row;
        row.id = control.id;
        row.label = control.label;
        row.controlClass = control.kind;
        // Popup entries come in a separate hint list, tied to a control by words[0]. A popup
        // without a matching hint keeps choices empty, and parseSettingValue then refuses to set
        // it.
        for (const standin::PanelHintEntry& hint : record.hints) {
            if (hint.tag == standin::PANEL_HINT_POPUP && !hint.words.empty() &&
                hint.words[0] == control.id) {
                row.choices = hint.popupEntries;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

SettingValue parseSettingValue(const SettingRow& row, const std::string& text) {
    SettingValue value;
    if (row.controlClass == "color-env") {
        value.numbers = parseColor(row, text);
    } else if (isEnvelopeClass(row.controlClass)) {
        double number = 0.0;
        // Angles are typed in degrees and kept in radians, so 180 becomes pi. They bypass
        // parseAmount, which would take a trailing % as hundredths.
        if (row.controlClass == "angle-env") {
            if (!parseDouble(trimBlanks(text), &number) || !std::isfinite(number)) {
                badValue(row, text, "an angle in degrees");
            }
            number = degreesToRadians(number);
        } else if (!parseAmount(text, &number)) {
            badValue(row, text, "a number (a trailing % divides by 100)");
        }
        // Padded to three, because setEnvelope passes on a bare pointer without a length and a
        // colour has three numbers.
        value.numbers = {number, 0.0, 0.0};
    } else if (row.controlClass == "iBoolean") {
        value.isInteger = true;
        value.integer = parseSwitch(row, text);
    } else if (row.controlClass == "iPopChoice" && !row.choices.empty()) {
        value.isInteger = true;
        value.integer = parseChoice(row, text);
    } else {
        throw CliError("\"" + row.label + "\" cannot be set from the command line");
    }
    return value;
}

void applySettings(standin::Host& host, HostPanel panel,
                   const std::vector<SettingAssignment>& assignments) {
    const std::vector<SettingRow> rows = settingRows(panel);
    // The stored pointers lead into rows, which must stay alive and unchanged until the writes
    // below are done.
    std::vector<std::pair<const SettingRow*, SettingValue>> parsed;
    for (const SettingAssignment& assignment : assignments) {
        const SettingRow& row = findSettingRow(rows, assignment.label);
        parsed.emplace_back(&row, parseSettingValue(row, assignment.value));
    }
    // Writes follow the order given, so for a label given twice the later value is written last.
    for (const auto& [row, value] : parsed) {
        if (!value.isInteger) {
            setEnvelope(host, panel, *row, value);
        } else if (standin::panelSetInteger(panel, row->id, value.integer) != 1) {
            throw CliError("the panel refused the value for \"" + row->label + "\"");
        }
    }
}

}  // namespace tarnixcli
