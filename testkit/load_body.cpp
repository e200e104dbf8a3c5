// SPDX-License-Identifier: Apache-2.0
#include "testkit/load_body.h"

#include <cstring>  // std::memcmp, std::memcpy
#include <string>
#include <unordered_set>
#include <vector>

#include "base/services.h"
#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "cache/thread_slot.h"
#include "meshfile/mesh_builders.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "node/persistence.h"
#include "shading/evaluate.h"
#include "standin/scene_file.h"
#include "standin/standin.h"
#include "testkit/fuzz_input.h"
#include "testkit/mask_formula.h"

namespace tarnix::fuzz {
namespace {

constexpr const char* INJECTED_ERROR = "injected vparm load error";
// A first byte from RAW_SCENE on makes the rest a scene file; FIXED_SCENE fits its header.
constexpr std::uint8_t RAW_SCENE = 0xFE;
constexpr std::uint8_t FIXED_SCENE = 0xFF;

// The value blocks in load order, as indices into blockIdents, with their fields.
struct ValueBlock {
    int index;
    bool isFloat;
    std::int32_t NodeInstance::*intField;
    std::int32_t choices = 0;  // a popup's entry count: other values leave the field
};
constexpr ValueBlock VALUE_BLOCKS[] = {
    {7, true, nullptr},                                // 'EDGE'
    {9, true, nullptr},                                // 'DIST'
    {4, false, &NodeInstance::perimeterEdges},         // 'PERI'
    {5, false, &NodeInstance::innerEdges},             // 'INNE'
    {6, false, &NodeInstance::outerEdges},             // 'OUTE'
    {11, false, &NodeInstance::invert},                // 'INVE'
    {8, false, &NodeInstance::falloff, 4},             // 'FALL'
    {10, false, &NodeInstance::blend, 14},             // 'BLEN'
    {30, false, &NodeInstance::includeAlphaBlend, 5},  // 'INBL'
    {32, false, &NodeInstance::contactEdges, 2},       // 'CONT', after the last vparms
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
    if (vparmLoads < VPARMS_BEFORE_INBL + 1) return VALUE_BLOCK_COUNT - 2;
    // 'CONT' comes after the last vparms, which an error ends the load before.
    return VALUE_BLOCK_COUNT - 1;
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

const double NodeInstance::*const VPARM_FIELDS[] = {
    &NodeInstance::noise, &NodeInstance::distance, &NodeInstance::edgeAngle, &NodeInstance::opacity,
    &NodeInstance::bumpAmplitude};

// The saved image with the bits of every setting the round trip compares: equal keys give
// equal round trips, since a load depends on the image alone.
std::vector<std::uint8_t> roundTripKey(std::vector<std::uint8_t> image, const NodeInstance& loaded,
                                       bool refreshed) {
    for (int k = 0; k < VALUE_BLOCK_COUNT; ++k) {
        if (VALUE_BLOCKS[k].isFloat) continue;
        const std::int32_t value = loaded.*VALUE_BLOCKS[k].intField;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        image.insert(image.end(), bytes, bytes + sizeof(value));
    }
    image.push_back(refreshed ? 1 : 0);
    if (refreshed) {
        for (const auto field : VPARM_FIELDS) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&(loaded.*field));
            image.insert(image.end(), bytes, bytes + sizeof(double));
        }
    }
    return image;
}

// Round trips that held, by key: one seen before is not loaded again. Bounded, so that a
// long run keeps a flat footprint.
// Keys are kept as strings in a hashed set: an ordered set of byte vectors trips a false
// overread warning of this compiler at -O3.
std::unordered_set<std::string>& heldRoundTrips() {
    static std::unordered_set<std::string> held;
    return held;
}

std::string keyText(const std::vector<std::uint8_t>& key) {
    return std::string(key.begin(), key.end());
}

void rememberRoundTrip(const std::vector<std::uint8_t>& key) {
    auto& held = heldRoundTrips();
    if (held.size() >= 4096) held.clear();
    held.insert(keyText(key));
}

// Whatever was loaded saves whole, and the saved scene loads back to the same settings.
void checkRoundTrip(standin::Host& host, NodeInstance* loaded, bool refreshed, Checker& check) {
    standin::SceneWriter writer;
    if (saveInstance(loaded, writer.state()) != nullptr) return check.fail("save failed");
    std::string error;
    std::vector<std::uint8_t> image = writer.image(&error);
    if (image.empty()) return check.fail("save wrote a broken scene: " + error);
    std::vector<std::uint8_t> key = roundTripKey(image, *loaded, refreshed);
    if (heldRoundTrips().count(keyText(key)) != 0) return;
    standin::SceneReader reader;
    if (!reader.openImage(std::move(image), "round trip", &error)) {
        return check.fail("saved scene does not read back: " + error);
    }
    NodeInstance* copy = makeInstance(host, "Tarnixer (copy)");
    if (copy == nullptr) return check.fail("no second instance");
    const std::string before = check.message();
    if (loadInstance(copy, reader.state()) != nullptr) check.fail("saved scene does not load");
    for (int k = 0; k < VALUE_BLOCK_COUNT; ++k) {
        if (VALUE_BLOCKS[k].isFloat) continue;
        if (copy->*VALUE_BLOCKS[k].intField != loaded->*VALUE_BLOCKS[k].intField) {
            check.fail("an integer setting did not survive save and load");
        }
    }
    for (const auto field : VPARM_FIELDS) {
        if (refreshed && std::memcmp(&(copy->*field), &(loaded->*field), sizeof(double)) != 0) {
            check.fail("a vparm setting did not survive save and load");
        }
    }
    destroyInstance(copy);
    if (check.message() == before) rememberRoundTrip(key);
}

// Every popup setting holds one of its entries, whatever was loaded.
void checkPopups(const NodeInstance& instance, Checker& check) {
    const struct {
        std::int32_t value;
        std::int32_t choices;
    } popups[] = {{instance.falloff, FALLOFF_COUNT},
                  {instance.blend, 14},
                  {instance.includeAlphaBlend, ALPHA_BLEND_COUNT}};
    for (const auto& popup : popups) {
        if (popup.value < 0 || popup.value >= popup.choices) {
            check.fail("a popup setting holds " + std::to_string(popup.value));
        }
    }
}

// What was loaded renders: a frame of a cube through new time, the mask of a few spots
// against its formulas, and the render's cleanup.
void checkEvaluation(standin::Host& host, NodeInstance* instance, Checker& check) {
    if (renderInit(instance, 0) != nullptr) return check.fail("render init failed");
    if (newTime(instance, 0, 0.0) != nullptr) check.fail("new time failed");
    const HostItemId object = host.addObject(meshfile::cubeMesh());
    standin::setThreadIndex(0);
    const double spots[][3] = {
        {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {0.5, 0.25, 1.0}, {3.0, 0.0, -0.5}, {0.999, -0.999, 0.0}};
    for (const auto& position : spots) {
        HostSpot spot{object, {position[0], position[1], position[2]}};
        standin::OutputValue alpha(instance->alphaOutput);
        evaluateOutput(instance, &spot, instance->alphaOutput, alpha.handle());
        standin::OutputValue color(instance->colorOutput);
        evaluateOutput(instance, &spot, instance->colorOutput, color.handle());
        if (!alpha.written || !color.written) {
            check.fail("a loaded node wrote no output");
            break;
        }
        ObjectEdgeSet* set = findEdgeSet(instance->edgeSets, &spot);
        if (set == nullptr || set->ready == 0) {
            check.fail("a loaded node built no edge set for the cube");
            break;
        }
        const double d =
            nearestEdgeDistance(set, Vec3d{position[0], position[1], position[2]}, threadSlot());
        if (std::string wrong = maskMismatch(*instance, d, alpha.values[0]); !wrong.empty()) {
            check.fail("after a load, " + wrong);
            break;
        }
    }
    renderCleanup(instance);
}

bool activate() {
    HostInstanceFuncs instanceFuncs{};
    HostRenderFuncs renderFuncs{};
    HostNodeHandler handler{&instanceFuncs, nullptr, &renderFuncs, nullptr};
    return activateNodeHandler(4, standin::Host::globalLookup(), &handler, nullptr) == 0;
}

void prepareScene(standin::Host& host, NodeInstance* instance) {
    storeSetting(instance->falloff, 2);
    storeSetting(instance->invert, 1);
    host.setKeys(instance->noiseParm, 0, {{0.0, 0.25}, {1.0, 0.75}});
    const double distance[3] = {0.3, 0.3, 0.3};
    services.vparm->setValue(instance->distanceParm, distance);
}

// Raw bytes as a scene file; with `fixHeader` the body length and checksum are made to fit
// so that the reader's item parser is reached. What opens loads, saves, loads back and
// renders; what does not is refused with one line naming the file.
std::string runRawScene(const std::uint8_t* data, std::size_t size, bool fixHeader) {
    std::vector<std::uint8_t> image(data, data + size);
    if (fixHeader && image.size() >= standin::SCENE_HEADER_SIZE) {
        const std::uint32_t length =
            static_cast<std::uint32_t>(image.size() - standin::SCENE_HEADER_SIZE);
        const std::uint32_t crc = standin::crc32(image.data() + standin::SCENE_HEADER_SIZE, length);
        for (int b = 0; b < 4; ++b) {
            image[16 + b] = static_cast<std::uint8_t>(length >> (8 * b));
            image[20 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
        }
    }
    standin::Host host;
    if (!activate()) return "activation failed";
    NodeInstance* instance = makeInstance(host, "Tarnixer");
    if (instance == nullptr) return "no instance";
    Checker check;
    standin::SceneReader reader;
    std::string error;
    if (!reader.openImage(std::move(image), "fuzz.scene", &error)) {
        if (error.empty() || error.find('\n') != std::string::npos ||
            error.find("fuzz.scene") == std::string::npos) {
            check.fail("refusal is not one line naming the file: " + error);
        }
    } else {
        const char* result = loadInstance(instance, reader.state());
        if (result != nullptr && std::string(result).find('\n') != std::string::npos) {
            check.fail("load error is not one line");
        }
        checkPopups(*instance, check);
        checkRoundTrip(host, instance, result == nullptr, check);
        checkEvaluation(host, instance, check);
    }
    destroyInstance(instance);
    return check.message();
}

// The saved values of the scene the scripted loads replay: settings off their defaults and
// an envelope with keys. The same for every case, so saved once.
const SavedValues& replayedScene() {
    static const SavedValues saved = [] {
        standin::Host host;
        if (!activate()) return SavedValues{};
        NodeInstance* instance = makeInstance(host, "Tarnixer (scene)");
        if (instance == nullptr) return SavedValues{};
        prepareScene(host, instance);
        RecordingSave recording;
        const bool saved = saveInstance(instance, recording.state()) == nullptr;
        destroyInstance(instance);
        return saved ? recording.values() : SavedValues{};
    }();
    return saved;
}

}  // namespace

std::string runLoadCase(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] >= RAW_SCENE) {
        return runRawScene(data + 1, size - 1, data[0] == FIXED_SCENE);
    }
    FuzzInput in(data, size);
    const SavedValues& saved = replayedScene();
    if (saved.floats.empty()) return "save failed";
    standin::Host host;
    if (!activate()) return "activation failed";
    NodeInstance* instance = makeInstance(host, "Tarnixer");
    if (instance == nullptr) return "no instance";
    prepareScene(host, instance);
    host.failVParmLoad(in.byte() % 32, INJECTED_ERROR);

    VParmLog log;
    log.host = services.vparm;
    HostVParmFuncs logged = *services.vparm;
    logged.load = loggedLoad;
    logged.setValue = loggedSetValue;
    vparmLog = &log;
    services.vparm = &logged;

    const NodeInstance before = *instance;
    ScriptedLoad script(in, saved);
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
    checkPopups(*instance, check);
    checkRoundTrip(host, instance, result == nullptr, check);
    if (in.flag()) checkEvaluation(host, instance, check);
    destroyInstance(instance);
    return check.message();
}

}  // namespace tarnix::fuzz
