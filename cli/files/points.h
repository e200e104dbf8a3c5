// SPDX-License-Identifier: Apache-2.0
// The query points of `tarnix distance` and `tarnix eval`.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tarnixcli {

using Point = std::array<double, 3>;

/// Reads one point per line, as "x,y,z" or "x y z" (blanks or tabs); blank lines are
/// passed over. `path` "-" or empty reads standard input. A line that is not three numbers
/// is a CliError naming the file (or "<stdin>") and the line.
std::vector<Point> readPoints(const std::string& path);

/// The same for text in memory; `name` stands for the file in messages.
std::vector<Point> parsePoints(const std::string& text, const std::string& name);

}  // namespace tarnixcli
