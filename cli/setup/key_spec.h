// SPDX-License-Identifier: Apache-2.0
// `--key LABEL=VALUE@FRAME,VALUE@FRAME,...`: keys an envelope setting so that it animates
// over a sequence. Each value has the syntax of `--set` for that row (a colour's three
// channels are separated by commas too: "Base Color=1,0,0@1,0,0,1@24"); frames are whole
// numbers. The keys go into the channels of the row's vparm at time FRAME / fps, so the
// setting is linear between keys and held before the first and after the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/setup/object_size.h"
#include "host/host_services.h"
#include "standin/standin.h"

namespace tarnixcli {

struct KeyText {
    std::int32_t frame = 0;
    std::string value;  // as for --set
};

struct KeySpec {
    std::string label;
    std::vector<KeyText> keys;  // in the order given
};

/// The largest frame a key may name, as for --frames.
inline constexpr std::int32_t MAX_KEY_FRAME = 999999;

/// Splits one --key argument; a one-line CliError when it is malformed (no '=', a key
/// without '@FRAME', a frame that is not a whole number 0 to MAX_KEY_FRAME, a frame keyed
/// twice).
KeySpec parseKeySpec(const std::string& text);

/// Keys the settings: every value is checked as --set checks it (panel limits included,
/// a Distance share of `object`'s diagonal resolved) before anything changes; then each
/// row's vparm channels get the keys at FRAME / fps. Only envelope rows can be keyed. A
/// later key setting for the same label replaces an earlier one.
void applyKeys(standin::Host& host, HostPanel panel, const std::vector<KeySpec>& keySettings,
               double framesPerSecond, const ObjectSize& object = {});

}  // namespace tarnixcli
