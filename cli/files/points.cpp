// SPDX-License-Identifier: Apache-2.0
#include "cli/files/points.h"

#include <cerrno>
#include <cmath>  // std::isfinite
#include <cstdio>
#include <cstring>  // std::strerror
#include <string_view>

#include "cli/files/cli_error.h"
#include "cli/files/input_file.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

namespace {

/// The fields of a line: split at commas when it has any, else at blanks.
std::vector<std::string_view> splitFields(std::string_view line) {
    // The fields are views into the caller's text and hold no copy, so they must not outlive it.
    std::vector<std::string_view> fields;
    // One comma anywhere makes commas the sole separators: "1,2 3" gives the two fields "1" and "2
    // 3", which parsePoints refuses by their count.
    if (line.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            // Without a further comma the length wraps to a huge number, which substr cuts to the
            // rest of the line. A trailing comma leaves an empty last field, so "1,2,3," has four
            // fields and is refused.
            fields.push_back(trimBlanks(line.substr(start, comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return fields;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::string readStream(std::FILE* file, const std::string& name) {
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before the append, so the text never grows past the limit; exactly the limit is
        // accepted.
        if (text.size() + got > MAX_STREAM_BYTES) {
            throw CliError(name + ": more than " + std::to_string(MAX_STREAM_BYTES >> 20) +
                           " MiB of points");
        }
        text.append(buffer, got);
    }
    // fread returns 0 at the end of the file and on an error alike, and ferror tells them apart.
    if (std::ferror(file)) throw CliError(name + ": cannot read: " + std::strerror(errno));
    return text;
}

/// A spot has finite coordinates: NaN, infinities and numbers beyond the double range
/// (which read as infinite) are refused.
void checkFinite(const Point& point, std::string_view line, const std::string& name,
                 std::size_t lineNumber) {
    if (std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2])) return;
    throw CliError(name + ":" + std::to_string(lineNumber) + ": point '" + std::string(line) +
                   "' has a coordinate that is not a finite number");
}

}  // namespace

std::vector<Point> parsePoints(const std::string& text, const std::string& name) {
    std::vector<Point> points;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break still counts as a line.
        if (end == std::string::npos) end = text.size();
        const std::string_view line = trimBlanks(std::string_view(text).substr(start, end - start));
        // Counted before blank lines are passed over, so that messages give the line's number in
        // the file.
        ++lineNumber;
        start = end + 1;
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = splitFields(line);
        Point point{};
        bool wellFormed = fields.size() == 3;
        // The flag is tested before the index, so a line with fewer than three fields is not read
        // past its end, and the first bad number ends the loop.
        for (std::size_t axis = 0; wellFormed && axis < 3; ++axis) {
            wellFormed = parseDouble(fields[axis], &point[axis]);
        }
        if (!wellFormed) {
            throw CliError(name + ":" + std::to_string(lineNumber) + ": malformed point '" +
                           std::string(line) + "': expected x,y,z or x y z");
        }
        checkFinite(point, line, name, lineNumber);
        points.push_back(point);
    }
    return points;
}

std::vector<Point> readPoints(const std::string& path) {
    // Standard input has no path to check and is left open.
    if (path.empty() || path == "-") return parsePoints(readStream(stdin, "<stdin>"), "<stdin>");
    requireRegularFile(path, /*pipes=*/true);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw CliError(path + ": cannot open: " + std::strerror(errno));
    std::string text;
    try {
        text = readStream(file, path);
    } catch (...) {
        // The file is a plain C handle, which unwinding would not close.
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    // Parsed after the close, so an error in a line leaves no open file behind.
    return parsePoints(text, path);
}

}  // namespace tarnixcli
