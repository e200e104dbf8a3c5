// SPDX-License-Identifier: Apache-2.0
// STL files checked before the importer sees them: an ASCII file cut short.
#include "meshfile/check.h"
#include "meshfile/scan.h"

namespace meshfile {

// An STL file cut short, checked before the importer sees it: it reads an ASCII file as far
// as it goes without a word, and a binary one whose header starts with "solid" as ASCII.
// Whole, an ASCII file's last line is an endsolid, and it has no NUL byte.
bool checkStlEnd(std::string_view text, std::string* fault) {
    if (isBinaryStl(text, text.size()) || !startsWith(skipSpace(text), "solid")) return true;
    if (text.find('\0') != std::string_view::npos) {
        *fault = "a binary STL file whose size is not its triangle count's (is it cut short?)";
        return false;
    }
    constexpr std::string_view BLANKS(" \t\r\n", 4);
    const std::size_t last = text.find_last_not_of(BLANKS);
    const std::size_t line =
        last == std::string_view::npos ? 0 : text.find_last_of("\r\n", last) + 1;
    if (startsWith(skipSpace(text.substr(line)), "endsolid")) return true;
    *fault = "the ASCII STL file does not end with an endsolid line (is it cut short?)";
    return false;
}

}  // namespace meshfile
