/*
 * Reads OBJ text into a mesh in two passes over the same text. First validate feeds the lines to
 * ObjValidator, which reports a fault with its line number and collects the vertex count of each
 * face. Then tinyobj parses the text, and buildMesh joins its indices with the collected counts,
 * checking one against the other. loadObjFile reads a file and hands over to loadObjText, which
 * assigns the caller's mesh only after both passes agree on the number of faces.
 */
#include "standin/obj_loader.h"

#include <tiny_obj_loader.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>    // std::isfinite
#include <cstdio>   // std::FILE
#include <cstdlib>  // std::strtod
#include <cstring>  // std::strerror
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace standin {

namespace {

// Text helpers

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Splits a line into its blank-separated words.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // Trailing blanks end the loop with an empty word, which is dropped here. Callers rely on
        // this when they read the first character of a word unchecked.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

/// A real number as the parser reads one, consumed whole:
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
    // At least one digit is needed on either side of the point: "1." and ".5" pass, while "-", "."
    // and ".e3" fail.
    if (intDigits + fracDigits == 0) return false;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < word.size() && isDigit(word[i])) ++i, ++expDigits;
        // An exponent mark must be followed by digits, so "1e" and "1e+" are refused.
        if (expDigits == 0) return false;
    }
    // Requiring the whole word to be used up refuses trailing characters, as in "1.5x", and words
    // such as "nan" fail earlier for lack of digits.
    return i == word.size();
}

/// A non-zero OBJ index ([+-] digits) that fits in 32 bits.
bool parseIndex(std::string_view word, long long* index) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is stepped over whichever it is, and only a minus sets the flag.
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    // Catches an empty word as well as a lone sign. faceVertex relies on this to refuse a missing
    // index, as in "1/".
    if (i == word.size()) return false;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (!isDigit(word[i])) return false;
        value = value * 10 + (word[i] - '0');
        // Checked after each digit, so value stays below about ten times INT_MAX and cannot
        // overflow a long long however many digits follow. The same bound holds for negative
        // indices: -2147483648 is refused.
        if (value > INT_MAX) return false;
    }
    if (value == 0) return false;
    *index = negative ? -value : value;
    return true;
}

// Validation
//
// The parser is lenient: it reads a malformed number as 0, stops a number at the first
// stray character and accepts indices outside the vertices. This pass reads the same
// grammar strictly, so that every fault is reported with its line before a mesh is made.

// Statements of the format that carry nothing for a mesh and are passed over.
const std::unordered_set<std::string_view> IGNORED_STATEMENTS = {
    "vt",     "vn",     "vp",     "l",      "p",          "o",        "g",    "s",
    "mg",     "usemtl", "mtllib", "cstype", "deg",        "bmat",     "step", "curv",
    "curv2",  "surf",   "parm",   "trim",   "hole",       "scrv",     "sp",   "end",
    "con",    "call",   "csh",    "bevel",  "c_interp",   "d_interp", "lod",  "maplib",
    "usemap", "ctech",  "stech",  "t",      "shadow_obj", "trace_obj"};

// A positive face index may name a vertex that appears later in the file, so it can be judged only
// at the end. The line is kept so that the message can still point at the face.
struct ForwardReference {
    std::size_t line;
    long long index;  // 1-based, beyond the vertices read before the line
};

// Takes the text one line at a time through line(), in file order, and then one call of finish().
// The order matters because negative indices count back from the vertices read so far. Once a call
// has returned false, the validator should not be fed further.
class ObjValidator {
  public:
    explicit ObjValidator(const std::string& name) : name_(name) {}

    bool line(std::string_view text, std::size_t lineNumber, std::string* error);
    bool finish(std::string* error);
    /// The vertex count of every face, in file order.
    const std::vector<std::size_t>& faceSizes() const { return faceSizes_; }

  private:
    bool vertex(const std::vector<std::string_view>& words, std::string* error);
    bool numbers(const std::vector<std::string_view>& words, std::size_t least, std::size_t most,
                 const char* what, std::string* error);
    bool face(const std::vector<std::string_view>& words, std::string* error);
    bool faceVertex(std::string_view word, long long* vertexIndex, std::string* error);
    bool fail(const std::string& message, std::string* error) const;

    // Held by reference, so the string given to the constructor must outlive the validator.
    const std::string& name_;
    // The line that fail() names; line() sets it before checking anything, and finish() sets it
    // back to the line of a stored reference.
    std::size_t lineNumber_ = 0;
    // The number of `v` statements accepted so far, kept at or below INT_MAX.
    long long vertices_ = 0;
    std::vector<std::size_t> faceSizes_;
    std::vector<ForwardReference> forward_;
};

// Returns false in every case, so that a check can report its message and give up in a single
// return statement.
bool ObjValidator::fail(const std::string& message, std::string* error) const {
    *error = name_ + ":" + std::to_string(lineNumber_) + ": " + message;
    return false;
}

bool ObjValidator::line(std::string_view text, std::size_t lineNumber, std::string* error) {
    lineNumber_ = lineNumber;
    if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the text", error);
    std::vector<std::string_view> words = splitWords(text);
    // A comment is recognised by the first character of the first word, so "#note" without a blank
    // counts as one too.
    if (words.empty() || words[0][0] == '#') return true;
    const std::string_view keyword = words[0];
    if (keyword == "v") return vertex(words, error);
    if (keyword == "f") return face(words, error);
    // Texture coordinates and normals are checked for form only; their values are not kept here,
    // and the indices that refer to them are not compared with their number.
    if (keyword == "vt") return numbers(words, 1, 3, "texture coordinate", error);
    if (keyword == "vn") return numbers(words, 3, 3, "normal", error);
    if (IGNORED_STATEMENTS.count(keyword) != 0) return true;
    return fail("unknown statement '" + std::string(keyword) + "'", error);
}

bool ObjValidator::numbers(const std::vector<std::string_view>& words, std::size_t least,
                           std::size_t most, const char* what, std::string* error) {
    // The keyword is words[0], so the count leaves it out: "vn 0 0 1" is four words and three
    // numbers.
    const std::size_t count = words.size() - 1;
    if (count < least || count > most) {
        return fail(std::string("malformed ") + what + ": " + std::to_string(count) +
                        " numbers where " + std::to_string(least) +
                        (least == most ? "" : " to " + std::to_string(most)) + " belong",
                    error);
    }
    // Runs after the count check, so a line with both faults is reported for its count.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!isRealNumber(words[i])) {
            return fail(std::string("malformed ") + what + ": '" + std::string(words[i]) +
                            "' is not a number",
                        error);
        }
    }
    return true;
}

bool ObjValidator::vertex(const std::vector<std::string_view>& words, std::string* error) {
    // x y z, then an optional w or an optional r g b (and w).
    if (!numbers(words, 3, 7, "vertex", error)) return false;
    for (std::size_t i = 1; i <= 3; ++i) {
        // strtod needs a terminating null, which a view into the line does not have, hence the
        // copy.
        const std::string word(words[i]);
        // A word can be a well-formed number and still not fit a float: 1e39 passes isRealNumber
        // but is refused here. This covers the three coordinates, not the optional numbers after
        // them.
        if (!std::isfinite(static_cast<float>(std::strtod(word.c_str(), nullptr)))) {
            return fail("vertex coordinate '" + word + "' is out of range", error);
        }
    }
    // Keeps vertex numbers within the range of an int, which is the range parseIndex accepts and
    // the type in which the parser returns indices.
    if (vertices_ == INT_MAX) return fail("too many vertices", error);
    ++vertices_;
    return true;
}

bool ObjValidator::face(const std::vector<std::string_view>& words, std::string* error) {
    if (words.size() < 4) {
        return fail(
            "a face needs at least 3 vertices, this one has " + std::to_string(words.size() - 1),
            error);
    }
    // The largest positive index stands for the whole face: if it turns out to be inside the
    // vertices, so are the smaller ones.
    long long farthest = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        long long index = 0;
        if (!faceVertex(words[i], &index, error)) return false;
        if (index < 0) {
            // With 4 vertices read, -4 gives 0 and names the first of them, while -5 gives -1 and
            // is refused. Vertices that follow later cannot mend this, so it need not wait for
            // finish().
            if (vertices_ + index < 0) {
                return fail("face index " + std::to_string(index) + " is before the first of the " +
                                std::to_string(vertices_) + " vertices read so far",
                            error);
            }
        } else if (index > farthest) {
            farthest = index;
        }
    }
    // An index equal to the count names the last vertex read, so only a larger one is put off to
    // finish().
    if (farthest > vertices_) forward_.push_back({lineNumber_, farthest});
    // One entry per accepted face, in file order; buildMesh matches them to the parser's faces by
    // position.
    faceSizes_.push_back(words.size() - 1);
    return true;
}

bool ObjValidator::faceVertex(std::string_view word, long long* vertexIndex, std::string* error) {
    // v, v/t, v//n or v/t/n
    const std::size_t first = word.find('/');
    const std::string_view vertexPart = word.substr(0, first);
    // Only the vertex index is handed back. Texture and normal indices are parsed into a dummy to
    // check their form.
    bool wellFormed = parseIndex(vertexPart, vertexIndex);
    if (wellFormed && first != std::string_view::npos) {
        const std::string_view rest = word.substr(first + 1);
        const std::size_t second = rest.find('/');
        long long unused = 0;
        const std::string_view texturePart = rest.substr(0, second);
        // Without a second slash the texture index must be there: "1/2" passes and "1/" fails.
        if (second == std::string_view::npos) {
            wellFormed = parseIndex(texturePart, &unused);
        } else {
            // With a second slash the texture index may be empty but the normal may not: "1//3"
            // passes and "1/2/" fails. In "1/2/3/4" the last part is "3/4", which is not an index.
            wellFormed = (texturePart.empty() || parseIndex(texturePart, &unused)) &&
                         parseIndex(rest.substr(second + 1), &unused);
        }
    }
    if (!wellFormed) return fail("malformed face vertex '" + std::string(word) + "'", error);
    return true;
}

// Call it after the last line, when the vertex count is final. References are checked in file
// order, so the first face that reaches outside is the one reported.
bool ObjValidator::finish(std::string* error) {
    for (const ForwardReference& reference : forward_) {
        if (reference.index > vertices_) {
            lineNumber_ = reference.line;
            return fail("face index " + std::to_string(reference.index) + " is outside the " +
                            std::to_string(vertices_) + " vertices",
                        error);
        }
    }
    return true;
}

/// Feeds every line to the validator, splitting at \n, \r\n and \r as the parser does.
bool validate(std::string_view text, const std::string& name, std::vector<std::size_t>* faceSizes,
              std::string* error) {
    ObjValidator validator(name);
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        if (!validator.line(text.substr(start, end - start), ++lineNumber, error)) return false;
        // Takes \r\n as one line end; otherwise each such pair would add an empty line and the
        // reported line numbers would run ahead.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n') {
            ++end;
        }
        // Steps over the line end. When the last line has none, start passes the end of the text
        // and the loop stops.
        start = end + 1;
    }
    *faceSizes = validator.faceSizes();
    return validator.finish(error);
}

// Reading

bool readWholeFile(const std::string& path, std::string* contents, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = path + ": cannot read: " + std::strerror(readErrno);
        return false;
    }
    *contents = std::move(text);
    return true;
}

/// The parser's first message line, for faults the validation pass did not foresee.
std::string firstLine(const std::string& text) {
    std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// Corner normals (`vn`) and texture coordinates (`vt`), kept only when every corner of
// every face refers to one that exists: a file that gives them to some corners only, or
// refers past its `vn`/`vt` lines (which the validation lets through as before), has none.
class CornerAttributes {
  public:
    void addPolygon(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::index_t>& indices,
                    std::size_t first, std::size_t count) {
        std::vector<std::array<float, 3>> normals(count);
        std::vector<std::array<float, 2>> uvs(count);
        for (std::size_t k = 0; k < count; ++k) {
            const tinyobj::index_t& index = indices[first + k];
            // The flag drops at the first corner without a valid normal and stays down. From then
            // on the short circuit skips the lookups and no more lists are stored. Texture
            // coordinates follow the same scheme independently.
            hasNormals_ = hasNormals_ && fetch(attrib.normals, index.normal_index, &normals[k]);
            hasUvs_ = hasUvs_ && fetch(attrib.texcoords, index.texcoord_index, &uvs[k]);
        }
        if (hasNormals_) normals_.push_back(std::move(normals));
        if (hasUvs_) uvs_.push_back(std::move(uvs));
    }

    void finish(Mesh* mesh) {
        if (hasNormals_ && !normals_.empty()) mesh->normals = std::move(normals_);
        if (hasUvs_ && !uvs_.empty()) mesh->uvs = std::move(uvs_);
    }

  private:
    template <std::size_t N>
    static bool fetch(const std::vector<tinyobj::real_t>& values, int index,
                      std::array<float, N>* out) {
        // The parser marks an absent index with -1, which the first test catches. Dividing by N
        // counts whole tuples: 9 values with N = 3 allow the indices 0 to 2.
        if (index < 0 || static_cast<std::size_t>(index) >= values.size() / N) return false;
        for (std::size_t axis = 0; axis < N; ++axis) (*out)[axis] = values[N * index + axis];
        return true;
    }

    bool hasNormals_ = true;
    bool hasUvs_ = true;
    std::vector<std::vector<std::array<float, 3>>> normals_;
    std::vector<std::vector<std::array<float, 2>>> uvs_;
};

// The parser keeps each face's vertex count in 8 bits, so a face of 256 or more vertices
// would come back cut short; the counts are the validation pass's, the indices the parser's.
bool buildMesh(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
               const std::vector<std::size_t>& faceSizes, const std::string& name, Mesh* mesh,
               std::string* error) {
    // Built locally, so the caller's mesh keeps its content when a later check fails.
    Mesh result;
    CornerAttributes corners;
    const std::size_t pointCount = attrib.vertices.size() / 3;
    result.points.resize(pointCount);
    for (std::size_t i = 0; i < pointCount; ++i) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            result.points[i][axis] = attrib.vertices[3 * i + axis];
            // The message counts vertices from 1, as OBJ does, hence i + 1.
            if (!std::isfinite(result.points[i][axis])) {
                *error = name + ": vertex " + std::to_string(i + 1) + " is out of range";
                return false;
            }
        }
    }
    // Shapes follow each other in file order, and so do the faces within each shape.
    std::size_t face = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        // Where the current face's indices start within this shape's index list. It restarts with
        // each shape, while face runs on through all of them because faceSizes covers the whole
        // file.
        std::size_t next = 0;
        for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++face) {
            // The parser's 8-bit count must equal the true count modulo 256: a face of 300
            // vertices comes back as 44, and 300 % 256 = 44. If faceSizes runs out, 0 stands in,
            // which does not match a face that has a nonzero count. The second test keeps the
            // reads below inside the index list.
            const std::size_t vertexCount = face < faceSizes.size() ? faceSizes[face] : 0;
            if (vertexCount % 256 != shape.mesh.num_face_vertices[f] ||
                next + vertexCount > shape.mesh.indices.size()) {
                *error = name + ": face " + std::to_string(face + 1) + " was not read whole";
                return false;
            }
            std::vector<std::uint32_t> polygon(vertexCount);
            for (std::size_t k = 0; k < vertexCount; ++k) {
                const int index = shape.mesh.indices[next + k].vertex_index;
                // The parser's indices count from 0, so the message adds 1 to show the number as
                // the file would write it.
                if (index < 0 || static_cast<std::size_t>(index) >= pointCount) {
                    *error = name + ": face index " + std::to_string(index + 1) +
                             " is outside the " + std::to_string(pointCount) + " vertices";
                    return false;
                }
                polygon[k] = static_cast<std::uint32_t>(index);
            }
            corners.addPolygon(attrib, shape.mesh.indices, next, vertexCount);
            next += vertexCount;
            result.polygons.push_back(std::move(polygon));
        }
    }
    corners.finish(&result);
    *mesh = std::move(result);
    return true;
}

}  // namespace

bool loadObjText(std::string_view text, const std::string& name, Mesh* mesh, std::string* error) {
    std::vector<std::size_t> faceSizes;
    if (!validate(text, name, &faceSizes, error)) return false;

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    // The stream holds its own copy of the text, because the parser reads from a stream and a
    // string_view cannot serve as one.
    std::istringstream stream{std::string(text)};
    // No material reader: an OBJ's material files are never opened.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &stream, nullptr,
                          /*triangulate=*/false)) {
        *error = name + ": " + (errors.empty() ? "not a readable OBJ" : firstLine(errors));
        return false;
    }
    Mesh result;
    if (!buildMesh(attrib, shapes, faceSizes, name, &result, error)) return false;
    // buildMesh checks the faces that the parser returned, one by one. This catches faces missing
    // from the end, which that loop would not notice.
    if (result.polygons.size() != faceSizes.size()) {
        *error = name + ": " + std::to_string(faceSizes.size()) + " faces in the text but " +
                 std::to_string(result.polygons.size()) + " read";
        return false;
    }
    *mesh = std::move(result);
    return true;
}

// Reads the file without a size limit and uses its path as the name in messages. A caller that
// already holds the text can call loadObjText directly.
bool loadObjFile(const std::string& path, Mesh* mesh, std::string* error) {
    std::string text;
    if (!readWholeFile(path, &text, error)) return false;
    return loadObjText(text, path, mesh, error);
}

}  // namespace standin
