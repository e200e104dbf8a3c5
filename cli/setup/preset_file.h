// SPDX-License-Identifier: Apache-2.0
// Settings files (`--settings FILE`, `--save-settings FILE`): the node's settings as text a
// user reads, edits and diffs, each line in the syntax of the option that gives it:
//
//   # a comment, to the end of the line; blank lines are skipped
//   Edge Angle = 30                       a setting, as --set takes it (LABEL=VALUE)
//   Base Color = 0.15, 0.25, 0.1
//   --key Distance = 0.02 @ 1, 0.1 @ 48   keys, as --key takes them
//   --input Noise = noise:scale=10        a connected input, as --input takes it
//
// Labels are the panel's; no label starts with '-', so an option line is never a setting.
// The settings and keys apply in the order of the lines (a later line for a row wins: a
// setting drops the row's keys, a key line replaces them); the inputs connect after every
// setting and key of the command line, as --input does.
//
// A line `[object PATTERN]` begins a section whose setting and key lines apply only to the
// objects whose names match the glob pattern (fnmatch); `[material PATTERN]` one whose lines
// apply only to the spots of polygons whose material matches. `[object *]`, `[material *]` or
// a later section line ends a section. The lines of a spot apply in this order: the lines
// outside sections (of every file, in order), then those of the [object] sections that match
// (of every file, in order), then those of the [material] sections that match: the narrower
// the choice, the later it comes. Input lines belong before the first section.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/setup/input_spec.h"
#include "cli/setup/key_spec.h"
#include "cli/setup/object_size.h"
#include "cli/setup/setting_values.h"
#include "host/host_services.h"
#include "standin/standin.h"

namespace tarnixcli {

/// One line of a settings file that gives something, parsed as its option parses it.
struct PresetLine {
    enum class Kind { Setting, Key, Input };
    Kind kind = Kind::Setting;
    std::string where;          // "FILE:LINE", which begins the line's errors
    SettingAssignment setting;  // Setting
    KeySpec key;                // Key
    std::string input;          // Input: LABEL=KIND[:PARAM=V,...]
    std::string object;         // the pattern of its [object] section; empty: every object
    std::string material;       // the pattern of its [material] section; empty: every one
    std::string text;           // the line as the file gives it, without comment and blanks
};

/// A settings file's lines, in the file's order.
struct Preset {
    std::vector<PresetLine> lines;
    bool hasSections() const;  // some line is of an [object] or [material] section
};

/// The lines that give a spot of object `objectName` on a polygon of material `materialName`
/// its settings and keys, in the order they apply: every file's lines outside sections, then
/// the lines of the [object] sections whose pattern matches the object, then those of the
/// [material] sections whose pattern matches the material (a section matches no empty name).
std::vector<const PresetLine*> presetOrder(std::span<const Preset> presets,
                                           const std::string& objectName,
                                           const std::string& materialName);

/// Of presetOrder, only the lines of sections: two spots with the same ones take the same
/// settings.
std::vector<const PresetLine*> sectionLinesOf(std::span<const Preset> presets,
                                              const std::string& objectName,
                                              const std::string& materialName);

/// Applies the setting and key lines in order, as --set and --key apply them. A CliError
/// "FILE:LINE: ..." for an unknown label or a bad value.
void applyPresetLines(standin::Host& host, HostPanel panel,
                      const std::vector<const PresetLine*>& lines, double framesPerSecond,
                      const ObjectSize& object = {});

/// The text of the sections of the files for a saved settings file: each section's line
/// and its setting and key lines as the file gives them, [object] sections first, then
/// [material] ones, each in the order of the files, but without the lines of the rows that
/// `given` names (the command line's --set and --key, which come after every section and
/// so replace them); empty when the files have no section.
std::string sectionsText(std::span<const Preset> presets, HostPanel panel,
                         const std::vector<std::string>& given);

/// The lines of a settings file's text; `path` names the file in errors. A CliError
/// "PATH:LINE: ..." for a line that is no setting, key or input line, or that its option
/// refuses.
Preset parsePreset(std::string_view text, const std::string& path);

/// Reads and parses the file; a CliError naming it when it cannot be read.
Preset readPreset(const std::string& path);

/// Applies the file's settings and keys line by line, as --set and --key apply them (a
/// Distance share of `object`'s diagonal resolved): the lines of presetOrder for the file
/// alone. A CliError "FILE:LINE: ..." for an unknown label or a bad value.
void applyPresetValues(standin::Host& host, HostPanel panel, const Preset& preset,
                       double framesPerSecond, const ObjectSize& object = {},
                       const std::string& objectName = "", const std::string& materialName = "");

/// Connects the file's inputs in order, as --input connects them; answers what it connected.
std::vector<InputConnection> connectPresetInputs(standin::Host& host, HostNode node,
                                                 const Preset& preset,
                                                 const ObjectSize& object = {});

/// The setting and key lines of every row of a panel, read through the panel: a setting line
/// for each row, in the panel's order, then a key line for each keyed row.
struct PresetRows {
    std::vector<std::string> settings;
    std::vector<std::string> keys;
};

/// Every value and key as a line that reads back to exactly the same bits (settingText). A
/// CliError naming the row for what no line can give: keys at a time that is no whole frame
/// 0 to MAX_KEY_FRAME at the frame rate, channels keyed at different times.
PresetRows presetRowsOf(standin::Host& host, HostPanel panel, double framesPerSecond);

/// The whole text of a settings file: a header comment, the rows' lines, then an input line
/// for each connected input (a later connection of an input replaces an earlier one).
std::string presetText(const PresetRows& rows, const std::vector<InputConnection>& inputs,
                       double framesPerSecond);

/// Writes the text whole to `path`; a CliError naming the file when it cannot.
void writePreset(const std::string& path, const std::string& text);

}  // namespace tarnixcli
