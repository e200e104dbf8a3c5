// SPDX-License-Identifier: Apache-2.0
#include "node/persistence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/alloc.h"
#include "base/services.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "standin/scene_file.h"
#include "standin/standin.h"

namespace tarnix {
namespace {

// Reads the identifier from its most significant byte down, so 0x45444745 gives "EDGE" whatever
// the byte order of the machine. id4 below goes the other way.
std::string idText(std::uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((id >> shift) & 0xFF);
    }
    return text;
}

// Stops before the closing {0, null} entry, so an identifier of 0 does not count as a setting.
// RecordingSave takes a block whose identifier is not in the table for vparm data.
bool isModuleBlock(std::uint32_t id) {
    for (int i = 0; i < SETTING_COUNT; ++i) {
        if (blockIdents[i].id == id) return true;
    }
    return false;
}

// The 23 vparm-backed fields with their vparms, for comparing instances.
struct ParmField {
    const char* name;
    // Pointers to members let one row serve two instances: a->*field is compared with b->*field,
    // and the same for the vparm behind it.
    HostVParm NodeInstance::*parm;
    double NodeInstance::*field;
};

// Pastes "Parm" onto the field name, so it works for settings whose vparm member is the field name
// plus that suffix. The stringized name labels a failed comparison in the test output.
#define PARM_FIELD(f) \
    { #f, &NodeInstance::f##Parm, &NodeInstance::f }
// Holds the 21 scalar settings. The two colors make up the 23 but are not double fields, so tests
// that need them compare them separately.
const ParmField SCALAR_PARMS[] = {
    PARM_FIELD(noise),
    PARM_FIELD(distance),
    PARM_FIELD(opacity),
    PARM_FIELD(bumpAmplitude),
    PARM_FIELD(edgeAngle),
    PARM_FIELD(baseSpecular),
    PARM_FIELD(tarnixSpecular),
    PARM_FIELD(baseGlossiness),
    PARM_FIELD(tarnixGlossiness),
    PARM_FIELD(baseLuminosity),
    PARM_FIELD(tarnixLuminosity),
    PARM_FIELD(baseReflection),
    PARM_FIELD(tarnixReflection),
    PARM_FIELD(baseTransparency),
    PARM_FIELD(tarnixTransparency),
    PARM_FIELD(baseRefractionIndex),
    PARM_FIELD(tarnixRefractionIndex),
    PARM_FIELD(baseTranslucency),
    PARM_FIELD(tarnixTranslucency),
    PARM_FIELD(baseDiffuse),
    PARM_FIELD(tarnixDiffuse),
};
#undef PARM_FIELD

// An integer setting has no vparm behind it; its value travels in a block of its own, which is why
// these are listed apart from SCALAR_PARMS.
struct IntField {
    const char* name;
    std::int32_t NodeInstance::*field;
};
// The order matters to customize, which hands out its values by position. Contact Edges is left
// out because its block is written under a condition and has its own test.
const IntField INT_FIELDS[] = {
    {"perimeterEdges", &NodeInstance::perimeterEdges},
    {"innerEdges", &NodeInstance::innerEdges},
    {"outerEdges", &NodeInstance::outerEdges},
    {"falloff", &NodeInstance::falloff},
    {"invert", &NodeInstance::invert},
    {"includeAlphaBlend", &NodeInstance::includeAlphaBlend},
    {"blend", &NodeInstance::blend},
};

/// A save state that logs every call: "begin EDGE", "floats 0.5", "ints 3", "end".
struct RecordingSave {
    // The state carries a pointer to this very object, which the static callbacks cast back. A
    // copy would still log into the original, so use the object where it was made.
    HostSaveState state{this, begin, floats, ints, end};
    std::vector<std::string> log;
    // Keeps the pointers as passed, so a test can tell an entry of blockIdents from an equal copy
    // of it.
    std::vector<const HostBlockIdent*> idents;

    static void begin(void* d, const HostBlockIdent* ident, std::int32_t leaf) {
        auto* self = static_cast<RecordingSave*>(d);
        self->idents.push_back(ident);
        // A block not begun as a leaf gets a suffix. That also keeps a vparm block from being
        // folded by outline, so a wrong flag shows up as a mismatch in the compared logs.
        self->log.push_back(
            (isModuleBlock(ident->id) ? "begin " + idText(ident->id) : std::string("begin vparm")) +
            (leaf == 1 ? "" : " (not leaf)"));
    }
    static void floats(void* d, const float* v, std::int32_t n) {
        auto* self = static_cast<RecordingSave*>(d);
        char text[64];
        // %a prints the float in hexadecimal without rounding, so equal text means an equal value.
        // Only the first value is logged, along with the count.
        std::snprintf(text, sizeof(text), "floats %d %a", n, static_cast<double>(v[0]));
        self->log.push_back(text);
    }
    static void ints(void* d, const std::int32_t*, std::int32_t) {
        static_cast<RecordingSave*>(d)->log.push_back("ints");  // vparm data too
    }
    static void end(void* d) { static_cast<RecordingSave*>(d)->log.push_back("end"); }

    /// The log with each vparm block folded into one word "vparm".
    std::vector<std::string> outline() const {
        // Vparm contents belong to the host, so tests compare just the position of each vparm
        // among the module's blocks. For example "begin vparm", "ints", "end", "begin EDGE"
        // becomes "vparm", "begin EDGE".
        std::vector<std::string> out;
        bool inVParm = false;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i] == "begin vparm") {
                inVParm = true;
                out.push_back("vparm");
            } else if (inVParm) {
                // The first "end" closes the fold and is swallowed with the rest of the vparm.
                // This holds because leaf blocks have no blocks inside them.
                inVParm = log[i] != "end";
            } else {
                out.push_back(log[i]);
            }
        }
        return out;
    }
};

/// A load state that answers scripted identifiers to finds with the module's table and
/// logs what the module does.
struct ScriptedLoad {
    HostLoadState state{this, find, readFloats, readInts, end};
    // Answers are handed out in order, one for each find, whatever the module is looking for at
    // that moment. Once they run out, a find reports 0, as if no block were there.
    std::deque<std::uint32_t> answers;
    std::map<std::uint32_t, float> floatValues;
    std::map<std::uint32_t, std::int32_t> intValues;
    std::uint32_t current = 0;
    std::vector<std::string> log;

    static std::uint32_t find(void* d, const HostBlockIdent* table) {
        auto* self = static_cast<ScriptedLoad*>(d);
        // Compares addresses: the module has to pass its own full table, not a table cut down to
        // the block it wants next.
        EXPECT_EQ(table, blockIdents);
        // Cleared first, so that a read after an unanswered find looks up identifier 0 and fails
        // instead of quietly getting the previous block's value.
        self->current = 0;
        if (!self->answers.empty()) {
            self->current = self->answers.front();
            self->answers.pop_front();
        }
        self->log.push_back("find " + (self->current ? idText(self->current) : "none"));
        return self->current;
    }
    static std::int32_t readFloats(void* d, float* v, std::int32_t n) {
        auto* self = static_cast<ScriptedLoad*>(d);
        self->log.push_back("floats " + std::to_string(n));
        // at() throws when the script answers an identifier without giving it a value.
        // loadInstance is noexcept, so that would end the test run; give a value for each block
        // the load is expected to read.
        v[0] = self->floatValues.at(self->current);
        return 1;
    }
    static std::int32_t readInts(void* d, std::int32_t* v, std::int32_t n) {
        auto* self = static_cast<ScriptedLoad*>(d);
        self->log.push_back("ints " + std::to_string(n));
        v[0] = self->intValues.at(self->current);
        return 1;
    }
    static void end(void* d) { static_cast<ScriptedLoad*>(d)->log.push_back("end"); }
};

// The array of five accepts just a four-letter literal with its terminator. Going through uint8_t
// keeps a negative char from spreading its sign into the higher bytes. "FALL" gives 0x46414C4C.
constexpr std::uint32_t id4(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

class PersistenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(activateNodeHandler(4, standin::Host::globalLookup(), &handler, nullptr), 0);
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // pointer to a literal. Each test gets a directory of its own, so scene files of parallel
        // runs don't collide.
        char name[] = "/tmp/persistence_test.XXXXXX";
        dir = mkdtemp(name);
    }
    void TearDown() override {
        // The fixture owns what make returns; a test must not destroy an instance itself, or it
        // would be destroyed twice.
        for (NodeInstance* instance : made) destroyInstance(instance);
        services.vparm = host.vparmFuncs();
        std::filesystem::remove_all(dir);
    }

    NodeInstance* make() {
        // Numbered from the instances made so far, so node names differ within a test: "Tarnixer
        // (1)", then "Tarnixer (2)".
        HostNode node = host.createNode("Tarnixer (" + std::to_string(made.size() + 1) + ")");
        const char* error = nullptr;
        auto* instance = static_cast<NodeInstance*>(createInstance(nullptr, node, &error));
        EXPECT_NE(instance, nullptr);
        host.bindInstance(node, instance);
        made.push_back(instance);
        return instance;
    }

    void setParm(NodeInstance* instance, HostVParm NodeInstance::*parm, double value) {
        // setValue takes three components. Giving all three the same number means a scalar vparm
        // gets its value whichever of them it uses.
        const double v[3] = {value, value, value};
        services.vparm->setValue(instance->*parm, v);
    }

    /// Every setting away from its default; Distance and Edge Angle not exact in floats.
    void customize(NodeInstance* instance) {
        // Steps of 0.0731 give each scalar its own number, so two settings swapped on saving or
        // loading would show. Noise gets 0.11, Distance 0.1831 and Opacity 0.2562, before the
        // lines below replace some of them.
        double value = 0.11;
        for (const ParmField& p : SCALAR_PARMS) {
            setParm(instance, p.parm, value);
            value += 0.0731;
        }
        // 0.3 and 0.7 change when narrowed to 32 bits, which lets tests tell whether a loaded
        // value came from the vparm or from the float block.
        setParm(instance, &NodeInstance::distanceParm, 0.3);
        setParm(instance, &NodeInstance::edgeAngleParm, 0.7);
        const double base[3] = {0.25, 0.5, 0.75}, tarnix[3] = {0.9, 0.1, 0.2};
        services.vparm->setValue(instance->baseColorParm, base);
        services.vparm->setValue(instance->tarnixColorParm, tarnix);
        // Keyed vparms show that a whole curve is carried over and not just its value at one time.
        // The color is keyed in channel 1 alone, so the channels must be kept apart too.
        host.setKeys(instance->noiseParm, 0, {{0.0, 0.2}, {1.0, 0.8}, {2.0, 0.4}});
        host.setKeys(instance->tarnixColorParm, 1, {{0.5, 0.0}, {1.5, 1.0}});
        // Distinct values apart from the defaults; the popups' are among their entries.
        const std::int32_t values[] = {5, 6, 7, 2, 8, 4, 9};
        std::size_t i = 0;
        // Goes by position in INT_FIELDS: Falloff gets 2, Include Alpha Blend 4 and Blend 9. A new
        // row there needs a value at the same place here, and a popup's value must name one of its
        // entries or a load will not take it.
        for (const IntField& f : INT_FIELDS) storeSetting(instance->*f.field, values[i++]);
        // The lines above changed the vparms but not the plain fields. This refreshes the fields
        // at time 0, so that tests can compare them with those of a loaded instance.
        readVParms(instance, 0.0);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    standin::Host host;
    HostInstanceFuncs inst{};
    HostRenderFuncs rend{};
    HostNodeHandler handler{&inst, nullptr, &rend, nullptr};
    std::vector<NodeInstance*> made;
    std::filesystem::path dir;
};

TEST(BlockIdents, IdentifiersTokensAndByteOrder) {
    // Spelled out in full instead of being derived from the table, because stored scenes carry
    // these identifiers: any change to one, or to the order, has to fail here.
    const char* expected[SETTING_COUNT] = {
        "BCOL", "GCOL", "NOIS", "OPAC", "PERI", "INNE", "OUTE", "EDGE", "FALL", "DIST", "BLEN",
        "INVE", "BAMP", "BSPE", "GSPE", "BGLO", "GGLO", "BLUM", "GLUM", "BREF", "GREF", "BTRA",
        "GTRR", "BRFI", "GRFI", "BTLU", "GTLU", "BDIF", "GDIF", "INAL", "INBL", "CANG", "CONT"};
    for (int i = 0; i < SETTING_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(idText(blockIdents[i].id), expected[i]);
        EXPECT_STREQ(blockIdents[i].token, settingLabels[i]);
    }
    // The closing entry marks the end of the table for a host that walks it without knowing the
    // count.
    EXPECT_EQ(blockIdents[SETTING_COUNT].id, 0u);
    EXPECT_EQ(blockIdents[SETTING_COUNT].token, nullptr);
    EXPECT_EQ(blockIdents[7].id, 0x45444745u);
    // Pins the layout in memory as well as the number: on a little-endian machine the lowest byte
    // comes first, so "BCOL" lies there as "LOCB".
    unsigned char bytes[4];
    std::memcpy(bytes, &blockIdents[0].id, 4);
    EXPECT_EQ(std::string(bytes, bytes + 4), "LOCB");
    // The loop compares tokens with settingLabels, so a label changed in both places would pass
    // it. These two compare against literal text.
    EXPECT_STREQ(settingLabels[22], "Tarnix Transparency");
    EXPECT_STREQ(settingLabels[31], "Face Away Limit");
}

TEST_F(PersistenceTest, SaveWritesTheFixedOrder) {
    NodeInstance* a = make();
    customize(a);
    RecordingSave save;
    ASSERT_EQ(saveInstance(a, &save.state), nullptr);
    char edge[64], dist[64];
    // Narrowed to float and widened again just as RecordingSave logs it, so the two texts can
    // match exactly. The plain double 0.7 would print other digits.
    std::snprintf(edge, sizeof(edge), "floats 1 %a", double(float(0.7)));
    std::snprintf(dist, sizeof(dist), "floats 1 %a", double(float(0.3)));
    // Five vparms open the scene, from Noise to Bump Amplitude. Edge Angle and Distance follow as
    // plain float blocks, although their vparms come at the very end.
    std::vector<std::string> expected(5, "vparm");
    for (const std::string& s :
         {std::string("begin EDGE"), std::string(edge), std::string("end"),
          std::string("begin DIST"), std::string(dist), std::string("end")}) {
        expected.push_back(s);
    }
    for (const char* id : {"PERI", "INNE", "OUTE", "INVE", "FALL", "BLEN"}) {
        expected.insert(expected.end(), {std::string("begin ") + id, "ints", "end"});
    }
    // The sixteen surface vparms, which with the five before and the two after the Include Alpha
    // Blend block make 23.
    expected.insert(expected.end(), 16, "vparm");
    // The last two vparms are Distance and Edge Angle. They come after their float blocks, so a
    // scene that breaks off here still holds both values.
    expected.insert(expected.end(), {"begin INBL", "ints", "end", "vparm", "vparm"});
    EXPECT_EQ(save.outline(), expected);
    // Value blocks are begun with their own entry of the table.
    int blocks = 0;
    for (const HostBlockIdent* ident : save.idents) {
        if (isModuleBlock(ident->id)) {
            EXPECT_TRUE(ident >= blockIdents && ident < blockIdents + SETTING_COUNT);
            ++blocks;
        }
    }
    // Two float blocks, six integer blocks and Include Alpha Blend. Contact Edges would make a
    // tenth, but customize leaves it alone.
    EXPECT_EQ(blocks, 9);
}

TEST_F(PersistenceTest, SaveThenLoadThroughAFileGivesBackEverySetting) {
    NodeInstance* a = make();
    customize(a);
    std::string error;
    ASSERT_TRUE(standin::saveInstanceToFile(saveInstance, a, path("a.scene"), &error)) << error;

    NodeInstance* b = make();
    // Taken before the load, so the handles can be compared at the end.
    const NodeInstance before = *b;
    ASSERT_TRUE(standin::loadInstanceFromFile(loadInstance, b, path("a.scene"), &error)) << error;

    for (const ParmField& p : SCALAR_PARMS) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(b->*p.field, a->*p.field);
        // Covers the Noise curve, keyed at 0, 1 and 2, before its first key, on keys, between keys
        // and after its last one.
        for (double t : {-1.0, 0.0, 0.3, 1.0, 1.7, 5.0}) {
            EXPECT_EQ(host.evaluateVParm(b->*p.parm, t), host.evaluateVParm(a->*p.parm, t));
        }
    }
    EXPECT_EQ(b->distance, 0.3);  // from the vparm, not the 32-bit block
    EXPECT_EQ(b->edgeAngle, 0.7);
    // Compared one component at a time, since these are the vparm settings missing from
    // SCALAR_PARMS.
    for (auto color : {&NodeInstance::baseColor, &NodeInstance::tarnixColor}) {
        EXPECT_EQ((b->*color).x, (a->*color).x);
        EXPECT_EQ((b->*color).y, (a->*color).y);
        EXPECT_EQ((b->*color).z, (a->*color).z);
    }
    // A literal value guards against a and b agreeing on the same wrong number.
    EXPECT_EQ(b->baseColor.y, 0.5);
    EXPECT_EQ(host.vparmInfo(b->tarnixColorParm).keys[1].size(), 2u);
    for (double t : {0.0, 0.75, 1.25, 3.0}) {
        EXPECT_EQ(host.evaluateVParm(b->tarnixColorParm, t),
                  host.evaluateVParm(a->tarnixColorParm, t));
    }
    for (const IntField& f : INT_FIELDS) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(b->*f.field, a->*f.field);
    }
    // Loading leaves the host's handles alone.
    EXPECT_EQ(b->panel, before.panel);
    EXPECT_EQ(b->node, before.node);
    EXPECT_EQ(b->noiseInput, before.noiseInput);
    EXPECT_EQ(b->diffuseOutput, before.diffuseOutput);
    EXPECT_EQ(b->mtUtil, before.mtUtil);
    EXPECT_EQ(b->noiseParm, before.noiseParm);
}

// Contact Edges has a block of its own after everything else, written only when the switch
// is on: a scene saved with it off is what it was before the switch, and one saved with it
// on gives it back.
TEST_F(PersistenceTest, ContactEdgesIsSavedLastAndOnlyWhenOn) {
    NodeInstance* off = make();
    customize(off);
    RecordingSave offSave;
    ASSERT_EQ(saveInstance(off, &offSave.state), nullptr);

    NodeInstance* on = make();
    customize(on);
    storeSetting(on->contactEdges, 1);
    RecordingSave onSave;
    ASSERT_EQ(saveInstance(on, &onSave.state), nullptr);
    // Built from the log of the other instance, so turning the switch on may add a block at the
    // end but must not move or change what precedes it.
    std::vector<std::string> expected = offSave.outline();
    expected.insert(expected.end(), {"begin CONT", "ints", "end"});
    EXPECT_EQ(onSave.outline(), expected);
    EXPECT_EQ(onSave.idents.back(), &blockIdents[SETTING_CONTACT_EDGES]);

    std::string error;
    // The same file is rewritten on each pass and loaded into a fresh instance, so the scene saved
    // with the switch off meets the initial value of the field and must leave it there.
    for (NodeInstance* from : {off, on}) {
        ASSERT_TRUE(standin::saveInstanceToFile(saveInstance, from, path("c.scene"), &error))
            << error;
        NodeInstance* to = make();
        ASSERT_TRUE(standin::loadInstanceFromFile(loadInstance, to, path("c.scene"), &error))
            << error;
        EXPECT_EQ(to->contactEdges, from->contactEdges);
        for (const IntField& f : INT_FIELDS) {
            SCOPED_TRACE(f.name);
            EXPECT_EQ(to->*f.field, from->*f.field);
        }
    }
}

TEST_F(PersistenceTest, AVParmSaveErrorEndsTheSave) {
    NodeInstance* a = make();
    RecordingSave full;
    ASSERT_EQ(saveInstance(a, &full.state), nullptr);
    const std::vector<std::string> outline = full.outline();
    // nth vparm save fails: 1 (Noise), 5 (Bump Amplitude), 6 (first surface), 21 (last
    // surface), 22 (Distance), 23 (Edge Angle).
    for (std::uint64_t nth : {1u, 5u, 6u, 21u, 22u, 23u}) {
        SCOPED_TRACE(nth);
        // The count starts over here: the full save above does not use up any of the nth calls.
        host.failVParmSave(nth, "Disk full.");
        RecordingSave save;
        const char* error = saveInstance(a, &save.state);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, "Disk full.");
        const std::vector<std::string> got = save.outline();
        // Everything before the failing vparm, nothing from it on.
        std::size_t vparms = 0, cut = 0;
        // Walks past nth - 1 vparms, and the loop after it past the module's blocks up to the
        // failing one. For nth = 6 that is 5 vparms and then 8 blocks of 3 entries, so cut is 29.
        // For nth = 1 both loops stop at once and the log must be empty.
        while (cut < outline.size() && vparms < nth - 1) {
            vparms += outline[cut] == "vparm";
            ++cut;
        }
        while (cut < outline.size() && outline[cut] != "vparm") ++cut;
        EXPECT_EQ(got, std::vector<std::string>(outline.begin(), outline.begin() + long(cut)));
    }
    // A count of 0 disarms the failure.
    host.failVParmSave(0, "");
}

TEST_F(PersistenceTest, DistanceAndEdgeAngleFallBackToTheirBlocks) {
    NodeInstance* a = make();
    customize(a);
    // A scene whose Distance and Edge Angle vparm data never got written.
    host.failVParmSave(22, "Disk full.");
    standin::SceneWriter writer;
    // The save reports the error, yet the writer keeps the blocks it received, and committing it
    // gives the shortened scene.
    ASSERT_STREQ(saveInstance(a, writer.state()), "Disk full.");
    host.failVParmSave(0, "");
    std::string error;
    ASSERT_TRUE(writer.commit(path("short.scene"), &error)) << error;

    NodeInstance* b = make();
    const std::uint64_t setValues = host.vparmCalls("setValue");
    ASSERT_TRUE(standin::loadInstanceFromFile(loadInstance, b, path("short.scene"), &error))
        << error;
    // One setValue for each of the two vparms: the block value has to reach the vparm too, or the
    // next refresh would bring back the old number.
    EXPECT_EQ(host.vparmCalls("setValue") - setValues, 2u);
    // The narrowed 0.3, about 0.3000000119, shows that the value came from the block. The round
    // trip test expects exactly 0.3 from the vparm.
    EXPECT_EQ(b->distance, double(float(0.3)));
    EXPECT_EQ(b->edgeAngle, double(float(0.7)));
    EXPECT_EQ(host.evaluateVParm(b->distanceParm, 0.0)[0], double(float(0.3)));
    EXPECT_EQ(host.evaluateVParm(b->edgeAngleParm, 0.0)[0], double(float(0.7)));
    EXPECT_EQ(b->noise, a->noise);
    EXPECT_EQ(b->includeAlphaBlend, a->includeAlphaBlend);
}

TEST_F(PersistenceTest, AnEarlyVParmLoadErrorEndsTheLoadWithoutRefresh) {
    NodeInstance* a = make();
    customize(a);
    std::string error;
    ASSERT_TRUE(standin::saveInstanceToFile(saveInstance, a, path("a.scene"), &error)) << error;
    struct Case {
        std::uint64_t nth;  // which vparm load fails
        bool blocksRead;    // the value blocks after the first five vparms were reached
    };
    // Vparms 1 and 5 fail before the value blocks are reached, 6 and 21 after them. All four fail
    // ahead of Include Alpha Blend.
    for (const Case c : {Case{1, false}, Case{5, false}, Case{6, true}, Case{21, true}}) {
        SCOPED_TRACE(c.nth);
        NodeInstance* b = make();
        b->baseSpecular = 123.0;  // a refresh would overwrite it from its vparm
        b->tarnixDiffuse = 456.0;
        host.failVParmLoad(c.nth, "Bad vparm.");
        EXPECT_FALSE(standin::loadInstanceFromFile(loadInstance, b, path("a.scene"), &error));
        EXPECT_NE(error.find("Bad vparm."), std::string::npos) << error;
        host.failVParmLoad(0, "");
        EXPECT_EQ(b->baseSpecular, 123.0);
        EXPECT_EQ(b->tarnixDiffuse, 456.0);
        // A failed load is not rolled back: what was read before the error stays. For nth = 6
        // Falloff is already the 2 from the file, while for nth = 5 it is still the initial 3.
        EXPECT_EQ(b->falloff, c.blocksRead ? a->falloff : 3);
        EXPECT_EQ(b->perimeterEdges, c.blocksRead ? a->perimeterEdges : 1);
        EXPECT_EQ(b->edgeAngle, c.blocksRead ? double(float(0.7)) : 0.5235987755982988);
        EXPECT_EQ(b->includeAlphaBlend, 0);  // its block, the last item, never reached
    }
}

TEST_F(PersistenceTest, AWrongOrMissingBlockLeavesTheFieldAndIsAskedAgain) {
    // Vparm loads that succeed without touching the state, except Distance and Edge Angle,
    // whose data fails so that their block values show.
    static HostVParm failing[2];
    HostVParmFuncs funcs = *host.vparmFuncs();
    funcs.load = [](HostVParm parm, const HostLoadState*) -> const char* {
        return parm == failing[0] || parm == failing[1] ? "No data." : nullptr;
    };
    NodeInstance* b = make();
    failing[0] = b->distanceParm;
    failing[1] = b->edgeAngleParm;
    // The FALL block offered in place of INVE holds 2, so a load that took any block it was given
    // would turn this 1 into a 2.
    storeSetting(b->invert, 1);
    services.vparm = &funcs;

    ScriptedLoad load;
    // Nine answers for ten finds: EDGE gets none, FALL is offered twice, and the find for CONT
    // meets an empty queue.
    load.answers = {0,           id4("DIST"), id4("PERI"), id4("INNE"), id4("OUTE"),
                    id4("FALL"), id4("FALL"), id4("BLEN"), id4("INBL")};
    load.floatValues = {{id4("DIST"), 0.3f}};
    load.intValues = {{id4("PERI"), 0}, {id4("INNE"), 0}, {id4("OUTE"), 1},
                      {id4("FALL"), 2}, {id4("BLEN"), 9}, {id4("INBL"), 4}};
    EXPECT_EQ(loadInstance(b, &load.state), nullptr);
    const std::vector<std::string> expected = {
        "find none",                     // EDGE missing: nothing read or ended
        "find DIST", "floats 1", "end",  //
        "find PERI", "ints 1",   "end",  //
        "find INNE", "ints 1",   "end",  //
        "find OUTE", "ints 1",   "end",  //
        "find FALL",                     // where INVE belongs: left alone
        "find FALL", "ints 1",   "end",  // asked again at FALL
        "find BLEN", "ints 1",   "end",  //
        "find INBL", "ints 1",   "end",  //
        "find none",                     // CONT missing (saved with Contact Edges off)
    };
    EXPECT_EQ(load.log, expected);
    // funcs is a local, so the pointer has to be put back before the test returns.
    services.vparm = host.vparmFuncs();
    EXPECT_EQ(b->invert, 1);
    EXPECT_EQ(b->falloff, 2);
    EXPECT_EQ(b->blend, 9);
    EXPECT_EQ(b->innerEdges, 0);
    EXPECT_EQ(b->includeAlphaBlend, 4);
    EXPECT_EQ(b->distance, double(0.3f));
    EXPECT_EQ(b->edgeAngle, 0.5235987755982988);  // no block: the old value went to the vparm
    EXPECT_EQ(host.evaluateVParm(b->edgeAngleParm, 0.0)[0], 0.5235987755982988);
}

// A popup index that names no entry leaves its field as a missing block does; the block is
// still read and ended and the rest loads. The on/off settings take any integer.
TEST_F(PersistenceTest, APopupIndexOutsideItsEntriesLeavesTheField) {
    struct Case {
        std::uint32_t block;
        std::int32_t NodeInstance::*field;
        std::int32_t value;
        bool taken;
    };
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t small = std::numeric_limits<std::int32_t>::min();
    // Tries the edges of each popup: Falloff takes 0 to 3, Blend 0 to 13 and Include Alpha Blend 0
    // to 4. The on/off settings get numbers far from 0 and 1, which must come through unchanged.
    const Case cases[] = {
        {id4("FALL"), &NodeInstance::falloff, 0, true},
        {id4("FALL"), &NodeInstance::falloff, 3, true},
        {id4("FALL"), &NodeInstance::falloff, 4, false},
        {id4("FALL"), &NodeInstance::falloff, -1, false},
        {id4("FALL"), &NodeInstance::falloff, big, false},
        {id4("BLEN"), &NodeInstance::blend, 13, true},
        {id4("BLEN"), &NodeInstance::blend, 14, false},
        {id4("BLEN"), &NodeInstance::blend, small, false},
        {id4("INBL"), &NodeInstance::includeAlphaBlend, 4, true},
        {id4("INBL"), &NodeInstance::includeAlphaBlend, 5, false},
        {id4("INBL"), &NodeInstance::includeAlphaBlend, big, false},
        {id4("INVE"), &NodeInstance::invert, big, true},
        {id4("PERI"), &NodeInstance::perimeterEdges, -1, true},
        {id4("INNE"), &NodeInstance::innerEdges, 7, true},
        {id4("OUTE"), &NodeInstance::outerEdges, small, true},
    };
    HostVParmFuncs funcs = *host.vparmFuncs();
    // Reports success without reading, so the script needs answers for the module's own blocks
    // alone.
    funcs.load = [](HostVParm, const HostLoadState*) -> const char* { return nullptr; };
    for (const Case& c : cases) {
        NodeInstance* b = make();
        // Earlier values, apart from the defaults and from what the file holds.
        storeSetting(b->falloff, 1);
        storeSetting(b->blend, 2);
        storeSetting(b->includeAlphaBlend, 3);
        storeSetting(b->invert, 0);
        const std::int32_t before = b->*c.field;
        services.vparm = &funcs;
        ScriptedLoad load;
        load.answers = {id4("EDGE"), id4("DIST"), id4("PERI"), id4("INNE"), id4("OUTE"),
                        id4("INVE"), id4("FALL"), id4("BLEN"), id4("INBL")};
        load.floatValues = {{id4("EDGE"), 0.25f}, {id4("DIST"), 0.75f}};
        load.intValues = {{id4("PERI"), 1}, {id4("INNE"), 0}, {id4("OUTE"), 1}, {id4("INVE"), 1},
                          {id4("FALL"), 2}, {id4("BLEN"), 5}, {id4("INBL"), 1}};
        // Replaces the value of the block under test and leaves the others in range. For FALL with
        // 4 the field must stay at the 1 stored above, while Blend still becomes 5.
        load.intValues[c.block] = c.value;
        EXPECT_EQ(loadInstance(b, &load.state), nullptr) << idText(c.block) << " " << c.value;
        services.vparm = host.vparmFuncs();
        EXPECT_EQ(b->*c.field, c.taken ? c.value : before) << idText(c.block) << " " << c.value;
        // Every block was read and ended, and every other setting took the file's value.
        EXPECT_EQ(std::count(load.log.begin(), load.log.end(), "end"), 9) << idText(c.block);
        for (const auto& [block, field, value] :
             {std::tuple{id4("PERI"), &NodeInstance::perimeterEdges, 1},
              {id4("INNE"), &NodeInstance::innerEdges, 0},
              {id4("OUTE"), &NodeInstance::outerEdges, 1},
              {id4("INVE"), &NodeInstance::invert, 1},
              {id4("FALL"), &NodeInstance::falloff, 2},
              {id4("BLEN"), &NodeInstance::blend, 5},
              {id4("INBL"), &NodeInstance::includeAlphaBlend, 1}}) {
            // The field under test was checked above and need not hold the usual value listed
            // here.
            if (field == c.field) continue;
            EXPECT_EQ(b->*field, value) << idText(c.block) << " " << idText(block);
        }
    }
}

/// Forwards to a save state but drops one value block, as a scene from an older writer
/// without that setting would be.
struct DroppingSave {
    // Points back to this object, so build it in place and do not copy it. The target's state has
    // to outlive it.
    HostSaveState state{this, begin, floats, ints, end};
    const HostSaveState* target;
    std::uint32_t dropped;
    bool dropping = false;

    static DroppingSave* self(void* d) { return static_cast<DroppingSave*>(d); }
    static void begin(void* d, const HostBlockIdent* ident, std::int32_t leaf) {
        // Decided anew at each begin. One flag is enough because the blocks are leaves and so do
        // not nest.
        self(d)->dropping = ident->id == self(d)->dropped;
        if (!self(d)->dropping) self(d)->target->beginBlock(self(d)->target->data, ident, leaf);
    }
    static void floats(void* d, const float* v, std::int32_t n) {
        if (!self(d)->dropping) self(d)->target->writeFloats(self(d)->target->data, v, n);
    }
    static void ints(void* d, const std::int32_t* v, std::int32_t n) {
        if (!self(d)->dropping) self(d)->target->writeInts(self(d)->target->data, v, n);
    }
    static void end(void* d) {
        if (!self(d)->dropping) self(d)->target->endBlock(self(d)->target->data);
        // Cleared after the end is withheld. Clearing it earlier would pass on an end whose begin
        // the target never saw.
        self(d)->dropping = false;
    }
};

TEST_F(PersistenceTest, AFileWithoutABlockLoadsEverythingElse) {
    NodeInstance* a = make();
    customize(a);
    for (const char* missing : {"INVE", "EDGE", "BLEN", "INBL"}) {
        SCOPED_TRACE(missing);
        standin::SceneWriter writer;
        DroppingSave save{.target = writer.state(), .dropped = 0};
        for (int i = 0; i < SETTING_COUNT; ++i) {
            if (idText(blockIdents[i].id) == missing) save.dropped = blockIdents[i].id;
        }
        ASSERT_EQ(saveInstance(a, &save.state), nullptr);
        std::string error;
        ASSERT_TRUE(writer.commit(path("old.scene"), &error)) << error;

        NodeInstance* b = make();
        const NodeInstance before = *b;
        // Uses the reader directly to check two things a file load does not show: that nothing was
        // left over, and that no block was ended without having been found.
        standin::SceneReader reader;
        ASSERT_TRUE(reader.open(path("old.scene"), &error)) << error;
        ASSERT_EQ(loadInstance(b, reader.state()), nullptr);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(reader.strayEnds(), 0);
        for (const IntField& f : INT_FIELDS) {
            const bool kept =
                (std::string(missing) == "INVE" && f.field == &NodeInstance::invert) ||
                (std::string(missing) == "BLEN" && f.field == &NodeInstance::blend) ||
                (std::string(missing) == "INBL" && f.field == &NodeInstance::includeAlphaBlend);
            EXPECT_EQ(b->*f.field, kept ? before.*f.field : a->*f.field) << f.name;
        }
        // Holds for the scene without EDGE as well, because the Edge Angle vparm at the end still
        // carries the value.
        for (const ParmField& p : SCALAR_PARMS) EXPECT_EQ(b->*p.field, a->*p.field) << p.name;
    }
}

TEST_F(PersistenceTest, BrokenFilesChangeNothingAndLeakNothing) {
    NodeInstance* a = make();
    customize(a);
    std::string error;
    ASSERT_TRUE(standin::saveInstanceToFile(saveInstance, a, path("a.scene"), &error)) << error;
    std::vector<std::uint8_t> image;
    {
        standin::SceneWriter writer;
        ASSERT_EQ(saveInstance(a, writer.state()), nullptr);
        image = writer.image(&error);
    }
    ASSERT_EQ(image.size(), std::filesystem::file_size(path("a.scene")));

    NodeInstance* b = make();
    const NodeInstance before = *b;
    // Counted once the instances exist and the image is built, so a difference later comes from
    // the failed loads.
    const std::int64_t live = liveAllocationCount();
    const std::uint64_t loads = host.vparmCalls("load");
    auto expectUnchanged = [&] {
        // Compares raw bytes, so it covers the handles along with the settings.
        EXPECT_EQ(std::memcmp(&before, b, sizeof(NodeInstance)), 0);
        EXPECT_EQ(host.evaluateVParm(b->noiseParm, 1.0)[0], 1.0);
        // No vparm load may even start: a broken file has to be refused before the first vparm is
        // touched, since a load that fails midway keeps what it has read.
        EXPECT_EQ(host.vparmCalls("load"), loads);
        EXPECT_EQ(liveAllocationCount(), live);
    };
    const std::string broken = path("broken.scene");
    auto writeImage = [&](const std::vector<std::uint8_t>& bytes) {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        // In a lambda ASSERT leaves just the lambda, not the test.
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    // Tries each shorter length, from an empty file to one lacking its last byte.
    for (std::size_t size = 0; size < image.size(); ++size) {
        SCOPED_TRACE(size);
        writeImage(std::vector<std::uint8_t>(image.begin(), image.begin() + long(size)));
        EXPECT_FALSE(standin::loadInstanceFromFile(loadInstance, b, broken, &error));
        EXPECT_NE(error.find(broken), std::string::npos) << error;
        expectUnchanged();
    }
    // A step of 7 shares no factor with 2, 4 or 8, so the damage falls on every position within a
    // word while the number of loads stays low.
    for (std::size_t at = 0; at < image.size(); at += 7) {
        SCOPED_TRACE(at);
        std::vector<std::uint8_t> flipped = image;
        // The 0x10 bit keeps the mask from being zero, so the byte does change. The low bits vary
        // with the position: at 21 the mask is 0x15.
        flipped[at] ^= std::uint8_t(0x10 | (at & 0x0F));
        writeImage(flipped);
        EXPECT_FALSE(standin::loadInstanceFromFile(loadInstance, b, broken, &error));
        expectUnchanged();
    }
}

}  // namespace
}  // namespace tarnix
