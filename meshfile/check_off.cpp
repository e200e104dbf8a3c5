// SPDX-License-Identifier: Apache-2.0
// OFF files checked before the importer sees them: their counts, then every vertex and face
// line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "meshfile/check.h"
#include "meshfile/scan.h"

namespace meshfile {

namespace {

// OFF vertices and faces, checked before the importer sees them: it drops a face of no or
// more than 9 corners, keeps an index past the vertices and leaves faces without corners when
// the file ends among them, all without a word, and it misreads a line of 4096 characters
// or more (its line buffer's size). A face line short of its indices is refused too. Lines
// as it reads them: the runs of characters between line ends, vertices first, then faces.
bool checkOffFaces(std::string_view body, std::uint64_t vertices, std::uint64_t faces,
                   std::string* fault) {
    constexpr std::size_t LINE_BUFFER = 4096;
    constexpr std::uint64_t MOST_CORNERS = 9;
    constexpr std::string_view LINE_ENDS("\r\n\f\0", 4);
    std::uint64_t line = 0;
    for (std::size_t start = body.find_first_not_of(LINE_ENDS);
         start != std::string_view::npos && line < vertices + faces;
         start = body.find_first_not_of(LINE_ENDS, start), ++line) {
        const std::size_t end = std::min(body.find_first_of(LINE_ENDS, start), body.size());
        const std::string_view text = body.substr(start, end - start);
        start = end;
        if (text.size() >= LINE_BUFFER) {
            *fault = "an OFF line of " + std::to_string(text.size()) +
                     " characters, more than its reader takes (" + std::to_string(LINE_BUFFER - 1) +
                     ")";
            return false;
        }
        if (line < vertices) continue;
        // Each number as the importer reads it: after blanks, the digits there.
        std::size_t at = 0;
        const auto next = [&](std::uint64_t* value) {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
            const std::size_t first = at;
            *value = 0;
            for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
                *value = std::min<std::uint64_t>(*value * 10 + (text[at] - '0'), UINT32_MAX);
            }
            return at > first;
        };
        const std::string face = "OFF face " + std::to_string(line - vertices + 1);
        std::uint64_t corners = 0;
        next(&corners);
        if (corners == 0) {
            // The reader drops such a face and counts one face fewer; with none left it
            // reads past its arrays.
            *fault = face + " has no corners";
            return false;
        }
        if (corners > MOST_CORNERS) {
            *fault = face + " has " + std::to_string(corners) +
                     " corners, more than its reader takes (" + std::to_string(MOST_CORNERS) + ")";
            return false;
        }
        for (std::uint64_t k = 0, index = 0; k < corners; ++k) {
            if (!next(&index) || index >= vertices) {
                *fault = face + " lacks an index or refers past the file's " +
                         std::to_string(vertices) + " vertices";
                return false;
            }
        }
    }
    if (line < vertices + faces) {
        *fault = "the OFF file ends before its " + std::to_string(vertices) + " vertices and " +
                 std::to_string(faces) + " faces";
        return false;
    }
    return true;
}

}  // namespace

// OFF counts, checked before the importer sees them: it allocates what the counts line
// asks for and frees twice when that fails. No file holds more vertices or faces than it
// has bytes.
bool checkOffCounts(std::string_view text, std::string* fault) {
    std::size_t start = 0;
    bool signature = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> w = headerWords(text.substr(start, end - start));
        start = end + 1;
        if (w.empty() || w[0][0] == '#' || (w[0][0] == '\r' && w.size() == 1)) continue;
        const bool isSignature =
            signature && w[0].size() >= 3 && w[0].substr(w[0].size() - 3) == "OFF";
        signature = false;
        if (isSignature && w.size() == 1) continue;
        const std::size_t first = isSignature ? 1 : 0;
        bool good = w.size() >= first + 2;
        for (std::size_t i = first; good && i < first + 2; ++i) {
            std::string_view word = w[i];
            if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
            good =
                !word.empty() && word.size() < 19 &&
                std::all_of(word.begin(), word.end(),
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                std::stoull(std::string(word)) <= text.size();
        }
        if (good) {
            return checkOffFaces(text.substr(std::min(start, text.size())),
                                 std::stoull(std::string(w[first])),
                                 std::stoull(std::string(w[first + 1])), fault);
        }
        break;
    }
    *fault = "no OFF vertex and face counts that the file can hold";
    return false;
}

}  // namespace meshfile
