// SPDX-License-Identifier: Apache-2.0
// Settings files: their lines parsed by the parsers of --set, --key and --input, applied as
// those options apply, and written from what a node's panel holds.
#include "cli/setup/preset_file.h"

#include <fnmatch.h>

#include <algorithm>  // std::find
#include <cerrno>
#include <cmath>    // std::round, std::isfinite
#include <cstdint>  // std::int32_t
#include <cstring>  // std::memcpy, std::strerror
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/files/cli_error.h"
#include "cli/files/image_file.h"
#include "cli/files/input_file.h"
#include "cli/files/text_format.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

// Turns settings text into an ordered list of parsed lines, and a panel's values back into such
// text. parsePreset follows the current section and hands lines to parseLine; nothing reaches a
// host until applyPresetLines or connectPresetInputs walks the result. presetOrder and
// sectionLinesOf answer pointers into the caller's presets, which must outlive them and stay
// unchanged. For saving, presetRowsOf has to read the panel before inputs connect, because it
// skips withheld rows; presetText then puts the lines together.
constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Each line starts with '#', so parsePreset drops the header when a saved file is read again.
constexpr char HEADER[] =
    "# Tarnixer settings: tarnix COMMAND --settings FILE applies them. A line gives a setting\n"
    "# as --set does, \"Label = value\"; a \"--key\" line keys a setting and an \"--input\" line\n"
    "# connects an input, as those options do. A # begins a comment.\n";

/// A CliError of one line of a file: "FILE:LINE: " before the error's own words.
CliError atLine(const std::string& where, const CliError& error) {
    // The status goes along unchanged; only the message gains the position.
    return CliError(where + ": " + error.what(), error.status());
}

// Takes a line already cut at its comment, trimmed and not empty, since front() needs a character.
// It fills the kind and that kind's value; parsePreset adds the position, the text and the
// section.
PresetLine parseLine(std::string_view line) {
    PresetLine parsed;
    // Tested before the search for '=', because key and input lines hold a '=' too.
    if (line.front() == '-') {
        // A lone "--key" has no blank: the option is then the whole line and the rest is empty,
        // which the option's parser refuses. The npos case is split off because substr(npos) would
        // throw std::out_of_range.
        const std::size_t blank = line.find_first_of(" \t");
        const std::string option(line.substr(0, blank));
        const std::string rest(blank == std::string_view::npos ? ""
                                                               : trimBlanks(line.substr(blank)));
        if (option == "--key") {
            parsed.kind = PresetLine::Kind::Key;
            parsed.key = parseKeySpec(rest);
            // The blanks allowed around '@' and ',' are not part of a value: "0.02 @ 1" has to
            // give "0.02".
            for (KeyText& key : parsed.key.keys) key.value = std::string(trimBlanks(key.value));
        } else if (option == "--input") {
            parsed.kind = PresetLine::Kind::Input;
            parseInputSpec(rest);  // reported with the line, before anything is applied
            // Kept as text because connectInputs takes the specification itself and reads it when
            // the input connects.
            parsed.input = rest;
        } else {
            throw CliError("unknown option '" + option +
                           "': a settings file takes \"Label = value\", --key and --input lines");
        }
        return parsed;
    }
    // Only the label is checked here, so "= 4" is refused at once. What follows the first '=' is
    // left to parseAssignment and, later, to the panel.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trimBlanks(line.substr(0, equals)).empty()) {
        throw CliError("'" + std::string(line) +
                       "' gives nothing: expected \"Label = value\", \"--key Label = VALUE @ "
                       "FRAME, ...\" or \"--input Name = TEXTURE\"");
    }
    parsed.setting = parseAssignment(std::string(line));
    parsed.setting.value = std::string(trimBlanks(parsed.setting.value));
    return parsed;
}

/// The key line of an envelope row with keys, or "" when the row has none.
std::string keyLine(const SettingRow& row, const standin::VParmInfo& info, double framesPerSecond) {
    const auto channels = static_cast<std::size_t>(info.channels);
    // Channel 0 is the reference: the other channels must have its key times, as a key line gives
    // one frame for all channels of a value.
    const std::vector<standin::EnvelopeKey>& first = info.keys[0];
    bool keyed = false;
    // Looks at all channels, not just the first. A color keyed in channel 1 alone must reach the
    // check below and be refused, not pass as a row without keys and lose them.
    for (std::size_t c = 0; c < channels; ++c) keyed = keyed || !info.keys[c].empty();
    if (!keyed) return "";
    for (std::size_t c = 1; c < channels; ++c) {
        // Equal sizes come first, so that index k stays inside both key lists.
        bool same = info.keys[c].size() == first.size();
        for (std::size_t k = 0; same && k < first.size(); ++k) {
            same = sameBits(info.keys[c][k].time, first[k].time);
        }
        if (!same) {
            throw CliError("\"" + row.label +
                           "\" has channels keyed at different times, which --key cannot give "
                           "(a scene keeps them)");
        }
    }
    std::string text;
    // No valid frame is -1, so the first key cannot pass for a repeat.
    std::int32_t previous = -1;
    for (std::size_t k = 0; k < first.size(); ++k) {
        const double time = first[k].time;
        // At 30 frames per second a key at 1.6 s gives 48, and 48 / 30 must give back the very
        // same bits. A key at 0.0123 s rounds to frame 0, whose time is 0, so it is refused.
        const double whole = std::round(time * framesPerSecond);
        // The range is tested before the cast, because converting a double that does not fit an
        // int32 is undefined. NaN fails both comparisons and becomes -1 as well.
        const auto frame = whole >= 0.0 && whole <= MAX_KEY_FRAME ? static_cast<std::int32_t>(whole)
                                                                  : std::int32_t{-1};
        // As --key makes a key's time of its frame.
        if (frame < 0 || !sameBits(frame / framesPerSecond, time)) {
            throw CliError("\"" + row.label + "\" has a key at " + formatShortest(time) +
                           " s, which is no whole frame 0 to " + std::to_string(MAX_KEY_FRAME) +
                           " at " + formatShortest(framesPerSecond) +
                           " frames per second (a scene keeps it)");
        }
        // Compares neighbors only, so it finds repeats as long as the keys lie in time order.
        if (frame == previous) {
            throw CliError("\"" + row.label + "\" has two keys at frame " + std::to_string(frame) +
                           ", which --key cannot give (a scene keeps them)");
        }
        previous = frame;
        SettingValue value;
        // Rows with fewer than three channels leave the rest at zero.
        value.numbers = {0.0, 0.0, 0.0};
        for (std::size_t c = 0; c < channels; ++c) value.numbers[c] = info.keys[c][k].value;
        if (k > 0) text += ", ";
        text.append(settingText(row, value)).append(" @ ").append(std::to_string(frame));
    }
    return "--key " + row.label + " = " + text;
}

/// A section line: what it chooses by, and its pattern (empty for `*`, which is every
/// object or material).
struct Section {
    // The default, no pattern, stands for the lines before the first section.
    bool material = false;
    std::string pattern;
};

/// The section of a line `[object PATTERN]` or `[material PATTERN]`; a CliError at the line
/// for any other bracketed line.
Section sectionOf(std::string_view line, const std::string& where) {
    constexpr char EXPECTED[] = ": expected a section [object NAME] or [material NAME]";
    for (const std::string_view open :
         {std::string_view("[object"), std::string_view("[material")}) {
        // The length is checked before the character after the word is read. That character must
        // be a blank, which keeps out "[objects bolt]" and "[object]".
        if (line.back() != ']' || line.substr(0, open.size()) != open ||
            line.size() <= open.size() || (line[open.size()] != ' ' && line[open.size()] != '\t')) {
            continue;
        }
        // Takes what lies between the word and the bracket: "[object bolt*]" has 14 characters, so
        // 14 - 7 - 1 = 6 are left, " bolt*" before trimming.
        const std::string pattern(
            trimBlanks(line.substr(open.size(), line.size() - open.size() - 1)));
        if (pattern.empty()) break;
        // With "*" turned into an empty pattern, the lines that follow count as lines outside
        // sections: they apply first, and input lines are allowed again.
        return {open == "[material", pattern == "*" ? "" : pattern};
    }
    throw CliError(where + EXPECTED);
}

// An empty name is refused before fnmatch, as the pattern "*" inside a longer one such as "**"
// would match it. With flags 0 a '*' also matches '/' and a leading period.
bool matches(const std::string& pattern, const std::string& name) {
    return !name.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

/// Whether a line's row is one of `given`'s, by the panel's rows.
bool givesRow(const PresetLine& line, const std::vector<SettingRow>& rows,
              const std::vector<std::uint32_t>& given) {
    // An input line must not come here, for its key label is empty. sectionsText passes lines of
    // sections only, where parsePreset lets no input line through.
    const std::string& label =
        line.kind == PresetLine::Kind::Setting ? line.setting.label : line.key.label;
    // Rows are compared by id, so a label spelled in another way that findSettingRow accepts still
    // counts as the same row.
    const std::uint32_t id = findSettingRow(rows, label).id;
    return std::find(given.begin(), given.end(), id) != given.end();
}

}  // namespace

bool Preset::hasSections() const {
    // Goes by the stored patterns, so a file whose only section is `[object *]` has none.
    for (const PresetLine& line : lines) {
        if (!line.object.empty() || !line.material.empty()) return true;
    }
    return false;
}

Preset parsePreset(std::string_view text, const std::string& path) {
    // Left in place, the mark would hide a '#', '-' or '[' that begins the first line.
    if (text.substr(0, UTF8_BYTE_ORDER_MARK.size()) == UTF8_BYTE_ORDER_MARK) {
        text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    }
    Preset preset;
    Section section;  // the section the lines are in
    std::size_t start = 0;
    // Counts blank and comment lines too, so that the number is the one an editor shows. A newline
    // at the very end begins no further line.
    for (std::size_t number = 1; start < text.size(); ++number) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // The comment goes before anything else is looked at, so a label, value or pattern cannot
        // contain a '#'.
        line = trimBlanks(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(number);
        if (line.front() == '[') {
            section = sectionOf(line, where);
            continue;
        }
        // Only parseLine is wrapped: sectionOf and the input check below put the position in their
        // messages themselves.
        try {
            preset.lines.push_back(parseLine(line));
        } catch (const CliError& error) {
            throw atLine(where, error);
        }
        PresetLine& parsed = preset.lines.back();
        parsed.where = where;
        parsed.text = std::string(line);
        (section.material ? parsed.material : parsed.object) = section.pattern;
        // Runs after the line is stored; the throw discards the whole preset, so no caller sees
        // the line.
        if (!section.pattern.empty() && parsed.kind == PresetLine::Kind::Input) {
            throw CliError(where + ": an input line belongs before the first section");
        }
    }
    return preset;
}

Preset readPreset(const std::string& path) {
    std::error_code code;
    // The error_code form does not throw for a path that cannot be examined; it answers false and
    // the checks below report the path.
    if (std::filesystem::is_directory(path, code)) {
        throw CliError(path + ": is a folder, not a settings file");
    }
    requireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(path + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    // An empty file sets the fail bit of `text`, not of `in`, and so reads as a preset without
    // lines.
    text << in.rdbuf();
    if (in.bad()) throw CliError(path + ": cannot read: " + std::strerror(errno));
    return parsePreset(text.str(), path);
}

std::vector<const PresetLine*> presetOrder(std::span<const Preset> presets,
                                           const std::string& objectName,
                                           const std::string& materialName) {
    std::vector<const PresetLine*> order;
    for (const Preset& preset : presets) {
        for (const PresetLine& line : preset.lines) {
            // Input lines come along too; applyPresetLines passes over them.
            if (line.object.empty() && line.material.empty()) order.push_back(&line);
        }
    }
    for (const PresetLine* line : sectionLinesOf(presets, objectName, materialName)) {
        order.push_back(line);
    }
    return order;
}

std::vector<const PresetLine*> sectionLinesOf(std::span<const Preset> presets,
                                              const std::string& objectName,
                                              const std::string& materialName) {
    std::vector<const PresetLine*> lines;
    // Two passes over all files, so that a material line of the first file still comes after an
    // object line of the last. A parsed line has at most one pattern, so it is not listed twice.
    for (const Preset& preset : presets) {
        for (const PresetLine& line : preset.lines) {
            if (!line.object.empty() && matches(line.object, objectName)) lines.push_back(&line);
        }
    }
    for (const Preset& preset : presets) {
        for (const PresetLine& line : preset.lines) {
            if (!line.material.empty() && matches(line.material, materialName)) {
                lines.push_back(&line);
            }
        }
    }
    return lines;
}

void applyPresetLines(standin::Host& host, HostPanel panel,
                      const std::vector<const PresetLine*>& lines, double framesPerSecond,
                      const ObjectSize& object) {
    // Lines go in one by one so that an error can name its line. Those before a failing line stay
    // applied.
    for (const PresetLine* each : lines) {
        const PresetLine& line = *each;
        try {
            if (line.kind == PresetLine::Kind::Setting) {
                applySettings(host, panel, {line.setting}, object);
            } else if (line.kind == PresetLine::Kind::Key) {
                applyKeys(host, panel, {line.key}, framesPerSecond, object);
            }
        } catch (const CliError& error) {
            throw atLine(line.where, error);
        }
    }
}

void applyPresetValues(standin::Host& host, HostPanel panel, const Preset& preset,
                       double framesPerSecond, const ObjectSize& object,
                       const std::string& objectName, const std::string& materialName) {
    // A span of one preset, which outlives the pointers taken from it. With empty names only the
    // lines outside sections apply.
    applyPresetLines(host, panel, presetOrder({&preset, 1}, objectName, materialName),
                     framesPerSecond, object);
}

std::string sectionsText(std::span<const Preset> presets, HostPanel panel,
                         const std::vector<std::string>& given) {
    const std::vector<SettingRow> rows = settingRows(panel);
    std::vector<std::uint32_t> givenRows;
    for (const std::string& label : given) givenRows.push_back(findSettingRow(rows, label).id);
    std::string text;
    for (const bool material : {false, true}) {
        for (const Preset& preset : presets) {
            // Begins anew for each file, so a pattern that two files share gets a heading in each.
            const std::string* open = nullptr;  // the pattern of the section last written
            for (const PresetLine& line : preset.lines) {
                const std::string& pattern = material ? line.material : line.object;
                // Skipped before the heading is written, so a section that loses all its lines
                // leaves no empty heading.
                if (pattern.empty() || givesRow(line, rows, givenRows)) continue;
                // Compares the text of the patterns, so two sections of one file with the same
                // pattern join when no other pattern of the same kind is written between them.
                if (open == nullptr || *open != pattern) {
                    text.append("\n[").append(material ? "material " : "object ");
                    text.append(pattern).append("]\n");
                    open = &pattern;
                }
                text.append(line.text).append("\n");
            }
        }
    }
    return text;
}

std::vector<InputConnection> connectPresetInputs(standin::Host& host, HostNode node,
                                                 const Preset& preset, const ObjectSize& object) {
    std::vector<InputConnection> connected;
    for (const PresetLine& line : preset.lines) {
        if (line.kind != PresetLine::Kind::Input) continue;
        try {
            // Repeated inputs are all answered, in order; presetText picks the last of each.
            for (InputConnection& connection : connectInputs(host, node, {line.input}, object)) {
                connected.push_back(std::move(connection));
            }
        } catch (const CliError& error) {
            throw atLine(line.where, error);
        }
    }
    return connected;
}

PresetRows presetRowsOf(standin::Host& host, HostPanel panel, double framesPerSecond) {
    PresetRows rows;
    for (const SettingRow& row : settingRows(panel)) {
        void* value = standin::panelGetValue(panel, row.id);
        // The row gets neither a setting line nor a key line.
        if (value == nullptr) continue;  // withheld: a connected input gives the row's value
        SettingValue held;
        if (isEnvelopeRow(row)) {
            const standin::VParmInfo info = host.vparmInfo(static_cast<HostVParm>(value));
            held.numbers.assign(info.value.begin(), info.value.end());
            const std::string keys = keyLine(row, info, framesPerSecond);
            if (!keys.empty()) rows.keys.push_back(keys);
        } else {
            held.isInteger = true;
            // The panel gives an untyped pointer here; copying the bytes reads the integer without
            // relying on its alignment.
            std::memcpy(&held.integer, value, sizeof held.integer);
        }
        // A keyed row gets its plain value as well. Key lines are gathered apart because a setting
        // line that came after them would drop the keys.
        rows.settings.push_back(row.label + " = " + settingText(row, held));
    }
    return rows;
}

std::string presetText(const PresetRows& rows, const std::vector<InputConnection>& inputs,
                       double framesPerSecond) {
    std::string text = HEADER;
    for (const std::string& line : rows.settings) text += line + "\n";
    if (!rows.keys.empty()) {
        text += "\n# Keys: VALUE @ FRAME at " + formatShortest(framesPerSecond) +
                " frames per second (--fps); they animate the settings above.\n";
        for (const std::string& line : rows.keys) text += line + "\n";
    }
    std::vector<const InputConnection*> last;  // each input's last connection
    for (const InputConnection& connection : inputs) {
        bool replaced = false;
        // The later connection takes the earlier one's place in the list: Noise, BumpAmp, Noise
        // gives the second Noise, then BumpAmp.
        for (const InputConnection*& kept : last) {
            if (kept->name == connection.name) kept = &connection, replaced = true;
        }
        if (!replaced) last.push_back(&connection);
    }
    if (!last.empty())
        text += "\n# Connected inputs: texture parameters other than their defaults.\n";
    for (const InputConnection* connection : last) {
        const std::string connected = inputSpecText(*connection);
        // Cuts the name and its '=' off to write them with blanks: "Noise=noise:seed=3" leaves
        // "noise:seed=3" from position 6.
        text += "--input " + connection->name + " = " +
                connected.substr(connection->name.size() + 1) + "\n";
    }
    return text;
}

void writePreset(const std::string& path, const std::string& text) {
    std::error_code code;
    // A path that does not exist yet is no folder and raises nothing here, so a new file can be
    // written.
    if (std::filesystem::is_directory(path, code)) {
        throw CliError(path + ": is a folder: give a settings file's name");
    }
    writeTextFile(path, text);
}

}  // namespace tarnixcli
