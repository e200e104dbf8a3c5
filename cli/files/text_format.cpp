// SPDX-License-Identifier: Apache-2.0
#include "cli/files/text_format.h"

#include <bit>  // std::bit_cast
#include <cerrno>
#include <charconv>  // std::to_chars
#include <cstdint>
#include <cstdio>   // std::snprintf
#include <cstdlib>  // std::strtod

namespace tarnixcli {

std::string formatFloat(float value) {
    // Room to spare: the longest text, such as -1.23456789e-38, has 15 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string formatDouble(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string formatShortest(double value) {
    char text[40];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the length comes from the end it returns.
    return std::string(text, end.ptr);
}

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to one of the same bits.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool parseDouble(std::string_view word, double* value) {
    // strtod skips leading blanks itself, so they are refused before it runs.
    if (word.empty() || word.front() == ' ' || word.front() == '\t') return false;
    const std::string copy(word);  // strtod needs the end of the word marked
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(copy.c_str(), &end);
    // The number must use up the word: "12x" stops after 12 and fails, leaving *value untouched.
    if (end != copy.c_str() + copy.size()) return false;
    *value = parsed;
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    // A newline is not a blank here and stops the trimming.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Only A to Z change, whatever the locale; bytes of UTF-8 sequences pass through as they
        // are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace tarnixcli
