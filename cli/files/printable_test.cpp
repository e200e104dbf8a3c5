// SPDX-License-Identifier: Apache-2.0
// The escaping of what the command prints from files and paths.
#include "cli/files/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnixcli {
namespace {

TEST(Printable, KeepsPrintableAsciiAndEscapesEveryOtherByte) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"out/renders/f_0001.png: 800x600", "out/renders/f_0001.png: 800x600"},
        {" ~", " ~"},                      // 0x20 and 0x7e, the ends of the kept range
        {"a\nb.obj", "a\\x0ab.obj"},       // a line break cannot split a log line
        {"\r\t", "\\x0d\\x09"},            // nor a carriage return or a tab
        {"\x1b[2J", "\\x1b[2J"},           // a terminal's escape
        {"\x7f", "\\x7f"},                 // DEL, above the range
        {"\x89PNG", "\\x89PNG"},           // a binary file's byte
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},  // UTF-8 too: every byte above 0x7e
        {"\0\x01"s, "\\x00\\x01"},         // NUL
        {"\xff", "\\xff"},                 // lower-case hex
        {"C:\\dir\\x41", "C:\\dir\\x41"},  // a backslash is kept as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    }
}

TEST(Printable, EveryByteComesOutPrintable) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = printable(std::string(1, static_cast<char>(byte)));
        for (const char c : shown) {
            EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << byte;
        }
        EXPECT_EQ(shown.size(), byte >= 0x20 && byte <= 0x7e ? 1u : 4u) << byte;
    }
}

}  // namespace
}  // namespace tarnixcli
