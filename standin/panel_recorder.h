// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "LWXPanel 2": records every panel the module makes (tables, hints,
// bound instance, user data, refreshes), checks the hint list, and drives the panel's
// callbacks as a host's panel would.
//
// The recorder knows the hint tags of host/host_services.h and the words each takes.
// Every control id a hint names (other than 0) must be a row of the panel's control table.
// A list that breaks a rule is recorded with the error text; the entries decoded before
// the fault are kept.
//
// Handles stay valid (pointing at their record) after destroy, so that a use after
// destroy is caught and counted rather than undefined.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace standin {

/// The longest hint list and popup list the recorder reads.
inline constexpr std::size_t MAX_HINT_WORDS = 4096;
inline constexpr std::size_t MAX_POPUP_ENTRIES = 256;

/// One decoded hint: its tag and the words after it, the popup entries or label text
/// read from a list or text word.
struct PanelHintEntry {
    HostPanelHint tag = 0;
    std::vector<HostPanelHint> words;
    std::vector<std::string> popupEntries;  // HOST_PANEL_HINT_POPUP
    std::string text;                       // HOST_PANEL_HINT_LABEL
};

struct PanelRowRecord {
    std::uint32_t id;
    std::string label;
    std::string kind;  // control class or data type
};

/// What the recorder knows of one panel.
struct PanelRecord {
    std::int32_t type = 0;
    std::vector<PanelRowRecord> controls;
    bool described = false;
    std::vector<PanelRowRecord> data;
    HostPanelGetFunc get = nullptr;
    HostPanelSetFunc set = nullptr;
    std::int32_t hintCalls = 0;
    std::uint32_t hintId = 0;
    std::vector<PanelHintEntry> hints;  // the entries of the last hint list, ending 0 included
    std::string hintError;              // empty when the last hint list was well formed
    HostPanelNotifyFunc notify = nullptr;
    void* instance = nullptr;
    std::map<std::uint32_t, void*> userData;
    std::int32_t refreshes = 0;
    bool destroyed = false;
    /// Calls made on the panel after it was destroyed.
    std::int32_t callsAfterDestroy = 0;
};

/// The service record to answer for "LWXPanel 2".
const HostXPanelFuncs* panelRecorderFuncs();

/// Forgets every panel (handles made before become unknown).
void resetPanelRecorder();
/// Panels created so far, in creation order (destroyed ones included).
std::vector<HostPanel> recordedPanels();
/// Panels created and not destroyed.
int livePanelCount();
/// Create calls answered with no panel because of failPanelCreate.
int refusedPanelCreates();
/// The Nth create from now answers null (0 turns it off).
void failPanelCreate(int nth);
/// A copy of a panel's record; a default record for an unknown handle.
PanelRecord panelRecord(HostPanel panel);

/// Decodes a hint list against a control table; answers the entries up to and including
/// the ending 0, or stops at the first fault with `error` set.
std::vector<PanelHintEntry> decodePanelHints(const HostPanelHint* hints,
                                             const std::vector<PanelRowRecord>& controls,
                                             std::string* error);

// Driving a panel as a host does

/// The value the get callback gives for a row (with the bound instance), or null.
void* panelGetValue(HostPanel panel, std::uint32_t id);
/// Sets an integer row through the set callback; answers what it gave (-1 if no callback).
std::int32_t panelSetInteger(HostPanel panel, std::uint32_t id, std::int32_t value);
/// Sends a change notification through the hinted callback; false if there is none.
bool panelNotify(HostPanel panel, std::uint32_t controlId, std::uint32_t valueId,
                 std::int32_t event);

/// Formats a vparm row's value for display; the caller knows how to evaluate vparms.
/// `dataType` is the row's data type ("color-env", "percent-env", ...).
using VParmFormatter = std::string (*)(HostVParm parm, const std::string& controlClass,
                                       void* context);

/// A VParmFormatter for the stand-in host: `context` is the standin::Host; the value at
/// time 0, shown as the control class says ("50 %", "30 deg", "0.5 m", "(1, 1, 1)", "1.5").
std::string formatHostVParm(HostVParm parm, const std::string& controlClass, void* context);

/// The panel as a user would see it: its title, then the rows in order with label, control
/// class and current value, "(connected)" where the get callback withholds the row, the
/// popup entries and the limits; a rule after each control that ends a group.
std::string renderPanel(HostPanel panel, VParmFormatter formatVParm, void* context);

}  // namespace standin
