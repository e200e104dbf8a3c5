// SPDX-License-Identifier: Apache-2.0
// A binary PLY file walked by its header: fixed records skipped by size, lists read count by
// count, and the walk's end held to the file's size.
#include "cli/files/whole_ply.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace tarnixcli {

namespace {

// A header longer than this is no header of ours.
constexpr std::size_t MAX_HEADER_BYTES = 1 << 16;

struct PlyProperty {
    std::size_t countBytes = 0;  // 0: a scalar
    std::size_t itemBytes = 0;
};

struct PlyElement {
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

/// The bytes of a PLY scalar type; 0 for a word that names none.
std::size_t typeBytes(const std::string& type) {
    static const char* const ONE[] = {"char", "uchar", "int8", "uint8"};
    static const char* const TWO[] = {"short", "ushort", "int16", "uint16"};
    static const char* const FOUR[] = {"int", "uint", "float", "int32", "uint32", "float32"};
    for (const char* name : ONE) {
        if (type == name) return 1;
    }
    for (const char* name : TWO) {
        if (type == name) return 2;
    }
    for (const char* name : FOUR) {
        if (type == name) return 4;
    }
    return type == "double" || type == "float64" ? 8 : 0;
}

/// One header line into the elements; false when it is not one of a binary little-endian
/// header's lines.
bool readHeaderLine(const std::string& line, std::vector<PlyElement>* elements) {
    std::istringstream words(line);
    std::string word, type, more;
    words >> word;
    if (word == "comment" || word == "obj_info") return true;
    if (word == "format") {
        std::string version;
        words >> type >> version;
        return type == "binary_little_endian" && version == "1.0" && !(words >> more);
    }
    if (word == "element") {
        std::string name;
        std::uint64_t count = 0;
        if (!(words >> name >> count) || (words >> more)) return false;
        elements->push_back({count, {}});
        return true;
    }
    if (word != "property" || elements->empty() || !(words >> type)) return false;
    PlyProperty property;
    if (type == "list") {
        std::string countType;
        if (!(words >> countType >> type)) return false;
        property.countBytes = typeBytes(countType);
        if (property.countBytes == 0 || property.countBytes == 8) return false;
    }
    property.itemBytes = typeBytes(type);
    std::string name;
    if (property.itemBytes == 0 || !(words >> name) || (words >> more)) return false;
    elements->back().properties.push_back(property);
    return true;
}

/// The header's elements and its text; false when it does not parse.
bool readHeader(std::FILE* file, std::vector<PlyElement>* elements, std::string* text) {
    std::string line;
    bool first = true;
    for (int c; (c = std::fgetc(file)) != EOF && text->size() < MAX_HEADER_BYTES;) {
        text->push_back(static_cast<char>(c));
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (first && line != "ply") return false;
        if (line == "end_header") return !elements->empty();
        if (!first && !readHeaderLine(line, elements)) return false;
        first = false;
        line.clear();
    }
    return false;
}

/// A little-endian count of `bytes` bytes.
bool readCount(std::FILE* file, std::size_t bytes, std::uint64_t* count) {
    unsigned char raw[4];
    if (std::fread(raw, 1, bytes, file) != bytes) return false;
    *count = 0;
    for (std::size_t b = bytes; b-- > 0;) *count = (*count << 8) | raw[b];
    return true;
}

/// Reads past `bytes` bytes: small runs read through the stream's buffer, large ones sought.
bool skip(std::FILE* file, std::uint64_t bytes) {
    char scratch[4096];
    if (bytes > sizeof scratch) return ::fseeko(file, off_t(bytes), SEEK_CUR) == 0;
    return std::fread(scratch, 1, std::size_t(bytes), file) == bytes;
}

/// The data's bytes from `at`, where the stream stands: each element's records, fixed ones
/// skipped by their size, lists by their counts.
bool walkData(std::FILE* file, const std::vector<PlyElement>& elements, std::uint64_t at,
              std::uint64_t size) {
    for (const PlyElement& element : elements) {
        std::uint64_t fixed = 0;
        bool lists = false;
        for (const PlyProperty& property : element.properties) {
            lists = lists || property.countBytes != 0;
            fixed += property.countBytes != 0 ? 0 : property.itemBytes;
        }
        if (!lists) {
            if (fixed != 0 && element.count > (size - at) / fixed) return false;
            if (!skip(file, element.count * fixed)) return false;
            at += element.count * fixed;
            continue;
        }
        for (std::uint64_t i = 0; i < element.count; ++i) {
            for (const PlyProperty& property : element.properties) {
                std::uint64_t items = 1;
                if (property.countBytes != 0) {
                    if (!readCount(file, property.countBytes, &items)) return false;
                    at += property.countBytes;
                }
                if (items > (size - at) / property.itemBytes) return false;
                if (!skip(file, items * property.itemBytes)) return false;
                at += items * property.itemBytes;
            }
        }
    }
    return at == size;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool holdsWholePly(const std::string& path, std::string* header) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) return false;
    std::vector<PlyElement> elements;
    std::string text;
    if (!readHeader(file.get(), &elements, &text)) return false;
    if (!walkData(file.get(), elements, text.size(), std::uint64_t(info.st_size))) return false;
    if (header != nullptr) *header = text;
    return true;
}

}  // namespace tarnixcli
