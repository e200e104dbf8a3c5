/*
 * Loads a mesh from disk, choosing the reader by the file's content first and by its extension
 * second. loadMeshFile reads the start of the file through readHead, lets detectMeshFormat choose
 * a format, then sends OBJ files to loadObj and the other formats to importMeshFile. On both paths
 * the points are then welded in a local mesh. The caller's mesh and info are assigned after that
 * last step, so a failed load leaves them as they were.
 */
#include "standin/mesh_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "standin/obj_loader.h"

namespace standin {

namespace {

// The share of the file that format detection looks at: 65536 bytes, or the whole file when it is
// smaller.
constexpr std::size_t HEAD_BYTES = 1 << 16;

// Signatures

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal and
    // is not read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// Skips a UTF-8 byte order mark, then blanks and line ends, so that text formats are recognised
// behind them. The mark is looked for once, at the very start.
std::string_view skipSpace(std::string_view text) {
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() &&
           (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
        text.remove_prefix(1);
    }
    return text;
}

// Builds the number low byte first, so the machine's byte order and alignment do not matter: the
// bytes 02 01 00 00 give 258. The caller must make sure that four bytes exist from `at` on.
std::uint32_t littleU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The format has no magic number, so the triangle count at byte 80 must explain the exact file
// size: 2 triangles need 84 + 50 * 2 = 184 bytes. The product is taken in 64 bits, where a 32-bit
// count cannot overflow it.
bool isBinaryStl(std::string_view head, std::uint64_t size) {
    return size >= 84 && head.size() >= 84 && 84 + 50 * std::uint64_t(littleU32(head, 80)) == size;
}

// Two leading bytes are weak evidence, so the length stored right after them must also equal the
// file size.
bool isThreeDs(std::string_view head, std::uint64_t size) {
    return head.size() >= 6 && startsWith(head, "\x4d\x4d") && littleU32(head, 2) == size;
}

// The keyword must be followed by a blank, a line end or nothing, so that a word such as OFFSET
// does not match.
bool isOff(std::string_view head) {
    return startsWith(head, "OFF") && (head.size() == 3 || head[3] == '\n' || head[3] == '\r' ||
                                       head[3] == ' ' || head[3] == '\t');
}

// The first match wins, and format is written only on a match. The PLY, OFF and binary signatures
// must sit at byte 0, while the XML, JSON and "solid" tests allow leading space. An opening < or {
// proves little, so a second marker is searched for in the head. OBJ has no signature here and is
// left to the extension.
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
    // A dot before the last slash belongs to a directory: meshes.v2/part has no extension, while
    // dir/Part.OBJ gives "obj".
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

// glTF and GLB share one importer format. OBJ is listed to complete the switch; loadMeshFile sends
// it to loadObj and does not ask for its importer format.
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
    // Checked before the open, because opening a pipe can block and the size of a directory or
    // device says nothing about its content.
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
    // The buffer is sized from stat and then cut to what fread returned, so a file that shrank in
    // between leaves no padding of zero bytes.
    head->resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, *size)));
    head->resize(std::fread(head->data(), 1, head->size(), file.get()));
    if (std::ferror(file.get()) != 0) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

// A count equal to its limit passes. The fault carries no path; loadObj puts it in front.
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
    // The read cap equals the file size limit, so a file within the limit is read whole here,
    // unlike the first read in loadMeshFile.
    if (!readHead(path, limits.fileBytes, static_cast<std::size_t>(limits.fileBytes), &text, &size,
                  error)) {
        return false;
    }
    Mesh result;
    if (!loadObjText(text, path, &result, error)) return false;
    std::string fault;
    if (!checkLimits(result, limits, &fault)) {
        *error = path + ": " + fault;
        return false;
    }
    *mesh = std::move(result);
    return true;
}

// Faults that the importer of the format does not survive (it loops for ever on them),
// refused before it runs.
bool importerCanTake(MeshFormat format, std::string_view head, std::string* fault) {
    if (format == MeshFormat::Ply && head.find("\nend_header") == std::string_view::npos) {
        *fault = "the PLY header has no end_header line";
        return false;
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
    // The signature wins: a PLY file named part.obj is read as PLY. The extension decides only
    // when no signature matches.
    return signatureFormat(head, fileSize, format) || extensionFormat(path, format);
}

bool loadMeshFile(const std::string& path, const MeshFileOptions& options, Mesh* mesh,
                  std::string* error, MeshFileInfo* info) {
    const WeldOptions& weld = options.weld;
    // Written as a negation so that NaN is refused along with infinity, zero and negative
    // distances. The other modes skip this check.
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
        if (!importerCanTake(format, head, &fault)) {
            *error = path + ": " + fault;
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

}  // namespace standin
