// SPDX-License-Identifier: Apache-2.0
// The checks before import: which of them each format's file passes before its importer
// reads it.
#include "meshfile/check.h"

namespace meshfile {

/// Faults that the importer of the format does not survive, refused before it runs;
/// `whole` reads the whole file.
bool importerCanTake(MeshFormat format, std::string_view head,
                     const std::function<bool(std::string*)>& whole, std::string* fault) {
    if (format == MeshFormat::Ply) {
        std::string text;
        return checkPlyHeader(head, fault) && whole(&text) && checkPlyData(text, fault);
    }
    if (format == MeshFormat::Glb) {
        std::string bytes;
        return whole(&bytes) && checkGlbChunks(bytes, fault);
    }
    if (format == MeshFormat::Fbx) {
        std::string text;
        return whole(&text) && checkFbxConnections(text, fault);
    }
    if (format == MeshFormat::Stl) {
        std::string text;
        return whole(&text) && checkStlEnd(text, fault);
    }
    if (format == MeshFormat::Off) {
        std::string text;
        return whole(&text) && checkOffCounts(text, fault);
    }
    if (format == MeshFormat::Collada) {
        std::string text;
        return whole(&text) && checkColladaCountsPresent(text, fault) &&
               checkColladaCounts(text, fault) && checkColladaLists(text, fault) &&
               checkColladaSizes(text, fault);
    }
    return true;
}

}  // namespace meshfile
