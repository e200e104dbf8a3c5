// SPDX-License-Identifier: Apache-2.0
// Collada files checked before the importer sees them: the counts of their arrays and
// accessors, the text of their lists, and the sizes that each must agree on.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "meshfile/assimp_import.h"
#include "meshfile/check.h"

namespace meshfile {

// Collada array sizes, checked before the importer sees them: it allocates what a count
// attribute asks for and crashes on some that are not numbers. No array can hold more
// values than the file has bytes.
bool checkColladaCounts(std::string_view text, std::string* fault) {
    constexpr std::string_view ATTRIBUTE = "count=\"";
    for (std::size_t at = text.find(ATTRIBUTE); at != std::string_view::npos;
         at = text.find(ATTRIBUTE, at + 1)) {
        const std::size_t start = at + ATTRIBUTE.size();
        const std::size_t end = text.find('"', start);
        const std::string_view value = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool digits = !value.empty() && value.size() <= 19 &&
                            std::all_of(value.begin(), value.end(), [](char c) {
                                return std::isdigit(static_cast<unsigned char>(c));
                            });
        if (!digits || std::stoull(std::string(value)) > text.size()) {
            *fault = "a Collada count of '" + oneLine(std::string(value), 40) +
                     "' that the file cannot hold";
            return false;
        }
    }
    return true;
}

// The text of every <p>, <vcount> and <float_array>: the importer allocates by any stray
// index it reads there. Indices are digits, none beyond the file's size; numbers are
// decimal (with a point or, as some exporters write them, a comma).
bool checkColladaLists(std::string_view text, std::string* fault) {
    struct List {
        std::string_view name;
        std::string_view tag;
        std::string_view characters;
        bool indices;
    };
    constexpr List LISTS[] = {{"p", "<p>", "0123456789 \t\r\n", true},
                              {"vcount", "<vcount>", "0123456789 \t\r\n", true},
                              {"float_array", "<float_array", "0123456789+-.,eE \t\r\n", false}};
    for (const List& list : LISTS) {
        for (std::size_t at = text.find(list.tag); at != std::string_view::npos;
             at = text.find(list.tag, at + 1)) {
            const std::size_t start = text.find('>', at) + 1;
            const std::size_t end = text.find('<', start);
            if (start == 0 || end == std::string_view::npos) break;
            const std::string_view body = text.substr(start, end - start);
            bool good = body.find_first_not_of(list.characters) == std::string_view::npos;
            for (std::size_t i = 0; good && list.indices && i < body.size();) {
                const std::size_t next = body.find_first_of(" \t\r\n", i);
                const std::string_view word = body.substr(i, next - i);
                good = word.size() < 19 &&
                       (word.empty() || std::stoull(std::string(word)) <= text.size());
                i = next == std::string_view::npos ? body.size() : next + 1;
            }
            if (!good) {
                *fault =
                    "a Collada " + std::string(list.name) + " list that is not numbers in range";
                return false;
            }
        }
    }
    return true;
}

// Arrays and accessors without a count, which the importer reads through a null pointer.
bool checkColladaCountsPresent(std::string_view text, std::string* fault) {
    for (std::string_view tag : {"<float_array", "<int_array", "<accessor"}) {
        for (std::size_t at = text.find(tag); at != std::string_view::npos;
             at = text.find(tag, at + 1)) {
            const std::size_t end = text.find('>', at);
            const std::string_view element =
                text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            if (element.find(" count=\"") == std::string_view::npos) {
                *fault = "a Collada " + std::string(tag.substr(1)) + " without its count";
                return false;
            }
        }
    }
    return true;
}

namespace {

// Sizes of arrays and of the accessors that read them: the importer reads past an array
// shorter than its count, or than the accessor after it asks for.
std::uint64_t attributeNumber(std::string_view element, std::string_view name,
                              std::uint64_t otherwise) {
    // Appended, not added: at -O3, GCC 12 reports an overlap inside operator+ that cannot be.
    const std::string key = std::string(" ").append(name).append("=\"");
    const std::size_t at = element.find(key);
    if (at == std::string_view::npos) return otherwise;
    const std::size_t start = at + key.size();
    const std::size_t end = element.find('"', start);
    const std::string_view value = element.substr(start, end - start);
    const bool digits =
        !value.empty() && value.size() < 19 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    return digits ? std::stoull(std::string(value)) : std::uint64_t(-1);
}

std::uint64_t wordCount(std::string_view body) {
    std::uint64_t count = 0;
    bool inWord = false;
    for (char c : body) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank && !inWord) ++count;
        inWord = !blank;
    }
    return count;
}

}  // namespace

bool checkColladaSizes(std::string_view text, std::string* fault) {
    std::uint64_t arrayCount = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos;
         at = text.find('<', at + 1)) {
        const std::size_t end = text.find('>', at);
        if (end == std::string_view::npos) break;
        const std::string_view element = text.substr(at, end - at);
        const bool array =
            element.rfind("<float_array", 0) == 0 || element.rfind("<int_array", 0) == 0;
        if (array) {
            arrayCount = attributeNumber(element, "count", 0);
            const std::size_t close = text.find('<', end);
            if (wordCount(text.substr(end + 1, close - end - 1)) != arrayCount) {
                *fault = "a Collada array whose values are not its count";
                return false;
            }
        } else if (element.rfind("<accessor", 0) == 0) {
            const std::uint64_t count = attributeNumber(element, "count", 0);
            const std::uint64_t stride = attributeNumber(element, "stride", 1);
            const std::uint64_t offset = attributeNumber(element, "offset", 0);
            if (count > text.size() || stride > text.size() || offset > text.size() ||
                offset + count * stride > arrayCount) {
                *fault = "a Collada accessor reading past its array";
                return false;
            }
        }
    }
    return true;
}

}  // namespace meshfile
