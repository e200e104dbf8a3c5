// SPDX-License-Identifier: Apache-2.0
#include "testkit/obj_body.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "meshfile/mesh.h"
#include "meshfile/obj_loader.h"

namespace tarnix::fuzz {
namespace {

// What the text declares, counted line by line apart from the loader: its `v` lines and
// the vertex count of each `f` line. Lines end at LF or CR; words are split at blanks.
struct TextCounts {
    std::size_t points = 0;
    // One entry per `f` line in text order, so entry k belongs to polygon k of the loaded mesh.
    std::vector<std::size_t> faceSizes;
};

TextCounts countStatements(std::string_view text) {
    TextCounts counts;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string_view> words;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
            if (text[i] == ' ' || text[i] == '\t') {
                ++i;
                continue;
            }
            const std::size_t start = i;
            // A slash does not end a word, so `1/1` stays one word and counts as one vertex.
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
                   text[i] != '\r') {
                ++i;
            }
            words.push_back(text.substr(start, i - start));
        }
        // Steps over the line end. At the end of the text, i goes one past the size, which also
        // ends the outer loop. CR LF gives an extra line without words, skipped below.
        ++i;
        if (words.empty()) continue;
        // The whole word must match, so `vt` and `vn` lines add no points.
        if (words[0] == "v") ++counts.points;
        // The keyword is not a vertex: `f 1/1 2/2 5/3 4/4` has five words and records 4.
        if (words[0] == "f") counts.faceSizes.push_back(words.size() - 1);
    }
    return counts;
}

std::string compareCounts(const meshfile::Mesh& mesh, const TextCounts& counts) {
    if (mesh.points.size() != counts.points) {
        return std::to_string(mesh.points.size()) + " points loaded from " +
               std::to_string(counts.points) + " v lines";
    }
    if (mesh.polygons.size() != counts.faceSizes.size()) {
        return std::to_string(mesh.polygons.size()) + " polygons loaded from " +
               std::to_string(counts.faceSizes.size()) + " f lines";
    }
    // The check above made both lists equally long, so k is a valid index into each.
    for (std::size_t k = 0; k < counts.faceSizes.size(); ++k) {
        if (mesh.polygons[k].size() != counts.faceSizes[k]) {
            return "polygon " + std::to_string(k) + " has " +
                   std::to_string(mesh.polygons[k].size()) + " vertices, its f line " +
                   std::to_string(counts.faceSizes[k]);
        }
    }
    return "";
}

}  // namespace

std::string runObjCase(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A mesh that a failed load must leave as it was.
    meshfile::Mesh mesh;
    // One point and a triangle on it, not an empty mesh, so that a failed load that clears or
    // appends shows up against the copy.
    mesh.points = {{1.0f, 2.0f, 3.0f}};
    mesh.polygons = {{0, 0, 0}};
    const meshfile::Mesh sentinel = mesh;
    std::string error;
    const bool loaded = meshfile::loadObjText(text, "fuzz.obj", &mesh, &error);
    if (!loaded) {
        if (error.empty()) return "failed without an error";
        if (error.find('\n') != std::string::npos) return "error is not one line: " + error;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (error.rfind("fuzz.obj", 0) != 0) return "error does not name the file: " + error;
        if (mesh.points != sentinel.points || mesh.polygons != sentinel.polygons) {
            return "a failed load changed the mesh";
        }
        return "";
    }
    // The mesh still held the preset before this load, so a point left over from it would show
    // here as 3 points from 2 v lines.
    if (std::string wrong = compareCounts(mesh, countStatements(text)); !wrong.empty()) {
        return wrong;
    }
    for (const auto& polygon : mesh.polygons) {
        for (std::uint32_t index : polygon) {
            if (index >= mesh.points.size()) return "polygon vertex beyond the points";
        }
    }
    // Starts empty, unlike the first mesh, so a result that depends on the target's earlier
    // contents can differ. Points are compared by count, polygons index by index.
    meshfile::Mesh again;
    std::string secondError;
    if (!meshfile::loadObjText(text, "fuzz.obj", &again, &secondError) ||
        again.points.size() != mesh.points.size() || again.polygons != mesh.polygons) {
        return "the same text loaded differently";
    }
    return "";
}

}  // namespace tarnix::fuzz
