// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "LW Item Info 8" and "LW Object Info 12": objects with their mesh
// handles and opaque identifiers.
#include <utility>  // std::move

#include "standin/host_state.h"

namespace standin {

// Identifiers

namespace {

// The multipliers of permute32 and their inverses modulo 2^32.
constexpr std::uint32_t PERMUTE_MUL_1 = 0x7feb352du;
constexpr std::uint32_t PERMUTE_MUL_2 = 0x846ca68bu;
constexpr std::uint32_t PERMUTE_MUL_1_INVERSE = 0x1d69e2a5u;
constexpr std::uint32_t PERMUTE_MUL_2_INVERSE = 0x43021123u;
static_assert(PERMUTE_MUL_1 * PERMUTE_MUL_1_INVERSE == 1u);
static_assert(PERMUTE_MUL_2 * PERMUTE_MUL_2_INVERSE == 1u);

}  // namespace

std::uint32_t permute32(std::uint32_t x) {
    x ^= 0x5bd1e995u;
    x ^= x >> 16;
    x *= PERMUTE_MUL_1;
    x ^= x >> 15;
    x *= PERMUTE_MUL_2;
    x ^= x >> 16;
    return x;
}

// permute32's steps undone, last first. x ^= x >> 16 is its own inverse, the shift being at
// least half the width; y = x ^ x >> 15 gives back x = y ^ y >> 15 ^ y >> 30; a multiplier
// is undone by its inverse and the xor with a constant by itself.
std::uint32_t permute32Inverse(std::uint32_t x) {
    x ^= x >> 16;
    x *= PERMUTE_MUL_2_INVERSE;
    x ^= (x >> 15) ^ (x >> 30);
    x *= PERMUTE_MUL_1_INVERSE;
    x ^= x >> 16;
    x ^= 0x5bd1e995u;
    return x;
}

namespace {

// Opaque identifiers: a large base per kind and object, never 0..n-1, and a stride so
// that neighbours are not consecutive numbers either.
constexpr std::uint64_t ITEM_BASE = 0x4c57'0000'0000'0000ull;
constexpr std::uint64_t ITEM_STRIDE = 0x1'0000'0101ull;
constexpr std::uint64_t POINT_BASE = 0x2000'0000'0000'0000ull;
constexpr std::uint64_t POLYGON_BASE = 0x3000'0000'0000'0000ull;
constexpr std::uint64_t OBJECT_SHIFT = 40;

/// The identifier of entry `index` (file order) of an object's points or polygons; an
/// index at or past the count gives a fresh identifier that is not among them.
std::uint64_t meshId(std::uint64_t base, std::uint32_t objectOrdinal, IdMode mode,
                     std::uint32_t index) {
    std::uint64_t slot = mode == IdMode::Ordered ? index : permute32(index);
    return base + (std::uint64_t{objectOrdinal} << OBJECT_SHIFT) + slot * MESH_ID_STRIDE;
}

/// meshId's inverse: the index below `count` whose identifier is `id`, or -1 when no index
/// below `count` has it. Exact for every 64-bit value: meshId adds modulo 2^64 and its
/// slot part (below 2^32 strides) never wraps, so `id` is an identifier exactly when its
/// difference from the object's first slot, taken modulo 2^64 as well, is a whole number
/// of strides below 2^32 of them. Values below that first slot wrap to differences far
/// past the last one.
std::int64_t meshIndexOf(std::uint64_t base, const ObjectRecord& object, std::size_t count,
                         std::uint64_t id) {
    const std::uint64_t offset = id - base - (std::uint64_t{object.ordinal} << OBJECT_SHIFT);
    if (offset % MESH_ID_STRIDE != 0) return -1;
    const std::uint64_t slot = offset / MESH_ID_STRIDE;
    if (slot > UINT32_MAX) return -1;
    const auto slot32 = static_cast<std::uint32_t>(slot);
    const std::uint32_t index =
        object.options.ids == IdMode::Ordered ? slot32 : permute32Inverse(slot32);
    return index < count ? std::int64_t{index} : -1;
}

// "LW Object Info 12"

ObjectRecord* objectOf(HostMeshInfo* mesh) {
    // `priv` is set by bindMeshInfo to the record that contains this info. The callers treat a
    // null result as an empty mesh or do nothing.
    return mesh != nullptr ? static_cast<ObjectRecord*>(mesh->priv) : nullptr;
}

std::int32_t meshNumPoints(HostMeshInfo* mesh) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr) return 0;
    const MeshFaults& faults = object->options.faults;
    // A count set by the faults replaces the real one here only; the scan still hands out the
    // actual identifiers, so the two can disagree on purpose.
    if (faults.hasPointCount) return faults.pointCount;
    return static_cast<std::int32_t>(object->pointIds.size());
}

std::int32_t meshNumPolygons(HostMeshInfo* mesh) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr) return 0;
    const MeshFaults& faults = object->options.faults;
    if (faults.hasPolygonCount) return faults.polygonCount;
    return static_cast<std::int32_t>(object->polygonIds.size());
}

/// Hands every identifier to the callback in order; a non-zero answer stops the scan and
/// is answered.
template <typename Id, typename Callback>
std::int32_t scanIds(const std::vector<Id>& ids, const std::vector<Id>& extra, Callback callback,
                     void* data) {
    // The extra identifiers follow the real ones. With 4 points and 1 extra, the callback runs 5
    // times while numPoints still says 4, unless the faults set another count.
    for (const std::vector<Id>* list : {&ids, &extra}) {
        for (Id id : *list) {
            std::int32_t answer = callback(data, id);
            // Leaves both loops, so a stop among the real identifiers also skips the extra ones.
            if (answer != 0) return answer;
        }
    }
    return 0;
}

std::int32_t meshScanPoints(HostMeshInfo* mesh, HostPointScanFunc callback, void* data) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || callback == nullptr) return 0;
    // Counts scans begun, so one stopped early by its callback still counts. Relaxed order is
    // enough for a tally that guards no other data.
    object->pointScans.fetch_add(1, std::memory_order_relaxed);
    return scanIds(object->pointIds, object->extraPointIds, callback, data);
}

std::int32_t meshScanPolygons(HostMeshInfo* mesh, HostPolygonScanFunc callback, void* data) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || callback == nullptr) return 0;
    object->polygonScans.fetch_add(1, std::memory_order_relaxed);
    return scanIds(object->polygonIds, object->extraPolygonIds, callback, data);
}

/// The file-order index of a polygon, or -1 for an identifier the mesh does not have.
std::int64_t polygonIndexOf(const ObjectRecord& object, HostPolygonId polygon) {
    return meshIndexOf(POLYGON_BASE, object, object.polygonIds.size(), polygon);
}

std::int32_t meshPolygonSize(HostMeshInfo* mesh, HostPolygonId polygon) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr) return 0;
    std::int64_t index = polygonIndexOf(*object, polygon);
    // Extra identifiers from a scan are not in polygonIndex, so they end here with size 0.
    if (index < 0) return 0;
    return static_cast<std::int32_t>(object->mesh.polygons[static_cast<std::size_t>(index)].size());
}

// An unknown polygon or a vertex number out of range answers 0, which no point has.
HostPointId meshPolygonVertex(HostMeshInfo* mesh, HostPolygonId polygon, std::int32_t vertex) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || vertex < 0) return 0;
    std::int64_t index = polygonIndexOf(*object, polygon);
    if (index < 0) return 0;
    const auto& vertices = object->mesh.polygons[static_cast<std::size_t>(index)];
    // Negative numbers were turned away above, so the cast cannot wrap one into a large index.
    auto v = static_cast<std::uint32_t>(vertex);
    if (v >= vertices.size()) return 0;
    const MeshFaults& faults = object->options.faults;
    // The fault names its polygon by file-order index, not by identifier, and swaps the point at a
    // single corner. It comes after the range check, so a fault placed past the polygon's last
    // corner has no effect.
    if (faults.hasForeignVertex && faults.foreignPolygon == index && faults.foreignVertex == v) {
        return object->foreignPointId;
    }
    // Polygons store file-order point indices; callers get the identifier assigned to that index.
    return object->pointIds[vertices[v]];
}

// An identifier the mesh does not have gets the origin.
void meshBasePosition(HostMeshInfo* mesh, HostPointId point, float position[3]) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || position == nullptr) return;
    object->basePositions.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t index = meshIndexOf(POINT_BASE, *object, object->pointIds.size(), point);
    if (index < 0) {
        position[0] = position[1] = position[2] = 0.0f;
        return;
    }
    const auto& p = object->mesh.points[static_cast<std::size_t>(index)];
    position[0] = p[0];
    position[1] = p[1];
    position[2] = p[2];
}

HostMeshInfo* objectMeshInfo(HostItemId object, std::int32_t /*frozen*/) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return nullptr;
    auto found = host->objects.find(object);
    if (found == host->objects.end()) return nullptr;
    ObjectRecord& record = *found->second;
    // Counted for an object without a mesh as well, although the answer is then null.
    record.meshInfoCalls.fetch_add(1, std::memory_order_relaxed);
    return record.hasMesh ? &record.info : nullptr;
}

}  // namespace

// "LW Item Info 8": the objects in identifier order and their placement keys.

namespace {

HostItemId firstItem(std::int32_t type, HostItemId /*parent*/) {
    Host::Impl* host = currentImpl();
    if (host == nullptr || type != HOST_ITEM_OBJECT || host->objects.empty()) return 0;
    return host->objects.begin()->first;
}

HostItemId nextItem(HostItemId item) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return 0;
    auto found = host->objects.upper_bound(item);
    return found == host->objects.end() ? 0 : found->first;
}

void itemParam(HostItemId item, std::int32_t param, double time, double vector[3]) {
    Host::Impl* host = currentImpl();
    if (host == nullptr || vector == nullptr) return;
    PlacementKey key;
    auto found = host->objects.find(item);
    if (found != host->objects.end() && !found->second->placement.empty()) {
        const std::vector<PlacementKey>& keys = found->second->placement;
        key = keys.front();
        for (const PlacementKey& k : keys) {
            if (k.time <= time) key = k;
        }
    }
    const std::array<double, 3>* value = nullptr;
    switch (param) {
        case HOST_ITEM_W_RIGHT:
            value = &key.right;
            break;
        case HOST_ITEM_W_UP:
            value = &key.up;
            break;
        case HOST_ITEM_W_FORWARD:
            value = &key.forward;
            break;
        case HOST_ITEM_W_POSITION:
            value = &key.position;
            break;
        default:
            return;
    }
    for (int i = 0; i < 3; ++i) vector[i] = (*value)[static_cast<std::size_t>(i)];
}

}  // namespace

const HostItemInfo ITEM_INFO = {nullptr, firstItem, nextItem, itemParam};
const HostObjectInfo OBJECT_INFO = {objectMeshInfo};

// Objects

namespace {

void assignMeshIds(ObjectRecord& object, std::uint32_t ordinal) {
    object.ordinal = ordinal;
    const IdMode mode = object.options.ids;
    const auto pointCount = static_cast<std::uint32_t>(object.mesh.points.size());
    const auto polygonCount = static_cast<std::uint32_t>(object.mesh.polygons.size());
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        object.pointIds.push_back(meshId(POINT_BASE, ordinal, mode, i));
    }
    for (std::uint32_t i = 0; i < polygonCount; ++i) {
        object.polygonIds.push_back(meshId(POLYGON_BASE, ordinal, mode, i));
    }
    // Fresh identifiers past the real ones: never among the mesh's.
    const MeshFaults& faults = object.options.faults;
    std::uint32_t next = pointCount;
    for (std::int32_t i = 0; i < faults.extraScannedPoints; ++i) {
        object.extraPointIds.push_back(meshId(POINT_BASE, ordinal, mode, next++));
    }
    object.foreignPointId = meshId(POINT_BASE, ordinal, mode, next);
    for (std::int32_t i = 0; i < faults.extraScannedPolygons; ++i) {
        object.extraPolygonIds.push_back(
            meshId(POLYGON_BASE, ordinal, mode, polygonCount + static_cast<std::uint32_t>(i)));
    }
}

void bindMeshInfo(ObjectRecord& object) {
    // The record points to itself, so it must not move or be copied after this. Holding it by
    // pointer in the objects map keeps its address fixed.
    object.info.priv = &object;
    object.info.numPoints = meshNumPoints;
    object.info.numPolygons = meshNumPolygons;
    object.info.scanPoints = meshScanPoints;
    object.info.scanPolygons = meshScanPolygons;
    object.info.polygonSize = meshPolygonSize;
    object.info.polygonVertex = meshPolygonVertex;
    object.info.basePosition = meshBasePosition;
}

}  // namespace

HostItemId Host::addObject(meshfile::Mesh mesh, const ObjectOptions& options) {
    auto object = std::make_unique<ObjectRecord>();
    object->hasMesh = true;
    object->mesh = std::move(mesh);
    object->options = options;
    std::lock_guard lock(impl_->mutex);
    const std::uint32_t ordinal = ++impl_->objectCount;
    object->id = ITEM_BASE + ordinal * ITEM_STRIDE;
    assignMeshIds(*object, ordinal);
    bindMeshInfo(*object);
    HostItemId id = object->id;
    impl_->objects.emplace(id, std::move(object));
    return id;
}

HostItemId Host::addObjectWithoutMesh() {
    // hasMesh keeps its default, and no mesh identifiers or functions are set up; only the item
    // identifier is assigned.
    auto object = std::make_unique<ObjectRecord>();
    std::lock_guard lock(impl_->mutex);
    const std::uint32_t ordinal = ++impl_->objectCount;
    object->id = ITEM_BASE + ordinal * ITEM_STRIDE;
    HostItemId id = object->id;
    impl_->objects.emplace(id, std::move(object));
    return id;
}

namespace {

const ObjectRecord& objectRecord(const Host::Impl& impl, HostItemId object) {
    // Stands in for an unknown object, so the queries below answer with empty lists and an empty
    // mesh. It is static because callers return references into it.
    static const ObjectRecord none;
    auto found = impl.objects.find(object);
    return found != impl.objects.end() ? *found->second : none;
}

}  // namespace

void Host::setPlacement(HostItemId object, std::vector<PlacementKey> keys) {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->objects.find(object);
    if (found != impl_->objects.end()) found->second->placement = std::move(keys);
}

const meshfile::Mesh& Host::objectMesh(HostItemId object) const {
    std::lock_guard lock(impl_->mutex);
    return objectRecord(*impl_, object).mesh;
}

std::vector<HostPointId> Host::pointIds(HostItemId object) const {
    std::lock_guard lock(impl_->mutex);
    return objectRecord(*impl_, object).pointIds;
}

std::vector<HostPolygonId> Host::polygonIds(HostItemId object) const {
    std::lock_guard lock(impl_->mutex);
    return objectRecord(*impl_, object).polygonIds;
}

MeshCallCounts Host::meshCalls(HostItemId object) const {
    std::lock_guard lock(impl_->mutex);
    const ObjectRecord& record = objectRecord(*impl_, object);
    // The scans raise these counters without taking the mutex, so the four loads are not one
    // snapshot while a scan is running.
    return {record.meshInfoCalls.load(), record.pointScans.load(), record.polygonScans.load(),
            record.basePositions.load()};
}

}  // namespace standin
