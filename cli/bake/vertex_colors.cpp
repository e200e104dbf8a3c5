// SPDX-License-Identifier: Apache-2.0
// A mesh's vertices with the node's outputs baked at them, as a binary PLY file.
#include "cli/bake/vertex_colors.h"

#include <bit>
#include <cstring>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"
#include "cli/files/whole_ply.h"
#include "standin/whole_file.h"

namespace tarnixcli {

namespace {

// put copies values out of memory unchanged, while header declares binary_little_endian. On a
// big-endian machine the two would disagree, so the build stops here.
static_assert(std::endian::native == std::endian::little, "the PLY bytes are written as stored");

// Before the names of the outputs' properties.
constexpr const char* OUTPUT_PREFIX = "tarnix_";

/// Whether every face's corner count fits the uchar most readers expect; else it is a uint.
bool smallFaces(const VertexMesh& mesh) {
    // One polygon above 255 corners is enough to switch the whole file to uint counts, since a PLY
    // list property has one count type for all its faces. header and body both ask this function,
    // so the declared type and the written bytes agree.
    for (std::span<const std::uint32_t> polygon : mesh.polygons) {
        if (polygon.size() > 255) return false;
    }
    return true;
}

// Appends sizeof(T) raw bytes, so the argument's type decides the layout in the file. Callers cast
// to the exact type that header declares: passing a double where a float is declared would add 8
// bytes instead of 4 and shift everything after it.
template <class T>
void put(std::string* bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes->append(raw, sizeof(T));
}

// The order of the properties here is the order in which body writes them, so change both
// together. holdsVertexColors compares this text as a whole, so any change of wording makes it
// answer false for files already written.
std::string header(const VertexMesh& mesh, const std::vector<BakeOutput>& outputs) {
    std::string text = "ply\nformat binary_little_endian 1.0\ncomment baked by tarnix\n";
    text += "element vertex " + std::to_string(mesh.positions.size()) + "\n";
    text += "property float x\nproperty float y\nproperty float z\n";
    text += "property float nx\nproperty float ny\nproperty float nz\n";
    if (!mesh.uvs.empty()) text += "property float s\nproperty float t\n";
    text += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    // The names over all outputs must number the same as the channels body finds for each vertex,
    // since a PLY reader steps through the vertices by the declared properties.
    for (const BakeOutput& output : outputs) {
        for (const std::string& name : output.properties) {
            text += "property float " + std::string(OUTPUT_PREFIX) + name + "\n";
        }
    }
    text += "element face " + std::to_string(mesh.polygons.size()) + "\n";
    text += smallFaces(mesh) ? "property list uchar uint vertex_indices\nend_header\n"
                             : "property list uint uint vertex_indices\nend_header\n";
    return text;
}

/// The colour of one point: red, green, blue from the first output, alpha from Alpha.
void putColor(std::string* bytes, const std::vector<BakeOutput>& outputs, const double* values) {
    const BakeOutput& first = outputs.front();
    for (int c = 0; c < 3; ++c) {
        // A three-channel output gives its own value to each colour; any other repeats its first
        // value, which shows as grey.
        const double v = values[first.channels == 3 ? c : 0];
        put(bytes, static_cast<std::uint8_t>(quantise(displayValue(first, v), 255)));
    }
    std::uint8_t alpha = 255;
    std::size_t at = 0;
    // The offset grows by each output's channels to find where the next one starts in the vertex's
    // row: behind a first output of 3 channels, a second one is read at values[3].
    for (const BakeOutput& output : outputs) {
        if (lowerCase(output.name) == "alpha") {
            alpha = static_cast<std::uint8_t>(quantise(values[at], 255));
        }
        at += std::size_t(output.channels);
    }
    put(bytes, alpha);
}

std::string body(const VertexMesh& mesh, const std::vector<BakeOutput>& outputs,
                 const std::vector<double>& values) {
    const std::size_t count = mesh.positions.size();
    // The row length comes from the totals, so 24 vertices with 96 values have 4 channels each. An
    // empty mesh takes 0 here and avoids a division by zero.
    const std::size_t channels = count == 0 ? 0 : values.size() / count;
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        for (float coordinate : mesh.positions[i]) put(&bytes, coordinate);
        for (float coordinate : mesh.normals[i]) put(&bytes, coordinate);
        if (!mesh.uvs.empty()) {
            for (float coordinate : mesh.uvs[i]) put(&bytes, coordinate);
        }
        // Needs at least one output, because putColor takes the colour from the first. The pointer
        // is to the start of this vertex's row.
        putColor(&bytes, outputs, &values[i * channels]);
        for (std::size_t c = 0; c < channels; ++c) {
            put(&bytes, static_cast<float>(values[i * channels + c]));
        }
    }
    const bool small = smallFaces(mesh);
    for (std::span<const std::uint32_t> polygon : mesh.polygons) {
        if (small) {
            put(&bytes, static_cast<std::uint8_t>(polygon.size()));
        } else {
            put(&bytes, static_cast<std::uint32_t>(polygon.size()));
        }
        for (std::uint32_t index : polygon) put(&bytes, index);
    }
    return bytes;
}

}  // namespace

void writeVertexColors(const std::string& path, const VertexMesh& mesh,
                       const std::vector<BakeOutput>& outputs, const std::vector<double>& values) {
    // Everything is assembled in memory before the file is touched.
    const std::string bytes = header(mesh, outputs) + body(mesh, outputs, values);
    std::string reason;
    if (!standin::writeWholeFile(path, bytes, &reason)) {
        throw CliError(path + ": cannot write: " + reason);
    }
}

bool holdsVertexColors(const std::string& path, const VertexMesh& mesh,
                       const std::vector<BakeOutput>& outputs) {
    std::string found;
    // The header is compared only once the file is known to be whole; the baked values take no
    // part in the comparison.
    return holdsWholePly(path, &found) && found == header(mesh, outputs);
}

}  // namespace tarnixcli
