#include "meshfile/mesh_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "meshfile/obj_loader.h"

namespace meshfile {

namespace {

constexpr std::size_t HEAD_BYTES = 1 << 16;

// Signatures

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view skipSpace(std::string_view text) {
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
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

bool isBinaryStl(std::string_view head, std::uint64_t size) {
    return size >= 84 && head.size() >= 84 && 84 + 50 * std::uint64_t(littleU32(head, 80)) == size;
}

bool isThreeDs(std::string_view head, std::uint64_t size) {
    return head.size() >= 6 && startsWith(head, "\x4d\x4d") && littleU32(head, 2) == size;
}

bool isOff(std::string_view head) {
    return startsWith(head, "OFF") && (head.size() == 3 || head[3] == '\n' || head[3] == '\r' ||
                                       head[3] == ' ' || head[3] == '\t');
}

bool signatureFormat(std::string_view head, std::uint64_t size, MeshFormat* format) {
    const std::string_view text = skipSpace(head);
    if (startsWith(head, "glTF")) {
        *format = MeshFormat::Glb;
    } else if (startsWith(head, "ply\n") || startsWith(head, "ply\r\n")) {
        *format = MeshFormat::Ply;
    } else if (isOff(head)) {
        *format = MeshFormat::Off;
    } else if (startsWith(head, "Kaydara FBX Binary")) {
        *format = MeshFormat::Fbx;
    } else if (isThreeDs(head, size)) {
        *format = MeshFormat::ThreeDs;
    } else if (startsWith(text, "<") && head.find("<COLLADA") != std::string_view::npos) {
        *format = MeshFormat::Collada;
    } else if (startsWith(text, "{") && head.find("\"asset\"") != std::string_view::npos) {
        *format = MeshFormat::Gltf;
    } else if (isBinaryStl(head, size) || startsWith(text, "solid")) {
        // A binary STL's 80-byte header may itself begin with "solid".
        *format = MeshFormat::Stl;
    } else {
        return false;
    }
    return true;
}

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool extensionFormat(const std::string& path, MeshFormat* format) {
    static const std::pair<const char*, MeshFormat> EXTENSIONS[] = {
        {"obj", MeshFormat::Obj}, {"ply", MeshFormat::Ply},     {"stl", MeshFormat::Stl},
        {"off", MeshFormat::Off}, {"gltf", MeshFormat::Gltf},   {"glb", MeshFormat::Glb},
        {"fbx", MeshFormat::Fbx}, {"dae", MeshFormat::Collada}, {"3ds", MeshFormat::ThreeDs}};
    const std::string extension = lowerExtension(path);
    for (const auto& [name, known] : EXTENSIONS) {
        if (extension == name) {
            *format = known;
            return true;
        }
    }
    return false;
}

ImportFormat importFormat(MeshFormat format) {
    switch (format) {
        case MeshFormat::Ply:
            return ImportFormat::Ply;
        case MeshFormat::Stl:
            return ImportFormat::Stl;
        case MeshFormat::Off:
            return ImportFormat::Off;
        case MeshFormat::Fbx:
            return ImportFormat::Fbx;
        case MeshFormat::Collada:
            return ImportFormat::Collada;
        case MeshFormat::ThreeDs:
            return ImportFormat::ThreeDs;
        case MeshFormat::Obj:
        case MeshFormat::Gltf:
        case MeshFormat::Glb:
            break;
    }
    return ImportFormat::Gltf;
}

// Reading

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// Reads at most `most` bytes from the start of a regular file of at most `limit` bytes.
bool readHead(const std::string& path, std::uint64_t limit, std::size_t most, std::string* head,
              std::uint64_t* size, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    if (*size > limit) {
        *error = path + ": " + std::to_string(*size) + " bytes, more than the limit of " +
                 std::to_string(limit);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    head->resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, *size)));
    head->resize(std::fread(head->data(), 1, head->size(), file.get()));
    if (std::ferror(file.get()) != 0) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool checkLimits(const Mesh& mesh, const ImportLimits& limits, std::string* fault) {
    if (mesh.points.size() > limits.points) {
        *fault = "more than the limit of " + std::to_string(limits.points) + " points";
        return false;
    }
    if (mesh.polygons.size() > limits.polygons) {
        *fault = "more than the limit of " + std::to_string(limits.polygons) + " polygons";
        return false;
    }
    for (const auto& polygon : mesh.polygons) {
        if (polygon.size() > limits.polygonSize) {
            *fault = "a polygon of " + std::to_string(polygon.size()) +
                     " corners, more than the limit of " + std::to_string(limits.polygonSize);
            return false;
        }
    }
    return true;
}

bool loadObj(const std::string& path, const ImportLimits& limits, Mesh* mesh, std::string* error) {
    std::string text;
    std::uint64_t size = 0;
    if (!readHead(path, limits.fileBytes, static_cast<std::size_t>(limits.fileBytes), &text, &size,
                  error)) {
        return false;
    }
    Mesh result;
    if (!loadObjText(text, path, &result, error)) {
        *error = oneLine(*error);  // the loader quotes the file's words, control bytes and all
        return false;
    }
    std::string fault;
    if (!checkLimits(result, limits, &fault)) {
        *error = path + ": " + fault;
        return false;
    }
    *mesh = std::move(result);
    return true;
}

// PLY headers, checked line by line before the importer sees them: it loops for ever on a
// header without a whole end_header line and reads out of bounds after some malformed
// element and property lines.

std::vector<std::string_view> headerWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool isPlyType(std::string_view word) {
    static const char* const TYPES[] = {"char",  "uchar",  "short",   "ushort", "int",   "uint",
                                        "float", "double", "int8",    "uint8",  "int16", "uint16",
                                        "int32", "uint32", "float32", "float64"};
    return std::find(std::begin(TYPES), std::end(TYPES), word) != std::end(TYPES);
}

bool isPlyName(std::string_view word) {
    return !word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                      c == '.';
           });
}

bool isPlyCount(std::string_view word) {
    return !word.empty() && word.size() <= 10 && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// Lines of other words before the first element are passed over as the importer does
// (some exporters write a comment without its keyword there), if they are text.
bool plyHeaderLine(std::string_view line, bool inElements) {
    const std::vector<std::string_view> w = headerWords(line);
    if (w.empty()) return false;
    for (const char* keyword : {"end_header", "format", "element", "property"}) {
        if (w[0] != keyword && w[0].rfind(keyword, 0) == 0) return false;
    }
    if (w[0] == "comment" || w[0] == "obj_info") return true;
    if (w[0] == "property" && !inElements) return false;
    if (w[0] != "format" && w[0] != "element" && w[0] != "property") {
        return !inElements && std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\t';
        });
    }
    if (w[0] == "format") {
        return w.size() == 3 &&
               (w[1] == "ascii" || w[1] == "binary_little_endian" || w[1] == "binary_big_endian");
    }
    if (w[0] == "element") return w.size() == 3 && isPlyName(w[1]) && isPlyCount(w[2]);
    if (w[0] != "property") return false;
    if (w.size() == 3) return isPlyType(w[1]) && isPlyName(w[2]);
    return w.size() == 5 && w[1] == "list" && isPlyType(w[2]) && isPlyType(w[3]) && isPlyName(w[4]);
}

/// Each element once, properties only within elements.
bool checkPlyHeader(std::string_view head, std::string* fault) {
    std::size_t start = head.find('\n') + 1;  // after "ply"
    std::vector<std::string_view> elements;
    while (start < head.size()) {
        const std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "end_header") return true;
        bool good = plyHeaderLine(line, !elements.empty());
        const std::vector<std::string_view> w = headerWords(line);
        if (good && w[0] == "element") {
            good = std::find(elements.begin(), elements.end(), w[1]) == elements.end();
            elements.push_back(w[1]);
        }
        if (!good) {
            *fault = "malformed PLY header line '" + oneLine(std::string(line), 60) + "'";
            return false;
        }
        start = end + 1;
    }
    *fault = "the PLY header has no end_header line";
    return false;
}

// Binary PLY data, walked element by element before the importer sees it: it writes past
// its buffers on data shorter than the header promises or on face indices beyond the
// vertices.
struct PlyProperty {
    bool list = false;
    std::size_t countSize = 0, itemSize = 0;
    bool signedCount = false, indices = false;
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

std::size_t plyTypeSize(std::string_view type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
    if (type == "double" || type == "float64") return 8;
    return 4;
}

bool isSignedPlyType(std::string_view type) {
    return type == "char" || type == "short" || type == "int" || type == "int8" ||
           type == "int16" || type == "int32";
}

/// The elements of a header already checked by checkPlyHeader, and where its data starts.
std::vector<PlyElement> plyElements(std::string_view text, std::size_t* dataStart) {
    std::vector<PlyElement> elements;
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "end_header") break;
        const std::vector<std::string_view> w = headerWords(line);
        if (w[0] == "element") {
            elements.push_back({std::string(w[1]), std::stoull(std::string(w[2])), {}});
        } else if (w[0] == "property" && !elements.empty()) {
            PlyProperty property;
            property.list = w[1] == "list";
            property.countSize = property.list ? plyTypeSize(w[2]) : 0;
            property.signedCount = property.list && isSignedPlyType(w[2]);
            property.itemSize = plyTypeSize(property.list ? w[3] : w[1]);
            property.indices =
                property.list && (w[4] == "vertex_indices" || w[4] == "vertex_index");
            elements.back().properties.push_back(property);
        }
    }
    *dataStart = start;
    return elements;
}

class PlyDataWalk {
  public:
    PlyDataWalk(std::string_view data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    bool element(const PlyElement& element, std::uint64_t vertices) {
        std::uint64_t fixed = 0;
        bool lists = false;
        for (const PlyProperty& property : element.properties) {
            lists = lists || property.list;
            fixed += property.list ? 0 : property.itemSize;
        }
        if (!lists)
            return skip(element.count > data_.size() ? data_.size() + 1 : element.count * fixed);
        for (std::uint64_t i = 0; i < element.count; ++i) {
            for (const PlyProperty& property : element.properties) {
                if (!this->property(property, vertices)) return false;
            }
        }
        return true;
    }

  private:
    bool property(const PlyProperty& property, std::uint64_t vertices) {
        if (!property.list) return skip(property.itemSize);
        std::int64_t count = 0;
        if (!integer(property.countSize, property.signedCount, &count) || count < 0) return false;
        if (!property.indices) return skip(std::uint64_t(count) * property.itemSize);
        for (std::int64_t k = 0; k < count; ++k) {
            std::int64_t index = 0;
            if (!integer(property.itemSize, true, &index)) return false;
            if (index < 0 || std::uint64_t(index) >= vertices) return false;
        }
        return true;
    }

    bool skip(std::uint64_t bytes) {
        if (bytes > data_.size() - at_) return false;
        at_ += static_cast<std::size_t>(bytes);
        return true;
    }

    bool integer(std::size_t size, bool isSigned, std::int64_t* value) {
        if (size > 4 || size > data_.size() - at_) return false;
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < size; ++b) {
            const std::size_t from = bigEndian_ ? b : size - 1 - b;
            bits = (bits << 8) | static_cast<unsigned char>(data_[at_ + from]);
        }
        at_ += size;
        const std::uint64_t top = std::uint64_t(1) << (8 * size - 1);
        *value = isSigned && (bits & top) != 0 ? std::int64_t(bits) - std::int64_t(2 * top)
                                               : std::int64_t(bits);
        return true;
    }

    std::string_view data_;
    std::size_t at_ = 0;
    bool bigEndian_;
};

// ASCII PLY data, walked line by line as the importer reads it (an element's item a line)
// before it sees it: it reads a file cut short as if it ended there, with faces of no
// corners or with none at all, and a line short of its values as if they were there.
class PlyTextWalk {
  public:
    explicit PlyTextWalk(std::string_view data) : data_(data) {}

    bool element(const PlyElement& element, std::uint64_t vertices) {
        std::vector<std::string_view> words;
        for (std::uint64_t i = 0; i < element.count; ++i) {
            if (!nextLine(&words)) return false;
            std::size_t w = 0;
            for (const PlyProperty& property : element.properties) {
                std::uint64_t count = 1;
                if (property.list && (w == words.size() || !integer(words[w++], &count))) {
                    return false;
                }
                if (count > words.size() - w) return false;
                for (std::uint64_t k = 0; k < count; ++k, ++w) {
                    std::uint64_t index = 0;
                    if (property.indices && !(integer(words[w], &index) && index < vertices)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

  private:
    /// The words of the next line that has any.
    bool nextLine(std::vector<std::string_view>* words) {
        while (at_ < data_.size()) {
            const std::size_t end = std::min(data_.find('\n', at_), data_.size());
            std::string_view line = data_.substr(at_, end - at_);
            at_ = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            *words = headerWords(line);
            if (!words->empty()) return true;
        }
        return false;
    }

    static bool integer(std::string_view word, std::uint64_t* value) {
        if (!isPlyCount(word)) return false;
        *value = std::stoull(std::string(word));
        return true;
    }

    std::string_view data_;
    std::size_t at_ = 0;
};

bool checkPlyData(std::string_view text, std::string* fault) {
    std::size_t dataStart = 0;
    const std::vector<PlyElement> elements = plyElements(text, &dataStart);
    // The format as the header says it: the data may hold the same words.
    const std::string_view header = text.substr(0, std::min(dataStart, text.size()));
    const bool binary = header.find("\nformat binary_") != std::string_view::npos;
    std::uint64_t vertices = 0;
    for (const PlyElement& element : elements) {
        if (element.name == "vertex") vertices = element.count;
    }
    const std::string_view data = text.substr(std::min(dataStart, text.size()));
    PlyDataWalk walk(data, header.find("\nformat binary_big_endian") != std::string_view::npos);
    PlyTextWalk lines(data);
    for (const PlyElement& element : elements) {
        if (!(binary ? walk.element(element, vertices) : lines.element(element, vertices))) {
            *fault = std::string("the ") + (binary ? "binary" : "ASCII") +
                     " PLY data does not match its header (its " + element.name +
                     " element is short or refers past the vertices)";
            return false;
        }
    }
    return true;
}

// OFF vertices and faces, checked before the importer sees them: it drops a face of no or
// more than 9 corners, keeps an index past the vertices and leaves faces without corners when
// the file ends among them, all without a word, and it misreads a line of 4096 characters
// or more (its line buffer's size). A face line short of its indices is refused too. Lines
// as it reads them: the runs of characters between line ends, vertices first, then faces.
bool checkOffFaces(std::string_view body, std::uint64_t vertices, std::uint64_t faces,
                   std::string* fault) {
    constexpr std::size_t LINE_BUFFER = 4096;
    constexpr std::uint64_t MOST_CORNERS = 9;
    constexpr std::string_view LINE_ENDS("\r\n\f\0", 4);
    std::uint64_t line = 0;
    for (std::size_t start = body.find_first_not_of(LINE_ENDS);
         start != std::string_view::npos && line < vertices + faces;
         start = body.find_first_not_of(LINE_ENDS, start), ++line) {
        const std::size_t end = std::min(body.find_first_of(LINE_ENDS, start), body.size());
        const std::string_view text = body.substr(start, end - start);
        start = end;
        if (text.size() >= LINE_BUFFER) {
            *fault = "an OFF line of " + std::to_string(text.size()) +
                     " characters, more than its reader takes (" + std::to_string(LINE_BUFFER - 1) +
                     ")";
            return false;
        }
        if (line < vertices) continue;
        // Each number as the importer reads it: after blanks, the digits there.
        std::size_t at = 0;
        const auto next = [&](std::uint64_t* value) {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
            const std::size_t first = at;
            *value = 0;
            for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
                *value = std::min<std::uint64_t>(*value * 10 + (text[at] - '0'), UINT32_MAX);
            }
            return at > first;
        };
        const std::string face = "OFF face " + std::to_string(line - vertices + 1);
        std::uint64_t corners = 0;
        next(&corners);
        if (corners == 0) {
            // The reader drops such a face and counts one face fewer; with none left it
            // reads past its arrays.
            *fault = face + " has no corners";
            return false;
        }
        if (corners > MOST_CORNERS) {
            *fault = face + " has " + std::to_string(corners) +
                     " corners, more than its reader takes (" + std::to_string(MOST_CORNERS) + ")";
            return false;
        }
        for (std::uint64_t k = 0, index = 0; k < corners; ++k) {
            if (!next(&index) || index >= vertices) {
                *fault = face + " lacks an index or refers past the file's " +
                         std::to_string(vertices) + " vertices";
                return false;
            }
        }
    }
    if (line < vertices + faces) {
        *fault = "the OFF file ends before its " + std::to_string(vertices) + " vertices and " +
                 std::to_string(faces) + " faces";
        return false;
    }
    return true;
}

// OFF counts, checked before the importer sees them: it allocates what the counts line
// asks for and frees twice when that fails. No file holds more vertices or faces than it
// has bytes.
bool checkOffCounts(std::string_view text, std::string* fault) {
    std::size_t start = 0;
    bool signature = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> w = headerWords(text.substr(start, end - start));
        start = end + 1;
        if (w.empty() || w[0][0] == '#' || (w[0][0] == '\r' && w.size() == 1)) continue;
        const bool isSignature =
            signature && w[0].size() >= 3 && w[0].substr(w[0].size() - 3) == "OFF";
        signature = false;
        if (isSignature && w.size() == 1) continue;
        const std::size_t first = isSignature ? 1 : 0;
        bool good = w.size() >= first + 2;
        for (std::size_t i = first; good && i < first + 2; ++i) {
            std::string_view word = w[i];
            if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
            good =
                !word.empty() && word.size() < 19 &&
                std::all_of(word.begin(), word.end(),
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                std::stoull(std::string(word)) <= text.size();
        }
        if (good) {
            return checkOffFaces(text.substr(std::min(start, text.size())),
                                 std::stoull(std::string(w[first])),
                                 std::stoull(std::string(w[first + 1])), fault);
        }
        break;
    }
    *fault = "no OFF vertex and face counts that the file can hold";
    return false;
}

// Collada array sizes, checked before the importer sees them: it allocates what a count
// attribute asks for and crashes on some that are not numbers. No array can hold more
// values than the file has bytes.
bool checkColladaCounts(std::string_view text, std::string* fault) {
    constexpr std::string_view ATTRIBUTE = "count=\"";
    for (std::size_t at = text.find(ATTRIBUTE); at != std::string_view::npos;
         at = text.find(ATTRIBUTE, at + 1)) {
        const std::size_t start = at + ATTRIBUTE.size();
        const std::size_t end = text.find('"', start);
        const std::string_view value = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool digits = !value.empty() && value.size() <= 19 &&
                            std::all_of(value.begin(), value.end(), [](char c) {
                                return std::isdigit(static_cast<unsigned char>(c));
                            });
        if (!digits || std::stoull(std::string(value)) > text.size()) {
            *fault = "a Collada count of '" + oneLine(std::string(value), 40) +
                     "' that the file cannot hold";
            return false;
        }
    }
    return true;
}

// The text of every <p>, <vcount> and <float_array>: the importer allocates by any stray
// index it reads there. Indices are digits, none beyond the file's size; numbers are
// decimal (with a point or, as some exporters write them, a comma).
bool checkColladaLists(std::string_view text, std::string* fault) {
    struct List {
        std::string_view name;
        std::string_view tag;
        std::string_view characters;
        bool indices;
    };
    constexpr List LISTS[] = {{"p", "<p>", "0123456789 \t\r\n", true},
                              {"vcount", "<vcount>", "0123456789 \t\r\n", true},
                              {"float_array", "<float_array", "0123456789+-.,eE \t\r\n", false}};
    for (const List& list : LISTS) {
        for (std::size_t at = text.find(list.tag); at != std::string_view::npos;
             at = text.find(list.tag, at + 1)) {
            const std::size_t start = text.find('>', at) + 1;
            const std::size_t end = text.find('<', start);
            if (start == 0 || end == std::string_view::npos) break;
            const std::string_view body = text.substr(start, end - start);
            bool good = body.find_first_not_of(list.characters) == std::string_view::npos;
            for (std::size_t i = 0; good && list.indices && i < body.size();) {
                const std::size_t next = body.find_first_of(" \t\r\n", i);
                const std::string_view word = body.substr(i, next - i);
                good = word.size() < 19 &&
                       (word.empty() || std::stoull(std::string(word)) <= text.size());
                i = next == std::string_view::npos ? body.size() : next + 1;
            }
            if (!good) {
                *fault =
                    "a Collada " + std::string(list.name) + " list that is not numbers in range";
                return false;
            }
        }
    }
    return true;
}

// Arrays and accessors without a count, which the importer reads through a null pointer.
bool checkColladaCountsPresent(std::string_view text, std::string* fault) {
    for (std::string_view tag : {"<float_array", "<int_array", "<accessor"}) {
        for (std::size_t at = text.find(tag); at != std::string_view::npos;
             at = text.find(tag, at + 1)) {
            const std::size_t end = text.find('>', at);
            const std::string_view element =
                text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            if (element.find(" count=\"") == std::string_view::npos) {
                *fault = "a Collada " + std::string(tag.substr(1)) + " without its count";
                return false;
            }
        }
    }
    return true;
}

// Sizes of arrays and of the accessors that read them: the importer reads past an array
// shorter than its count, or than the accessor after it asks for.
std::uint64_t attributeNumber(std::string_view element, std::string_view name,
                              std::uint64_t otherwise) {
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = element.find(key);
    if (at == std::string_view::npos) return otherwise;
    const std::size_t start = at + key.size();
    const std::size_t end = element.find('"', start);
    const std::string_view value = element.substr(start, end - start);
    const bool digits =
        !value.empty() && value.size() < 19 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    return digits ? std::stoull(std::string(value)) : std::uint64_t(-1);
}

std::uint64_t wordCount(std::string_view body) {
    std::uint64_t count = 0;
    bool inWord = false;
    for (char c : body) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank && !inWord) ++count;
        inWord = !blank;
    }
    return count;
}

bool checkColladaSizes(std::string_view text, std::string* fault) {
    std::uint64_t arrayCount = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos;
         at = text.find('<', at + 1)) {
        const std::size_t end = text.find('>', at);
        if (end == std::string_view::npos) break;
        const std::string_view element = text.substr(at, end - at);
        const bool array =
            element.rfind("<float_array", 0) == 0 || element.rfind("<int_array", 0) == 0;
        if (array) {
            arrayCount = attributeNumber(element, "count", 0);
            const std::size_t close = text.find('<', end);
            if (wordCount(text.substr(end + 1, close - end - 1)) != arrayCount) {
                *fault = "a Collada array whose values are not its count";
                return false;
            }
        } else if (element.rfind("<accessor", 0) == 0) {
            const std::uint64_t count = attributeNumber(element, "count", 0);
            const std::uint64_t stride = attributeNumber(element, "stride", 1);
            const std::uint64_t offset = attributeNumber(element, "offset", 0);
            if (count > text.size() || stride > text.size() || offset > text.size() ||
                offset + count * stride > arrayCount) {
                *fault = "a Collada accessor reading past its array";
                return false;
            }
        }
    }
    return true;
}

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

// Binary glTF 2 chunks, checked before the importer sees them: it allocates what a chunk's
// length asks for, however far that is beyond the file.
bool checkGlbChunks(std::string_view bytes, std::string* fault) {
    if (bytes.size() >= 8 && littleU32(bytes, 4) != 2) return true;  // the importer refuses it
    bool good = bytes.size() >= 12 && littleU32(bytes, 8) <= bytes.size();
    const std::size_t total = good ? littleU32(bytes, 8) : 0;
    for (std::size_t at = 12; good && at < total;) {
        good = total - at >= 8 && littleU32(bytes, at) <= total - at - 8;
        if (good) at += 8 + littleU32(bytes, at);
    }
    if (!good) *fault = "binary glTF chunks that do not fit in the file";
    return good;
}

/// Faults that the importer of the format does not survive, refused before it runs;
/// `whole` reads the whole file.
bool importerCanTake(MeshFormat format, std::string_view head,
                     const std::function<bool(std::string*)>& whole, std::string* fault) {
    if (format == MeshFormat::Ply) {
        std::string text;
        return checkPlyHeader(head, fault) && whole(&text) && checkPlyData(text, fault);
    }
    if (format == MeshFormat::Glb) {
        std::string bytes;
        return whole(&bytes) && checkGlbChunks(bytes, fault);
    }
    if (format == MeshFormat::Fbx) {
        std::string text;
        return whole(&text) && checkFbxConnections(text, fault);
    }
    if (format == MeshFormat::Stl) {
        std::string text;
        return whole(&text) && checkStlEnd(text, fault);
    }
    if (format == MeshFormat::Off) {
        std::string text;
        return whole(&text) && checkOffCounts(text, fault);
    }
    if (format == MeshFormat::Collada) {
        std::string text;
        return whole(&text) && checkColladaCountsPresent(text, fault) &&
               checkColladaCounts(text, fault) && checkColladaLists(text, fault) &&
               checkColladaSizes(text, fault);
    }
    return true;
}

WeldMode effectiveWeld(WeldMode mode, MeshFormat format) {
    if (mode != WeldMode::Auto) return mode;
    return format == MeshFormat::Obj ? WeldMode::None : WeldMode::Exact;
}

}  // namespace

const char* formatName(MeshFormat format) {
    switch (format) {
        case MeshFormat::Obj:
            return "OBJ";
        case MeshFormat::Ply:
            return "PLY";
        case MeshFormat::Stl:
            return "STL";
        case MeshFormat::Off:
            return "OFF";
        case MeshFormat::Gltf:
            return "glTF";
        case MeshFormat::Glb:
            return "GLB";
        case MeshFormat::Fbx:
            return "FBX";
        case MeshFormat::Collada:
            return "DAE";
        case MeshFormat::ThreeDs:
            return "3DS";
    }
    return "";
}

const char* readFormatsList() { return "OBJ, PLY, STL, OFF, glTF, GLB, FBX, DAE, 3DS"; }

bool detectMeshFormat(std::string_view head, std::uint64_t fileSize, const std::string& path,
                      MeshFormat* format) {
    return signatureFormat(head, fileSize, format) || extensionFormat(path, format);
}

bool loadMeshFile(const std::string& path, const MeshFileOptions& options, Mesh* mesh,
                  std::string* error, MeshFileInfo* info) {
    const WeldOptions& weld = options.weld;
    if (weld.mode == WeldMode::Within && !(std::isfinite(weld.eps) && weld.eps > 0.0)) {
        *error = path + ": the weld distance must be a finite number greater than 0";
        return false;
    }
    std::string head;
    std::uint64_t size = 0;
    if (!readHead(path, options.limits.fileBytes, HEAD_BYTES, &head, &size, error)) return false;
    MeshFormat format = MeshFormat::Obj;
    if (!detectMeshFormat(head, size, path, &format)) {
        *error = path + ": not a mesh file (tarnix reads " + readFormatsList() + ")";
        return false;
    }
    Mesh result;
    MeshFileInfo resultInfo;
    resultInfo.format = format;
    if (format == MeshFormat::Obj) {
        if (!loadObj(path, options.limits, &result, error)) return false;
    } else {
        ImportStats stats;
        std::string fault;
        std::uint64_t unused = 0;
        const auto whole = [&](std::string* text) {
            return readHead(path, options.limits.fileBytes,
                            static_cast<std::size_t>(options.limits.fileBytes), text, &unused,
                            &fault);
        };
        if (!importerCanTake(format, head, whole, &fault)) {
            *error = fault.rfind(path + ":", 0) == 0 ? fault : path + ": " + fault;
            return false;
        }
        if (!importMeshFile(path, importFormat(format), options.limits, &result, &stats, error)) {
            return false;
        }
        resultInfo.skippedPrimitives = stats.skippedPrimitives;
    }
    resultInfo.weld = weldPoints(&result, effectiveWeld(weld.mode, format), weld.eps);
    *mesh = std::move(result);
    if (info != nullptr) *info = resultInfo;
    return true;
}

}  // namespace meshfile
