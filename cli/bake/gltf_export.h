// SPDX-License-Identifier: Apache-2.0
// `tarnix bake MESH -o asset.glb` (or asset.gltf): the mesh as the file has it, as a glTF 2.0
// asset whose material's textures are the node's outputs baked into its texture coordinates,
// or (--vertex-colors) whose vertices carry the outputs.
//
// The asset holds one scene, one node and one mesh of one triangle primitive: the file's
// polygons fanned (0, k, k + 1) as the render fans them, over the file's own vertices
// (cli/bake/vertex_mesh.h), indices 32-bit. POSITION is the file's, NORMAL the render's corner
// normal, TEXCOORD_0 (u, 1 - v) (glTF's v runs down the image) and TANGENT the frame of
// vertex_mesh.h when the file has texture coordinates.
//
// Textures (the default). The material "Tarnix" (metallic-roughness, double-sided as the render
// shades both sides) takes, each baked as `bake -o x.png` bakes tile 1001 at the same --size,
// --samples, --padding and --depth:
//   baseColorTexture          Color, sRGB-encoded (image "Tarnix Color")
//   metallicRoughnessTexture  R 1, G roughness = 1 - Glossiness, B metallic = Reflection, each
//                             quantise(value) of its texel's Glossiness g or Reflection
//                             (image "Tarnix Metallic Roughness")
//   normalTexture             TangentNormal, 0.5 + 0.5 n, in the frame of the file's TANGENT
//                             (image "Tarnix Normal")
// and the Alpha mask and every --outputs output are textures of their own (images "Tarnix
// Alpha", "Tarnix <Name>"), which the material does not use and lists in its extras:
// "tarnixTextures": {"alpha": {"index": N}, ...} by the outputs' lower-case names.
//
// Vertex colours. Every --outputs output's exact value at each vertex (as a 32-bit float) is an
// attribute of its own, _TARNIX_<NAME> (SCALAR or VEC3: _TARNIX_ALPHA, _TARNIX_COLOR,
// _TARNIX_BUMP, _TARNIX_TANGENT_NORMAL, ...), and Color is also COLOR_0 (VEC3, linear,
// clamped to 0..1); Alpha is a wear mask, not a coverage, so it is no colour's alpha. The
// material "Tarnix" is white, metallic 0 and roughness 1, so that viewers show the colours.
//
// A .glb file holds the buffer and the images; a .gltf file has NAME.bin and the images as
// NAME.color.png, NAME.metallic_roughness.png, NAME.tangent_normal.png, NAME.alpha.png, ...
// beside it. Each file is written whole or not at all, the .gltf file last.
#pragma once

#include <string>

#include "cli/bake/bake_command.h"
#include "cli/setup/node_setup.h"

namespace tarnixcli {

/// Whether `path` names a glTF file: .glb or .gltf, in any case.
bool isGltfPath(const std::string& path);

/// Bakes the asset and writes its files; answers the text for standard output.
std::string bakeGltf(const BakeOptions& o, const NodeSetup& setup);

}  // namespace tarnixcli
