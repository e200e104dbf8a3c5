// SPDX-License-Identifier: Apache-2.0
#include "standin/panel_recorder.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "standin/standin.h"

namespace standin {

namespace {

// The state shared by the service functions and the query functions, guarded by mutex. A panel's
// handle is the address of its record, so records are held by unique_ptr: their addresses stay
// fixed while the vector grows. Destroying a panel only marks its record, which lives until
// resetPanelRecorder.
struct Recorder {
    std::mutex mutex;
    std::vector<std::unique_ptr<PanelRecord>> panels;
    // Creates still to go until one is refused; 0 means that none will be.
    int failNth = 0;
    int refused = 0;
};

// Built on first use, and the language makes that first call safe between threads.
Recorder& recorder() {
    static Recorder instance;
    return instance;
}

/// The record of a handle this recorder made, or null. Caller holds the mutex.
PanelRecord* findRecord(HostPanel panel) {
    // The handle is compared with known addresses and not dereferenced, so an unknown or null one
    // simply finds nothing.
    for (auto& record : recorder().panels) {
        if (reinterpret_cast<HostPanel>(record.get()) == panel) {
            return record.get();
        }
    }
    return nullptr;
}

/// The live record of a handle; counts a call on a destroyed panel. Caller holds the mutex.
PanelRecord* liveRecord(HostPanel panel) {
    PanelRecord* record = findRecord(panel);
    if (record != nullptr && record->destroyed) {
        ++record->callsAfterDestroy;
        return nullptr;
    }
    return record;
}

// Copies a table that ends at a row with id 0; a null table gives no rows. kind picks the member
// that holds the class or type name, so one function serves both control and data rows. Null
// strings become empty ones, and the texts are copied, so the caller may free its table
// afterwards.
template <typename Row>
std::vector<PanelRowRecord> copyRows(const Row* rows, const char* Row::*kind) {
    std::vector<PanelRowRecord> out;
    for (const Row* row = rows; row != nullptr && row->id != 0; ++row) {
        out.push_back({row->id, row->label != nullptr ? row->label : "",
                       row->*kind != nullptr ? row->*kind : ""});
    }
    return out;
}

// Service operations

HostPanel create(std::int32_t type, const HostPanelControl* controls) {
    std::lock_guard lock(recorder().mutex);
    Recorder& r = recorder();
    // Counts down once per create: after failPanelCreate(2) the first create takes it from 2 to 1
    // and succeeds, the second takes it to 0 and is refused. It then stays 0, so later creates
    // succeed.
    if (r.failNth > 0 && --r.failNth == 0) {
        ++r.refused;
        return nullptr;
    }
    auto record = std::make_unique<PanelRecord>();
    record->type = type;
    // hint() later checks control ids against this copy.
    record->controls = copyRows(controls, &HostPanelControl::controlClass);
    r.panels.push_back(std::move(record));
    return reinterpret_cast<HostPanel>(r.panels.back().get());
}

void destroy(HostPanel panel) {
    std::lock_guard lock(recorder().mutex);
    // A second destroy of the same panel finds no live record and is counted as a call after
    // destroy.
    if (PanelRecord* record = liveRecord(panel)) {
        record->destroyed = true;
    }
}

void describe(HostPanel panel, const HostPanelData* data, HostPanelGetFunc get,
              HostPanelSetFunc set) {
    std::lock_guard lock(recorder().mutex);
    if (PanelRecord* record = liveRecord(panel)) {
        record->described = true;
        // A repeated call replaces the rows and both callbacks instead of adding to them.
        record->data = copyRows(data, &HostPanelData::dataType);
        record->get = get;
        record->set = set;
    }
}

void hint(HostPanel panel, std::uint32_t id, const HostPanelHint* hints) {
    std::lock_guard lock(recorder().mutex);
    PanelRecord* record = liveRecord(panel);
    if (record == nullptr) {
        return;
    }
    ++record->hintCalls;
    record->hintId = id;
    // Cleared first because decodePanelHints writes the error only on failure, and a message from
    // an earlier list would otherwise remain.
    record->hintError.clear();
    // On a malformed list this keeps the entries decoded before the fault, so they still take
    // effect.
    record->hints = decodePanelHints(hints, record->controls, &record->hintError);
    // A new list replaces the old one whole: without a notify entry the panel has no callback, and
    // with several the last one counts.
    record->notify = nullptr;
    for (const PanelHintEntry& entry : record->hints) {
        if (entry.tag == HOST_PANEL_HINT_CHANGE_NOTIFY) {
            record->notify =
                reinterpret_cast<HostPanelNotifyFunc>(static_cast<std::uintptr_t>(entry.words[0]));
        }
    }
}

void viewInstance(HostPanel panel, void* instance) {
    std::lock_guard lock(recorder().mutex);
    if (PanelRecord* record = liveRecord(panel)) {
        record->instance = instance;
    }
}

void setUserData(HostPanel panel, std::uint32_t id, void* data) {
    std::lock_guard lock(recorder().mutex);
    if (PanelRecord* record = liveRecord(panel)) {
        // Stores the bare pointer; whatever it points to stays the caller's.
        record->userData[id] = data;
    }
}

void* getUserData(HostPanel panel, std::uint32_t id) {
    std::lock_guard lock(recorder().mutex);
    PanelRecord* record = liveRecord(panel);
    if (record == nullptr) {
        return nullptr;
    }
    auto found = record->userData.find(id);
    // A stored null and an id that was not set look the same to the caller.
    return found != record->userData.end() ? found->second : nullptr;
}

void viewRefresh(HostPanel panel) {
    std::lock_guard lock(recorder().mutex);
    if (PanelRecord* record = liveRecord(panel)) {
        ++record->refreshes;
    }
}

// Filled by position, so the order must follow the members of HostXPanelFuncs.
const HostXPanelFuncs FUNCS = {create,       destroy,     describe,    hint,
                               viewInstance, setUserData, getUserData, viewRefresh};

// Hint decoding

/// The words each known tag takes; -1 for a list of ids ended by 0.
int wordCount(HostPanelHint tag) {
    // The control id, where a tag has one, is included in the count. A result of 0 means an
    // unknown tag, which decodePanelHints refuses. A new tag needs an entry here and a case in
    // checkEntry, whose default branch treats the words as a list of control ids.
    switch (tag) {
        case HOST_PANEL_HINT_CHANGE_NOTIFY:
            return 1;
        case HOST_PANEL_HINT_LABEL:
            return 3;
        case HOST_PANEL_HINT_GROUP_END:
            return -1;
        case HOST_PANEL_HINT_POPUP:
            return 3;
        case HOST_PANEL_HINT_MIN:
            return 2;
        case HOST_PANEL_HINT_MAX:
            return 2;
        default:
            return 0;
    }
}

std::string hex(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the ending null, 19 characters in total.
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool isControl(HostPanelHint id, const std::vector<PanelRowRecord>& controls) {
    for (const PanelRowRecord& row : controls) {
        if (row.id == id) {
            return true;
        }
    }
    return false;
}

/// Checks one decoded entry's words; empty when they are sound.
std::string checkEntry(PanelHintEntry& entry, const std::vector<PanelRowRecord>& controls) {
    // Has as many entries as wordCount gives for the tag, since decodePanelHints reads them before
    // calling, so the fixed positions below exist.
    const auto& w = entry.words;
    const std::string name = "hint " + hex(entry.tag);
    auto pointerOf = [](HostPanelHint word) {
        return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(word));
    };
    switch (entry.tag) {
        case HOST_PANEL_HINT_CHANGE_NOTIFY:
            return w[0] == 0 ? name + ": null callback" : "";
        case HOST_PANEL_HINT_LABEL:
            // Id 0 is allowed for a label and stands for the panel as a whole; renderPanel prints
            // such labels at the top.
            if (w[0] != 0 && !isControl(w[0], controls)) {
                return name + ": unknown control " + std::to_string(w[0]);
            }
            if (w[1] == 0) {
                return name + ": null text";
            }
            if (w[2] != 0) {
                return name + ": third word is " + std::to_string(w[2]) + ", not 0";
            }
            // Besides checking, this fills in the decoded text, and the popup case below fills
            // popupEntries.
            entry.text = static_cast<const char*>(pointerOf(w[1]));
            return "";
        case HOST_PANEL_HINT_POPUP: {
            // Unlike a label, a popup must name a control. Id 0 fails, since copyRows stops at 0
            // and no row can carry it.
            if (!isControl(w[0], controls)) {
                return name + ": unknown control " + std::to_string(w[0]);
            }
            if (w[1] == 0) {
                return name + ": null popup list";
            }
            if (w[2] != 0) {
                return name + ": third word is " + std::to_string(w[2]) + ", not 0";
            }
            const auto* const* list = static_cast<const char* const*>(pointerOf(w[1]));
            for (std::size_t i = 0; list[i] != nullptr; ++i) {
                // Tested after the entry is known to be non-null, so exactly MAX_POPUP_ENTRIES
                // entries followed by a null are accepted and one more is a fault. This bounds the
                // reads on a list that has no end.
                if (i == MAX_POPUP_ENTRIES) {
                    return name + ": popup list without its ending null";
                }
                entry.popupEntries.emplace_back(list[i]);
            }
            return entry.popupEntries.empty() ? name + ": empty popup list" : "";
        }
        case HOST_PANEL_HINT_MIN:
        case HOST_PANEL_HINT_MAX:
            // Only the control is checked; the limit value itself, and whether a minimum lies
            // below its maximum, are not.
            return isControl(w[0], controls) ? ""
                                             : name + ": unknown control " + std::to_string(w[0]);
        default:  // HOST_PANEL_HINT_GROUP_END: at least one id, all known
            if (w.empty()) {
                return name + ": no control named";
            }
            for (HostPanelHint id : w) {
                if (!isControl(id, controls)) {
                    return name + ": unknown control " + std::to_string(id);
                }
            }
            return "";
    }
}

}  // namespace

// Walks the flat word list as a tag, its words, the next tag, up to a 0 in tag position. For a
// LABEL with the words 0, text, 0, then a MIN with two words, then 0, the tags sit at words 0, 4
// and 7, and three entries come back. A full decode ends with an entry of tag 0; after a fault the
// entries before it are returned without that ending.
std::vector<PanelHintEntry> decodePanelHints(const HostPanelHint* hints,
                                             const std::vector<PanelRowRecord>& controls,
                                             std::string* error) {
    std::vector<PanelHintEntry> entries;
    auto fail = [&](const std::string& what) {
        if (error != nullptr) {
            *error = what;
        }
        return entries;
    };
    if (hints == nullptr) {
        return fail("null hint list");
    }
    std::size_t at = 0;
    while (true) {
        // Tested before each read, here and in the loops below, so at most MAX_HINT_WORDS words
        // are read.
        if (at >= MAX_HINT_WORDS) {
            return fail("hint list without its ending 0 within " + std::to_string(MAX_HINT_WORDS) +
                        " words");
        }
        PanelHintEntry entry;
        entry.tag = hints[at++];
        if (entry.tag == 0) {
            entries.push_back(entry);
            return entries;
        }
        const int count = wordCount(entry.tag);
        if (count == 0) {
            // at has already moved past the tag, so at - 1 is its position.
            return fail("unknown hint tag " + hex(entry.tag) + " at word " +
                        std::to_string(at - 1));
        }
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                if (at >= MAX_HINT_WORDS) {
                    return fail("hint " + hex(entry.tag) + " runs past " +
                                std::to_string(MAX_HINT_WORDS) +
                                " words: a list without its ending 0");
                }
                entry.words.push_back(hints[at++]);
            }
        } else {
            while (true) {
                if (at >= MAX_HINT_WORDS) {
                    return fail("hint " + hex(entry.tag) + " without its ending 0");
                }
                const HostPanelHint word = hints[at++];
                // This 0 ends only the id list. GROUP_END, 3, 0, 0 is one entry with the id 3, and
                // the second 0 ends the hint list.
                if (word == 0) {
                    break;
                }
                entry.words.push_back(word);
            }
        }
        // Checked before it is stored, so a faulty entry is not among those returned.
        const std::string fault = checkEntry(entry, controls);
        if (!fault.empty()) {
            return fail(fault);
        }
        entries.push_back(std::move(entry));
    }
}

const HostXPanelFuncs* panelRecorderFuncs() { return &FUNCS; }

// Frees the records, so handles given out before must not be used afterwards. It also calls off a
// pending refusal.
void resetPanelRecorder() {
    std::lock_guard lock(recorder().mutex);
    recorder().panels.clear();
    recorder().failNth = 0;
    recorder().refused = 0;
}

// In order of creation, with destroyed panels included.
std::vector<HostPanel> recordedPanels() {
    std::lock_guard lock(recorder().mutex);
    std::vector<HostPanel> out;
    for (auto& record : recorder().panels) {
        out.push_back(reinterpret_cast<HostPanel>(record.get()));
    }
    return out;
}

int livePanelCount() {
    std::lock_guard lock(recorder().mutex);
    int count = 0;
    for (auto& record : recorder().panels) {
        count += record->destroyed ? 0 : 1;
    }
    return count;
}

int refusedPanelCreates() {
    std::lock_guard lock(recorder().mutex);
    return recorder().refused;
}

void failPanelCreate(int nth) {
    std::lock_guard lock(recorder().mutex);
    recorder().failNth = nth;
}

// Returns a copy taken under the mutex, or a default record for an unknown handle. It looks up
// through findRecord, so it also serves destroyed panels and does not count as a call on them.
PanelRecord panelRecord(HostPanel panel) {
    std::lock_guard lock(recorder().mutex);
    PanelRecord* record = findRecord(panel);
    return record != nullptr ? *record : PanelRecord{};
}

// Driving

void* panelGetValue(HostPanel panel, std::uint32_t id) {
    // Working on a copy means the mutex is free while the callback runs. The mutex is not
    // recursive, so a callback that used the panel service on the same thread with the lock held
    // would deadlock.
    const PanelRecord record = panelRecord(panel);
    if (record.destroyed || record.get == nullptr) {
        return nullptr;
    }
    return record.get(record.instance, id);
}

std::int32_t panelSetInteger(HostPanel panel, std::uint32_t id, std::int32_t value) {
    const PanelRecord record = panelRecord(panel);
    if (record.destroyed || record.set == nullptr) {
        // The setter's own result is passed through below, so -1 from here cannot be told apart
        // from a setter that returns -1.
        return -1;
    }
    // The setter gets the address of a parameter, which is valid only during the call.
    return record.set(record.instance, id, &value);
}

bool panelNotify(HostPanel panel, std::uint32_t controlId, std::uint32_t valueId,
                 std::int32_t event) {
    const PanelRecord record = panelRecord(panel);
    if (record.destroyed || record.notify == nullptr) {
        return false;
    }
    record.notify(panel, controlId, valueId, event);
    // Says that the callback was called, not what came of it.
    return true;
}

// Rendering

namespace {

// The first matching entry wins when a control has several of the same tag.
const PanelHintEntry* findHint(const PanelRecord& record, HostPanelHint tag, std::uint32_t id) {
    for (const PanelHintEntry& entry : record.hints) {
        if (entry.tag == tag && !entry.words.empty() && entry.words[0] == id) {
            return &entry;
        }
    }
    return nullptr;
}

bool endsGroup(const PanelRecord& record, std::uint32_t id) {
    for (const PanelHintEntry& entry : record.hints) {
        if (entry.tag == HOST_PANEL_HINT_GROUP_END) {
            for (HostPanelHint word : entry.words) {
                if (word == id) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::string integerText(const PanelRecord& record, const PanelRowRecord& row, std::int32_t value) {
    if (row.kind == HOST_PANEL_BOOLEAN) {
        return value != 0 ? "on" : "off";
    }
    const PanelHintEntry* popup = findHint(record, HOST_PANEL_HINT_POPUP, row.id);
    std::string text;
    // With the choices Red and Green, 1 gives "Green (1)", while 2 and -1 fall outside the list
    // and give "(2)" and "(-1)". The sign is tested first because the cast would turn a negative
    // value into a huge index.
    if (popup != nullptr && value >= 0 &&
        static_cast<std::size_t>(value) < popup->popupEntries.size()) {
        text = popup->popupEntries[static_cast<std::size_t>(value)] + " ";
    }
    return text + "(" + std::to_string(value) + ")";
}

std::string valueText(const PanelRecord& record, const PanelRowRecord& control,
                      const std::string& dataType, VParmFormatter formatVParm, void* context) {
    void* value = record.get != nullptr ? record.get(record.instance, control.id) : nullptr;
    // Must come before the null test below, so that a null string shows as blank and not as
    // "(connected)".
    if (dataType == HOST_PANEL_STRING) {
        return value != nullptr ? static_cast<const char*>(value) : "";
    }
    if (value == nullptr) {
        return "(connected)";
    }
    if (dataType == HOST_PANEL_INTEGER) {
        std::int32_t number;
        // memcpy reads the number without assuming that the pointer is aligned for it.
        std::memcpy(&number, value, sizeof(number));
        return integerText(record, control, number);
    }
    if (formatVParm == nullptr) {
        return "(envelope)";
    }
    return formatVParm(static_cast<HostVParm>(value), control.kind, context);
}

std::string limitsText(const PanelRecord& record, std::uint32_t id) {
    const PanelHintEntry* low = findHint(record, HOST_PANEL_HINT_MIN, id);
    const PanelHintEntry* high = findHint(record, HOST_PANEL_HINT_MAX, id);
    if (low == nullptr && high == nullptr) {
        return "";
    }
    auto limit = [](const PanelHintEntry* entry) {
        // Cast to a signed type so that negative limits print with their sign. A control with only
        // a minimum of 0 gives "limits 0 to -".
        return entry != nullptr ? std::to_string(static_cast<std::int64_t>(entry->words[1]))
                                : std::string("-");
    };
    return "  limits " + limit(low) + " to " + limit(high);
}

}  // namespace

std::string formatHostVParm(HostVParm parm, const std::string& controlClass, void* context) {
    // The context must be a Host, as the cast cannot check it.
    auto* host = static_cast<Host*>(context);
    if (host == nullptr || parm == nullptr) {
        return "(envelope)";
    }
    // The value shown is the one at time 0; the "(animated)" mark tells that it may differ at
    // other times.
    const std::array<double, 3> v = host->evaluateVParm(parm, 0.0);
    char text[96];
    if (controlClass == HOST_PANEL_COLOR_ENV) {
        std::snprintf(text, sizeof(text), "(%.6g, %.6g, %.6g)", v[0], v[1], v[2]);
    } else if (controlClass == HOST_PANEL_PERCENT_ENV) {
        // Stored as a fraction, so 0.5 prints as "50 %". Angles are stored in radians, so half of
        // pi prints as "90 deg".
        std::snprintf(text, sizeof(text), "%.6g %%", v[0] * 100.0);
    } else if (controlClass == HOST_PANEL_ANGLE_ENV) {
        std::snprintf(text, sizeof(text), "%.6g deg", v[0] * (180.0 / std::acos(-1.0)));
    } else if (controlClass == HOST_PANEL_DISTANCE_ENV) {
        std::snprintf(text, sizeof(text), "%.6g m", v[0]);
    } else {
        std::snprintf(text, sizeof(text), "%.6g", v[0]);
    }
    const bool animated = !host->vparmInfo(parm).keys[0].empty() ||
                          !host->vparmInfo(parm).keys[1].empty() ||
                          !host->vparmInfo(parm).keys[2].empty();
    return std::string(text) + (animated ? " (animated)" : "");
}

std::string renderPanel(HostPanel panel, VParmFormatter formatVParm, void* context) {
    const PanelRecord record = panelRecord(panel);
    std::string out;
    for (const PanelHintEntry& entry : record.hints) {
        // words[0] can be read unchecked, because a label entry is kept only with its three words.
        if (entry.tag == HOST_PANEL_HINT_LABEL && entry.words[0] == 0) {
            out += "[" + entry.text + "]\n";
        }
    }
    if (!record.hintError.empty()) {
        out += "(malformed hint list: " + record.hintError + ")\n";
    }
    for (std::size_t i = 0; i < record.controls.size(); ++i) {
        const PanelRowRecord& control = record.controls[i];
        // Data rows belong to controls by position, not by id. A control without a data row gets
        // an empty type, which valueText handles like an envelope.
        const std::string dataType = i < record.data.size() ? record.data[i].kind : "";
        char head[96];
        // Pads short texts into columns, and snprintf cuts longer ones to fit the buffer.
        std::snprintf(head, sizeof(head), "  %-24s %-13s ", control.label.c_str(),
                      control.kind.c_str());
        out += head + valueText(record, control, dataType, formatVParm, context);
        if (const PanelHintEntry* popup = findHint(record, HOST_PANEL_HINT_POPUP, control.id)) {
            out += "  choices:";
            for (std::size_t k = 0; k < popup->popupEntries.size(); ++k) {
                out += (k == 0 ? " " : " | ") + std::to_string(k) + " " + popup->popupEntries[k];
            }
        }
        out += limitsText(record, control.id) + "\n";
        if (endsGroup(record, control.id)) {
            out += "  " + std::string(60, '-') + "\n";
        }
    }
    return out;
}

}  // namespace standin
