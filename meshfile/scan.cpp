// SPDX-License-Identifier: Apache-2.0
// Small readers of a file's first bytes and of its words, shared by the format detection and
// the checks before import.
#include "meshfile/scan.h"

namespace meshfile {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix gives false.
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view skipSpace(std::string_view text) {
    // A UTF-8 byte order mark counts only at the very start, before any blanks.
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() &&
           (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
        text.remove_prefix(1);
    }
    return text;
}

std::uint32_t littleU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
        // fill the higher bits. The bytes 01 02 00 00 give 513. The caller ensures that at + 4
        // bytes exist.
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

bool isBinaryStl(std::string_view head, std::uint64_t size) {
    // Two triangles need 84 + 2 * 50 = 184 bytes. The product is taken in 64 bits, so a huge count
    // cannot wrap round to a matching size.
    return size >= 84 && head.size() >= 84 && 84 + 50 * std::uint64_t(littleU32(head, 80)) == size;
}

std::vector<std::string_view> headerWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of the line give no empty word. The words are views into `line`.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace meshfile
