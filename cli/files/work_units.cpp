// SPDX-License-Identifier: Apache-2.0
#include "cli/files/work_units.h"

#include <algorithm>  // std::sort, std::unique
#include <cstdio>
#include <cstdlib>  // std::llabs
#include <cstring>  // std::strlen

#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

// Turns the text of a frame or tile option into a sorted list of units, splits and prints such
// lists, and derives each unit's output path. Both options share one parser: parseList cuts the
// text at commas, addItem expands each item, and a UnitKind supplies the inclusive bounds and the
// words for the error. Any bad item ends the parse through refuse, which throws, so a caller gets
// a whole list or none. The path functions are separate from the parser and do not check the
// bounds of the number they are given.
struct UnitKind {
    const char* option;
    const char* noun;
    std::int32_t low, high;
};

constexpr UnitKind FRAMES{"--frames", "frame", 0, MAX_FRAME};
constexpr UnitKind TILES{"--tiles", "tile", FIRST_TILE, LAST_TILE};

// Quotes the whole option text, while the reason names the item at fault. It never returns, so the
// checks in addItem need no else branches.
[[noreturn]] void refuse(const UnitKind& kind, const std::string& text, const std::string& reason) {
    throw CliError(std::string("bad ") + kind.option + " '" + text + "': " + reason);
}

/// A whole number, maybe negative, of at most 9 digits at `item[*at]`, advancing `*at`.
bool readNumber(const std::string& item, std::size_t* at, std::int64_t* value) {
    // The sign is read here so that -3 fails later with a message about its range instead of its
    // form.
    const bool negative = *at < item.size() && item[*at] == '-';
    std::size_t end = *at + (negative ? 1 : 0);
    const std::size_t digits = end;
    std::int64_t number = 0;
    // Nine digits keep the value far inside 64 bits, and inside the 32 bits that units are stored
    // in.
    while (end < item.size() && end - digits < 9 && item[end] >= '0' && item[end] <= '9') {
        number = number * 10 + (item[end++] - '0');
    }
    // Refuses a number without digits, and one with a tenth digit, which would otherwise be left
    // over as junk. `*at` and `*value` are untouched on failure.
    if (end == digits || (end < item.size() && item[end] >= '0' && item[end] <= '9')) {
        return false;
    }
    *value = negative ? -number : number;
    *at = end;
    return true;
}

/// One item, `N`, `A-B` or `A-B:S`, appended to `units`.
void addItem(const UnitKind& kind, const std::string& text, const std::string& item,
             UnitList* units) {
    const std::string junk = "'" + item + "' is not N, A-B or A-B:S";
    if (item.empty()) refuse(kind, text, "an empty item");
    std::size_t at = 0;
    std::int64_t first = 0, last = 0, step = 1;
    if (!readNumber(item, &at, &first)) refuse(kind, text, junk);
    last = first;
    // A '-' here can only separate, since readNumber has already taken a leading sign. In 1--2 the
    // second '-' is thus the sign of the range's end.
    const bool isRange = at < item.size() && item[at] == '-';
    // The increment steps over the separator first. For `1-` that puts `at` at the item's end,
    // where readNumber finds no digit and fails.
    if (isRange && !readNumber(item, &++at, &last)) refuse(kind, text, junk);
    if (at < item.size() && item[at] == ':') {
        if (!isRange) refuse(kind, text, "a step needs a range: '" + item + "'");
        if (!readNumber(item, &++at, &step)) refuse(kind, text, junk);
        if (step < 1) refuse(kind, text, "the step of '" + item + "' is below 1");
    }
    // Catches what follows a valid start, such as the .5 of 1.5 or a trailing space.
    if (at != item.size()) refuse(kind, text, junk);
    // Both ends are checked before the range is expanded, which bounds the memory a range can take
    // and makes the cast to 32 bits below lossless.
    for (const std::int64_t unit : {first, last}) {
        if (unit < kind.low || unit > kind.high) {
            refuse(kind, text,
                   std::string(kind.noun) + " " + std::to_string(unit) + " is outside " +
                       std::to_string(kind.low) + " to " + std::to_string(kind.high));
        }
    }
    if (last < first) refuse(kind, text, "the range '" + item + "' ends before it starts");
    // The end is included only if a step lands on it: 1-10:4 gives 1, 5, 9, and the next, 13, is
    // past 10.
    for (std::int64_t unit = first; unit <= last; unit += step) {
        units->push_back(static_cast<std::int32_t>(unit));
    }
}

UnitList parseList(const UnitKind& kind, const std::string& text) {
    if (text.empty()) refuse(kind, text, "the list is empty; expected e.g. 1,3,5-7 or 1-99:5");
    UnitList units;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is huge and substr clips it to the rest of the text.
        // After a trailing comma `start` equals the text's size, which substr allows, and the
        // empty item is refused.
        addItem(kind, text, text.substr(start, comma - start), &units);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Sorting must come first, because std::unique drops only neighbouring duplicates.
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    return units;
}

std::string formatRun(std::int32_t first, std::int32_t last, std::int32_t step) {
    std::string run = std::to_string(first) + "-" + std::to_string(last);
    return step == 1 ? run : run + ":" + std::to_string(step);
}

}  // namespace

UnitList parseFrameList(const std::string& text) { return parseList(FRAMES, text); }

UnitList parseTileList(const std::string& text) { return parseList(TILES, text); }

// Tile 1024 is 23 past the first, so its column is 3 and its row 2. Both functions expect a tile
// of at least FIRST_TILE.
std::int32_t tileColumn(std::int32_t tile) { return (tile - FIRST_TILE) % 10; }

std::int32_t tileRow(std::int32_t tile) { return (tile - FIRST_TILE) / 10; }

std::vector<UnitList> chunkUnits(const UnitList& units, std::size_t size) {
    std::vector<UnitList> chunks;
    // A size of 0 counts as 1; a step of 0 would keep the loop below from advancing.
    const std::size_t step = std::max<std::size_t>(size, 1);
    for (std::size_t at = 0; at < units.size(); at += step) {
        const std::size_t end = std::min(units.size(), at + step);
        chunks.emplace_back(units.begin() + at, units.begin() + end);
    }
    return chunks;
}

// Greedy from the left: each pass takes the longest evenly spaced run that starts at `i`. It
// expects units sorted and without duplicates, as parseList returns them.
std::string formatUnitList(const UnitList& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t j = i;
        // The last unit has no successor; the 0 is then unused, as the scan below stops at once.
        const std::int32_t step = i + 1 < units.size() ? units[i + 1] - units[i] : 0;
        while (j + 1 < units.size() && units[j + 1] - units[j] == step) ++j;
        // A pair with a gap is not a run, so only its first unit is written and the second may
        // open the next run: 1, 3, 4, 5 becomes 1,3-5.
        const bool isRun = j - i >= 2 || (j == i + 1 && step == 1);
        if (!text.empty()) text += ',';
        text += isRun ? formatRun(units[i], units[j], step) : std::to_string(units[i]);
        i = isRun ? j + 1 : i + 1;
    }
    return text;
}

namespace {

// printf's %0*d for any width.
std::string zeroPadded(std::int32_t value, std::size_t width) {
    // Widened before llabs, so that even the lowest 32-bit value has an absolute value.
    const std::string digits = std::to_string(std::llabs(static_cast<long long>(value)));
    const std::size_t sign = value < 0 ? 1 : 0;
    // The sign counts towards the width, as in printf: -5 at width 4 is -005. The comparison
    // guards the unsigned subtraction from wrapping.
    const std::size_t zeros = width > digits.size() + sign ? width - digits.size() - sign : 0;
    return std::string(sign, '-') + std::string(zeros, '0') + digits;
}

}  // namespace

std::string framePath(const std::string& path, std::int32_t frame) {
    // Only the first % that leads to a d is replaced; others, such as %s, are passed over and stay
    // in the path. At most three width digits are read, so std::stoul cannot overflow.
    for (std::size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
        std::size_t end = at + 1;
        while (end < path.size() && path[end] >= '0' && path[end] <= '9' && end - at < 4) ++end;
        if (end < path.size() && path[end] == 'd') {
            const std::size_t width =
                end > at + 1 ? std::stoul(path.substr(at + 1, end - at - 1)) : 0;
            return path.substr(0, at) + zeroPadded(frame, width) + path.substr(end + 1);
        }
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d", frame);
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: shots.v2/out has no extension and gets the
    // suffix at its end.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + suffix;
    }
    return path.substr(0, dot) + suffix + path.substr(dot);
}

namespace {

/// The tile token that starts at `path[at]`, or null.
const TileToken* tileTokenAt(const std::string& path, std::size_t at) {
    // compare clips at the path's end, so a token cut short there does not match. `at` must not
    // exceed the path's size, or compare throws.
    for (const TileToken& token : TILE_TOKENS) {
        if (path.compare(at, std::strlen(token.text), token.text) == 0) return &token;
    }
    return nullptr;
}

}  // namespace

bool hasToken(const std::string& path, const std::string& token) {
    return path.find(token) != std::string::npos;
}

std::string setPath(const std::string& path, const std::string& object,
                    const std::string& material) {
    const auto fileName = [](std::string name) {
        for (char& c : name) c = (c == '/' || c == '\0') ? '_' : c;
        return name;
    };
    std::string result;
    // Names go straight to the result and are not scanned again, so an object whose name contains
    // <MATERIAL> keeps that text.
    for (std::size_t at = 0; at < path.size();) {
        if (path.compare(at, std::strlen(OBJECT_TOKEN), OBJECT_TOKEN) == 0) {
            result += fileName(object);
            at += std::strlen(OBJECT_TOKEN);
        } else if (path.compare(at, std::strlen(MATERIAL_TOKEN), MATERIAL_TOKEN) == 0) {
            result += fileName(material);
            at += std::strlen(MATERIAL_TOKEN);
        } else {
            result += path[at++];
        }
    }
    return result;
}

bool hasTileToken(const std::string& path) {
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (tileTokenAt(path, at) != nullptr) return true;
    }
    return false;
}

std::string tilePath(const std::string& path, std::int32_t tile) {
    const std::string number = std::to_string(tile);
    std::string columnAndRow = "u";  // appended: GCC 12 misreports a chain of + as overlapping
    columnAndRow.append(std::to_string(tileColumn(tile) + 1))
        .append("_v")
        .append(std::to_string(tileRow(tile) + 1));
    std::string result;
    for (std::size_t at = 0; at < path.size();) {
        // Every position is tried, so <<UDIM>> keeps its outer brackets around the number.
        const TileToken* token = tileTokenAt(path, at);
        if (token == nullptr) {
            result += path[at++];
            continue;
        }
        result += token->columnAndRow ? columnAndRow : number;
        at += std::strlen(token->text);
    }
    return result;
}

}  // namespace tarnixcli
