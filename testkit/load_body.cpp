#include "testkit/load_body.h"

#include <cstring>  // std::memcmp
#include <vector>

#include "base/services.h"
#include "testkit/fuzz_input.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "node/persistence.h"
#include "standin/scene_file.h"
#include "standin/standin.h"

namespace tarnix::fuzz {
namespace {

constexpr const char* INJECTED_ERROR = "injected vparm load error";

// The value blocks in load order, as indices into blockIdents, with their fields.
struct ValueBlock {
    int index;
    bool isFloat;
    std::int32_t NodeInstance::*intField;
    std::int32_t choices = 0;  // a popup's entry count: other values leave the field
};
constexpr ValueBlock VALUE_BLOCKS[] = {
    {7, true, nullptr},                               // 'EDGE'
    {9, true, nullptr},                               // 'DIST'
    {4, false, &NodeInstance::perimeterEdges},        // 'PERI'
    {5, false, &NodeInstance::innerEdges},            // 'INNE'
    {6, false, &NodeInstance::outerEdges},            // 'OUTE'
    {11, false, &NodeInstance::invert},               // 'INVE'
    {8, false, &NodeInstance::falloff, 4},            // 'FALL'
    {10, false, &NodeInstance::blend, 14},            // 'BLEN'
    {30, false, &NodeInstance::includeAlphaBlend, 5}  // 'INBL'
};
constexpr int VALUE_BLOCK_COUNT = sizeof(VALUE_BLOCKS) / sizeof(VALUE_BLOCKS[0]);
// Vparm loads before each value block's position: 5 before 'EDGE', 16 before 'INBL'.
constexpr int VPARMS_BEFORE_BLOCKS = 5;
constexpr int VPARMS_BEFORE_INBL = 21;
constexpr int ITEM_VPARMS = 21;  // vparm loads that end the load with their error

// What the module did after one of its finds, up to the next find.
struct ModuleFind {
    bool expected = false;  // answered the identifier of the block due at this step
    int floatReads = 0;
    int intReads = 0;
    int badCounts = 0;
    int ends = 0;
    bool delivered = false;
    std::int32_t intValue = 0;
    float floatValue = 0.0f;
};

// A load state answering from the bytes. Finds with the module's table answer the block
// due, another of the table's, none or any identifier; finds with another table (the
// host's own vparm data) answer that table's first identifier or none.
// Everything a save wrote, value by value: the script replays it on request, so that
// loads that mostly succeed are as easy to reach as broken ones.
struct SavedValues {
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
};

class RecordingSave {
  public:
    const HostSaveState* state() const { return &state_; }
    const SavedValues& values() const { return values_; }

  private:
    static void begin(void*, const HostBlockIdent*, std::int32_t) {}
    static void floats(void* data, const float* v, std::int32_t n) {
        auto* self = static_cast<RecordingSave*>(data);
        self->values_.floats.insert(self->values_.floats.end(), v, v + n);
    }
    static void ints(void* data, const std::int32_t* v, std::int32_t n) {
        auto* self = static_cast<RecordingSave*>(data);
        self->values_.ints.insert(self->values_.ints.end(), v, v + n);
    }
    static void end(void*) {}

    HostSaveState state_{this, begin, floats, ints, end};
    SavedValues values_;
};

class ScriptedLoad {
  public:
    ScriptedLoad(FuzzInput& in, const SavedValues& saved) : in_(in), saved_(saved) {}
    const HostLoadState* state() const { return &state_; }
    const std::vector<ModuleFind>& finds() const { return finds_; }

  private:
    static std::uint32_t find(void* data, const HostBlockIdent* table) {
        auto* self = static_cast<ScriptedLoad*>(data);
        self->inModuleBlock_ = false;
        const std::uint8_t b = self->in_.byte();
        if (table != blockIdents) return (b & 1) == 0 ? table[0].id : (b < 128 ? 0 : b);
        const std::size_t step = self->finds_.size();
        const std::uint32_t due =
            step < VALUE_BLOCK_COUNT ? blockIdents[VALUE_BLOCKS[step].index].id : 0;
        std::uint32_t answer = 0;
        switch (b % 4) {
            case 0:
                answer = due;
                break;
            case 1:
                answer = blockIdents[b % SETTING_COUNT].id;
                break;
            case 2:
                answer = 0;
                break;
            default:
                answer = self->in_.u32();
                break;
        }
        self->finds_.push_back(ModuleFind{});
        self->finds_.back().expected = answer == due && due != 0;
        self->inModuleBlock_ = true;
        return answer;
    }

    // Delivers all values mostly, sometimes fewer (a short block); nothing once the bytes
    // are used up, so that a long read of the host's own data ends with the input.
    std::int32_t deliverable(std::int32_t count) {
        if (in_.empty()) return 0;
        const std::uint8_t b = in_.byte();
        if (count <= 0) return 0;
        return b < 200 ? count : static_cast<std::int32_t>(b % (count + 1));
    }

    static std::int32_t readFloats(void* data, float* values, std::int32_t count) {
        auto* self = static_cast<ScriptedLoad*>(data);
        const std::int32_t n = self->deliverable(count);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t at = self->floatCursor_++;
            const bool replay = self->in_.byte() < 160 && at < self->saved_.floats.size();
            values[i] = replay ? self->saved_.floats[at] : self->in_.coordinate();
        }
        if (self->inModuleBlock_) {
            ModuleFind& f = self->finds_.back();
            ++f.floatReads;
            if (count != 1) ++f.badCounts;
            if (n >= 1) {
                f.delivered = true;
                f.floatValue = values[0];
            }
        }
        return n;
    }

    static std::int32_t readInts(void* data, std::int32_t* values, std::int32_t count) {
        auto* self = static_cast<ScriptedLoad*>(data);
        const std::int32_t n = self->deliverable(count);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t at = self->intCursor_++;
            const std::uint8_t kind = self->in_.byte();
            if (kind < 160 && at < self->saved_.ints.size()) {
                values[i] = self->saved_.ints[at];
            } else {
                values[i] = kind < 224 ? kind % 8 : static_cast<std::int32_t>(self->in_.u32());
            }
        }
        if (self->inModuleBlock_) {
            ModuleFind& f = self->finds_.back();
            ++f.intReads;
            if (count != 1) ++f.badCounts;
            if (n >= 1) {
                f.delivered = true;
                f.intValue = values[0];
            }
        }
        return n;
    }

    static void endBlock(void* data) {
        auto* self = static_cast<ScriptedLoad*>(data);
        if (self->inModuleBlock_) ++self->finds_.back().ends;
        self->inModuleBlock_ = false;
    }

    FuzzInput& in_;
    const SavedValues& saved_;
    std::size_t floatCursor_ = 0;
    std::size_t intCursor_ = 0;
    HostLoadState state_{this, find, readFloats, readInts, endBlock};
    std::vector<ModuleFind> finds_;
    bool inModuleBlock_ = false;
};

// The host's vparm service seen through a wrapper that records loads and set values.
struct VParmLog {
    const HostVParmFuncs* host = nullptr;
    std::vector<const char*> loadResults;
    std::vector<std::pair<HostVParm, double>> setValues;
};
VParmLog* vparmLog = nullptr;

const char* loggedLoad(HostVParm parm, const HostLoadState* state) {
    const char* result = vparmLog->host->load(parm, state);
    vparmLog->loadResults.push_back(result);
    return result;
}

std::int32_t loggedSetValue(HostVParm parm, const double* value) {
    vparmLog->setValues.emplace_back(parm, value[0]);
    return vparmLog->host->setValue(parm, value);
}

class Checker {
  public:
    void fail(const std::string& what) {
        if (message_.empty()) message_ = what;
    }
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

NodeInstance* makeInstance(standin::Host& host, const char* name) {
    HostNode node = host.createNode(name);
    const char* error = nullptr;
    auto* instance = static_cast<NodeInstance*>(createInstance(nullptr, node, &error));
    if (instance != nullptr) host.bindInstance(node, instance);
    return instance;
}

// Each of the module's finds: the block due is read once with one value of its type and
// ended once; any other answer reads nothing and ends nothing.
void checkFinds(const std::vector<ModuleFind>& finds, Checker& check) {
    for (std::size_t k = 0; k < finds.size(); ++k) {
        const ModuleFind& f = finds[k];
        const std::string step = "value block step " + std::to_string(k);
        if (k >= VALUE_BLOCK_COUNT) return check.fail("more finds than value blocks");
        if (!f.expected) {
            if (f.floatReads + f.intReads + f.ends != 0) check.fail(step + ": read a wrong block");
            continue;
        }
        const bool isFloat = VALUE_BLOCKS[k].isFloat;
        if (f.badCounts != 0 || f.ends != 1 || f.floatReads != (isFloat ? 1 : 0) ||
            f.intReads != (isFloat ? 0 : 1)) {
            check.fail(step + ": not one value of its type and one end");
        }
    }
}

// The integer settings follow the blocks that were due and delivered a value (for a popup,
// one of its entries).
void checkIntegerFields(const std::vector<ModuleFind>& finds, const NodeInstance& before,
                        const NodeInstance& after, Checker& check) {
    for (int k = 0; k < VALUE_BLOCK_COUNT; ++k) {
        if (VALUE_BLOCKS[k].isFloat) continue;
        std::int32_t want = before.*VALUE_BLOCKS[k].intField;
        const std::int32_t choices = VALUE_BLOCKS[k].choices;
        if (k < static_cast<int>(finds.size()) && finds[k].expected && finds[k].delivered &&
            (choices == 0 || (finds[k].intValue >= 0 && finds[k].intValue < choices))) {
            want = finds[k].intValue;
        }
        if (after.*VALUE_BLOCKS[k].intField != want) {
            check.fail("integer setting of value block step " + std::to_string(k) + " is wrong");
        }
    }
}

// How many value-block finds the module must have made before its vparm loads stopped.
int findsBefore(std::size_t vparmLoads) {
    if (vparmLoads <= VPARMS_BEFORE_BLOCKS) return 0;
    if (vparmLoads < VPARMS_BEFORE_INBL + 1) return VALUE_BLOCK_COUNT - 1;
    return VALUE_BLOCK_COUNT;
}

void checkResult(const char* result, const VParmLog& log, std::size_t findCount, Checker& check) {
    const std::size_t loads = log.loadResults.size();
    std::size_t firstError = loads;
    for (std::size_t i = 0; i < loads && i < ITEM_VPARMS; ++i) {
        if (log.loadResults[i] != nullptr) {
            firstError = i;
            break;
        }
    }
    if (firstError < loads) {
        if (result != log.loadResults[firstError]) check.fail("the vparm error was not returned");
        if (loads != firstError + 1) check.fail("vparm loads went on after an error");
        if (static_cast<int>(findCount) != findsBefore(loads)) {
            check.fail("value blocks read past a vparm error");
        }
        return;
    }
    if (result != nullptr) check.fail("an error was returned without a vparm error");
    if (loads != ITEM_VPARMS + 2) check.fail("not every vparm was loaded");
    if (findCount != VALUE_BLOCK_COUNT) check.fail("not every value block was asked for");
}

// A vparm whose data failed to load takes its block value (or the field's previous one).
void checkFallbacks(const std::vector<ModuleFind>& finds, const NodeInstance& before,
                    const NodeInstance& after, const VParmLog& log, Checker& check) {
    const struct {
        int step;
        double NodeInstance::*field;
        HostVParm NodeInstance::*parm;
        std::size_t load;
    } fallbacks[] = {{1, &NodeInstance::distance, &NodeInstance::distanceParm, ITEM_VPARMS},
                     {0, &NodeInstance::edgeAngle, &NodeInstance::edgeAngleParm, ITEM_VPARMS + 1}};
    std::size_t sets = 0;
    for (const auto& fb : fallbacks) {
        if (log.loadResults[fb.load] == nullptr) continue;
        double want = before.*fb.field;
        const ModuleFind& f = finds[fb.step];
        // A block that delivers no value leaves the field at its value rounded to 32 bits:
        // the module reads into the field's own 32-bit value.
        if (f.expected) {
            want = f.delivered ? static_cast<double>(f.floatValue)
                               : static_cast<double>(static_cast<float>(want));
        }
        if (sets >= log.setValues.size() || log.setValues[sets].first != after.*fb.parm ||
            std::memcmp(&log.setValues[sets].second, &want, sizeof(want)) != 0) {
            return check.fail("a failed vparm did not take its block value");
        }
        ++sets;
    }
    if (sets != log.setValues.size()) check.fail("a vparm value was set without a load error");
}

// Whatever was loaded saves whole, and the saved scene loads back to the same settings.
void checkRoundTrip(standin::Host& host, NodeInstance* loaded, bool refreshed, Checker& check) {
    standin::SceneWriter writer;
    if (saveInstance(loaded, writer.state()) != nullptr) return check.fail("save failed");
    std::string error;
    std::vector<std::uint8_t> image = writer.image(&error);
    if (image.empty()) return check.fail("save wrote a broken scene: " + error);
    standin::SceneReader reader;
    if (!reader.openImage(std::move(image), "round trip", &error)) {
        return check.fail("saved scene does not read back: " + error);
    }
    NodeInstance* copy = makeInstance(host, "Tarnixer (copy)");
    if (copy == nullptr) return check.fail("no second instance");
    if (loadInstance(copy, reader.state()) != nullptr) check.fail("saved scene does not load");
    for (int k = 0; k < VALUE_BLOCK_COUNT; ++k) {
        if (VALUE_BLOCKS[k].isFloat) continue;
        if (copy->*VALUE_BLOCKS[k].intField != loaded->*VALUE_BLOCKS[k].intField) {
            check.fail("an integer setting did not survive save and load");
        }
    }
    const double NodeInstance::*fields[] = {&NodeInstance::noise, &NodeInstance::distance,
                                            &NodeInstance::edgeAngle, &NodeInstance::opacity,
                                            &NodeInstance::bumpAmplitude};
    for (const auto field : fields) {
        if (refreshed && std::memcmp(&(copy->*field), &(loaded->*field), sizeof(double)) != 0) {
            check.fail("a vparm setting did not survive save and load");
        }
    }
    destroyInstance(copy);
}

}  // namespace

std::string runLoadCase(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    standin::Host host;
    HostInstanceFuncs instanceFuncs{};
    HostRenderFuncs renderFuncs{};
    HostNodeHandler handler{&instanceFuncs, nullptr, &renderFuncs, nullptr};
    if (activateNodeHandler(4, standin::Host::globalLookup(), &handler, nullptr) != 0) {
        return "activation failed";
    }
    NodeInstance* instance = makeInstance(host, "Tarnixer");
    if (instance == nullptr) return "no instance";
    // A scene to replay: settings off their defaults and an envelope with keys.
    storeSetting(instance->falloff, 2);
    storeSetting(instance->invert, 1);
    host.setKeys(instance->noiseParm, 0, {{0.0, 0.25}, {1.0, 0.75}});
    const double distance[3] = {0.3, 0.3, 0.3};
    services.vparm->setValue(instance->distanceParm, distance);
    RecordingSave recording;
    if (saveInstance(instance, recording.state()) != nullptr) return "save failed";
    host.failVParmLoad(in.byte() % 32, INJECTED_ERROR);

    VParmLog log;
    log.host = services.vparm;
    HostVParmFuncs logged = *services.vparm;
    logged.load = loggedLoad;
    logged.setValue = loggedSetValue;
    vparmLog = &log;
    services.vparm = &logged;

    const NodeInstance before = *instance;
    ScriptedLoad script(in, recording.values());
    const char* result = loadInstance(instance, script.state());
    services.vparm = log.host;
    vparmLog = nullptr;
    host.failVParmLoad(0, "");

    Checker check;
    checkFinds(script.finds(), check);
    checkIntegerFields(script.finds(), before, *instance, check);
    checkResult(result, log, script.finds().size(), check);
    if (result == nullptr && log.loadResults.size() == ITEM_VPARMS + 2) {
        checkFallbacks(script.finds(), before, *instance, log, check);
    }
    checkRoundTrip(host, instance, result == nullptr, check);
    destroyInstance(instance);
    return check.message();
}

}  // namespace tarnix::fuzz
