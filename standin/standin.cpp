// The stand-in host's services.
#include "standin/standin.h"

#include <algorithm>  // std::sort, std::min, std::max
#include <cmath>      // std::fabs
#include <cstring>    // std::memcpy
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "standin/panel_recorder.h"

// Handle types of the host interface, completed here: the module sees them only as opaque
// pointers.
struct HostChannelGroupTy {
    HostNodeTy* node;
};

// One input of a node and what feeds it. `source` selects which of constant, integer, function and
// intFunction counts; the others may hold leftovers and are not read. The counter is atomic
// because several render threads may evaluate the same input at once, and logMutex guards the log
// for the same reason.
struct HostInputTy {
    enum class Source : std::uint8_t { None, Constant, Integer, Function, IntFunction };

    HostNodeTy* node = nullptr;
    standin::InputRecord record;
    Source source = Source::None;
    double constant[3] = {0.0, 0.0, 0.0};
    std::int32_t integer = 0;
    standin::SpotFunction function;
    standin::IntSpotFunction intFunction;
    std::atomic<std::uint64_t> evaluations{0};
    bool logging = false;
    mutable std::mutex logMutex;
    std::vector<std::array<double, 3>> log;
};

struct HostOutputTy {
    HostNodeTy* node = nullptr;
    standin::OutputRecord record;
};

// A node owns its inputs and outputs through unique_ptr, so the handles given to the module stay
// valid while the vectors grow. `group` is embedded, and its address serves as the node's channel
// group handle.
struct HostNodeTy {
    std::string name;
    HostChannelGroupTy group{};
    void* instance = nullptr;
    std::vector<std::unique_ptr<HostInputTy>> inputs;
    std::vector<std::unique_ptr<HostOutputTy>> outputs;
    std::atomic<std::int32_t> previewUpdates{0};
};

// std::mutex can be neither copied nor moved, so the array is allocated once at its final size and
// mutexCount stays fixed for the life of the handle.
struct HostMtUtilTy {
    std::int32_t mutexCount = 0;
    std::unique_ptr<std::mutex[]> mutexes;
};

struct HostVParmTy {
    standin::VParmInfo info;
};

namespace standin {

namespace {

// The current host and its state, switched together.
std::atomic<Host*> currentHost{nullptr};
// The service functions are plain function pointers without a host argument, so they find their
// state through this pointer. It is kept beside currentHost so that they reach the Impl in one
// load.
std::atomic<Host::Impl*> currentHostImpl{nullptr};
// Each thread has its own copy; a thread that never calls setThreadIndex() reports 0.
thread_local std::int32_t currentThreadIndex = 0;

// Identifiers

// Opaque identifiers: a large base per kind and object, never 0..n-1, and a stride so
// that neighbours are not consecutive numbers either.
constexpr std::uint64_t ITEM_BASE = 0x4c57'0000'0000'0000ull;
// Object ordinals start at 1, so the first item is 0x4c57000100000101 and the second
// 0x4c57000200000202.
constexpr std::uint64_t ITEM_STRIDE = 0x1'0000'0101ull;
constexpr std::uint64_t POINT_BASE = 0x2000'0000'0000'0000ull;
constexpr std::uint64_t POLYGON_BASE = 0x3000'0000'0000'0000ull;
// Each object gets a window of 2^40 identifiers. The largest slot, 2^32 - 1, times the stride of
// 17 stays below 2^37, so the windows of two objects cannot overlap. Points and polygons lie 2^60
// apart, which keeps the two kinds separate for ordinals below 2^20.
constexpr std::uint64_t OBJECT_SHIFT = 40;
constexpr std::uint64_t ID_STRIDE = 0x11;

/// A fixed bijection of 32-bit values that does not keep order.
std::uint32_t permute32(std::uint32_t x) {
    // Each step can be undone: the exclusive-or with a constant, the exclusive-or with a right
    // shift, and the multiplication by an odd number modulo 2^32. Two indexes therefore never
    // share a result. A change that breaks this, such as an even multiplier, would produce
    // duplicate identifiers.
    x ^= 0x5bd1e995u;
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

/// The identifier of entry `index` (file order) of an object's points or polygons; an
/// index at or past the count gives a fresh identifier that is not among them.
std::uint64_t meshId(std::uint64_t base, std::uint32_t objectOrdinal, IdMode mode,
                     std::uint32_t index) {
    // In Ordered mode point 2 of object 1 is 0x2000000000000000 + 0x10000000000 + 2 * 0x11 =
    // 0x2000010000000022. The other branch passes the index through permute32() first, so
    // neighbouring entries get unrelated identifiers.
    std::uint64_t slot = mode == IdMode::Ordered ? index : permute32(index);
    return base + (std::uint64_t{objectOrdinal} << OBJECT_SHIFT) + slot * ID_STRIDE;
}

// Vparm operations, counted per operation.
enum VParmOp : int {
    OP_CREATE,
    OP_DESTROY,
    OP_SETUP,
    OP_COPY,
    OP_LOAD,
    OP_SAVE,
    OP_EVALUATE,
    OP_SET_VALUE,
    OP_COUNT
};
// Indexed by VParmOp, so the order has to match the enum. Host::vparmCalls() finds a counter by
// comparing its argument with these names.
const char* const VPARM_OP_NAMES[OP_COUNT] = {"create", "destroy", "setup",    "copy",
                                              "load",   "save",    "evaluate", "setValue"};

}  // namespace

// Objects

struct ObjectRecord {
    HostItemId id = 0;
    bool hasMesh = false;
    Mesh mesh;
    ObjectOptions options;
    std::vector<HostPointId> pointIds;
    std::vector<HostPolygonId> polygonIds;
    std::unordered_map<HostPointId, std::uint32_t> pointIndex;
    std::unordered_map<HostPolygonId, std::uint32_t> polygonIndex;
    // This identifier and the extra ones below are missing from the index maps, so queries about
    // them take the path for unknown identifiers.
    HostPointId foreignPointId = 0;
    std::vector<HostPointId> extraPointIds;
    std::vector<HostPolygonId> extraPolygonIds;
    HostMeshInfo info{};
    std::atomic<std::uint64_t> meshInfoCalls{0};
    std::atomic<std::uint64_t> pointScans{0};
    std::atomic<std::uint64_t> polygonScans{0};
    std::atomic<std::uint64_t> basePositions{0};
};

// The host's state

struct Host::Impl {
    mutable std::mutex mutex;  // set-up state: lookups, registries, records
    std::set<std::string> withheld;
    std::vector<std::string> lookups;
    std::vector<std::unique_ptr<HostNodeTy>> nodes;
    std::vector<std::int32_t> eventResults;
    std::map<HostItemId, std::unique_ptr<ObjectRecord>> objects;
    std::uint32_t objectCount = 0;

    // The set owns the handles. A handle found here is live, which is how mtDestroy() recognises
    // one that is foreign or already gone.
    std::set<HostMtUtilTy*> mtHandles;
    std::atomic<std::int32_t> mtCreates{0};
    std::atomic<std::int32_t> mtDestroys{0};
    std::atomic<std::int32_t> lastMtMutexCount{0};
    std::atomic<std::uint64_t> lockCalls{0};
    std::atomic<std::uint64_t> mtCalls{0};

    std::vector<HostVParmTy*> vparms;  // live, in creation order
    std::atomic<std::int32_t> vparmCreates{0};
    std::atomic<std::int32_t> vparmDestroys{0};
    // Calls are counted on entry, including those that go on to fail, whereas vparmCreates and
    // vparmDestroys count successes.
    std::atomic<std::uint64_t> vparmOps[OP_COUNT] = {};
    // Failure injection: the target call number and the calls seen since it was set.
    std::uint64_t failCreateAt = 0, createsSeen = 0;
    std::uint64_t failLoadAt = 0, loadsSeen = 0;
    std::uint64_t failSaveAt = 0, savesSeen = 0;
    // vparmLoad() and vparmSave() answer pointers into these strings, so the text has to stay here
    // after the call returns.
    std::string loadError, saveError;

    std::vector<InstanceUpdate> instanceUpdates;

    // Frees the handles the module did not destroy itself. Handles are deleted either here or in
    // the destroy functions, which take them off these lists first, so none is freed twice.
    ~Impl() {
        for (HostMtUtilTy* util : mtHandles) delete util;
        for (HostVParmTy* parm : vparms) delete parm;
    }

    // Relaxed order is enough because the counters are plain tallies; no other data is published
    // through them.
    void countVParmOp(VParmOp op) { vparmOps[op].fetch_add(1, std::memory_order_relaxed); }
};

namespace {

// Declared early because the service functions need it and its definition comes after them.
Host::Impl* currentImpl();

// "NodeInputFuncs 5"

HostInput inputCreate(HostNode node, std::int32_t type, const char* name,
                      HostInputEventFunc event) {
    if (node == nullptr || name == nullptr) return nullptr;
    auto input = std::make_unique<HostInputTy>();
    input->node = node;
    // The record carries its own handle, so a copy returned by Host::inputs() can be used to
    // address the input again.
    input->record = {input.get(), type, name, event};
    HostInput handle = input.get();
    node->inputs.push_back(std::move(input));
    return handle;
}

void logSpot(HostInputTy* input, const HostSpot* spot) {
    std::lock_guard lock(input->logMutex);
    input->log.push_back({spot->position[0], spot->position[1], spot->position[2]});
}

/// Writes a double-valued result as the input's type asks: 3 doubles, 1 double or 1 int.
void writeInputValue(std::int32_t type, const double source[3], void* value) {
    // An integer input takes the first component cut towards zero: 2.9 becomes 2 and -2.9 becomes
    // -2. Writing a double here instead would overrun the module's 4-byte integer.
    if (type == HOST_NODE_INTEGER) {
        *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(source[0]);
    } else if (type == HOST_NODE_SCALAR) {
        *static_cast<double*>(value) = source[0];
    } else {
        std::memcpy(value, source, 3 * sizeof(double));
    }
}

// Whether render-path calls are counted: many threads adding to one counter serialise
// on its cache line, so renderers switch it off.
std::atomic<bool> renderCallCounting{true};

// Asked on the render path by inputEvaluate() and countMtCall(). The flag is one global shared by
// every host, not a setting of a single one.
bool countsRenderCalls() { return renderCallCounting.load(std::memory_order_relaxed); }

// Answers 1 when it wrote a value and 0 when it did not; in the second case `value` is untouched,
// so a default the caller stored there beforehand survives. The evaluation is counted and logged
// before the checks, so calls on an unconnected input show up as well.
std::int32_t inputEvaluate(HostInput input, HostSpot* spot, void* value) {
    if (input == nullptr) return 0;
    if (countsRenderCalls()) input->evaluations.fetch_add(1, std::memory_order_relaxed);
    if (input->logging && spot != nullptr) logSpot(input, spot);
    if (value == nullptr || spot == nullptr) return 0;
    const std::int32_t type = input->record.type;
    double result[3] = {0.0, 0.0, 0.0};
    switch (input->source) {
        case HostInputTy::Source::None:
            return 0;
        case HostInputTy::Source::Constant:
            std::memcpy(result, input->constant, sizeof(result));
            break;
        case HostInputTy::Source::Integer:
            // An integer source on an integer input is stored directly. On the other types it
            // fills all three components, so the integer 2 reaches a three-component input as (2,
            // 2, 2).
            if (type == HOST_NODE_INTEGER) {
                *static_cast<std::int32_t*>(value) = input->integer;
                return 1;
            }
            result[0] = result[1] = result[2] = input->integer;
            break;
        case HostInputTy::Source::Function:
            // `result` starts at zero, so a component the function does not set reads as 0. The
            // function runs on the calling thread without a lock, so it must tolerate parallel
            // calls if the module renders in parallel.
            input->function(*spot, result);
            break;
        case HostInputTy::Source::IntFunction: {
            std::int32_t v = input->intFunction(*spot);
            if (type == HOST_NODE_INTEGER) {
                *static_cast<std::int32_t*>(value) = v;
                return 1;
            }
            result[0] = result[1] = result[2] = v;
            break;
        }
    }
    writeInputValue(type, result, value);
    return 1;
}

std::int32_t inputCheck(HostInput input) {
    // Tells whether a source is set, without evaluating it. A constant of 0 therefore still counts
    // as connected.
    return input != nullptr && input->source != HostInputTy::Source::None ? 1 : 0;
}

const HostNodeInputFuncs NODE_INPUT_FUNCS = {inputCreate, inputEvaluate, inputCheck};

// "NodeOutputFuncs 4"

HostOutput outputCreate(HostNode node, std::int32_t type, const char* name) {
    // Checked before anything is allocated, so a refused call leaves the node's list of outputs
    // unchanged.
    if (node == nullptr || name == nullptr) return nullptr;
    auto output = std::make_unique<HostOutputTy>();
    output->node = node;
    output->record = {output.get(), type, name};
    HostOutput handle = output.get();
    node->outputs.push_back(std::move(output));
    return handle;
}

void outputSetValue(HostValue value, const void* data) {
    if (value == nullptr || data == nullptr) return;
    // The opaque handle is the address of an OutputValue, so `value` must come from such an object
    // and from nowhere else.
    auto* target = reinterpret_cast<OutputValue*>(value);
    // The data is read as doubles even for an integer output, unlike inputs, where an integer is a
    // 32-bit value. A scalar or integer output reads one double and the other types read three;
    // entries past the count keep their old contents.
    target->count = target->type == HOST_NODE_SCALAR || target->type == HOST_NODE_INTEGER ? 1 : 3;
    std::memcpy(target->values, data, static_cast<std::size_t>(target->count) * sizeof(double));
    target->written = true;
    // Counts repeated writes in one evaluation; the last one determines the values.
    ++target->writes;
}

const HostNodeOutputFuncs NODE_OUTPUT_FUNCS = {outputCreate, outputSetValue};

// "NodeFuncs 2"

const char* nodeNameOf(HostNode node) { return node != nullptr ? node->name.c_str() : nullptr; }

// The answer is the address of the node's own group, so two nodes never share a group, and
// findVParm() can match parameters to a node by comparing pointers.
HostChannelGroup channelGroupOf(HostNode node) { return node != nullptr ? &node->group : nullptr; }

// Nothing is redrawn; the request is just tallied for Host::previewUpdates().
void updatePreview(HostNode node) {
    if (node != nullptr) node->previewUpdates.fetch_add(1, std::memory_order_relaxed);
}

const HostNodeFuncs NODE_FUNCS = {nodeNameOf, channelGroupOf, updatePreview};

// "NodeUtilityFuncs 2"

void blendFunc(double result[3], const double first[3], const double second[3], double opacity,
               std::int32_t mode) {
    blendColors(result, first, second, opacity, mode);
}

const HostNodeUtilityFuncs NODE_UTILITY_FUNCS = {blendFunc};

// "LW Item Info 8" and "Animation Envelopes 2": looked up, never called.

const HostItemInfo ITEM_INFO = {nullptr};
const HostEnvelopeFuncs ENVELOPE_FUNCS = {nullptr};

// "LW Object Info 12"

ObjectRecord* objectOf(HostMeshInfo* mesh) {
    // priv is set by bindMeshInfo(), so a HostMeshInfo has to be one that objectMeshInfo() handed
    // out.
    return mesh != nullptr ? static_cast<ObjectRecord*>(mesh->priv) : nullptr;
}

std::int32_t meshNumPoints(HostMeshInfo* mesh) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr) return 0;
    const MeshFaults& faults = object->options.faults;
    // The override changes the reported number alone. A mesh of 4 points told to report 10 still
    // scans its 4 real identifiers, so the two answers disagree on purpose of the fault setting.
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
    // The real identifiers come first and the extra ones after them, so a scan with extras calls
    // back more often than the true count. A callback that stops early may never see the extras.
    for (const std::vector<Id>* list : {&ids, &extra}) {
        for (Id id : *list) {
            std::int32_t answer = callback(data, id);
            if (answer != 0) return answer;
        }
    }
    return 0;
}

std::int32_t meshScanPoints(HostMeshInfo* mesh, HostPointScanFunc callback, void* data) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || callback == nullptr) return 0;
    // One scan adds one to the counter, however many points it visits.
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
    auto found = object.polygonIndex.find(polygon);
    // The 64-bit result leaves room for -1 beside every possible 32-bit index.
    return found != object.polygonIndex.end() ? std::int64_t{found->second} : -1;
}

std::int32_t meshPolygonSize(HostMeshInfo* mesh, HostPolygonId polygon) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr) return 0;
    std::int64_t index = polygonIndexOf(*object, polygon);
    if (index < 0) return 0;
    // The size comes from the polygon's stored vertex list, so reported-count faults do not affect
    // it.
    return static_cast<std::int32_t>(object->mesh.polygons[static_cast<std::size_t>(index)].size());
}

// An unknown polygon or a vertex number out of range answers 0, which no point has.
HostPointId meshPolygonVertex(HostMeshInfo* mesh, HostPolygonId polygon, std::int32_t vertex) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || vertex < 0) return 0;
    std::int64_t index = polygonIndexOf(*object, polygon);
    if (index < 0) return 0;
    const auto& vertices = object->mesh.polygons[static_cast<std::size_t>(index)];
    auto v = static_cast<std::uint32_t>(vertex);
    // The range is checked before the fault below is considered, so a foreign vertex appears just
    // where the polygon really has that vertex.
    if (v >= vertices.size()) return 0;
    const MeshFaults& faults = object->options.faults;
    if (faults.hasForeignVertex && faults.foreignPolygon == index && faults.foreignVertex == v) {
        return object->foreignPointId;
    }
    // The polygon stores file-order point indexes, and pointIds turns them into identifiers. The
    // index is used as it is, so a mesh given to addObject() must refer to its own points.
    return object->pointIds[vertices[v]];
}

// An identifier the mesh does not have gets the origin.
void meshBasePosition(HostMeshInfo* mesh, HostPointId point, float position[3]) {
    ObjectRecord* object = objectOf(mesh);
    if (object == nullptr || position == nullptr) return;
    // Counted before the lookup, so requests for unknown points are included.
    object->basePositions.fetch_add(1, std::memory_order_relaxed);
    auto found = object->pointIndex.find(point);
    if (found == object->pointIndex.end()) {
        position[0] = position[1] = position[2] = 0.0f;
        return;
    }
    const auto& p = object->mesh.points[found->second];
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
    // Asking about an object without a mesh is counted although the answer is null; an unknown
    // item also gets null but has no record to count in.
    record.meshInfoCalls.fetch_add(1, std::memory_order_relaxed);
    return record.hasMesh ? &record.info : nullptr;
}

const HostObjectInfo OBJECT_INFO = {objectMeshInfo};

// "MultiThreading Utilities 3"

void countMtCall(Host::Impl* host) {
    // Accepts a null host, so callers can count first and check their arguments afterwards.
    if (host != nullptr && countsRenderCalls()) {
        host->mtCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

HostMtUtil mtCreate(std::int32_t mutexCount) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return nullptr;
    countMtCall(host);
    auto* util = new HostMtUtilTy;
    // Mutex 0 always exists.
    util->mutexCount = std::max(mutexCount, 1);
    util->mutexes = std::make_unique<std::mutex[]>(static_cast<std::size_t>(util->mutexCount));
    std::lock_guard lock(host->mutex);
    host->mtHandles.insert(util);
    host->mtCreates.fetch_add(1, std::memory_order_relaxed);
    host->lastMtMutexCount.store(mutexCount, std::memory_order_relaxed);
    return util;
}

void mtDestroy(HostMtUtil util) {
    Host::Impl* host = currentImpl();
    countMtCall(host);
    if (util == nullptr || host == nullptr) return;
    std::lock_guard lock(host->mutex);
    // The pointer is looked up by value and not followed, so a handle that was already deleted can
    // be passed without touching its memory. Erasing and testing in one step under the lock lets
    // just one of two competing calls go on to the delete.
    if (host->mtHandles.erase(util) == 0) return;  // not ours, or destroyed twice
    host->mtDestroys.fetch_add(1, std::memory_order_relaxed);
    delete util;
}

bool validMutex(HostMtUtil util, std::int32_t mutex) {
    return util != nullptr && mutex >= 0 && mutex < util->mutexCount;
}

std::int32_t mtLock(HostMtUtil util, std::int32_t mutex) {
    Host::Impl* host = currentImpl();
    countMtCall(host);
    // Unlike mtCalls, this counter ignores setRenderCallCounting() and also includes calls with an
    // invalid handle or number.
    if (host != nullptr) host->lockCalls.fetch_add(1, std::memory_order_relaxed);
    if (!validMutex(util, mutex)) return 0;
    // Blocks until the mutex is free. It is not recursive, so a thread must not lock the same
    // number of one handle twice without unlocking in between.
    util->mutexes[static_cast<std::size_t>(mutex)].lock();
    return 1;
}

std::int32_t mtUnlock(HostMtUtil util, std::int32_t mutex) {
    countMtCall(currentImpl());
    if (!validMutex(util, mutex)) return 0;
    // The calling thread must hold this mutex, as std::mutex requires.
    util->mutexes[static_cast<std::size_t>(mutex)].unlock();
    return 1;
}

std::int32_t mtThreadIndex() {
    countMtCall(currentImpl());
    return currentThreadIndex;
}

const HostMtUtilFuncs MT_UTIL_FUNCS = {mtCreate, mtDestroy, mtLock, mtUnlock, mtThreadIndex};

// "LWVParmFuncs 3"

constexpr std::int32_t channelsOf(std::int32_t type) { return type == HOST_VPARM_COLOR ? 3 : 1; }

/// Counts a call against an injected failure: true when this is the failing one.
bool injectedFailure(std::uint64_t target, std::uint64_t& seen) {
    // With a target of 3 the first two calls pass, the third fails and the fourth passes again, so
    // an injected failure happens once. A target of 0 means none is set and leaves `seen` alone.
    // `seen` is a plain integer, so callers hold the host's mutex.
    if (target == 0) return false;
    return ++seen == target;
}

HostVParm vparmCreate(std::int32_t type, std::int32_t envelopeType) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return nullptr;
    host->countVParmOp(OP_CREATE);
    std::lock_guard lock(host->mutex);
    // A refused creation has been counted as an operation but adds nothing to the live list or to
    // vparmCreates.
    if (injectedFailure(host->failCreateAt, host->createsSeen)) return nullptr;
    auto* parm = new HostVParmTy;
    parm->info.type = type;
    parm->info.envelopeType = envelopeType;
    // The channel count is fixed here from the type, and the evaluate, save and load loops rely on
    // it. A new parameter has no group until vparmSetup() gives it one.
    parm->info.channels = channelsOf(type);
    host->vparms.push_back(parm);
    host->vparmCreates.fetch_add(1, std::memory_order_relaxed);
    return parm;
}

void vparmDestroy(HostVParm parm) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return;
    host->countVParmOp(OP_DESTROY);
    if (parm == nullptr) return;
    std::lock_guard lock(host->mutex);
    // The search compares addresses without following `parm`, so an already destroyed handle is
    // recognised. Erasing from the vector keeps the rest in creation order.
    auto found = std::find(host->vparms.begin(), host->vparms.end(), parm);
    if (found == host->vparms.end()) return;  // not ours, or destroyed twice
    host->vparms.erase(found);
    host->vparmDestroys.fetch_add(1, std::memory_order_relaxed);
    delete parm;
}

std::int32_t vparmSetup(HostVParm parm, const char* name, HostChannelGroup group, void*, void*,
                        void*, void*) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_SETUP);
    if (parm == nullptr) return 0;
    parm->info.name = name != nullptr ? name : "";
    // The group is kept as a pointer for later comparison. The four unnamed arguments are accepted
    // and ignored.
    parm->info.group = group;
    ++parm->info.setupCalls;
    return 1;
}

// A copy takes the value and keys; the name and group stay the destination's own.
const char* vparmCopy(HostVParm to, HostVParm from) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_COPY);
    // Copying a parameter onto itself would change nothing, so it leaves early. The null answer
    // means that there is no error text.
    if (to == nullptr || from == nullptr || to == from) return nullptr;
    to->info.value = from->info.value;
    to->info.keys = from->info.keys;
    return nullptr;
}

std::int32_t vparmEvaluate(HostVParm parm, double time, void*, double value[3]) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_EVALUATE);
    if (parm == nullptr || value == nullptr) return 0;
    // Writes as many entries as the parameter has channels: a scalar fills value[0] and leaves
    // value[1] and value[2] to the caller.
    for (std::int32_t c = 0; c < parm->info.channels; ++c) {
        value[c] = evaluateEnvelope(parm->info.keys[c], parm->info.value[c], time);
    }
    return 1;
}

std::int32_t vparmSetValue(HostVParm parm, const double* value) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_SET_VALUE);
    if (parm == nullptr || value == nullptr) return 0;
    // Keys are kept, and evaluateEnvelope() prefers them, so on a channel with keys the new value
    // does not show until the keys are removed.
    for (std::int32_t c = 0; c < parm->info.channels; ++c) parm->info.value[c] = value[c];
    return 1;
}

// Vparm data in a scene: one leaf block of 32-bit integers, doubles carried bit for bit
// as (low word, high word) pairs:
//   format, type, channels, then per channel: value (2 words), key count,
//   and per key: time (2 words), value (2 words).
constexpr std::uint32_t VPARM_BLOCK_ID = 0x56505254;  // 'VPRT'
// A one-channel parameter without keys takes 3 + 2 + 1 = 6 integers; a colour with one key per
// channel takes 3 + 3 * (2 + 1 + 4) = 24. A change to this layout has to be made in vparmSave()
// and readVParmBlock() together.
constexpr std::int32_t VPARM_FORMAT = 1;
// Limits what a damaged key count can make the loader allocate, to 1048576 keys per channel.
constexpr std::int32_t MAX_STORED_KEYS = 1 << 20;
// The entry with identifier 0 ends the list for findBlock(). Saving uses the first entry alone.
const HostBlockIdent VPARM_BLOCK[] = {{VPARM_BLOCK_ID, "VParm"}, {0, nullptr}};

const char VPARM_MISSING_TEXT[] = "Vparm data is missing.";
const char VPARM_TRUNCATED_TEXT[] = "Vparm data is truncated.";
const char VPARM_MISMATCH_TEXT[] = "Vparm data does not fit the parameter.";

void splitDouble(double value, std::int32_t words[2]) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // For 1.0, whose bits are 0x3ff0000000000000, the low word is 0 and the high word 0x3ff00000.
    // Carrying bits instead of decimal text brings every value back exactly.
    words[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    words[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}

double joinDouble(const std::int32_t words[2]) {
    // Each word becomes unsigned before it is widened. Otherwise a low word with its top bit set
    // would be sign-extended and overwrite the high word with ones.
    std::uint64_t bits = static_cast<std::uint32_t>(words[0]) |
                         (std::uint64_t{static_cast<std::uint32_t>(words[1])} << 32);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void writeDouble(const HostSaveState* state, double value) {
    std::int32_t words[2];
    splitDouble(value, words);
    state->writeInts(state->data, words, 2);
}

const char* vparmSave(HostVParm parm, const HostSaveState* state) {
    Host::Impl* host = currentImpl();
    if (host != nullptr) {
        host->countVParmOp(OP_SAVE);
        std::lock_guard lock(host->mutex);
        // An injected failure returns before a block is opened, so nothing is written to the
        // scene. The lock covers this test alone and is released before the module's state
        // callbacks run.
        if (injectedFailure(host->failSaveAt, host->savesSeen)) return host->saveError.c_str();
    }
    if (parm == nullptr || state == nullptr) return VPARM_MISSING_TEXT;
    const VParmInfo& info = parm->info;
    state->beginBlock(state->data, &VPARM_BLOCK[0], 1);
    const std::int32_t header[3] = {VPARM_FORMAT, info.type, info.channels};
    state->writeInts(state->data, header, 3);
    for (std::int32_t c = 0; c < info.channels; ++c) {
        writeDouble(state, info.value[c]);
        const auto keyCount = static_cast<std::int32_t>(info.keys[c].size());
        // The key count goes ahead of the keys because the reader needs it to know how many pairs
        // follow.
        state->writeInts(state->data, &keyCount, 1);
        for (const EnvelopeKey& key : info.keys[c]) {
            writeDouble(state, key.time);
            writeDouble(state, key.value);
        }
    }
    state->endBlock(state->data);
    return nullptr;
}

bool readWords(const HostLoadState* state, std::int32_t* words, std::int32_t count) {
    // A short read counts as a failure, even if some of the words arrived.
    return state->readInts(state->data, words, count) == count;
}

bool readDouble(const HostLoadState* state, double* value) {
    std::int32_t words[2];
    if (!readWords(state, words, 2)) return false;
    *value = joinDouble(words);
    return true;
}

/// Reads the open vparm block into `info` (a copy): an error text, or null.
const char* readVParmBlock(const HostLoadState* state, VParmInfo* info) {
    std::int32_t header[3];
    if (!readWords(state, header, 3)) return VPARM_TRUNCATED_TEXT;
    // Type and channel count must equal those of the receiving parameter, so the loop below stays
    // within its arrays. Data saved from a colour is refused by a scalar.
    if (header[0] != VPARM_FORMAT || header[1] != info->type || header[2] != info->channels) {
        return VPARM_MISMATCH_TEXT;
    }
    for (std::int32_t c = 0; c < info->channels; ++c) {
        std::int32_t keyCount = 0;
        if (!readDouble(state, &info->value[c]) || !readWords(state, &keyCount, 1)) {
            return VPARM_TRUNCATED_TEXT;
        }
        // Checked before the vector is made: a negative count converted to size_t would ask for an
        // enormous allocation.
        if (keyCount < 0 || keyCount > MAX_STORED_KEYS) return VPARM_MISMATCH_TEXT;
        std::vector<EnvelopeKey> keys(static_cast<std::size_t>(keyCount));
        for (EnvelopeKey& key : keys) {
            if (!readDouble(state, &key.time) || !readDouble(state, &key.value)) {
                return VPARM_TRUNCATED_TEXT;
            }
        }
        info->keys[c] = std::move(keys);
    }
    return nullptr;
}

// A load that fails leaves the vparm as it was. A vparm block that was found is consumed
// even when its data is bad, so the items after it still line up.
const char* vparmLoad(HostVParm parm, const HostLoadState* state) {
    Host::Impl* host = currentImpl();
    if (host != nullptr) {
        host->countVParmOp(OP_LOAD);
        std::lock_guard lock(host->mutex);
        if (injectedFailure(host->failLoadAt, host->loadsSeen)) return host->loadError.c_str();
    }
    if (parm == nullptr || state == nullptr) return VPARM_MISSING_TEXT;
    if (state->findBlock(state->data, VPARM_BLOCK) != VPARM_BLOCK_ID) return VPARM_MISSING_TEXT;
    // Starting from a copy keeps the name, group and setup count, which the block does not
    // contain, and gives the reader something to overwrite without touching the live parameter.
    VParmInfo loaded = parm->info;
    const char* error = readVParmBlock(state, &loaded);
    // The block is closed before the error is looked at; returning earlier would leave the reader
    // inside it.
    state->endBlock(state->data);
    if (error != nullptr) return error;
    for (auto& keys : loaded.keys) {
        // evaluateEnvelope() searches by halves and needs keys in ascending time. The stable sort
        // keeps keys with equal times in their stored order, which decides which of them wins.
        std::stable_sort(keys.begin(), keys.end(), [](const EnvelopeKey& a, const EnvelopeKey& b) {
            return a.time < b.time;
        });
    }
    parm->info = std::move(loaded);
    return nullptr;
}

const HostVParmFuncs VPARM_FUNCS = {vparmCreate, vparmDestroy, vparmSetup,    vparmCopy,
                                    vparmLoad,   vparmSave,    vparmEvaluate, vparmSetValue};

// "Instance Update"

std::int32_t instanceUpdate(const char* className, void* instance) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return 0;
    std::lock_guard lock(host->mutex);
    // Copies the class name, so the module's string need not outlive the call. The instance
    // pointer is recorded but not followed.
    host->instanceUpdates.push_back({className != nullptr ? className : "", instance});
    return 1;
}

const HostInstanceUpdateFuncs INSTANCE_UPDATE_FUNCS = {instanceUpdate};

// The global lookup

void* globalLookupFunc(const char* serviceName, std::int32_t /*useMode*/) {
    // The current host is looked up on each call, so a function pointer the module kept from one
    // activation follows a later makeCurrent().
    Host* host = Host::current();
    return host != nullptr ? host->lookup(serviceName) : nullptr;
}

}  // namespace

// Output values

OutputValue::OutputValue(HostOutput output)
    : type(output != nullptr ? output->record.type : HOST_NODE_SCALAR) {}

// The output must not be null here, unlike in the OutputValue constructor, which treats a missing
// output as a scalar.
std::int32_t outputType(HostOutput output) { return output->record.type; }

const std::string& outputName(HostOutput output) { return output->record.name; }

// Colour blend
//
// Per channel, with a the first (top) colour and b the second (bottom):
//   Normal a; Additive a + b; Subtractive b - a; Multiply a * b;
//   Screen 1 - (1 - a) * (1 - b); Darken min(a, b); Lighten max(a, b);
//   Difference |a - b|; Negative 1 - |1 - a - b|;
//   Color Dodge b / (1 - a), and 1 where 1 - a <= 0 (a full dodge saturates);
//   Color Burn 1 - (1 - b) / a, and 0 where a <= 0 (a full burn is black);
//   Red, Green, Blue: that channel from a, the others from b.
// Nothing is clamped beyond the two guards.

namespace {

// Blends one channel at full strength; opacity is applied by the caller. With a = 0.5, a dodge of
// b = 0.25 gives 0.25 / 0.5 = 0.5, and a burn of b = 0.75 gives 1 - 0.25 / 0.5 = 0.5.
double blendChannel(double a, double b, std::int32_t mode, int channel) {
    switch (mode) {
        case BLEND_ADDITIVE:
            return a + b;
        case BLEND_SUBTRACTIVE:
            return b - a;
        case BLEND_MULTIPLY:
            return a * b;
        case BLEND_SCREEN:
            return 1.0 - (1.0 - a) * (1.0 - b);
        case BLEND_DARKEN:
            return std::min(a, b);
        case BLEND_LIGHTEN:
            return std::max(a, b);
        case BLEND_DIFFERENCE:
            return std::fabs(a - b);
        case BLEND_NEGATIVE:
            return 1.0 - std::fabs(1.0 - a - b);
        case BLEND_COLOR_DODGE:
            return 1.0 - a <= 0.0 ? 1.0 : b / (1.0 - a);
        case BLEND_COLOR_BURN:
            return a <= 0.0 ? 0.0 : 1.0 - (1.0 - b) / a;
        case BLEND_RED:
        case BLEND_GREEN:
        case BLEND_BLUE:
            // The mode's distance from BLEND_RED is used as a channel number, so the three
            // constants have to stay consecutive in the order red, green, blue.
            return channel == mode - BLEND_RED ? a : b;
        default:
            // An unknown mode behaves like Normal.
            return a;
    }
}

}  // namespace

void blendColors(double result[3], const double first[3], const double second[3], double opacity,
                 std::int32_t mode) noexcept {
    double mixed[3];
    for (int c = 0; c < 3; ++c) {
        const double blended = blendChannel(first[c], second[c], mode, c);
        // Opacity runs from the second colour at 0 to the blended one at 1. In Normal mode a first
        // value of 1.0 over 0.2 at opacity 0.25 gives 0.2 + 0.8 * 0.25 = 0.4. Values outside 0 to
        // 1 extrapolate.
        mixed[c] = second[c] + (blended - second[c]) * opacity;
    }
    // result may alias first or second: write it only after every channel is read.
    for (int c = 0; c < 3; ++c) result[c] = mixed[c];
}

// Threads

void setThreadIndex(std::int32_t index) noexcept { currentThreadIndex = index; }

// Answers for the calling thread, as mtThreadIndex() does for the module, but without counting a
// call.
std::int32_t threadIndex() noexcept { return currentThreadIndex; }

// Envelopes

double evaluateEnvelope(const std::vector<EnvelopeKey>& keys, double setValue,
                        double time) noexcept {
    if (keys.empty()) return setValue;
    // Outside the keys the nearest end value is held. The negated comparison also catches a time
    // that is not a number, which would compare false either way and get past a plain `<=`.
    if (!(time > keys.front().time)) return keys.front().value;
    if (!(time < keys.back().time)) return keys.back().value;
    // The first key after `time`; the one before it is at or before `time`.
    auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                  [](double t, const EnvelopeKey& key) { return t < key.time; });
    // The two tests above guarantee a key on each side: the time is after the first key and before
    // the last one, so `after` is neither begin() nor end().
    const EnvelopeKey& k1 = *after;
    const EnvelopeKey& k0 = *(after - 1);
    if (time == k0.time) return k0.value;
    // k1.time is later than `time` and k0.time is not, so the divisor is above zero even when keys
    // share a time; k0 is then the last of the equals. Keys (0, 10) and (2, 20) at time 0.5 give
    // 10 + 10 * 0.25 = 12.5.
    return k0.value + (k1.value - k0.value) * ((time - k0.time) / (k1.time - k0.time));
}

// The host

namespace {

// The acquire pairs with the release in makeCurrent(), so a thread that sees the pointer also sees
// the finished Impl.
Host::Impl* currentImpl() { return currentHostImpl.load(std::memory_order_acquire); }

// The services that are the same for every host. The panel service is absent because it is a
// member of each Host, and lookup() tests for it separately.
const std::pair<const char*, const void*> SERVICES[] = {
    {HOST_NODE_INPUT_FUNCS, &NODE_INPUT_FUNCS},
    {HOST_NODE_OUTPUT_FUNCS, &NODE_OUTPUT_FUNCS},
    {HOST_NODE_FUNCS, &NODE_FUNCS},
    {HOST_NODE_UTILITY_FUNCS, &NODE_UTILITY_FUNCS},
    {HOST_ITEM_INFO, &ITEM_INFO},
    {HOST_OBJECT_INFO, &OBJECT_INFO},
    {HOST_MT_UTIL, &MT_UTIL_FUNCS},
    {HOST_ENVELOPE_FUNCS, &ENVELOPE_FUNCS},
    {HOST_VPARM_FUNCS, &VPARM_FUNCS},
    {HOST_INSTANCE_UPDATE, &INSTANCE_UPDATE_FUNCS},
};

}  // namespace

// A new host takes over as the current one at once, even if another is still alive.
Host::Host() : xpanel(panelRecorderFuncs()), impl_(std::make_unique<Impl>()) { makeCurrent(); }

Host::~Host() {
    Host* self = this;
    // The current pointers are cleared only if they still name this host, so destroying an older
    // host leaves a newer one in place. The local `self` is needed because a failed exchange
    // writes the actual value into it. No earlier host becomes current again.
    if (currentHost.compare_exchange_strong(self, nullptr)) {
        currentHostImpl.store(nullptr, std::memory_order_release);
    }
}

Host* Host::current() { return currentHost.load(std::memory_order_acquire); }

void Host::makeCurrent() {
    // The state is published before the host itself, so a thread that reads this host from
    // currentHost can also see its Impl.
    currentHostImpl.store(impl_.get(), std::memory_order_release);
    currentHost.store(this, std::memory_order_release);
}

// Global lookup

HostGlobalFunc Host::globalLookup() { return globalLookupFunc; }

void* Host::lookup(const char* serviceName) {
    std::string name = serviceName != nullptr ? serviceName : "";
    {
        std::lock_guard lock(impl_->mutex);
        // The request is logged before the answer is known, so withheld and unknown names appear
        // in lookups() too.
        impl_->lookups.push_back(name);
        if (impl_->withheld.count(name) != 0) return nullptr;
    }
    if (name == HOST_XPANEL_FUNCS) return const_cast<HostXPanelFuncs*>(xpanel);
    for (const auto& [serviceNameOf, record] : SERVICES) {
        // The interface hands out void*, hence the cast. The tables are constant objects, and a
        // module must not write through the pointer.
        if (name == serviceNameOf) return const_cast<void*>(record);
    }
    return nullptr;
}

void Host::withhold(const std::string& serviceName) {
    std::lock_guard lock(impl_->mutex);
    // Takes effect on later lookups; a table the module already holds keeps working. Since this is
    // a set, one provide() undoes any number of withhold() calls for the same name.
    impl_->withheld.insert(serviceName);
}

void Host::provide(const std::string& serviceName) {
    std::lock_guard lock(impl_->mutex);
    impl_->withheld.erase(serviceName);
}

void Host::provideAll() {
    std::lock_guard lock(impl_->mutex);
    impl_->withheld.clear();
}

std::vector<std::string> Host::lookups() const {
    // Returned by value, so the caller can walk the list while further lookups add to the
    // original.
    std::lock_guard lock(impl_->mutex);
    return impl_->lookups;
}

void Host::clearLookups() {
    std::lock_guard lock(impl_->mutex);
    impl_->lookups.clear();
}

// These accessors give the tables directly: they add nothing to the lookup log and answer even
// while a service is withheld.
const HostNodeInputFuncs* Host::nodeInputFuncs() const { return &NODE_INPUT_FUNCS; }
const HostNodeOutputFuncs* Host::nodeOutputFuncs() const { return &NODE_OUTPUT_FUNCS; }
const HostNodeFuncs* Host::nodeFuncs() const { return &NODE_FUNCS; }
const HostNodeUtilityFuncs* Host::nodeUtilityFuncs() const { return &NODE_UTILITY_FUNCS; }
const HostItemInfo* Host::itemInfo() const { return &ITEM_INFO; }
const HostObjectInfo* Host::objectInfo() const { return &OBJECT_INFO; }
const HostMtUtilFuncs* Host::mtUtilFuncs() const { return &MT_UTIL_FUNCS; }
const HostEnvelopeFuncs* Host::envelopeFuncs() const { return &ENVELOPE_FUNCS; }
const HostVParmFuncs* Host::vparmFuncs() const { return &VPARM_FUNCS; }
const HostInstanceUpdateFuncs* Host::instanceUpdateFuncs() const { return &INSTANCE_UPDATE_FUNCS; }

// Nodes

HostNode Host::createNode(const std::string& name) {
    auto node = std::make_unique<HostNodeTy>();
    node->name = name;
    // The group must point back at its node, and the node already has its final address here
    // because moving the unique_ptr does not move the object. Nodes are removed nowhere, so the
    // handle lasts as long as the host.
    node->group.node = node.get();
    HostNode handle = node.get();
    std::lock_guard lock(impl_->mutex);
    impl_->nodes.push_back(std::move(node));
    return handle;
}

// The host does not own the instance; it just passes it to the input's event function in
// sendInputEvent().
void Host::bindInstance(HostNode node, void* instance) { node->instance = instance; }

void* Host::boundInstance(HostNode node) const { return node->instance; }

std::string Host::nodeName(HostNode node) const { return node->name; }

HostChannelGroup Host::channelGroup(HostNode node) const { return &node->group; }

std::int32_t Host::previewUpdates(HostNode node) const {
    return node->previewUpdates.load(std::memory_order_relaxed);
}

// Inputs

std::vector<InputRecord> Host::inputs(HostNode node) const {
    std::vector<InputRecord> records;
    for (const auto& input : node->inputs) records.push_back(input->record);
    return records;
}

HostInput Host::findInput(HostNode node, const std::string& name) const {
    // With several inputs of one name, the one created first is found.
    for (const auto& input : node->inputs) {
        if (input->record.name == name) return input.get();
    }
    return nullptr;
}

const InputRecord& Host::inputRecord(HostInput input) const { return input->record; }

namespace {

void clearSource(HostInputTy* input) {
    input->source = HostInputTy::Source::None;
    // Dropping the function objects also releases whatever they captured. The stored constant and
    // integer may stay, since `source` no longer selects them.
    input->function = nullptr;
    input->intFunction = nullptr;
}

}  // namespace

void Host::connectConstant(HostInput input, double x, double y, double z) {
    clearSource(input);
    if (input->record.type == HOST_NODE_INTEGER) {
        // An integer input keeps the first component cut towards zero, so 3.7 is stored as 3, and
        // y and z are dropped.
        input->integer = static_cast<std::int32_t>(x);
        input->source = HostInputTy::Source::Integer;
    } else {
        input->constant[0] = x;
        input->constant[1] = y;
        input->constant[2] = z;
        input->source = HostInputTy::Source::Constant;
    }
    // The event goes out after the source is set, so a module that checks or evaluates the input
    // inside its event function sees the new connection.
    sendInputEvent(input, INPUT_EVENT_CONNECTED);
}

void Host::connectInteger(HostInput input, std::int32_t value) {
    clearSource(input);
    input->integer = value;
    // Allowed for every input type; inputEvaluate() converts the integer when the input wants
    // doubles.
    input->source = HostInputTy::Source::Integer;
    sendInputEvent(input, INPUT_EVENT_CONNECTED);
}

void Host::connectFunction(HostInput input, SpotFunction function) {
    clearSource(input);
    // The function must not be empty: the input counts as connected from here on, and calling an
    // empty std::function throws.
    input->function = std::move(function);
    input->source = HostInputTy::Source::Function;
    sendInputEvent(input, INPUT_EVENT_CONNECTED);
}

void Host::connectIntFunction(HostInput input, IntSpotFunction function) {
    clearSource(input);
    input->intFunction = std::move(function);
    input->source = HostInputTy::Source::IntFunction;
    sendInputEvent(input, INPUT_EVENT_CONNECTED);
}

void Host::disconnect(HostInput input) {
    clearSource(input);
    sendInputEvent(input, INPUT_EVENT_DISCONNECTED);
}

std::int32_t Host::sendInputEvent(HostInput input, std::int32_t event) {
    void* instance = input->node->instance;
    // Without a bound instance or an event function nothing is sent, and no result is added to
    // eventResults().
    if (instance == nullptr || input->record.event == nullptr) return 0;
    std::int32_t result = input->record.event(instance, input, event, 0);
    // The lock is taken after the module's function has returned. That function may call services
    // that lock the same mutex, such as vparmCreate() or instanceUpdate(), and would deadlock if
    // it were held already.
    std::lock_guard lock(impl_->mutex);
    impl_->eventResults.push_back(result);
    return result;
}

std::vector<std::int32_t> Host::eventResults() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->eventResults;
}

bool Host::isConnected(HostInput input) const { return inputCheck(input) != 0; }

std::uint64_t Host::evaluationCount(HostInput input) const {
    return input->evaluations.load(std::memory_order_relaxed);
}

void Host::setRenderCallCounting(bool on) {
    // Switches the counts of input evaluations and threading calls for all hosts. Mesh, vparm and
    // lock call counts go on regardless.
    renderCallCounting.store(on, std::memory_order_relaxed);
}

void Host::resetEvaluationCounts() {
    std::lock_guard lock(impl_->mutex);
    for (const auto& node : impl_->nodes) {
        for (const auto& input : node->inputs) input->evaluations.store(0);
    }
}

void Host::logSpots(HostInput input, bool on) {
    input->logging = on;
    std::lock_guard lock(input->logMutex);
    // The log is emptied on switching off as well as on, so spotLog() has to be read before
    // logging is turned off.
    input->log.clear();
}

std::vector<std::array<double, 3>> Host::spotLog(HostInput input) const {
    std::lock_guard lock(input->logMutex);
    return input->log;
}

// Outputs

std::vector<OutputRecord> Host::outputs(HostNode node) const {
    std::vector<OutputRecord> records;
    for (const auto& output : node->outputs) records.push_back(output->record);
    return records;
}

HostOutput Host::findOutput(HostNode node, const std::string& name) const {
    for (const auto& output : node->outputs) {
        if (output->record.name == name) return output.get();
    }
    return nullptr;
}

// Objects

namespace {

void assignMeshIds(ObjectRecord& object, std::uint32_t ordinal) {
    const IdMode mode = object.options.ids;
    const auto pointCount = static_cast<std::uint32_t>(object.mesh.points.size());
    const auto polygonCount = static_cast<std::uint32_t>(object.mesh.polygons.size());
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        // Slot i goes to entry i of the mesh, which makes the position in pointIds the same as the
        // file order. Options have to be in place before this runs because mode and faults come
        // from them.
        object.pointIds.push_back(meshId(POINT_BASE, ordinal, mode, i));
        object.pointIndex.emplace(object.pointIds.back(), i);
    }
    for (std::uint32_t i = 0; i < polygonCount; ++i) {
        object.polygonIds.push_back(meshId(POLYGON_BASE, ordinal, mode, i));
        object.polygonIndex.emplace(object.polygonIds.back(), i);
    }
    // Fresh identifiers past the real ones: never among the mesh's.
    const MeshFaults& faults = object.options.faults;
    // Indexes from the point count upwards are unused by the mesh. With 4 points and 2 extras, the
    // extras take 4 and 5 and the foreign point takes 6, so it differs from the extras as well.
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
    // Leads the mesh callbacks back to their record through objectOf().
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

HostItemId Host::addObject(const Mesh& mesh, const ObjectOptions& options) {
    auto object = std::make_unique<ObjectRecord>();
    object->hasMesh = true;
    object->mesh = mesh;
    object->options = options;
    std::lock_guard lock(impl_->mutex);
    // Both kinds of object draw from this counter, so item identifiers do not collide between
    // them.
    const std::uint32_t ordinal = ++impl_->objectCount;
    object->id = ITEM_BASE + ordinal * ITEM_STRIDE;
    assignMeshIds(*object, ordinal);
    bindMeshInfo(*object);
    HostItemId id = object->id;
    // The map takes over the unique_ptr while the record keeps its address, so info.priv set just
    // before remains correct. The identifier is saved first because `object` is empty afterwards.
    impl_->objects.emplace(id, std::move(object));
    return id;
}

HostItemId Host::addObjectWithoutMesh() {
    // hasMesh stays false, so objectMeshInfo() finds the item and counts the request but answers
    // null.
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
    // Stands in for an unknown identifier, so the queries below give empty lists and zero counts
    // instead of failing. The caller holds the mutex while it uses the reference.
    static const ObjectRecord none;
    auto found = impl.objects.find(object);
    return found != impl.objects.end() ? *found->second : none;
}

}  // namespace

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
    return {record.meshInfoCalls.load(), record.pointScans.load(), record.polygonScans.load(),
            record.basePositions.load()};
}

// Lock handles

std::int32_t Host::mtCreates() const { return impl_->mtCreates.load(); }
std::int32_t Host::mtDestroys() const { return impl_->mtDestroys.load(); }

std::int32_t Host::liveMtHandles() const {
    // Counts handles created and not yet destroyed, which makes it a leak check after the module
    // has cleaned up.
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::int32_t>(impl_->mtHandles.size());
}

std::int32_t Host::lastMtMutexCount() const { return impl_->lastMtMutexCount.load(); }
std::uint64_t Host::lockCalls() const { return impl_->lockCalls.load(); }
std::uint64_t Host::mtCalls() const { return impl_->mtCalls.load(); }

// Vparms

std::vector<HostVParm> Host::vparms() const {
    std::lock_guard lock(impl_->mutex);
    // The list is a snapshot; a handle in it becomes invalid when the module destroys that
    // parameter.
    return {impl_->vparms.begin(), impl_->vparms.end()};
}

HostVParm Host::findVParm(HostChannelGroup group, const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    for (HostVParmTy* parm : impl_->vparms) {
        // Matches the group by address and the name by content, so a parameter is found under the
        // values its last setup gave it. The earliest created match wins.
        if (parm->info.group == group && parm->info.name == name) return parm;
    }
    return nullptr;
}

VParmInfo Host::vparmInfo(HostVParm parm) const { return parm->info; }

void Host::setKeys(HostVParm parm, std::int32_t channel, std::vector<EnvelopeKey> keys) {
    // A channel the parameter does not have is ignored. An empty key list is accepted and returns
    // the channel to its set value.
    if (channel < 0 || channel >= parm->info.channels) return;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const EnvelopeKey& a, const EnvelopeKey& b) { return a.time < b.time; });
    parm->info.keys[static_cast<std::size_t>(channel)] = std::move(keys);
}

// Gives what the module would get from vparmEvaluate() but adds nothing to the call counts.
// Channels the parameter does not have read as 0.
std::array<double, 3> Host::evaluateVParm(HostVParm parm, double time) const {
    std::array<double, 3> value{};
    for (std::int32_t c = 0; c < parm->info.channels; ++c) {
        const auto channel = static_cast<std::size_t>(c);
        value[channel] =
            evaluateEnvelope(parm->info.keys[channel], parm->info.value[channel], time);
    }
    return value;
}

std::int32_t Host::vparmCreates() const { return impl_->vparmCreates.load(); }
std::int32_t Host::vparmDestroys() const { return impl_->vparmDestroys.load(); }

std::int32_t Host::liveVParms() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::int32_t>(impl_->vparms.size());
}

std::uint64_t Host::vparmCalls(const std::string& operation) const {
    for (int op = 0; op < OP_COUNT; ++op) {
        // The names are those in VPARM_OP_NAMES, such as "setValue"; an unknown name answers 0,
        // just like an operation that was not called.
        if (operation == VPARM_OP_NAMES[op]) return impl_->vparmOps[op].load();
    }
    return 0;
}

void Host::failVParmCreate(std::uint64_t nth) {
    std::lock_guard lock(impl_->mutex);
    impl_->failCreateAt = nth;
    // Counting restarts here, so `nth` is relative to this call: 1 fails the very next creation,
    // and 0 turns the failure off.
    impl_->createsSeen = 0;
}

void Host::failVParmLoad(std::uint64_t nth, std::string error) {
    std::lock_guard lock(impl_->mutex);
    impl_->failLoadAt = nth;
    impl_->loadsSeen = 0;
    // Replaces the text that vparmLoad() points to, so a pointer from an earlier failure must not
    // be used after this call.
    impl_->loadError = std::move(error);
}

void Host::failVParmSave(std::uint64_t nth, std::string error) {
    std::lock_guard lock(impl_->mutex);
    impl_->failSaveAt = nth;
    impl_->savesSeen = 0;
    impl_->saveError = std::move(error);
}

// "Instance Update"

std::vector<Host::InstanceUpdate> Host::instanceUpdates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->instanceUpdates;
}

}  // namespace standin
