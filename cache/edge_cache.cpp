// The per-object edge cache: lock-free lookup, locked build, publication at the tail.
#include "cache/edge_cache.h"

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/services.h"
#include "distance/clusters_and_hierarchy.h"
#include "edges/edge_selection.h"
#include "edges/mesh_scan.h"
#include "node/node_instance.h"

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

void appendEdgeSet(NodeInstance* instance, ObjectEdgeSet* set) noexcept {
    ObjectEdgeSet* tail = loadLink(instance->edgeSets);
    if (tail == nullptr) {
        publishLink(instance->edgeSets, set);
        return;
    }
    for (ObjectEdgeSet* next = loadLink(tail->next); next != nullptr; next = loadLink(tail->next)) {
        tail = next;
    }
    publishLink(tail->next, set);
}

// Capture, selection and clustering of one mesh into `set`; on failure what remains in the
// scan and the set is left for the caller to release.
bool buildFromMesh(const NodeInstance* instance, ObjectEdgeSet* set, MeshScan* scan,
                   HostMeshInfo* mesh) noexcept {
    const BuildCrew crew;  // the build's passes share one start of its threads
    if (!captureMesh(scan, mesh)) return false;
    if (!selectEdges(instance, set, scan)) return false;
    return buildDistanceField(set);
}

}  // namespace

// Lookup

ObjectEdgeSet* findEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept {
    if (instance == nullptr || spot == nullptr) return nullptr;
    for (ObjectEdgeSet* set = loadLink(instance->edgeSets); set != nullptr;
         set = loadLink(set->next)) {
        if (set->objectId == spot->objectId && !isStale(*set)) return set;
    }
    return nullptr;
}

ObjectEdgeSet* findOrBuildEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept {
    if (instance == nullptr || spot == nullptr) return nullptr;
    if (ObjectEdgeSet* found = findEdgeSet(instance, spot)) return found;
    ObjectEdgeSet* set = allocRecord<ObjectEdgeSet>();
    if (set == nullptr) return nullptr;
    resetEdgeSet(set);
    HostMeshInfo* mesh = nullptr;
    if (services.objectInfo != nullptr) mesh = services.objectInfo->meshInfo(spot->objectId, 1);
    if (mesh != nullptr) {
        MeshScan scan{};
        if (!buildFromMesh(instance, set, &scan, mesh)) {
            releaseMeshScan(&scan);
            clearEdgeSet(set);
            freeMemory(set);
            return nullptr;
        }
        set->ready = 1;
    }
    set->objectId = spot->objectId;
    appendEdgeSet(instance, set);
    return set;
}

// Stale marking and release. Links are set once while evaluations run; only the releases,
// which run when none does, unlink.

void markEdgeSetsStale(NodeInstance* instance) noexcept {
    if (instance == nullptr) return;
    for (ObjectEdgeSet* set = loadLink(instance->edgeSets); set != nullptr;
         set = loadLink(set->next)) {
        if (set->ready != 0) {
            std::atomic_ref<std::uint8_t>(set->stale).store(1, std::memory_order_relaxed);
        }
    }
}

void releaseStaleEdgeSets(NodeInstance* instance) noexcept {
    if (instance == nullptr) return;
    ObjectEdgeSet** link = &instance->edgeSets;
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

void releaseEdgeSets(NodeInstance* instance) noexcept {
    if (instance == nullptr) return;
    ObjectEdgeSet* set = loadLink(instance->edgeSets);
    while (set != nullptr) {
        ObjectEdgeSet* next = loadLink(set->next);
        clearEdgeSet(set);
        freeMemory(set);
        set = next;
    }
    publishLink(instance->edgeSets, nullptr);
}

}  // namespace tarnix
