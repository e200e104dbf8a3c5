// SPDX-License-Identifier: Apache-2.0
// Wavefront OBJ files into meshes.
//
// Points are the file's `v` lines in file order (point identity = the vertex index) and
// polygons its `f` lines in file order, each kept with all its vertices (no
// triangulation). Normals (`vn`) and texture coordinates (`vt`, u and v) are kept per
// polygon corner when every corner has one; `o` and `usemtl` lines give where objects and
// materials begin (meshfile/mesh_objects.h); lines, curves and groups are ignored.
#pragma once

#include <string>
#include <string_view>

#include "meshfile/mesh.h"
#include "meshfile/mesh_objects.h"

namespace meshfile {

/// Loads an OBJ file. False with `error` set to one line naming the file (and the line,
/// where the fault has one) when the file cannot be read or is not a well-formed OBJ;
/// `mesh` is then left as it was.
bool loadObjFile(const std::string& path, Mesh* mesh, std::string* error);

/// The same for OBJ text already in memory; `name` stands for the file in messages.
/// `objects`, when given, receives where its objects and materials begin.
bool loadObjText(std::string_view text, const std::string& name, Mesh* mesh, std::string* error,
                 FileObjects* objects = nullptr);

/// loadObjText of `*text`, which is emptied (its memory given back) once its lines are read
/// and before the mesh is made from them, so that a large file's load never holds both; on
/// an error in a line it is left as it was.
bool loadObjTextOnce(std::string* text, const std::string& name, Mesh* mesh, std::string* error,
                     FileObjects* objects = nullptr);

}  // namespace meshfile
