// SPDX-License-Identifier: Apache-2.0
// The values a user gives the node's settings on the command line, and their limits (the
// node's own index of its settings is node/settings.h).
//
// `--set LABEL=VALUE`: the node's settings by the labels of its panel, applied as a host
// applies a user's edits: envelope settings by setting the value of the vparm the panel
// gives for the row (its keys, if a scene keyed it, are dropped), integer settings through
// the panel's set callback. The plain values follow at the next new time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/setup/object_size.h"
#include "host/host_services.h"
#include "standin/standin.h"

namespace tarnixcli {

/// Degrees to radians as the angle rows take them: degrees * (pi / 180), so that 30 gives
/// exactly the node's default Edge Angle, 0.5235987755982988.
double degreesToRadians(double degrees);
double radiansToDegrees(double radians);

struct SettingAssignment {
    std::string label;
    std::string value;
};

/// "LABEL=VALUE", split at the first '='; a CliError when there is none or no label.
SettingAssignment parseAssignment(const std::string& text);

/// One row of the node's panel with what a value for it must be.
struct SettingRow {
    std::uint32_t id = 0;
    std::string label;
    std::string controlClass;
    std::vector<std::string> choices;  // popup entries, for "iPopChoice" rows
    // The limits the panel's minimum and maximum hints give the row, as stored values.
    bool hasMinimum = false, hasMaximum = false;
    double minimum = 0.0, maximum = 0.0;
};

/// The settable rows of a panel (rows with a label), from its recorded tables and hints.
std::vector<SettingRow> settingRows(HostPanel panel);

/// The row of that label (case and surrounding blanks ignored); a CliError naming the label
/// when the panel has none.
const SettingRow& findSettingRow(const std::vector<SettingRow>& rows, const std::string& label);

/// Whether the row holds an envelope (a vparm), which keys can animate.
bool isEnvelopeRow(const SettingRow& row);

/// The values a row takes, as stored (radians, fractions); `high` may be infinite and
/// `low` minus infinite. One table: the panel's minimum and maximum hints where it gives
/// them; else Noise and the Luminosity rows 0% or more, Bump Amplitude any number; else
/// the range of the control's kind: colour channels 0 to 1, percentages 0% to 100%,
/// distances 0 or more, angles 0 to 180 degrees, plain numbers any.
struct ValueRange {
    double low, high;
    std::string text;  // as a user writes the values: "0% to 100%", "0 to 180 degrees"
};
ValueRange rowRange(const SettingRow& row);

/// A stored value as a user writes it for the row: "50%", "30 degrees", "0.5".
std::string userValue(const SettingRow& row, double stored);

/// The value of one assignment for its row, as the row stores it: one or three numbers
/// for envelope rows (radians for angles, fractions for percentages), the integer of an
/// integer row. A CliError names the label and what is wrong. Envelope values must lie in
/// the row's range (rowRange).
///
/// A distance with a trailing % is a share of the object's diagonal: "2%" is
/// 2 / 100 * diagonal object units (a CliError when `object` is not known).
struct SettingValue {
    std::vector<double> numbers;  // envelope rows
    std::int32_t integer = 0;     // integer rows
    bool isInteger = false;
};
SettingValue parseSettingValue(const SettingRow& row, const std::string& text,
                               const ObjectSize& object = {});

/// The value as --set takes it for the row, which parseSettingValue reads back to exactly
/// the same value: every number in the fewest digits that give its bits, a percentage with
/// its % and an angle in degrees where such a number gives them (else the stored number, an
/// angle with "rad"), a switch on or off, a choice by its entry's name. A CliError for a
/// value --set cannot give (outside the row's range, a switch neither 0 nor 1).
std::string settingText(const SettingRow& row, const SettingValue& value);

/// Applies the assignments in order; a CliError for an unknown label or a bad value, before
/// anything is applied. `object`: what a share of the object's size is measured against.
void applySettings(standin::Host& host, HostPanel panel,
                   const std::vector<SettingAssignment>& assignments,
                   const ObjectSize& object = {});

}  // namespace tarnixcli
