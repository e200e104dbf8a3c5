// SPDX-License-Identifier: Apache-2.0
// The ranges of the command's numeric options, and the one check of a value against its
// range: a NaN, an infinity, a negative count or any other value outside is refused in one
// line naming the option, the value and the range (`bad --fps 0: expected 0.001 to 1000`).
#pragma once

#include <cstdint>
#include <string>

#include "cli/files/work_units.h"  // MAX_FRAME

namespace tarnixcli {

/// The values an option takes: finite numbers from `low` to `high` (both taken), and with a
/// `step`, only low + k * step for whole k (1: whole numbers); `expected` says so as a user
/// reads it.
struct OptionRange {
    const char* option;  // "--samples"
    double low, high;
    double step;           // 0: any number
    const char* expected;  // "1 to 1024"
};

// Every command's numeric options, by what they mean.
inline constexpr OptionRange RENDER_SAMPLES{"--samples", 1, 1024, 1, "1 to 1024"};
inline constexpr OptionRange BAKE_SAMPLES{"--samples", 1, 16, 1, "1 to 16 (per side of a texel)"};
inline constexpr OptionRange WORKER_THREADS{"--threads", 0, 4096, 1, "0 (every core) to 4096"};
inline constexpr OptionRange EVAL_THREADS{"--threads", 1, 4096, 1, "1 to 4096"};
inline constexpr OptionRange BAKE_PADDING{"--padding", 0, 4096, 1, "0 to 4096"};
// A PNG's bits per sample.
inline constexpr OptionRange BAKE_DEPTH{"--depth", 8, 16, 8, "8 or 16"};
/// An image's width and height, each (`--size WIDTHxHEIGHT`).
inline constexpr OptionRange IMAGE_SIDE{"--size", 1, 16384, 1, "each side 1 to 16384"};
inline constexpr OptionRange FRAME{"--frame", 0, MAX_FRAME, 1, "0 to 999999"};
// A rate outside is a mistyped one; at a tiny one a frame's time, FRAME / FPS, is infinite.
inline constexpr OptionRange FRAMES_PER_SECOND{"--fps", 0.001, 1000, 0, "0.001 to 1000"};
// Further than the largest coordinate rays are cast across means nothing.
inline constexpr OptionRange BUMP_DEPTH{"--bump-depth", 0, 1e18, 0, "0 to 1e18 (object units)"};
inline constexpr OptionRange SMOOTH_ANGLE{"--smooth", 0, 180, 0, "an angle 0 to 180 degrees"};
inline constexpr OptionRange FARM_CHUNK{"--chunk", 1, MAX_FRAME + 1, 1, "1 to 1000000"};
inline constexpr OptionRange CPUS_PER_TASK{"--cpus-per-task", 1, 4096, 1, "1 to 4096"};
// How long `submit --wait` lets no node be able to run its job.
inline constexpr OptionRange DOWN_LIMIT{"--down-limit", 0, 1e9, 0, "0 to 1e9 seconds"};
inline constexpr OptionRange TURNTABLE_FRAMES{"--turntable", 1, MAX_FRAME, 1, "1 to 999999"};
inline constexpr OptionRange SHEET_COLUMNS{"--columns", 1, 1024, 1, "1 to 1024"};
inline constexpr OptionRange SHEET_CELL_SIDE{"--cell", 1, 16384, 1, "each side 1 to 16384"};

/// The option's value as the command line gives it, checked: a CliError
/// `bad OPTION TEXT: expected RANGE` unless it is a number (blanks around it aside) in the
/// range, on its steps where it has them. Answers the text to convert:
/// a whole number in plain decimal (so that "010" is ten, not octal eight, and "1e3" a
/// thousand), any other number without its blanks.
std::string checkedOptionText(const OptionRange& range, const std::string& text);

/// The same check of a value already converted (a caller that fills the options itself):
/// a CliError `bad OPTION VALUE: expected RANGE` unless it is in the range.
void checkOptionValue(const OptionRange& range, double value);

/// An image's size from `--size WIDTHxHEIGHT`: a CliError `bad --size WxH: each side 1 to
/// 16384` unless both sides are in IMAGE_SIDE.
void checkImageSize(std::int32_t width, std::int32_t height);

}  // namespace tarnixcli
