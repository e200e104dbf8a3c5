// SPDX-License-Identifier: Apache-2.0
// The checks a mesh file passes before assimp's importer of its format reads it: the faults
// found to crash, hang or exhaust an importer, or that it reads without a word into a mesh
// other than the file's. One file per format (check_ply.cpp, check_off.cpp, ...); private to
// meshfile/.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "meshfile/detect.h"

namespace meshfile {

// Each check is true when the file passes it, else false with `fault` set to a message
// (without the file's name).

/// A PLY header, its first bytes in `head`: well-formed line by line, each element once,
/// properties only within elements, ended by an end_header line.
bool checkPlyHeader(std::string_view head, std::string* fault);
/// PLY data, binary or ASCII, the whole file in `text`: as long as its header says, with no
/// face index past the vertices.
bool checkPlyData(std::string_view text, std::string* fault);

/// OFF counts the file can hold, and vertex and face lines its importer reads as they are.
bool checkOffCounts(std::string_view text, std::string* fault);

/// Collada count attributes: numbers the file can hold.
bool checkColladaCounts(std::string_view text, std::string* fault);
/// Collada <p>, <vcount> and <float_array> text: numbers only, indices within the file.
bool checkColladaLists(std::string_view text, std::string* fault);
/// Collada arrays and accessors: each with its count.
bool checkColladaCountsPresent(std::string_view text, std::string* fault);
/// Collada arrays holding their counts' values, accessors reading within their arrays.
bool checkColladaSizes(std::string_view text, std::string* fault);

/// Text FBX connections: no object its own ancestor.
bool checkFbxConnections(std::string_view text, std::string* fault);

/// An ASCII STL file ending with its endsolid line.
bool checkStlEnd(std::string_view text, std::string* fault);

/// Binary glTF chunks within the file.
bool checkGlbChunks(std::string_view bytes, std::string* fault);

/// Faults that the importer of the format does not survive, refused before it runs;
/// `whole` reads the whole file.
bool importerCanTake(MeshFormat format, std::string_view head,
                     const std::function<bool(std::string*)>& whole, std::string* fault);

}  // namespace meshfile
