// SPDX-License-Identifier: Apache-2.0
// The reader of the common binary PLY layout: the header parsed into the offsets of the
// properties read, then the vertex and face records split among threads.
#include "meshfile/ply_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace meshfile {

namespace {

constexpr std::size_t NONE = ~std::size_t(0);

/// Where each property read lies in a vertex record (NONE: not in it), and its size.
struct VertexLayout {
    std::size_t stride = 0;
    std::size_t x = NONE, y = NONE, z = NONE;
    std::size_t nx = NONE, ny = NONE, nz = NONE;
    std::size_t u = NONE, v = NONE;
    bool hasNormals() const { return nx != NONE; }
    bool hasUvs() const { return u != NONE; }
};

struct Header {
    std::uint64_t vertices = 0, faces = 0;
    VertexLayout layout;
    std::size_t dataStart = 0;
};

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

bool parseCount(std::string_view text, std::uint64_t* count) {
    if (text.empty() || text.size() > 12) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    *count = value;
    return true;
}

/// Sets the offset a vertex property goes to, once; false for a property this reader does
/// not take (or a second of the same name).
bool placeVertexProperty(std::string_view name, std::size_t offset, VertexLayout* layout) {
    struct Slot {
        const char* name;
        std::size_t VertexLayout::*field;
    };
    static constexpr Slot SLOTS[] = {
        {"x", &VertexLayout::x},   {"y", &VertexLayout::y},   {"z", &VertexLayout::z},
        {"nx", &VertexLayout::nx}, {"ny", &VertexLayout::ny}, {"nz", &VertexLayout::nz},
        {"s", &VertexLayout::u},   {"t", &VertexLayout::v},   {"u", &VertexLayout::u},
        {"v", &VertexLayout::v},
    };
    for (const Slot& slot : SLOTS) {
        if (name != slot.name) continue;
        if (layout->*slot.field != NONE) return false;
        layout->*slot.field = offset;
        return true;
    }
    return false;
}

/// The header of a file of the layout read; nothing for any other.
std::optional<Header> parseHeader(std::string_view data) {
    Header header;
    enum class Part { Start, Format, Vertex, Face, FaceList } part = Part::Start;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = data.find('\n', at);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = data.substr(at, end - at);
        at = end + 1;
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        const std::vector<std::string_view> w = words(line);
        if (part == Part::Start) {
            if (w.size() != 1 || w[0] != "ply") return std::nullopt;
            part = Part::Format;
            continue;
        }
        if (w.empty()) return std::nullopt;
        if (w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "format") {
            if (part != Part::Format || w.size() != 3 || w[1] != "binary_little_endian" ||
                w[2] != "1.0") {
                return std::nullopt;
            }
            part = Part::Vertex;
            header.layout = {};
            continue;
        }
        if (w[0] == "element" && w.size() == 3) {
            if (part == Part::Vertex && header.layout.stride == 0 && w[1] == "vertex" &&
                header.vertices == 0 && parseCount(w[2], &header.vertices)) {
                continue;
            }
            if (part == Part::Vertex && w[1] == "face" && parseCount(w[2], &header.faces)) {
                part = Part::Face;
                continue;
            }
            return std::nullopt;
        }
        if (w[0] == "property") {
            if (part == Part::Vertex && w.size() == 3 && (w[1] == "float" || w[1] == "float32") &&
                placeVertexProperty(w[2], header.layout.stride, &header.layout)) {
                header.layout.stride += 4;
                continue;
            }
            if (part == Part::Face && w.size() == 5 && w[1] == "list" &&
                (w[2] == "uchar" || w[2] == "uint8") && (w[3] == "int" || w[3] == "int32") &&
                (w[4] == "vertex_indices" || w[4] == "vertex_index")) {
                part = Part::FaceList;
                continue;
            }
            return std::nullopt;
        }
        if (w[0] == "end_header" && w.size() == 1 && part == Part::FaceList) break;
        return std::nullopt;
    }
    const VertexLayout& l = header.layout;
    const bool someNormal = l.nx != NONE || l.ny != NONE || l.nz != NONE;
    const bool someUv = l.u != NONE || l.v != NONE;
    if (l.x == NONE || l.y == NONE || l.z == NONE ||
        (someNormal && (l.nx == NONE || l.ny == NONE || l.nz == NONE)) ||
        (someUv && (l.u == NONE || l.v == NONE)) || header.faces == 0) {
        return std::nullopt;
    }
    header.dataStart = at;
    return header;
}

float floatAt(const char* record, std::size_t offset) {
    float value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

/// Runs `work(first, last)` over [0, count) in `parts` consecutive ranges, on threads where
/// they can be started and on this one otherwise; true when every range's work was.
template <typename Work>
bool inParts(std::size_t count, std::size_t parts, const Work& work) {
    std::vector<char> done(parts, 0);
    std::vector<std::thread> threads;
    const auto range = [&](std::size_t part) {
        done[part] = work(count * part / parts, count * (part + 1) / parts) ? 1 : 0;
    };
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(range, part);
        } catch (const std::system_error&) {
            range(part);  // no thread to be had: this one does it
        }
    }
    range(0);
    for (std::thread& thread : threads) thread.join();
    return std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
}

std::size_t threadCount(std::uint64_t work) {
    const std::size_t most = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    return std::size_t(std::clamp<std::uint64_t>(work / 200'000, 1, most));
}

}  // namespace

bool readPlainPly(std::string_view data, const ImportLimits& limits, Mesh* mesh) {
    static_assert(std::endian::native == std::endian::little, "the records are read in place");
    const std::optional<Header> found = parseHeader(data);
    if (!found) return false;
    const Header& header = *found;
    const VertexLayout& layout = header.layout;
    if (header.vertices > limits.points || header.faces > limits.polygons ||
        header.vertices > std::uint64_t(INT32_MAX)) {
        return false;  // the importer's refusal says which
    }
    const std::uint64_t vertexBytes = header.vertices * layout.stride;
    if (data.size() - header.dataStart < vertexBytes) return false;
    const char* vertexData = data.data() + header.dataStart;
    const char* faceData = vertexData + vertexBytes;
    const char* end = data.data() + data.size();

    // A pass over the corner counts alone: where the faces of each part begin, and every
    // polygon's lists made at their size here, on this thread, so that the mesh's memory
    // comes from this thread's heap, which the later stages allocate from and give back to
    // (memory freed to another thread's heap would stay there); the threads then only fill
    // them in. A face is a count byte and 4 bytes per corner, so the bytes after the points
    // give the corners of a file that reads to its end, and the tables are reserved at once.
    Mesh result;
    const std::size_t cornersAtMost =
        (std::size_t(end - faceData) - std::min<std::size_t>(end - faceData, header.faces)) / 4;
    result.polygons.reserve(header.faces, cornersAtMost);
    if (layout.hasNormals()) result.normals.reserve(header.faces, cornersAtMost);
    if (layout.hasUvs()) result.uvs.reserve(header.faces, cornersAtMost);
    const std::size_t parts = threadCount(header.faces);
    std::vector<const char*> partStart(parts + 1);
    const char* at = faceData;
    for (std::uint64_t f = 0, part = 0; f < header.faces; ++f) {
        while (part < parts && f == header.faces * part / parts) partStart[part++] = at;
        if (at == end) return false;
        const unsigned corners = static_cast<unsigned char>(*at);
        if (corners < 3 || corners > limits.polygonSize) return false;
        const std::size_t bytes = 1 + 4 * std::size_t(corners);
        if (std::size_t(end - at) < bytes) return false;  // no pointer formed past the end
        at += bytes;
        result.polygons.appendSized(corners);
        if (layout.hasNormals()) result.normals.appendSized(corners);
        if (layout.hasUvs()) result.uvs.appendSized(corners);
    }
    if (at != end) return false;  // more than the faces: the importer judges it
    partStart[parts] = at;

    result.points.resize(header.vertices);
    const bool pointsRead =
        inParts(header.vertices, threadCount(header.vertices), [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) {
                const char* record = vertexData + i * layout.stride;
                const std::array<float, 3> p = {floatAt(record, layout.x),
                                                floatAt(record, layout.y),
                                                floatAt(record, layout.z)};
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                    return false;
                }
                result.points[i] = p;
            }
            return true;
        });
    if (!pointsRead) return false;
    const std::uint32_t vertices = static_cast<std::uint32_t>(header.vertices);
    const bool facesRead = inParts(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            const char* record = partStart[part];
            for (std::uint64_t f = header.faces * part / parts;
                 f < header.faces * (part + 1) / parts; ++f) {
                const unsigned corners = static_cast<unsigned char>(*record++);
                const std::span<std::uint32_t> polygon = result.polygons[f];
                for (unsigned k = 0; k < corners; ++k, record += 4) {
                    std::int32_t index;
                    std::memcpy(&index, record, sizeof index);
                    if (index < 0 || std::uint32_t(index) >= vertices) return false;
                    polygon[k] = std::uint32_t(index);
                }
                if (layout.hasNormals()) {
                    const auto normals = result.normals[f];
                    for (unsigned k = 0; k < corners; ++k) {
                        const char* v = vertexData + polygon[k] * layout.stride;
                        normals[k] = {floatAt(v, layout.nx), floatAt(v, layout.ny),
                                      floatAt(v, layout.nz)};
                    }
                }
                if (layout.hasUvs()) {
                    const auto uvs = result.uvs[f];
                    for (unsigned k = 0; k < corners; ++k) {
                        const char* v = vertexData + polygon[k] * layout.stride;
                        uvs[k] = {floatAt(v, layout.u), floatAt(v, layout.v)};
                    }
                }
            }
        }
        return true;
    });
    if (!facesRead) return false;
    *mesh = std::move(result);
    return true;
}

}  // namespace meshfile
