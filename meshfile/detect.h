// SPDX-License-Identifier: Apache-2.0
// Mesh file formats: their names, and which one a file is.
//
// The format comes from the file's content where it has a signature (binary glTF "glTF",
// "ply" and a line end, "OFF", "Kaydara FBX Binary", a 3DS main chunk 0x4d4d whose length is
// the file's, XML naming COLLADA, a JSON object with an "asset", a binary STL whose size is
// its triangle count's, "solid" for ASCII STL) and from the extension otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace meshfile {

enum class MeshFormat { Obj, Ply, Stl, Off, Gltf, Glb, Fbx, Collada, ThreeDs };

/// "OBJ", "PLY", ... as messages name them.
const char* formatName(MeshFormat format);

/// The formats read, for messages: "OBJ, PLY, STL, OFF, glTF, GLB, FBX, DAE, 3DS".
const char* readFormatsList();

/// The format of a file from its first bytes (`head`, up to 64 KiB of them), its size and
/// its name; false when it is none of them.
bool detectMeshFormat(std::string_view head, std::uint64_t fileSize, const std::string& path,
                      MeshFormat* format);

}  // namespace meshfile
