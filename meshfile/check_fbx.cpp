// SPDX-License-Identifier: Apache-2.0
// Text FBX files checked before the importer sees them: connections that loop.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "meshfile/check.h"
#include "meshfile/scan.h"

namespace meshfile {

// Connections of a text FBX that close a loop (an object its own ancestor), down which the
// importer recurses until the stack runs out. Binary FBX files are not checked.
bool checkFbxConnections(std::string_view text, std::string* fault) {
    if (startsWith(text, "Kaydara FBX Binary")) return true;
    std::unordered_map<std::string, std::vector<std::string>> parents;
    constexpr std::string_view KEY = "C: \"O";
    for (std::size_t at = text.find(KEY); at != std::string_view::npos;
         at = text.find(KEY, at + 1)) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        const std::size_t first = line.find(',');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(',', first + 1);
        if (second == std::string_view::npos) continue;
        const std::size_t third = line.find(',', second + 1);
        auto id = [](std::string_view word) {
            const std::size_t a = word.find_first_not_of(" \t");
            const std::size_t b = word.find_last_not_of(" \t\r");
            return a == std::string_view::npos ? std::string()
                                               : std::string(word.substr(a, b - a + 1));
        };
        parents[id(line.substr(first + 1, second - first - 1))].push_back(id(
            line.substr(second + 1, third == std::string_view::npos ? third : third - second - 1)));
    }
    // Depth-first search for a loop, without recursion: 1 on the current path, 2 done.
    std::unordered_map<std::string, int> state;
    for (const auto& entry : parents) {
        if (state[entry.first] != 0) continue;
        std::vector<std::pair<const std::string*, std::size_t>> path = {{&entry.first, 0}};
        state[entry.first] = 1;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            auto found = parents.find(*node);
            if (found == parents.end() || next == found->second.size()) {
                state[*node] = 2;
                path.pop_back();
                continue;
            }
            const std::string& parent = found->second[next++];
            int& mark = state[parent];
            if (mark == 1) {
                *fault = "FBX connections that make an object its own ancestor";
                return false;
            }
            if (mark == 0) {
                mark = 1;
                path.emplace_back(&parent, 0);
            }
        }
    }
    return true;
}

}  // namespace meshfile
