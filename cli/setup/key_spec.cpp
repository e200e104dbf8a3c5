// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/key_spec.h"

#include <utility>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"
#include "cli/setup/setting_values.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

// Turns --key text into animation keys in two stages. parseKeySpec splits one argument into a
// label and frame/value texts without knowing what the setting is, so a value stays raw text.
// applyKeys then looks the label up in the panel, parses each value for that row and hands
// per-channel key lists to the host. Failures in either stage leave as a CliError, and those found
// while parsing quote the whole argument.
[[noreturn]] void badKey(const std::string& text, const std::string& why) {
    throw CliError("bad --key '" + text + "': " + why);
}

// Six digits at most keep the number within MAX_KEY_FRAME and far from overflowing 32 bits. A
// sign, a point or an inner blank fails the digit test, while blanks around the number are
// trimmed.
std::int32_t parseFrame(const std::string& text, std::string_view word) {
    word = trimBlanks(word);
    std::int32_t frame = 0;
    bool digits = !word.empty() && word.size() <= 6;
    for (const char c : word) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) frame = frame * 10 + (c - '0');
    }
    if (!digits) {
        badKey(text, "frame '" + std::string(word) + "' is not a whole number 0 to " +
                         std::to_string(MAX_KEY_FRAME));
    }
    return frame;
}

}  // namespace

KeySpec parseKeySpec(const std::string& text) {
    const std::size_t equals = text.find('=');
    KeySpec parsed;
    if (equals != std::string::npos) {
        parsed.label = std::string(trimBlanks(std::string_view(text).substr(0, equals)));
    }
    // A missing '=' also leaves the label empty, so this throws before equals + 1 is computed from
    // npos.
    if (parsed.label.empty()) badKey(text, "expected LABEL=VALUE@FRAME,VALUE@FRAME,...");
    // A key runs up to the field with its '@': a colour's channels are fields before it.
    std::string value;
    std::size_t start = equals + 1;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // After the last comma, comma is npos and the oversized count is clamped to the end of the
        // text.
        const std::string field = text.substr(start, comma - start);
        const std::size_t at = field.find('@');
        if (!value.empty()) value += ',';
        // Without an '@', at is npos and the whole field is appended. For "1,0,0@1" the value
        // grows as "1", "1,0", "1,0,0", and then the key is stored.
        value.append(field, 0, at);
        if (at != std::string::npos) {
            if (trimBlanks(value).empty()) badKey(text, "a key has no value before '@'");
            const std::int32_t frame = parseFrame(text, std::string_view(field).substr(at + 1));
            for (const KeyText& key : parsed.keys) {
                if (key.frame == frame)
                    badKey(text, "frame " + std::to_string(frame) + " is keyed twice");
            }
            parsed.keys.push_back({frame, value});
            value.clear();
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Text left in value had no '@' after it, as the 0.7 in "0.5@1,0.7".
    if (!value.empty() || parsed.keys.empty()) {
        badKey(text, "every value needs its frame, VALUE@FRAME");
    }
    return parsed;
}

void applyKeys(standin::Host& host, HostPanel panel, const std::vector<KeySpec>& keySettings,
               double framesPerSecond, const ObjectSize& object) {
    struct Keyed {
        HostVParm parm;
        std::vector<std::vector<standin::EnvelopeKey>> channels;
    };
    const std::vector<SettingRow> rows = settingRows(panel);
    // Parsed keys wait here until every setting has passed, so a throw in this loop leaves the
    // host's keys untouched.
    std::vector<Keyed> keyed;
    for (const KeySpec& parsed : keySettings) {
        const SettingRow& row = findSettingRow(rows, parsed.label);
        if (!isEnvelopeRow(row)) {
            throw CliError("\"" + row.label + "\" cannot be keyed: only envelope settings animate");
        }
        auto* parm = static_cast<HostVParm>(standin::panelGetValue(panel, row.id));
        if (parm == nullptr) throw CliError("the panel gives no value for \"" + row.label + "\"");
        Keyed entry{parm, std::vector<std::vector<standin::EnvelopeKey>>(
                              static_cast<std::size_t>(host.vparmInfo(parm).channels))};
        for (const KeyText& key : parsed.keys) {
            const SettingValue value = parseSettingValue(row, key.value, object);
            // The double divisor keeps fractions: frame 12 at 30 frames per second is 0.4 seconds.
            const double time = key.frame / framesPerSecond;
            for (std::size_t c = 0; c < entry.channels.size(); ++c) {
                entry.channels[c].push_back({time, value.numbers[c]});
            }
        }
        keyed.push_back(std::move(entry));
    }
    for (const Keyed& entry : keyed) {
        for (std::size_t c = 0; c < entry.channels.size(); ++c) {
            host.setKeys(entry.parm, static_cast<std::int32_t>(c), entry.channels[c]);
        }
    }
}

}  // namespace tarnixcli
