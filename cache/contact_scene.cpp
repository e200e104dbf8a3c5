// SPDX-License-Identifier: Apache-2.0
// Contact edges with the scene's other objects. Each other mesh's 32-bit positions are
// widened to 64-bit and placed in the built object's coordinates by one 64-bit map: with A
// the built object's axes (columns right, up, forward) and a its origin, B and b the other
// object's, p' = A^-1 B p + A^-1 (b - a), A^-1 from its cofactors over its determinant.
#include "cache/contact_scene.h"

#include <cmath>  // std::isfinite

#include "base/alloc.h"
#include "base/services.h"

namespace tarnix {
namespace {

constexpr std::int32_t PLACEMENT_PARAMS[4] = {HOST_ITEM_W_RIGHT, HOST_ITEM_W_UP,
                                              HOST_ITEM_W_FORWARD, HOST_ITEM_W_POSITION};

bool hasItems() noexcept {
    return services.itemInfo != nullptr && services.itemInfo->first != nullptr &&
           services.itemInfo->next != nullptr && services.itemInfo->param != nullptr &&
           services.objectInfo != nullptr;
}

ItemPlacement readPlacement(HostItemId item, double time) noexcept {
    ItemPlacement placement{item, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
    for (int k = 0; k < 4; ++k) {
        services.itemInfo->param(item, PLACEMENT_PARAMS[k], time, placement.axes[k]);
    }
    return placement;
}

/// The map from `other`'s coordinates to `own`'s; false when own's axes have no inverse.
bool relativePlacement(const ItemPlacement& own, const ItemPlacement& other,
                       ContactPlacement* map) noexcept {
    // m[r][c]: row r, column c of A (column c is axis c).
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = own.axes[c][r];
    }
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = (m[0][0] * c00 + m[0][1] * c01) + m[0][2] * c02;
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    const double inv[3][3] = {
        {c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
         (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
        {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
         (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
        {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
         (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det},
    };
    const double shift[3] = {other.axes[3][0] - own.axes[3][0], other.axes[3][1] - own.axes[3][1],
                             other.axes[3][2] - own.axes[3][2]};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // (A^-1 B)[r][c], with B's column c being other's axis c.
            map->linear[r][c] = (inv[r][0] * other.axes[c][0] + inv[r][1] * other.axes[c][1]) +
                                inv[r][2] * other.axes[c][2];
        }
        map->offset[r] = (inv[r][0] * shift[0] + inv[r][1] * shift[1]) + inv[r][2] * shift[2];
    }
    return true;
}

bool recordPlacement(ObjectEdgeSet* set, const ItemPlacement& placement,
                     std::uint32_t* capacity) noexcept {
    if (set->placementCount == *capacity) {
        const std::uint32_t grown = *capacity == 0 ? 8 : *capacity * 2;
        auto* room = allocArray<ItemPlacement>(grown);
        if (room == nullptr) return false;
        for (std::uint32_t k = 0; k < set->placementCount; ++k) room[k] = set->placements[k];
        freeMemory(set->placements);
        set->placements = room;
        *capacity = grown;
    }
    set->placements[set->placementCount++] = placement;
    return true;
}

/// The crossings of `own` with the mesh of one other object, placed by `map`.
bool crossOther(const ContactTriangles& own, const ContactTree& ownTree, HostMeshInfo* mesh,
                const ContactPlacement& map, ContactSegments* segments) noexcept {
    MeshScan scan{};
    ContactTriangles other{};
    const bool found = captureMesh(&scan, mesh) && makeContactTriangles(&scan, &map, &other) &&
                       findCrossings(own, ownTree, other, segments);
    releaseContactTriangles(&other);
    releaseMeshScan(&scan);
    return found;
}

}  // namespace

bool findContacts(HostItemId object, double time, const MeshScan* scan, ObjectEdgeSet* set,
                  ContactSegments* segments) noexcept {
    ContactTriangles triangles{};
    ContactTree tree{};
    bool found = findSelfContacts(scan, &triangles, &tree, segments);
    if (found && hasItems()) {
        std::uint32_t capacity = 0;
        const ItemPlacement own = readPlacement(object, time);
        found = recordPlacement(set, own, &capacity);
        for (HostItemId item = services.itemInfo->first(HOST_ITEM_OBJECT, 0); item != 0 && found;
             item = services.itemInfo->next(item)) {
            if (item == object) continue;
            HostMeshInfo* mesh = services.objectInfo->meshInfo(item, 1);
            if (mesh == nullptr) continue;
            const ItemPlacement other = readPlacement(item, time);
            found = recordPlacement(set, other, &capacity);
            ContactPlacement map;
            if (found && relativePlacement(own, other, &map)) {
                found = crossOther(triangles, tree, mesh, map, segments);
            }
        }
    }
    releaseContactTree(&tree);
    releaseContactTriangles(&triangles);
    return found;
}

bool placementMoved(const ItemPlacement& recorded, double time) noexcept {
    if (!hasItems()) return false;
    const ItemPlacement now = readPlacement(recorded.item, time);
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) {
            // Not equal covers a changed value and a NaN on either side.
            if (!(now.axes[k][i] == recorded.axes[k][i])) return true;
        }
    }
    return false;
}

}  // namespace tarnix
