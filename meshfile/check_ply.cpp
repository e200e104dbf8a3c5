// SPDX-License-Identifier: Apache-2.0
// PLY files checked before the importer sees them: the header line by line, then the data
// (binary or ASCII) element by element against it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "meshfile/assimp_import.h"
#include "meshfile/check.h"
#include "meshfile/scan.h"

namespace meshfile {

namespace {

// PLY headers, checked line by line before the importer sees them: it loops for ever on a
// header without a whole end_header line and reads out of bounds after some malformed
// element and property lines.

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace meshfile
