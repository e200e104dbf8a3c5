// SPDX-License-Identifier: Apache-2.0
// Which format a mesh file is: by its signature where it has one, else by its extension.
#include "meshfile/detect.h"

#include <cctype>
#include <utility>

#include "meshfile/scan.h"

namespace meshfile {

namespace {

// Signatures

bool isThreeDs(std::string_view head, std::uint64_t size) {
    // The length test comes first, so that the four bytes at offsets 2 to 5 are there to read. Two
    // letters "MM" can begin any text, so the length after them must also equal the file's size.
    return head.size() >= 6 && startsWith(head, "\x4d\x4d") && littleU32(head, 2) == size;
}

// The size test stands before head[3], so a head of just "OFF" matches without reading past its
// end. A word such as "OFFSET" does not match.
bool isOff(std::string_view head) {
    return startsWith(head, "OFF") && (head.size() == 3 || head[3] == '\n' || head[3] == '\r' ||
                                       head[3] == ' ' || head[3] == '\t');
}

bool signatureFormat(std::string_view head, std::uint64_t size, MeshFormat* format) {
    const std::string_view text = skipSpace(head);
    // The first match decides. A text that starts with "{" but has no "asset" within head falls
    // through to the STL tests.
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
        // *format is still untouched here, so the extension can decide.
        return false;
    }
    return true;
}

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "v1.2/mesh" has no extension, while
    // "v1.2/mesh.PLY" gives "ply".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes from 0x80 up.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool extensionFormat(const std::string& path, MeshFormat* format) {
    // Names are in lower case to match lowerExtension. OBJ has no signature above, so this table
    // is the only way to it.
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
    // Reached only by a value that is none of the enumerators.
    return "";
}

const char* readFormatsList() { return "OBJ, PLY, STL, OFF, glTF, GLB, FBX, DAE, 3DS"; }

bool detectMeshFormat(std::string_view head, std::uint64_t fileSize, const std::string& path,
                      MeshFormat* format) {
    // Content wins over the name: a PLY file called mesh.stl is Ply. The path is looked at only
    // when no signature matches.
    return signatureFormat(head, fileSize, format) || extensionFormat(path, format);
}

}  // namespace meshfile
