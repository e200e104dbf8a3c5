// SPDX-License-Identifier: Apache-2.0
// The stand-in host: every host service the module uses, real enough that the module's
// observable behaviour can be checked through it (inputs that really evaluate, vparms that
// really hold keyed envelopes, meshes with opaque identifiers, lock handles with mutexes).
//
// One Host at a time is the current one: the global lookup is a plain C function without
// user data, so it answers from the current Host. A Host becomes current when it is made
// and stops being current when it is destroyed (or when another one is made current).
//
// Threads: everything a render thread reaches (input evaluation, output setValue, blend,
// thread index, locks, mesh queries, vparm evaluation) may run on many threads at once.
// Set-up operations (createNode, connect, addObject, setKeys, withhold, failure injection)
// must not run while evaluation does.
//
// Each service record lives in its own file (host_inputs_outputs.cpp, host_node_funcs.cpp,
// host_meshes.cpp, host_threads.cpp, host_vparms.cpp, host_instance_update.cpp), the
// lookup and the current Host in host_lookup.cpp, their shared state in host_state.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "host/host_services.h"
#include "meshfile/mesh.h"

namespace standin {

// Inputs

/// A per-spot value function for colour, vector and scalar inputs: writes 3 doubles
/// (colour, vector) or 1 double (scalar) into `out`.
using SpotFunction = std::function<void(const HostSpot& spot, double* out)>;
/// A per-spot value function for integer inputs.
using IntSpotFunction = std::function<std::int32_t(const HostSpot& spot)>;

/// What the module created on a node, as recorded by the host.
struct InputRecord {
    HostInput handle;
    std::int32_t type;  // HOST_NODE_COLOR ... HOST_NODE_INTEGER
    std::string name;
    HostInputEventFunc event;
};

struct OutputRecord {
    HostOutput handle;
    std::int32_t type;
    std::string name;
};

// Output values

/// A value handle the caller makes for one requested output and passes as HostValue;
/// setValue writes 1 double (scalar) or 3 doubles (colour, vector) by the output's type.
struct OutputValue {
    explicit OutputValue(HostOutput output);
    HostValue handle() { return reinterpret_cast<HostValue>(this); }

    std::int32_t type;       // the output's connection type
    bool written = false;    // setValue was called
    std::int32_t count = 0;  // doubles written: 1 or 3
    double values[3] = {0.0, 0.0, 0.0};
    std::int32_t writes = 0;  // setValue calls on this handle
};

/// The connection type of an output made by the stand-in's "NodeOutputFuncs 4".
std::int32_t outputType(HostOutput output);
/// Its name.
const std::string& outputName(HostOutput output);

// Colour blend

/// The blend of "NodeUtilityFuncs 2": for each channel
/// result = second + (mode(first, second) - second) * opacity, where `first` is the top
/// colour and `second` the bottom one, and `mode` one of HOST_BLEND_NORMAL ... HOST_BLEND_BLUE.
/// The formulas per mode are written out in host_node_funcs.cpp. An unknown mode blends as
/// Normal.
void blendColors(double result[3], const double first[3], const double second[3], double opacity,
                 std::int32_t mode) noexcept;

// Threads

/// The calling thread's index as "MultiThreading Utilities 3" reports it; a renderer's
/// worker sets its own. Threads that never set one report 0.
void setThreadIndex(std::int32_t index) noexcept;
std::int32_t threadIndex() noexcept;

// Meshes

enum class IdMode : std::uint8_t {
    Ordered,    ///< point identifiers sort in the file's vertex order
    Scrambled,  ///< a fixed permutation: sorted order differs from file order
};

/// Faults an object's mesh handle can show.
struct MeshFaults {
    /// Point and polygon scans deliver this many identifiers beyond the count
    /// (fresh identifiers that are not among the mesh's).
    std::int32_t extraScannedPoints = 0;
    std::int32_t extraScannedPolygons = 0;
    /// numPoints / numPolygons answer pointCount / polygonCount instead of the real
    /// counts when the matching flag is set (negative counts included).
    bool hasPointCount = false;
    std::int32_t pointCount = 0;
    bool hasPolygonCount = false;
    std::int32_t polygonCount = 0;
    /// polygonVertex answers an identifier not among the points for vertex
    /// `foreignVertex` of polygon `foreignPolygon` (file order), when set.
    bool hasForeignVertex = false;
    std::uint32_t foreignPolygon = 0;
    std::uint32_t foreignVertex = 0;
};

struct ObjectOptions {
    IdMode ids = IdMode::Ordered;
    MeshFaults faults;
};

/// How often an object's mesh handle was used (all counters atomic).
struct MeshCallCounts {
    std::uint64_t meshInfo = 0;
    std::uint64_t pointScans = 0;
    std::uint64_t polygonScans = 0;
    std::uint64_t basePositions = 0;
};

/// A placement from a time on: the object's axes and origin in the world.
struct PlacementKey {
    double time = 0.0;
    std::array<double, 3> right{1.0, 0.0, 0.0};
    std::array<double, 3> up{0.0, 1.0, 0.0};
    std::array<double, 3> forward{0.0, 0.0, 1.0};
    std::array<double, 3> position{0.0, 0.0, 0.0};
};

// Vparms

/// One key of a vparm channel's envelope.
struct EnvelopeKey {
    double time;
    double value;
};

/// What the stand-in knows of a vparm.
struct VParmInfo {
    std::int32_t type = 0;          // HOST_VPARM_NUMBER ... HOST_VPARM_COLOR
    std::int32_t envelopeType = 0;  // the create call's second argument
    std::int32_t channels = 0;      // 3 for colours, else 1
    std::string name;               // as set up
    HostChannelGroup group = nullptr;
    std::int32_t setupCalls = 0;
    std::array<double, 3> value{};  // the set value (used by channels without keys)
    std::array<std::vector<EnvelopeKey>, 3> keys;
};

/// The value of one channel at a time: no keys, the set value; before the first key or
/// after the last, that key's value; between two keys, linear interpolation
/// v0 + (v1 - v0) * ((t - t0) / (t1 - t0)); at a key's time exactly, that key's value.
double evaluateEnvelope(const std::vector<EnvelopeKey>& keys, double setValue,
                        double time) noexcept;

// The host

class Host {
  public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// The current Host, or null.
    static Host* current();
    void makeCurrent();

    // Global lookup

    /// The lookup handed to activations: answers the current Host's service records.
    static HostGlobalFunc globalLookup();
    /// The record this Host answers for a name (null when withheld or unknown).
    void* lookup(const char* serviceName);
    /// Withheld services answer null; provide() undoes it.
    void withhold(const std::string& serviceName);
    void provide(const std::string& serviceName);
    void provideAll();
    /// Names looked up so far, in order (withheld and unknown ones too).
    std::vector<std::string> lookups() const;
    void clearLookups();

    // The service records (what the lookup answers)
    const HostNodeInputFuncs* nodeInputFuncs() const;
    const HostNodeOutputFuncs* nodeOutputFuncs() const;
    const HostNodeFuncs* nodeFuncs() const;
    const HostNodeUtilityFuncs* nodeUtilityFuncs() const;
    const HostItemInfo* itemInfo() const;
    const HostObjectInfo* objectInfo() const;
    const HostMtUtilFuncs* mtUtilFuncs() const;
    const HostEnvelopeFuncs* envelopeFuncs() const;
    const HostVParmFuncs* vparmFuncs() const;
    const HostInstanceUpdateFuncs* instanceUpdateFuncs() const;

    /// "LWXPanel 2": answered with this record; a new Host starts with the panel
    /// recorder's (standin/panel_recorder.h). Null: the service is missing.
    const HostXPanelFuncs* xpanel = nullptr;

    // Nodes

    HostNode createNode(const std::string& name);
    /// The instance the host hands to input event callbacks of this node's inputs
    /// (ModuleSession binds it after creating the instance). Null: no events are sent.
    void bindInstance(HostNode node, void* instance);
    void* boundInstance(HostNode node) const;
    std::string nodeName(HostNode node) const;
    HostChannelGroup channelGroup(HostNode node) const;
    std::int32_t previewUpdates(HostNode node) const;

    // Inputs

    std::vector<InputRecord> inputs(HostNode node) const;
    /// The input of that name on the node, or null.
    HostInput findInput(HostNode node, const std::string& name) const;
    const InputRecord& inputRecord(HostInput input) const;
    /// Connect to a constant: 3 doubles for colour and vector inputs, the first for scalar.
    void connectConstant(HostInput input, double x, double y = 0.0, double z = 0.0);
    void connectInteger(HostInput input, std::int32_t value);
    void connectFunction(HostInput input, SpotFunction function);
    void connectIntFunction(HostInput input, IntSpotFunction function);
    void disconnect(HostInput input);
    /// Calls the input's event callback with the bound instance (if any); answers its
    /// result, or 0 when nothing was called. connect/disconnect send their events this way.
    std::int32_t sendInputEvent(HostInput input, std::int32_t event);
    /// Results the event callbacks answered, in order.
    std::vector<std::int32_t> eventResults() const;
    bool isConnected(HostInput input) const;
    /// Evaluate calls on the input (connected or not).
    std::uint64_t evaluationCount(HostInput input) const;
    void resetEvaluationCounts();
    /// Counting of the calls render threads make (input evaluations, thread-service calls);
    /// on by default. A renderer turns it off so that its threads share no counter.
    void setRenderCallCounting(bool on);
    /// When on, every evaluation of the input logs the spot position it was given.
    void logSpots(HostInput input, bool on);
    std::vector<std::array<double, 3>> spotLog(HostInput input) const;

    // Outputs

    std::vector<OutputRecord> outputs(HostNode node) const;
    HostOutput findOutput(HostNode node, const std::string& name) const;

    // Objects ("LW Object Info 12")

    /// Adds an object with the mesh (moved in, or copied from an lvalue); answers its
    /// opaque item identifier.
    HostItemId addObject(meshfile::Mesh mesh, const ObjectOptions& options = {});
    /// The object's mesh as the host keeps it, unchanged while the host lives (empty for an
    /// object without one or an unknown identifier).
    const meshfile::Mesh& objectMesh(HostItemId object) const;
    /// An object for which meshInfo answers null.
    HostItemId addObjectWithoutMesh();
    /// The identifiers the object's mesh hands out, in file order.
    std::vector<HostPointId> pointIds(HostItemId object) const;
    std::vector<HostPolygonId> polygonIds(HostItemId object) const;
    MeshCallCounts meshCalls(HostItemId object) const;

    // Items ("LW Item Info 8"): every object is an item, in the order they were added.

    /// The object's placement keys (by time; each holds from its time until the next,
    /// the first also before it); an object without keys sits at the identity.
    void setPlacement(HostItemId object, std::vector<PlacementKey> keys);

    // Lock handles ("MultiThreading Utilities 3")

    std::int32_t mtCreates() const;
    std::int32_t mtDestroys() const;
    std::int32_t liveMtHandles() const;
    /// The mutex count the last create asked for.
    std::int32_t lastMtMutexCount() const;
    std::uint64_t lockCalls() const;
    /// Calls to any operation of the service (create, destroy, lock, unlock, threadIndex).
    std::uint64_t mtCalls() const;

    // Vparms ("LWVParmFuncs 3")

    /// Live vparms in creation order.
    std::vector<HostVParm> vparms() const;
    /// The live vparm set up with that name in that group, or null.
    HostVParm findVParm(HostChannelGroup group, const std::string& name) const;
    VParmInfo vparmInfo(HostVParm parm) const;
    /// Replaces a channel's keys (sorted by time here).
    void setKeys(HostVParm parm, std::int32_t channel, std::vector<EnvelopeKey> keys);
    /// The value of every channel at a time, as the service's evaluate answers it.
    std::array<double, 3> evaluateVParm(HostVParm parm, double time) const;
    std::int32_t vparmCreates() const;
    std::int32_t vparmDestroys() const;
    std::int32_t liveVParms() const;
    /// Calls to any vparm operation, per operation name ("create", "destroy", "setup",
    /// "copy", "load", "save", "evaluate", "setValue").
    std::uint64_t vparmCalls(const std::string& operation) const;
    /// Failure injection, counted from the next call: the Nth create answers null; the
    /// Nth load or save answers `error`. 0 turns it off.
    void failVParmCreate(std::uint64_t nth);
    void failVParmLoad(std::uint64_t nth, std::string error);
    void failVParmSave(std::uint64_t nth, std::string error);

    // "Instance Update"

    struct InstanceUpdate {
        std::string className;
        void* instance;
    };
    std::vector<InstanceUpdate> instanceUpdates() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
