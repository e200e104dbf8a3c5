// SPDX-License-Identifier: Apache-2.0
// The stand-in host's state, shared by the files of its services: the handle types of the
// host interface (the module sees them only as opaque pointers), the objects, the state of
// one Host and the host-wide switches.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/standin.h"

// Handle types of the host interface, completed here.
struct HostChannelGroupTy {
    HostNodeTy* node;
};

// A cache line: the unit in which threads that write memory take it from each other.
inline constexpr std::size_t HOST_CACHE_LINE = 64;

// Evaluation counts, one cell per thread index (modulo the cell count), summed on read: a
// count that every render thread adds to in one line would pass that line between them.
struct EvaluationCounter {
    static constexpr std::size_t CELLS = 32;
    struct alignas(HOST_CACHE_LINE) Cell {
        std::atomic<std::uint64_t> count{0};
    };
    Cell cells[CELLS];

    void add(std::int32_t threadIndex) {
        const auto cell = static_cast<std::uint32_t>(threadIndex) % CELLS;
        cells[cell].count.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const Cell& cell : cells) sum += cell.count.load(std::memory_order_relaxed);
        return sum;
    }
    void reset() {
        for (Cell& cell : cells) cell.count.store(0, std::memory_order_relaxed);
    }
};

// An input. What an evaluation reads comes first and is written only while the input is
// set up; the record starts a line and the counters and the spot log, which render threads
// write, start lines of their own, so that no thread's writes land in a line another
// thread's evaluation reads.
struct alignas(HOST_CACHE_LINE) HostInputTy {
    enum class Source : std::uint8_t { None, Constant, Integer, Function, IntFunction };

    // Read by every evaluation, in its first line: the source, the input's type (a copy of
    // record.type, which lies in the next line) and the constant values.
    Source source = Source::None;
    bool logging = false;
    std::int32_t integer = 0;
    std::int32_t type = HOST_NODE_SCALAR;
    double constant[3] = {0.0, 0.0, 0.0};
    standin::SpotFunction function;
    standin::IntSpotFunction intFunction;
    standin::InputRecord record;
    HostNodeTy* node = nullptr;

    // Written by render threads
    EvaluationCounter evaluations;
    alignas(HOST_CACHE_LINE) mutable std::mutex logMutex;
    std::vector<std::array<double, 3>> log;
};

struct HostOutputTy {
    HostNodeTy* node = nullptr;
    standin::OutputRecord record;
};

struct HostNodeTy {
    std::string name;
    HostChannelGroupTy group{};
    void* instance = nullptr;
    std::vector<std::unique_ptr<HostInputTy>> inputs;
    std::vector<std::unique_ptr<HostOutputTy>> outputs;
    std::atomic<std::int32_t> previewUpdates{0};
};

struct HostMtUtilTy {
    std::int32_t mutexCount = 0;
    std::unique_ptr<std::mutex[]> mutexes;
};

struct HostVParmTy {
    standin::VParmInfo info;
};

namespace standin {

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

// Mesh identifiers

/// The step between neighbouring slots of an object's point or polygon identifiers.
inline constexpr std::uint64_t MESH_ID_STRIDE = 0x11;

/// A fixed bijection of 32-bit values that does not keep order: the slots of scrambled
/// identifiers. permute32Inverse(permute32(x)) == x for every x.
std::uint32_t permute32(std::uint32_t x);
std::uint32_t permute32Inverse(std::uint32_t x);

// Objects

struct ObjectRecord {
    HostItemId id = 0;
    std::uint32_t ordinal = 0;  // numbers the object's identifiers; 0 for none
    bool hasMesh = false;
    meshfile::Mesh mesh;
    ObjectOptions options;
    std::vector<HostPointId> pointIds;
    std::vector<HostPolygonId> polygonIds;
    HostPointId foreignPointId = 0;
    std::vector<HostPointId> extraPointIds;
    std::vector<HostPolygonId> extraPolygonIds;
    HostMeshInfo info{};
    std::atomic<std::uint64_t> meshInfoCalls{0};
    std::atomic<std::uint64_t> pointScans{0};
    std::atomic<std::uint64_t> polygonScans{0};
    std::atomic<std::uint64_t> basePositions{0};
    std::vector<PlacementKey> placement;  // by time; none: the identity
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

    std::set<HostMtUtilTy*> mtHandles;
    std::atomic<std::int32_t> mtCreates{0};
    std::atomic<std::int32_t> mtDestroys{0};
    std::atomic<std::int32_t> lastMtMutexCount{0};
    std::atomic<std::uint64_t> lockCalls{0};
    std::atomic<std::uint64_t> mtCalls{0};

    std::vector<HostVParmTy*> vparms;  // live, in creation order
    std::atomic<std::int32_t> vparmCreates{0};
    std::atomic<std::int32_t> vparmDestroys{0};
    std::atomic<std::uint64_t> vparmOps[OP_COUNT] = {};
    // Failure injection: the target call number and the calls seen since it was set.
    std::uint64_t failCreateAt = 0, createsSeen = 0;
    std::uint64_t failLoadAt = 0, loadsSeen = 0;
    std::uint64_t failSaveAt = 0, savesSeen = 0;
    std::string loadError, saveError;

    std::vector<InstanceUpdate> instanceUpdates;

    ~Impl() {
        for (HostMtUtilTy* util : mtHandles) delete util;
        for (HostVParmTy* parm : vparms) delete parm;
    }

    void countVParmOp(VParmOp op) { vparmOps[op].fetch_add(1, std::memory_order_relaxed); }
};

// Host-wide state

/// The current host's state, switched together with the current Host.
inline std::atomic<Host::Impl*> currentHostImpl{nullptr};

inline Host::Impl* currentImpl() { return currentHostImpl.load(std::memory_order_acquire); }

// Whether render-path calls are counted: many threads adding to one counter serialise
// on its cache line, so renderers switch it off. The switch, read on every evaluation, has
// a line to itself.
struct alignas(HOST_CACHE_LINE) RenderCallCounting {
    std::atomic<bool> on{true};
};
inline RenderCallCounting renderCallCounting;

inline bool countsRenderCalls() { return renderCallCounting.on.load(std::memory_order_relaxed); }

// The service records, one file each.

extern const HostNodeInputFuncs NODE_INPUT_FUNCS;
extern const HostNodeOutputFuncs NODE_OUTPUT_FUNCS;
extern const HostNodeFuncs NODE_FUNCS;
extern const HostNodeUtilityFuncs NODE_UTILITY_FUNCS;
extern const HostItemInfo ITEM_INFO;
extern const HostObjectInfo OBJECT_INFO;
extern const HostMtUtilFuncs MT_UTIL_FUNCS;
extern const HostEnvelopeFuncs ENVELOPE_FUNCS;
extern const HostVParmFuncs VPARM_FUNCS;
extern const HostInstanceUpdateFuncs INSTANCE_UPDATE_FUNCS;

}  // namespace standin
