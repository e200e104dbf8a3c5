// SPDX-License-Identifier: Apache-2.0
// Number formats of the command's output and the parsing of numbers in its input.
#pragma once

#include <string>
#include <string_view>

namespace tarnixcli {

/// printf("%.9g"): every 32-bit float written so that it reads back to itself.
std::string formatFloat(float value);
/// printf("%.17g"): every 64-bit float written so that it reads back to itself.
std::string formatDouble(double value);
/// The fewest digits that read back to the same 64-bit float: "0.1", "30", "1e-05".
std::string formatShortest(double value);
/// Whether two 64-bit floats have the same bits, as a number read back from its text must.
bool sameBits(double a, double b);

/// A whole word as a 64-bit float (strtod's syntax, "C" locale, no blanks around it);
/// false when the word is anything else.
bool parseDouble(std::string_view word, double* value);

/// The text without blanks at either end.
std::string_view trimBlanks(std::string_view text);

/// Lower-case ASCII copy, for case-insensitive names.
std::string lowerCase(std::string_view text);

}  // namespace tarnixcli
