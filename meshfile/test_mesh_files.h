// SPDX-License-Identifier: Apache-2.0
// Small writers of every mesh format read here, for tests: each writes what a
// typical exporter writes, from a mesh of vertex positions (with optional normals and
// texture coordinates per vertex) and indexed faces. Written here, not by the importer's
// library, so that the readers are checked against files made independently.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile::testing {

// Writes one in-memory mesh as OBJ, PLY, OFF, STL, glTF, GLB, FBX, COLLADA or 3DS content. A test
// makes a FileMesh with `indexed` or `splitCorners` and hands it to a writer; the writers return
// strings, and only writeGltf puts its result on disk itself. STL, glTF and 3DS get their
// triangles from fanTriangles, while OBJ, PLY, OFF, FBX and COLLADA keep whole polygons. One face
// entry indexes positions, normals and uvs alike, so normals and uvs must be empty or as long as
// positions. Binary numbers go through appendRaw in the machine's own byte order, so the binary
// formats need a little-endian machine.
struct FileMesh {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;  // per vertex, or empty
    std::vector<std::array<float, 2>> uvs;      // per vertex (v up), or empty
    std::vector<std::vector<std::uint32_t>> faces;
};

/// The mesh as an indexed file stores it: its points as the vertices.
inline FileMesh indexed(const Mesh& mesh) {
    // Normals and texture coordinates stay empty because Mesh keeps them per polygon corner, and a
    // point shared by several corners could have only one of each. Use splitCorners to carry them
    // over.
    return {mesh.points, {}, {}, mesh.polygons.toVectors()};
}

/// One vertex per polygon corner, as glTF and STL store a mesh, with the corner's normal and
/// texture coordinates where the mesh has them.
inline FileMesh splitCorners(const Mesh& mesh) {
    // Shared points are repeated: two triangles with a common edge come out as six positions and
    // the faces {0,1,2} and {3,4,5}.
    FileMesh out;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        std::vector<std::uint32_t> face;
        for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
            // Taken before the push below, so the size is the index this corner is about to get.
            face.push_back(static_cast<std::uint32_t>(out.positions.size()));
            out.positions.push_back(mesh.points[mesh.polygons[p][k]]);
            // Pushed for each corner or for none, which keeps the array parallel to positions.
            if (!mesh.normals.empty()) out.normals.push_back(mesh.normals[p][k]);
            if (!mesh.uvs.empty()) out.uvs.push_back(mesh.uvs[p][k]);
        }
        out.faces.push_back(face);
    }
    return out;
}

/// Each face as a fan of triangles from its first corner.
inline std::vector<std::array<std::uint32_t, 3>> fanTriangles(const FileMesh& mesh) {
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (const auto& face : mesh.faces) {
        // A face of n corners gives n - 2 triangles: {4,5,6,7} becomes {4,5,6} and {4,6,7}, with
        // the winding kept. Writing k + 1 < size() instead of k < size() - 1 keeps an empty face
        // from wrapping around to a huge bound; faces of fewer than three corners give nothing.
        // The fan covers exactly the face only when the face is convex, or at least wholly visible
        // from its first corner.
        for (std::size_t k = 1; k + 1 < face.size(); ++k) {
            triangles.push_back({face[0], face[k], face[k + 1]});
        }
    }
    return triangles;
}

// Bytes and numbers

inline std::string number(double value) {
    // Nine significant digits are enough for a float to read back as the same value. The longest
    // result, such as -1.23456789e-308, fits well within the 32 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The width of the file's field is the size of T, so callers cast to the exact type the format
// wants: the value 258 as a uint16_t adds the bytes 02 01 on a little-endian machine, as an int it
// would add four. T must be trivially copyable, since its memory is copied as it is.
template <typename T>
void appendRaw(std::string* out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out->append(bytes, sizeof(T));
}

// Binary mode keeps line ends and raw bytes from being translated on Windows. The temporary stream
// closes at the end of the statement, so the content is flushed before a reader opens the path.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Formats

inline std::string objText(const FileMesh& mesh) {
    std::string out;
    for (const auto& p : mesh.positions) {
        out += "v " + number(p[0]) + " " + number(p[1]) + " " + number(p[2]) + "\n";
    }
    for (const auto& t : mesh.uvs) out += "vt " + number(t[0]) + " " + number(t[1]) + "\n";
    for (const auto& n : mesh.normals) {
        out += "vn " + number(n[0]) + " " + number(n[1]) + " " + number(n[2]) + "\n";
    }
    for (const auto& face : mesh.faces) {
        out += "f";
        for (std::uint32_t v : face) {
            // OBJ counts from 1, so vertex 0 is written as 1. The same number serves for position,
            // texture coordinate and normal.
            const std::string i = std::to_string(v + 1);
            out += " " + i;
            // The slashes tell the reader which index is which. For vertex 0 the corner is "1"
            // with positions only, "1/1" with uvs, "1//1" with normals and "1/1/1" with both.
            if (!mesh.uvs.empty() || !mesh.normals.empty()) out += "/";
            if (!mesh.uvs.empty()) out += i;
            if (!mesh.normals.empty()) out += "/" + i;
        }
        out += "\n";
    }
    return out;
}

inline std::string plyText(const FileMesh& mesh, bool binary) {
    std::string out = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                      " 1.0\nelement vertex " + std::to_string(mesh.positions.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n";
    // The order in which properties are declared is the order of the values in each vertex row, so
    // these two lines must keep the same order as the inserts in the vertex loop below.
    if (!mesh.normals.empty()) out += "property float nx\nproperty float ny\nproperty float nz\n";
    if (!mesh.uvs.empty()) out += "property float s\nproperty float t\n";
    // The types named here fix the widths written in the face loop: one byte for the corner count,
    // four for each index. A binary face can therefore have at most 255 corners.
    out += "element face " + std::to_string(mesh.faces.size()) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        // Collecting the row first lets one loop write both forms; the text form puts a blank
        // before each value but the first.
        std::vector<float> values(mesh.positions[v].begin(), mesh.positions[v].end());
        if (!mesh.normals.empty())
            values.insert(values.end(), mesh.normals[v].begin(), mesh.normals[v].end());
        if (!mesh.uvs.empty()) values.insert(values.end(), mesh.uvs[v].begin(), mesh.uvs[v].end());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (binary)
                appendRaw(&out, values[i]);
            else
                out += (i ? " " : "") + number(values[i]);
        }
        if (!binary) out += "\n";
    }
    for (const auto& face : mesh.faces) {
        // Without the cast the size would take the width of size_t, and the reader would lose its
        // place after the first face.
        if (binary)
            appendRaw(&out, static_cast<std::uint8_t>(face.size()));
        else
            out += std::to_string(face.size());
        for (std::uint32_t v : face) {
            if (binary)
                appendRaw(&out, static_cast<std::int32_t>(v));
            else
                out += " " + std::to_string(v);
        }
        if (!binary) out += "\n";
    }
    return out;
}

inline std::string offText(const FileMesh& mesh) {
    // The third number is the edge count, which is written as 0 instead of being computed. Normals
    // and texture coordinates are left out of this format.
    std::string out = "OFF\n" + std::to_string(mesh.positions.size()) + " " +
                      std::to_string(mesh.faces.size()) + " 0\n";
    for (const auto& p : mesh.positions) {
        out += number(p[0]) + " " + number(p[1]) + " " + number(p[2]) + "\n";
    }
    for (const auto& face : mesh.faces) {
        out += std::to_string(face.size());
        for (std::uint32_t v : face) out += " " + std::to_string(v);
        out += "\n";
    }
    return out;
}

inline std::string stlText(const FileMesh& mesh, bool binary) {
    // A binary file takes 80 + 4 + 50 bytes per triangle, so a cube of 12 triangles has 684 bytes.
    // This relation between count and size is what isBinaryStl looks for.
    const auto triangles = fanTriangles(mesh);
    std::string out;
    if (binary) {
        // Blanks in the header also keep a binary file from beginning with "solid", the word that
        // opens the text form.
        out.assign(80, ' ');
        appendRaw(&out, static_cast<std::uint32_t>(triangles.size()));
    } else {
        out = "solid test\n";
    }
    for (const auto& t : triangles) {
        if (binary) {
            // The facet normal is written as zero, as in the text form, even when the mesh has
            // normals.
            for (int i = 0; i < 3; ++i) appendRaw(&out, 0.0f);
            for (std::uint32_t v : t) {
                for (float c : mesh.positions[v]) appendRaw(&out, c);
            }
            // These two bytes complete the 50 of a triangle: 12 for the normal, 36 for the corners
            // and 2 here.
            appendRaw(&out, std::uint16_t(0));
            continue;
        }
        out += "facet normal 0 0 0\n outer loop\n";
        for (std::uint32_t v : t) {
            const auto& p = mesh.positions[v];
            out += "  vertex " + number(p[0]) + " " + number(p[1]) + " " + number(p[2]) + "\n";
        }
        out += " endloop\nendfacet\n";
    }
    if (!binary) out += "endsolid test\n";
    return out;
}

// glTF: one buffer of positions, normals, texture coordinates (v down, as glTF has it) and
// triangle indices; one mesh placed by each node of `nodes` (JSON node objects without
// their "mesh"), the first node being the scene's root and parent of the others.
struct GltfParts {
    // The offsets and lengths in `json` describe `buffer`, so the two must come from the same
    // gltfParts call.
    std::string json;
    std::string buffer;
};

inline GltfParts gltfParts(const FileMesh& mesh, const std::vector<std::string>& nodes,
                           const std::string& bufferUri) {
    GltfParts parts;
    std::string accessors, views, attributes;
    int index = 0;
    // Each view is appended right after its bytes.
    auto viewOf = [&](std::size_t start, std::size_t count, const char* type, int component,
                      const char* name) {
        // The length is whatever was appended since `start`, so a block's bytes must be written
        // before this is called. View and accessor get the same number, `index`. For a quad with
        // normals and uvs the views begin at 0, 48, 96 and 128, and the six indices end the buffer
        // at 152.
        views += std::string(index ? "," : "") +
                 "{\"buffer\":0,\"byteOffset\":" + std::to_string(start) +
                 ",\"byteLength\":" + std::to_string(parts.buffer.size() - start) + "}";
        accessors += std::string(index ? "," : "") + "{\"bufferView\":" + std::to_string(index) +
                     ",\"componentType\":" + std::to_string(component) +
                     ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"}";
        // The triangle indices pass a null name, because a primitive refers to them by "indices"
        // and not as an attribute.
        if (name != nullptr) {
            attributes += std::string(attributes.empty() ? "" : ",") + "\"" + name +
                          "\":" + std::to_string(index);
        }
        ++index;
    };
    std::size_t start = parts.buffer.size();
    for (const auto& p : mesh.positions)
        for (float c : p) appendRaw(&parts.buffer, c);
    viewOf(start, mesh.positions.size(), "VEC3", 5126, "POSITION");
    if (!mesh.normals.empty()) {
        start = parts.buffer.size();
        for (const auto& n : mesh.normals)
            for (float c : n) appendRaw(&parts.buffer, c);
        viewOf(start, mesh.normals.size(), "VEC3", 5126, "NORMAL");
    }
    if (!mesh.uvs.empty()) {
        start = parts.buffer.size();
        for (const auto& t : mesh.uvs) {
            appendRaw(&parts.buffer, t[0]);
            // FileMesh has v up and glTF has v down, so 0.25 is stored as 0.75.
            appendRaw(&parts.buffer, 1.0f - t[1]);
        }
        viewOf(start, mesh.uvs.size(), "VEC2", 5126, "TEXCOORD_0");
    }
    // The indices must stay the last view, since the JSON below finds them as index - 1.
    // Everything in the buffer is four bytes wide, so each view starts on a multiple of 4, as glTF
    // wants for these types.
    start = parts.buffer.size();
    const auto triangles = fanTriangles(mesh);
    for (const auto& t : triangles)
        for (std::uint32_t v : t) appendRaw(&parts.buffer, v);
    viewOf(start, 3 * triangles.size(), "SCALAR", 5125, nullptr);
    std::string nodeList;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        std::string children;
        // Only the first node lists children, and it lists all the others: three nodes give
        // "children":[1,2].
        if (n == 0 && nodes.size() > 1) {
            children = ",\"children\":[";
            for (std::size_t c = 1; c < nodes.size(); ++c) {
                children += (c > 1 ? "," : "") + std::to_string(c);
            }
            children += "]";
        }
        std::string body = nodes[n];
        // Inserts before the closing brace, so a node's text must end in "}" with nothing after
        // it. "{}" becomes {"mesh":0}; a longer text is taken to have a member already and gets a
        // comma first, so an empty node must be written without a blank inside.
        body.insert(body.size() - 1,
                    std::string(body.size() > 2 ? "," : "") + "\"mesh\":0" + children);
        nodeList += (n ? "," : "") + body;
    }
    // With no URI the key is left out altogether, which is how a GLB's JSON says that the buffer
    // is the file's own binary chunk.
    const std::string uri = bufferUri.empty() ? "" : "\"uri\":\"" + bufferUri + "\",";
    parts.json =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[" +
        nodeList + "],\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
        "},\"indices\":" + std::to_string(index - 1) + "}]}],\"buffers\":[{" + uri +
        "\"byteLength\":" + std::to_string(parts.buffer.size()) + "}],\"bufferViews\":[" + views +
        "],\"accessors\":[" + accessors + "]}";
    return parts;
}

/// Writes `<stem>.gltf` and its buffer `<stem>.bin`; returns the .gltf path.
inline std::string writeGltf(const std::string& stem, const FileMesh& mesh,
                             const std::vector<std::string>& nodes = {"{}"}) {
    // The URI is resolved against the .gltf file's folder, so only the name is kept: "out/cube"
    // gives "cube.bin". Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which
    // keeps the whole stem.
    const std::string bin = stem.substr(stem.find_last_of('/') + 1) + ".bin";
    const GltfParts parts = gltfParts(mesh, nodes, bin);
    writeFile(stem + ".bin", parts.buffer);
    writeFile(stem + ".gltf", parts.json);
    return stem + ".gltf";
}

inline std::string glbBytes(const FileMesh& mesh, const std::vector<std::string>& nodes = {"{}"}) {
    // GLB chunks are padded to multiples of 4, the JSON with blanks and the binary with zeros.
    // This has to come before the lengths are written, because they count the padding.
    GltfParts parts = gltfParts(mesh, nodes, "");
    while (parts.json.size() % 4 != 0) parts.json += ' ';
    while (parts.buffer.size() % 4 != 0) parts.buffer += '\0';
    std::string out = "glTF";
    appendRaw(&out, std::uint32_t(2));
    // 28 is the 12-byte file header plus the 8-byte headers of the two chunks.
    appendRaw(&out, static_cast<std::uint32_t>(28 + parts.json.size() + parts.buffer.size()));
    appendRaw(&out, static_cast<std::uint32_t>(parts.json.size()));
    out += "JSON" + parts.json;
    appendRaw(&out, static_cast<std::uint32_t>(parts.buffer.size()));
    // The explicit length keeps the zero byte that completes the four-byte chunk type; a plain
    // literal would end before it.
    out += std::string("BIN\0", 4) + parts.buffer;
    return out;
}

inline std::string fbxText(const FileMesh& mesh) {
    std::string vertices, indices;
    for (const auto& p : mesh.positions) {
        for (float c : p) vertices += (vertices.empty() ? "" : ",") + number(c);
    }
    // Counts the corners of all faces together, which the index array announces as its length.
    std::size_t count = 0;
    for (const auto& face : mesh.faces) {
        for (std::size_t k = 0; k < face.size(); ++k, ++count) {
            // FBX marks a polygon's last corner by storing -1 - v: the quad 0,1,2,3 is written
            // 0,1,2,-4. The extra -1 lets vertex 0 be marked too. The cast comes before the
            // subtraction because unsigned arithmetic would wrap.
            const long long v = k + 1 == face.size() ? -1 - static_cast<long long>(face[k])
                                                     : static_cast<long long>(face[k]);
            indices += (indices.empty() ? "" : ",") + std::to_string(v);
        }
    }
    // The connections tie geometry 100 to model 200 and model 200 to the root, 0. The numbers must
    // match those of the two objects, or the mesh belongs to no node of the scene.
    return "; FBX 7.4.0 project file\n"
           "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
           "Objects:  {\n\tGeometry: 100, \"Geometry::test\", \"Mesh\" {\n\t\tVertices: *" +
           std::to_string(3 * mesh.positions.size()) + " {\n\t\t\ta: " + vertices +
           "\n\t\t}\n\t\tPolygonVertexIndex: *" + std::to_string(count) +
           " {\n\t\t\ta: " + indices +
           "\n\t\t}\n\t\tGeometryVersion: 124\n\t}\n"
           "\tModel: 200, \"Model::test\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n}\n"
           "Connections:  {\n\tC: \"OO\",100,200\n\tC: \"OO\",200,0\n}\n";
}

inline std::string daeText(const FileMesh& mesh) {
    // `corners` runs all faces together and `counts` is what cuts it up again: a quad and a
    // triangle give "4 3" and seven indices.
    std::string positions, counts, corners;
    for (const auto& p : mesh.positions) {
        for (float c : p) positions += (positions.empty() ? "" : " ") + number(c);
    }
    for (const auto& face : mesh.faces) {
        counts += (counts.empty() ? "" : " ") + std::to_string(face.size());
        for (std::uint32_t v : face) corners += (corners.empty() ? "" : " ") + std::to_string(v);
    }
    const std::string n = std::to_string(mesh.positions.size());
    // Each "#" reference must match an id in this text. The reader goes from the scene to the
    // visual scene, its node, the geometry "m", the vertices "v" and the source "p", so renaming
    // one id means changing its reference too.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><up_axis>Y_UP</up_axis></asset>\n"
           "<library_geometries><geometry id=\"m\"><mesh>\n"
           "<source id=\"p\"><float_array id=\"pa\" count=\"" +
           std::to_string(3 * mesh.positions.size()) + "\">" + positions +
           "</float_array>\n<technique_common><accessor source=\"#pa\" count=\"" + n +
           "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
           "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>"
           "</source>\n<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
           "<polylist count=\"" +
           std::to_string(mesh.faces.size()) +
           "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><vcount>" + counts +
           "</vcount><p>" + corners +
           "</p></polylist>\n</mesh></geometry></library_geometries>\n"
           "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">"
           "<instance_geometry url=\"#m\"/></node></visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
}

// The stored size includes the chunk's own six header bytes, so 10 bytes of content give 16. A
// parent's size covers its children whole, which is why chunks are built from the inside out.
inline std::string chunk3ds(std::uint16_t id, const std::string& content) {
    std::string out;
    appendRaw(&out, id);
    appendRaw(&out, static_cast<std::uint32_t>(6 + content.size()));
    return out + content;
}

// Counts and indices are 16 bits wide here, so a mesh may have at most 65535 vertices and as many
// triangles.
inline std::string threeDsBytes(const FileMesh& mesh) {
    std::string vertices, faces;
    appendRaw(&vertices, static_cast<std::uint16_t>(mesh.positions.size()));
    for (const auto& p : mesh.positions)
        for (float c : p) appendRaw(&vertices, c);
    const auto triangles = fanTriangles(mesh);
    appendRaw(&faces, static_cast<std::uint16_t>(triangles.size()));
    for (const auto& t : triangles) {
        for (std::uint32_t v : t) appendRaw(&faces, static_cast<std::uint16_t>(v));
        // A fourth 16-bit value follows the three indices, making each face 8 bytes long.
        appendRaw(&faces, std::uint16_t(0));
    }
    const std::string trimesh =
        chunk3ds(0x4100, chunk3ds(0x4110, vertices) + chunk3ds(0x4120, faces));
    // The length 5 takes in the zero byte that ends the object's name; the reader needs it to find
    // where the nested chunk starts.
    const std::string object = chunk3ds(0x4000, std::string("test", 5) + trimesh);
    return chunk3ds(0x4d4d, chunk3ds(0x3d3d, object));
}

}  // namespace meshfile::testing
