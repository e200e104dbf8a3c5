// SPDX-License-Identifier: Apache-2.0
// The per-object edge cache: lock-free lookup, locked build, publication at the tail, stale
// marking and release.
#include "cache/edge_cache.h"

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/services.h"
#include "cache/contact_scene.h"
#include "cache/edge_set.h"
#include "distance/clusters_and_hierarchy.h"
#include "edges/contact_edges.h"
#include "edges/edge_selection.h"
#include "edges/mesh_scan.h"

namespace tarnix {
namespace {

ObjectEdgeSet* loadLink(ObjectEdgeSet* const& link) noexcept {
    return std::atomic_ref<ObjectEdgeSet*>(const_cast<ObjectEdgeSet*&>(link))
        .load(std::memory_order_acquire);
}

// The last write of a build: everything written to `set` before becomes visible to a reader
// that loads the link with acquire.
void publishLink(ObjectEdgeSet*& link, ObjectEdgeSet* set) noexcept {
    std::atomic_ref<ObjectEdgeSet*>(link).store(set, std::memory_order_release);
}

void appendEdgeSet(ObjectEdgeSet*& sets, ObjectEdgeSet* set) noexcept {
    ObjectEdgeSet* tail = loadLink(sets);
    if (tail == nullptr) {
        publishLink(sets, set);
        return;
    }
    for (ObjectEdgeSet* next = loadLink(tail->next); next != nullptr; next = loadLink(tail->next)) {
        tail = next;
    }
    publishLink(tail->next, set);
}

// Capture, selection and clustering of one mesh into `set`; on failure what remains in the
// scan and the set is left for the caller to release.
bool buildFromMesh(const EdgeSelectionSettings& selection, ObjectEdgeSet* set, MeshScan* scan,
                   HostMeshInfo* mesh, HostItemId object) noexcept {
    const BuildCrew crew;  // the build's passes share one start of its threads
    if (!captureMesh(scan, mesh)) return false;
    // The crossings are found while the scan still holds the polygons the selection frees.
    ContactSegments contacts{};
    bool built = !selection.contact || findContacts(object, selection.time, scan, set, &contacts);
    built = built && selectEdges(selection, set, scan) && appendContactEdges(set, contacts);
    releaseContactSegments(&contacts);
    return built && buildClustersAndHierarchy(set);
}

}  // namespace

// Lookup

ObjectEdgeSet* findEdgeSet(ObjectEdgeSet* const& sets, const HostSpot* spot) noexcept {
    if (spot == nullptr) return nullptr;
    for (ObjectEdgeSet* set = loadLink(sets); set != nullptr; set = loadLink(set->next)) {
        if (set->objectId == spot->objectId && !isStale(*set)) return set;
    }
    return nullptr;
}

ObjectEdgeSet* findOrBuildEdgeSet(ObjectEdgeSet*& sets, const EdgeSelectionSettings& selection,
                                  const HostSpot* spot) noexcept {
    if (spot == nullptr) return nullptr;
    if (ObjectEdgeSet* found = findEdgeSet(sets, spot)) return found;
    ObjectEdgeSet* set = allocRecord<ObjectEdgeSet>();
    if (set == nullptr) return nullptr;
    resetEdgeSet(set);
    HostMeshInfo* mesh = nullptr;
    if (services.objectInfo != nullptr) mesh = services.objectInfo->meshInfo(spot->objectId, 1);
    if (mesh != nullptr) {
        MeshScan scan{};
        if (!buildFromMesh(selection, set, &scan, mesh, spot->objectId)) {
            releaseMeshScan(&scan);
            clearEdgeSet(set);
            freeMemory(set);
            return nullptr;
        }
        set->ready = 1;
    }
    set->objectId = spot->objectId;
    appendEdgeSet(sets, set);
    return set;
}

// Stale marking and release. Links are set once while evaluations run; only the releases,
// which run when none does, unlink.

void markEdgeSetsStale(ObjectEdgeSet* const& sets) noexcept {
    for (ObjectEdgeSet* set = loadLink(sets); set != nullptr; set = loadLink(set->next)) {
        if (set->ready != 0) {
            std::atomic_ref<std::uint8_t>(set->stale).store(1, std::memory_order_relaxed);
        }
    }
}

void markMovedEdgeSetsStale(ObjectEdgeSet* const& sets, double time) noexcept {
    for (ObjectEdgeSet* set = loadLink(sets); set != nullptr; set = loadLink(set->next)) {
        if (set->ready == 0) continue;
        for (std::uint32_t k = 0; k < set->placementCount; ++k) {
            if (placementMoved(set->placements[k], time)) {
                std::atomic_ref<std::uint8_t>(set->stale).store(1, std::memory_order_relaxed);
                break;
            }
        }
    }
}

void releaseStaleEdgeSets(ObjectEdgeSet*& sets) noexcept {
    ObjectEdgeSet** link = &sets;
    for (ObjectEdgeSet* set = loadLink(*link); set != nullptr; set = loadLink(*link)) {
        if (!isStale(*set)) {
            link = &set->next;
            continue;
        }
        publishLink(*link, loadLink(set->next));
        clearEdgeSet(set);
        freeMemory(set);
    }
}

void releaseEdgeSets(ObjectEdgeSet*& sets) noexcept {
    ObjectEdgeSet* set = loadLink(sets);
    while (set != nullptr) {
        ObjectEdgeSet* next = loadLink(set->next);
        clearEdgeSet(set);
        freeMemory(set);
        set = next;
    }
    publishLink(sets, nullptr);
}

}  // namespace tarnix
