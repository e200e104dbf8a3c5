// SPDX-License-Identifier: Apache-2.0
// The Wavefront OBJ reader: the file's vertices, faces, normals and texture coordinates.
#include "meshfile/obj_loader.h"

#include <array>
#include <cerrno>
#include <charconv>  // std::from_chars
#include <climits>
#include <cmath>    // std::isfinite, std::ldexp, std::pow
#include <cstdio>   // std::FILE
#include <cstdlib>  // std::strtod
#include <cstring>  // std::strerror
#include <filesystem>
#include <string>
#include <system_error>  // std::errc
#include <unordered_set>
#include <vector>

namespace meshfile {

namespace {

// Text helpers

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Splits a line into its blank-separated words, reusing the vector's storage.
void splitWords(std::string_view line, std::vector<std::string_view>* out) {
    std::vector<std::string_view>& words = *out;
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

/// A real number as the format writes one, consumed whole:
/// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
bool isRealNumber(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < word.size() && isDigit(word[i])) ++i, ++intDigits;
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && isDigit(word[i])) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < word.size() && isDigit(word[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == word.size();
}

/// A non-zero OBJ index ([+-] digits) that fits in 32 bits.
bool parseIndex(std::string_view word, long long* index) {
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    if (i == word.size()) return false;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (!isDigit(word[i])) return false;
        value = value * 10 + (word[i] - '0');
        if (value > INT_MAX) return false;
    }
    if (value == 0) return false;
    *index = negative ? -value : value;
    return true;
}

// Numbers

/// Whether a real number (as isRealNumber accepts it) is finite as a 32-bit float once read
/// to the nearest double, as strtod reads it.
bool isFiniteAsFloat(std::string_view word) {
    // Without an exponent, fewer than 39 integer digits stay below 1e38, inside a float.
    constexpr std::size_t FINITE_DIGITS = 38;
    std::size_t integerPart = 0;
    bool fraction = false, exponent = false;
    for (const char c : word) {
        exponent = exponent || c == 'e' || c == 'E';
        fraction = fraction || c == '.';
        if (!fraction) ++integerPart;
    }
    if (!exponent && integerPart <= FINITE_DIGITS) return true;
    const std::string_view unsigned_ = word[0] == '+' ? word.substr(1) : word;
    const char* const end = unsigned_.data() + unsigned_.size();
    double value = 0.0;
    const std::from_chars_result read = std::from_chars(unsigned_.data(), end, value);
    if (read.ec != std::errc() || read.ptr != end) {
        // Beyond a double's range, where strtod's answer (infinity or a tiny value) counts.
        const std::string copy(word);
        value = std::strtod(copy.c_str(), nullptr);
    }
    return std::isfinite(static_cast<float>(value));
}

/// A coordinate as meshes have always been read: the integer digits summed into a double,
/// the fraction digit by digit, an exponent e applied as 5^e and 2^e; `fallback` when the
/// word is empty or its exponent has more than nine digits' worth. The order of operations
/// is kept exactly, so that every loaded value stays the same.
double readCoordinate(std::string_view word, double fallback) {
    const char* current = word.data();
    const char* const end = current + word.size();
    if (current >= end) return fallback;
    double mantissa = 0.0;
    int exponent = 0;
    char sign = '+';
    char exponentSign = '+';
    bool leadingDot = false;
    if (*current == '+' || *current == '-') {
        sign = *current++;
        leadingDot = current != end && *current == '.';
    } else if (*current == '.') {
        leadingDot = true;
    } else if (!isDigit(*current)) {
        return fallback;
    }
    int read = 0;
    if (!leadingDot) {
        for (; current != end && isDigit(*current); ++current, ++read) {
            mantissa *= 10;
            mantissa += static_cast<int>(*current - '0');
        }
        if (read == 0) return fallback;
    }
    if (current != end && *current == '.') {
        static constexpr double POWERS[] = {1.0,    0.1,     0.01,     0.001,
                                            0.0001, 0.00001, 0.000001, 0.0000001};
        constexpr int POWER_COUNT = sizeof POWERS / sizeof POWERS[0];
        for (++current, read = 1; current != end && isDigit(*current); ++current, ++read) {
            mantissa += static_cast<int>(*current - '0') *
                        (read < POWER_COUNT ? POWERS[read] : std::pow(10.0, -read));
        }
    }
    if (current != end && (*current == 'e' || *current == 'E')) {
        ++current;
        if (current != end && (*current == '+' || *current == '-')) {
            exponentSign = *current++;
        } else if (current == end || !isDigit(*current)) {
            return fallback;
        }
        for (read = 0; current != end && isDigit(*current); ++current, ++read) {
            if (exponent > INT_MAX / 10) return fallback;
            exponent *= 10;
            exponent += static_cast<int>(*current - '0');
        }
        exponent *= (exponentSign == '+' ? 1 : -1);
        if (read == 0) return fallback;
    }
    return (sign == '+' ? 1 : -1) *
           (exponent ? std::ldexp(mantissa * std::pow(5.0, exponent), exponent) : mantissa);
}

/// The float of the word at `at` of the line's words (after the keyword), or of `fallback`
/// when the line has fewer.
float coordinateAt(const std::vector<std::string_view>& words, std::size_t at, double fallback) {
    return static_cast<float>(at < words.size() ? readCoordinate(words[at], fallback) : fallback);
}

// Line and point statements
//
// Their vertex lists carry nothing for a mesh, but a list with an index that reads as 0 has
// always made the file unreadable; these read the list as that reading did: each vertex's
// parts through atoi, a part that reads as 0 failing.

/// Reads one vertex ("v", "v/t", "v//n" or "v/t/n") at `*token`, moving past it.
bool elementVertexReadable(const char** token) {
    const auto skipPart = [token] { *token += std::strcspn(*token, "/ \t\r"); };
    if (std::atoi(*token) == 0) return false;
    skipPart();
    if ((*token)[0] != '/') return true;
    ++*token;
    if ((*token)[0] == '/') {
        ++*token;
        if (std::atoi(*token) == 0) return false;
        skipPart();
        return true;
    }
    if (std::atoi(*token) == 0) return false;
    skipPart();
    if ((*token)[0] != '/') return true;
    ++*token;
    if (std::atoi(*token) == 0) return false;
    skipPart();
    return true;
}

/// Whether an `l` or `p` line's vertex list reads without a 0.
bool elementListReadable(std::string_view line) {
    const std::string text(line);
    const char* token = text.c_str();
    token += std::strspn(token, " \t");
    if (!isBlank(token[1])) return true;  // the keyword alone
    token += 2;
    while (token[0] != '\0') {
        if (!elementVertexReadable(&token)) return false;
        token += std::strspn(token, " \t\r");
    }
    return true;
}

// Reading
//
// One pass reads the grammar strictly, so that every fault is reported with its line, and
// keeps what the mesh needs as it goes; the mesh is made once the whole text has passed.

// Statements of the format that carry nothing for a mesh and are passed over.
const std::unordered_set<std::string_view> IGNORED_STATEMENTS = {
    "vt",     "vn",     "vp",     "l",      "p",          "o",        "g",    "s",
    "mg",     "usemtl", "mtllib", "cstype", "deg",        "bmat",     "step", "curv",
    "curv2",  "surf",   "parm",   "trim",   "hole",       "scrv",     "sp",   "end",
    "con",    "call",   "csh",    "bevel",  "c_interp",   "d_interp", "lod",  "maplib",
    "usemap", "ctech",  "stech",  "t",      "shadow_obj", "trace_obj"};

struct ForwardReference {
    std::size_t line;
    long long index;  // 1-based, beyond the vertices read before the line
};

/// A face vertex's texture coordinate or normal is an index into the `vt` or `vn` lines, a
/// negative one counted back from the lines read before the face, never 0; 0 stands for one
/// the face vertex does not give.
constexpr long long NO_CORNER_INDEX = 0;

// Corner normals (`vn`) and texture coordinates (`vt`), kept only when every corner of
// every face refers to one that exists: a file that gives them to some corners only, or
// refers past its `vn`/`vt` lines (which the validation lets through), has none.
template <std::size_t N>
class CornerValues {
  public:
    void addValue(const std::vector<std::string_view>& words) {
        std::array<float, N> value;
        for (std::size_t axis = 0; axis < N; ++axis)
            value[axis] = coordinateAt(words, axis + 1, 0.0);
        values_.push_back(value);
    }
    /// A corner's index as the face gives it, NO_CORNER_INDEX when it gives none.
    void addCorner(long long index) {
        if (!possible_) return;
        if (index == NO_CORNER_INDEX) {
            possible_ = false;
            corners_.clear();
            return;
        }
        // Positive: 1-based; negative: relative to the values read so far.
        corners_.push_back(index > 0 ? index - 1 : static_cast<long long>(values_.size()) + index);
    }
    /// Per polygon corner, when every corner's value exists.
    void finish(const CornerTable<std::uint32_t>& polygons,
                CornerTable<std::array<float, N>>* out) const {
        if (!possible_ || polygons.empty()) return;
        for (const long long corner : corners_) {
            if (corner < 0 || static_cast<std::size_t>(corner) >= values_.size()) return;
        }
        CornerTable<std::array<float, N>> perPolygon;
        perPolygon.reserve(polygons.size(), polygons.cornerCount());
        std::size_t next = 0;
        for (std::size_t p = 0; p < polygons.size(); ++p) {
            perPolygon.appendSized(polygons[p].size());
            for (std::array<float, N>& value : perPolygon.back()) value = values_[corners_[next++]];
        }
        *out = std::move(perPolygon);
    }

  private:
    std::vector<std::array<float, N>> values_;
    std::vector<long long> corners_;  // 0-based, perhaps outside the values
    bool possible_ = true;
};

class ObjReader {
  public:
    explicit ObjReader(const std::string& name) : name_(name) {}

    /// One line; `hasNul` when it holds a NUL byte.
    bool line(std::string_view text, std::size_t lineNumber, bool hasNul, std::string* error);
    /// The mesh, once every line has passed; false with `error` for a face that refers past
    /// the vertices or a point that is out of range.
    bool finish(Mesh* mesh, std::string* error);
    /// Where the `o` and `usemtl` lines began objects and materials.
    const FileObjects& objects() const { return objects_; }

  private:
    bool vertex(std::string* error);
    bool numbers(std::size_t least, std::size_t most, const char* what, std::string* error);
    bool face(std::string* error);
    bool faceVertex(std::string_view word, long long indices[3], std::string* error);
    bool fail(const std::string& message, std::string* error) const;

    const std::string& name_;
    std::size_t lineNumber_ = 0;
    std::vector<std::string_view> words_;  // the current line's
    long long vertices_ = 0;
    std::vector<ForwardReference> forward_;
    // The first `l` or `p` line whose vertex list does not read, and its keyword.
    std::size_t unreadableElementLine_ = 0;
    char unreadableElement_ = 0;
    std::vector<std::array<float, 3>> points_;
    CornerTable<std::uint32_t> polygons_;
    CornerValues<2> uvs_;
    CornerValues<3> normals_;
    FileObjects objects_;
};

bool ObjReader::fail(const std::string& message, std::string* error) const {
    *error = name_ + ":" + std::to_string(lineNumber_) + ": " + message;
    return false;
}

bool ObjReader::line(std::string_view text, std::size_t lineNumber, bool hasNul,
                     std::string* error) {
    lineNumber_ = lineNumber;
    if (hasNul) return fail("NUL byte in the text", error);
    splitWords(text, &words_);
    if (words_.empty() || words_[0][0] == '#') return true;
    const std::string_view keyword = words_[0];
    if (keyword == "v") return vertex(error);
    if (keyword == "f") return face(error);
    if (keyword == "vt") {
        if (!numbers(1, 3, "texture coordinate", error)) return false;
        uvs_.addValue(words_);
        return true;
    }
    if (keyword == "vn") {
        if (!numbers(3, 3, "normal", error)) return false;
        normals_.addValue(words_);
        return true;
    }
    if ((keyword == "l" || keyword == "p") && unreadableElementLine_ == 0 &&
        !elementListReadable(text)) {
        unreadableElementLine_ = lineNumber;
        unreadableElement_ = keyword[0];
    }
    if (keyword == "o" || keyword == "usemtl") {
        // The name is the rest of the line's words, as one.
        std::string name;
        for (std::size_t w = 1; w < words_.size(); ++w) {
            if (w > 1) name += ' ';
            name.append(words_[w]);
        }
        auto& starts = keyword == "o" ? objects_.objects : objects_.materials;
        starts.push_back({polygons_.size(), std::move(name)});
        return true;
    }
    if (IGNORED_STATEMENTS.count(keyword) != 0) return true;
    return fail("unknown statement '" + std::string(keyword) + "'", error);
}

bool ObjReader::numbers(std::size_t least, std::size_t most, const char* what, std::string* error) {
    const std::size_t count = words_.size() - 1;
    if (count < least || count > most) {
        return fail(std::string("malformed ") + what + ": " + std::to_string(count) +
                        " numbers where " + std::to_string(least) +
                        (least == most ? "" : " to " + std::to_string(most)) + " belong",
                    error);
    }
    for (std::size_t i = 1; i < words_.size(); ++i) {
        if (!isRealNumber(words_[i])) {
            return fail(std::string("malformed ") + what + ": '" + std::string(words_[i]) +
                            "' is not a number",
                        error);
        }
    }
    return true;
}

bool ObjReader::vertex(std::string* error) {
    // x y z, then an optional w or an optional r g b (and w).
    if (!numbers(3, 7, "vertex", error)) return false;
    for (std::size_t i = 1; i <= 3; ++i) {
        if (!isFiniteAsFloat(words_[i])) {
            return fail("vertex coordinate '" + std::string(words_[i]) + "' is out of range",
                        error);
        }
    }
    if (vertices_ == INT_MAX) return fail("too many vertices", error);
    ++vertices_;
    points_.push_back(
        {coordinateAt(words_, 1, 0.0), coordinateAt(words_, 2, 0.0), coordinateAt(words_, 3, 0.0)});
    return true;
}

bool ObjReader::face(std::string* error) {
    if (words_.size() < 4) {
        return fail(
            "a face needs at least 3 vertices, this one has " + std::to_string(words_.size() - 1),
            error);
    }
    // Written in place at the end of the table: a face that fails fails the whole file.
    polygons_.appendSized(words_.size() - 1);
    const std::span<std::uint32_t> polygon = polygons_.back();
    long long farthest = 0;
    for (std::size_t i = 1; i < words_.size(); ++i) {
        long long indices[3] = {0, NO_CORNER_INDEX, NO_CORNER_INDEX};  // vertex, uv, normal
        if (!faceVertex(words_[i], indices, error)) return false;
        const long long index = indices[0];
        if (index < 0) {
            if (vertices_ + index < 0) {
                return fail("face index " + std::to_string(index) + " is before the first of the " +
                                std::to_string(vertices_) + " vertices read so far",
                            error);
            }
            polygon[i - 1] = static_cast<std::uint32_t>(vertices_ + index);
        } else {
            if (index > farthest) farthest = index;
            polygon[i - 1] = static_cast<std::uint32_t>(index - 1);
        }
        uvs_.addCorner(indices[1]);
        normals_.addCorner(indices[2]);
    }
    if (farthest > vertices_) forward_.push_back({lineNumber_, farthest});
    return true;
}

bool ObjReader::faceVertex(std::string_view word, long long indices[3], std::string* error) {
    // v, v/t, v//n or v/t/n
    const std::size_t first = word.find('/');
    const std::string_view vertexPart = word.substr(0, first);
    bool wellFormed = parseIndex(vertexPart, &indices[0]);
    if (wellFormed && first != std::string_view::npos) {
        const std::string_view rest = word.substr(first + 1);
        const std::size_t second = rest.find('/');
        const std::string_view texturePart = rest.substr(0, second);
        if (second == std::string_view::npos) {
            wellFormed = parseIndex(texturePart, &indices[1]);
        } else {
            wellFormed = (texturePart.empty() || parseIndex(texturePart, &indices[1])) &&
                         parseIndex(rest.substr(second + 1), &indices[2]);
        }
    }
    if (!wellFormed) return fail("malformed face vertex '" + std::string(word) + "'", error);
    return true;
}

bool ObjReader::finish(Mesh* mesh, std::string* error) {
    for (const ForwardReference& reference : forward_) {
        if (reference.index > vertices_) {
            lineNumber_ = reference.line;
            return fail("face index " + std::to_string(reference.index) + " is outside the " +
                            std::to_string(vertices_) + " vertices",
                        error);
        }
    }
    if (unreadableElementLine_ != 0) {
        *error = name_ + ": Failed parse `" + unreadableElement_ +
                 "' line(e.g. zero value for vertex index. line " +
                 std::to_string(unreadableElementLine_) + ".)";
        return false;
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        for (const float coordinate : points_[i]) {
            if (!std::isfinite(coordinate)) {
                *error = name_ + ": vertex " + std::to_string(i + 1) + " is out of range";
                return false;
            }
        }
    }
    Mesh result;
    uvs_.finish(polygons_, &result.uvs);
    normals_.finish(polygons_, &result.normals);
    result.points = std::move(points_);
    result.polygons = std::move(polygons_);
    *mesh = std::move(result);
    return true;
}

/// Feeds every line to the reader, splitting at \n, \r\n and \r; `owned`, when given, is
/// the text's string, emptied once the lines are read, before the mesh is made.
bool read(std::string_view text, const std::string& name, Mesh* mesh, std::string* error,
          FileObjects* objects, std::string* owned = nullptr) {
    ObjReader reader(name);
    // Only the line of the first NUL can hold one before the reading stops.
    const std::size_t firstNul = text.find('\0');
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        const bool hasNul = firstNul >= start && firstNul < end;
        if (!reader.line(text.substr(start, end - start), ++lineNumber, hasNul, error)) {
            return false;
        }
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
    if (objects != nullptr) *objects = reader.objects();
    if (owned != nullptr) std::string().swap(*owned);
    return reader.finish(mesh, error);
}

// Files

bool readWholeFile(const std::string& path, std::string* contents, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    // The size of a regular file saves growing the text as it comes.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError) text.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = path + ": cannot read: " + std::strerror(readErrno);
        return false;
    }
    *contents = std::move(text);
    return true;
}

}  // namespace

bool loadObjText(std::string_view text, const std::string& name, Mesh* mesh, std::string* error,
                 FileObjects* objects) {
    Mesh result;
    FileObjects found;
    if (!read(text, name, &result, error, &found)) return false;
    *mesh = std::move(result);
    if (objects != nullptr) *objects = std::move(found);
    return true;
}

bool loadObjTextOnce(std::string* text, const std::string& name, Mesh* mesh, std::string* error,
                     FileObjects* objects) {
    Mesh result;
    FileObjects found;
    if (!read(*text, name, &result, error, &found, text)) return false;
    *mesh = std::move(result);
    if (objects != nullptr) *objects = std::move(found);
    return true;
}

bool loadObjFile(const std::string& path, Mesh* mesh, std::string* error) {
    std::string text;
    if (!readWholeFile(path, &text, error)) return false;
    return loadObjText(text, path, mesh, error);
}

}  // namespace meshfile
