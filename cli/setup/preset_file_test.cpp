// SPDX-License-Identifier: Apache-2.0
// Settings files: the lines they take and refuse, their errors by file and line, and what a
// node's panel writes back.
#include "cli/setup/preset_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "cli/setup/node_driver.h"
#include "node/node_instance.h"
#include "standin/panel_recorder.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

// Checks settings files in three steps: text parsed into lines, lines applied to a node, and a
// node's panel saved and loaded again. The PresetParse tests need no node. PresetApply holds one
// driver, which its table loops replace for each case because applied settings stay in the node;
// PresetRoundTrip compares the text of two separate nodes. The refusal tests compare whole
// messages, so a change of wording in the option parsers or the panel code shows up here too.
TEST(PresetParse, ReadsSettingKeyAndInputLinesAroundCommentsAndBlanks) {
    // Packs the awkward forms into one text: a byte order mark before the '#', a line of blanks
    // only, a tab before a label and after --input, a carriage return inside a comment, and a last
    // line without a newline.
    const Preset preset = parsePreset(
        "\xEF\xBB\xBF# a header\n"
        "\n"
        "Edge Angle = 30\n"
        "   \t\n"
        "\tFalloff=Linear   # the hard one\r\n"
        "Base Color = 0.15, 0.25, 0.1\n"
        "--key Distance = 0.02 @ 1, 0.1 @ 48\n"
        "--input\tNoise = noise:scale=10,octaves=5\n"
        "Invert = on",
        "p.txt");
    const struct {
        PresetLine::Kind kind;
        const char* where;
        const char* label;  // the setting's or the key's
        const char* value;  // the setting's, the first key's, or the input's text
    } expected[] = {
        {PresetLine::Kind::Setting, "p.txt:3", "Edge Angle", "30"},
        {PresetLine::Kind::Setting, "p.txt:5", "Falloff", "Linear"},
        {PresetLine::Kind::Setting, "p.txt:6", "Base Color", "0.15, 0.25, 0.1"},
        {PresetLine::Kind::Key, "p.txt:7", "Distance", "0.02"},
        {PresetLine::Kind::Input, "p.txt:8", "", "Noise = noise:scale=10,octaves=5"},
        {PresetLine::Kind::Setting, "p.txt:9", "Invert", "on"},
    };
    // Fatal on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(preset.lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const PresetLine& line = preset.lines[i];
        const auto& e = expected[i];
        EXPECT_EQ(line.kind, e.kind) << i;
        EXPECT_EQ(line.where, e.where) << i;
        if (e.kind == PresetLine::Kind::Setting) {
            EXPECT_EQ(line.setting.label, e.label) << i;
            EXPECT_EQ(line.setting.value, e.value) << i;
        } else if (e.kind == PresetLine::Kind::Key) {
            EXPECT_EQ(line.key.label, e.label) << i;
            // The two keys' other values are written out below, which works because the table has
            // a single key line.
            ASSERT_EQ(line.key.keys.size(), 2u);
            EXPECT_EQ(line.key.keys[0].value, e.value);
            EXPECT_EQ(line.key.keys[0].frame, 1);
            EXPECT_EQ(line.key.keys[1].value, "0.1");
            EXPECT_EQ(line.key.keys[1].frame, 48);
        } else {
            // The blanks around '=' stay in an input's text, unlike those around a setting's
            // value.
            EXPECT_EQ(line.input, e.value) << i;
        }
    }
    // An empty text and one of comments alone are valid and give nothing, rather than an error.
    EXPECT_TRUE(parsePreset("", "empty.txt").lines.empty());
    EXPECT_TRUE(parsePreset("# only\n\n  # comments\n", "c.txt").lines.empty());
}

TEST(PresetParse, RefusesMalformedLinesNamingTheFileAndLine) {
    // The bad line stands at different places, so the number in the message is tested along with
    // the words. "-Distance = 1" would be a fine setting without its dash: the first character
    // decides before the '=' does.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Distance = 1\nEdge Angle 30\n",
         "p.txt:2: 'Edge Angle 30' gives nothing: expected \"Label = value\", \"--key Label = "
         "VALUE @ FRAME, ...\" or \"--input Name = TEXTURE\""},
        {"\n\n= 4\n",
         "p.txt:3: '= 4' gives nothing: expected \"Label = value\", \"--key Label = VALUE @ "
         "FRAME, ...\" or \"--input Name = TEXTURE\""},
        {"--set Distance=1\n",
         "p.txt:1: unknown option '--set': a settings file takes \"Label = value\", --key and "
         "--input lines"},
        {"-Distance = 1\n",
         "p.txt:1: unknown option '-Distance': a settings file takes \"Label = value\", --key "
         "and --input lines"},
        {"--key Distance = 0.5\n",
         "p.txt:1: bad --key 'Distance = 0.5': every value needs its frame, VALUE@FRAME"},
        {"# ok\n--key Distance = 0.5 @ 3, 0.6 @ 3\n",
         "p.txt:2: bad --key 'Distance = 0.5 @ 3, 0.6 @ 3': frame 3 is keyed twice"},
        {"--key\n", "p.txt:1: bad --key '': expected LABEL=VALUE@FRAME,VALUE@FRAME,..."},
        {"--input Noise = wood\n",
         "p.txt:1: bad --input 'Noise = wood': unknown texture 'wood': expected noise or "
         "constant"},
        {"--input noise\n", "p.txt:1: bad --input 'noise': expected LABEL=KIND[:PARAM=VALUE,...]"},
    };
    for (const auto& c : cases) {
        // The expected text joins the position added by parsePreset with the words of the option's
        // own parser.
        EXPECT_EQ(errorOf([&] { parsePreset(c.text, "p.txt"); }), c.message) << c.text;
    }
}

// Gives its tests a node to apply a text to and to look at on any frame. GoogleTest builds a new
// fixture for each test, so each begins with a newly linked driver.
class PresetApply : public ::testing::Test {
  protected:
    // Settings and keys go in before the inputs connect, the order in which a settings file takes
    // effect. Sections are parsed, but no object or material name is passed, so their lines do not
    // apply.
    void apply(const std::string& text, const ObjectSize& object = {}) {
        const Preset preset = parsePreset(text, "presets.txt");
        applyPresetValues(driver->host(), driver->panel(), preset, 30.0, object);
        connectPresetInputs(driver->host(), driver->node(), preset, object);
    }
    const tarnix::NodeInstance& at(std::int32_t frame) {
        // Divides by the same 30 frames per second that apply() uses, so a key given at frame 10
        // is met exactly at frame 10.
        driver->newTime(frame, frame / 30.0);
        // The cast is unchecked: it relies on the linked driver's instance being a
        // tarnix::NodeInstance.
        return *static_cast<const tarnix::NodeInstance*>(driver->instance());
    }
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
};

TEST_F(PresetApply, RefusesWhatThePanelRefusesNamingTheFileAndLine) {
    // These lines have a correct form and pass parsePreset; they fail only when a panel or an
    // input is there to judge them. "Distance = 2%" fails because apply() is given no object size,
    // so there is no diagonal to take a share of.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"# the look\nDistance = 0.1\n\nEdge Angel = 30\n",
         "presets.txt:4: unknown setting \"Edge Angel\" (tarnix panel lists the labels)"},
        {"Opacity = 150%\n", "presets.txt:1: bad value '150%' for \"Opacity\": must be 0% to 100%"},
        {"Falloff = Steep\n",
         "presets.txt:1: bad value 'Steep' for \"Falloff\": expected one of \"Absolute\", "
         "\"Radial\", \"Linear\", \"Inv Radial\" or an index 0 to 3"},
        {"Distance = 2%\n",
         "presets.txt:1: bad value '2%' for \"Distance\": a share of the object's diagonal needs "
         "a mesh with points"},
        {"Distance = 1\n--key Invert = on @ 1, off @ 2\n",
         "presets.txt:2: \"Invert\" cannot be keyed: only envelope settings animate"},
        {"--key Opacity = 1 @ 1, 2 @ 2\n",
         "presets.txt:1: bad value '2' for \"Opacity\": must be 0% to 100%"},
        {"--input Invert = constant\n",
         "presets.txt:1: bad --input 'Invert = constant': input \"Invert\" takes whole numbers, "
         "which a texture cannot give"},
    };
    for (const auto& c : cases) {
        // The lines before the bad one have been applied by then, such as "Distance = 0.1" in the
        // first case, so the next case needs a new node.
        driver = NodeDriver::linked();
        EXPECT_EQ(errorOf([&] { apply(c.text); }), c.message) << c.text;
    }
}

// Distance is given three times and the last one counts. Edge Angle gets keys and then a value,
// Opacity a value and then keys, so both orders are covered.
TEST_F(PresetApply, ALaterLineForARowWins) {
    // A setting after keys drops them; keys after a setting animate the row.
    apply(
        "Distance = 0.1\n"
        "Distance = 0.2\n"
        "--key Edge Angle = 10 @ 0, 40 @ 30\n"
        "Edge Angle = 20\n"
        "Opacity = 10%\n"
        "--key Opacity = 0% @ 0, 100% @ 10\n"
        "Distance = 10%\n",
        ObjectSize{true, 2.0});
    EXPECT_EQ(at(5).distance, 10.0 / 100.0 * 2.0);  // the share, of a diagonal of 2
    // Two frames are read because keys left over from 10 at frame 0 to 40 at frame 30 would move
    // the angle, while a plain value is 20 at both.
    EXPECT_EQ(at(5).edgeAngle, degreesToRadians(20.0));
    EXPECT_EQ(at(15).edgeAngle, degreesToRadians(20.0));
    // The keys have replaced the earlier 10%: the row runs from 0% at frame 0 to 100% at frame 10.
    EXPECT_EQ(at(0).opacity, 0.0);
    EXPECT_EQ(at(10).opacity, 1.0);
}

TEST_F(PresetApply, ObjectSectionsApplyOverTheDefaultsToTheObjectsTheyName) {
    // The "Edge Angle = 20" under [object *] is a default although it stands after the bolt
    // section, which is what the cases below turn on.
    const std::string text =
        "Distance = 0.1\n"
        "[object bolt*]\n"
        "Distance = 0.3\n"
        "Edge Angle = 10\n"
        "[object *]\n"
        "Edge Angle = 20\n"
        "[object plate]\n"
        "Distance = 0.4\n";
    const Preset preset = parsePreset(text, "p.txt");
    EXPECT_TRUE(preset.hasSections());
    // A section for every object stores an empty pattern, so it does not count as one.
    EXPECT_FALSE(
        parsePreset("Distance = 0.1\n[object *]\nDistance = 0.2\n", "p.txt").hasSections());
    // For "bolt" the defaults give 0.1 and 20, then its section gives 0.3 and 10. Applied in plain
    // file order, the angle would end at 20.
    const struct {
        const char* object;
        double distance, angle;
    } cases[] = {
        {"bolt", 0.3, 10.0},    // its section after the defaults, [object *] among them
        {"bolt#2", 0.3, 10.0},  // a glob pattern
        {"plate", 0.4, 20.0},   // its section after [object *]
        {"washer", 0.1, 20.0},  // no section: the defaults
        {"", 0.1, 20.0},        // no object: the defaults
    };
    for (const auto& c : cases) {
        // A new node for each case, so that no value is left from the object before.
        driver = NodeDriver::linked();
        // The material name keeps its empty default, so only object patterns can match.
        applyPresetValues(driver->host(), driver->panel(), preset, 30.0, {}, c.object);
        EXPECT_EQ(at(0).distance, c.distance) << c.object;
        EXPECT_EQ(at(0).edgeAngle, degreesToRadians(c.angle)) << c.object;
    }
}

TEST_F(PresetApply, MaterialSectionsApplyAfterTheObjectSections) {
    // Two files: every file's defaults first, then the [object] sections of both, then the
    // [material] sections of both, whatever the order of the lines.
    const std::vector<Preset> presets = {parsePreset("[material steel]\n"
                                                     "Distance = 0.5\n"
                                                     "[object bolt]\n"
                                                     "Distance = 0.3\n"
                                                     "Edge Angle = 10\n"
                                                     "[material *]\n"
                                                     "Opacity = 20%\n",
                                                     "a.txt"),
                                         parsePreset("Distance = 0.1\n"
                                                     "Edge Angle = 40\n"
                                                     "[material st*]\n"
                                                     "Edge Angle = 50\n",
                                                     "b.txt")};
    EXPECT_TRUE(presets[0].hasSections());
    // The same rule as for objects: a material section for everything counts as no section.
    EXPECT_FALSE(
        parsePreset("Distance = 0.1\n[material *]\nDistance = 0.2\n", "p.txt").hasSections());
    // For bolt and steel the distance goes 0.1, 0.3, 0.5 and the angle 40, 10, 50. The four
    // section lines are two of the object, one of steel in the first file and one of st* in the
    // second.
    const struct {
        const char* object;
        const char* material;
        double distance, angle;
        std::size_t sectionLines;
    } cases[] = {
        {"bolt", "steel", 0.5, 50.0, 4},  // both materials' sections over the object's
        {"bolt", "brass", 0.3, 10.0, 2},  // the object's section over the defaults
        {"nut", "steel", 0.5, 50.0, 2},   // the material's sections alone
        {"nut", "stone", 0.1, 50.0, 1},   // a glob pattern of the second file
        {"nut", "wood", 0.1, 40.0, 0},    // no section: the defaults, of the second file too
        {"", "", 0.1, 40.0, 0},           // no object or material: the defaults
    };
    for (const auto& c : cases) {
        driver = NodeDriver::linked();
        // Takes the list from presetOrder directly, as applyPresetValues accepts a single file
        // only.
        applyPresetLines(driver->host(), driver->panel(),
                         presetOrder(presets, c.object, c.material), 30.0);
        EXPECT_EQ(at(0).distance, c.distance) << c.object << " " << c.material;
        EXPECT_EQ(at(0).edgeAngle, degreesToRadians(c.angle)) << c.object << " " << c.material;
        // The same in all cases: the 20% stands under [material *], so it is a default even where
        // the material is empty.
        EXPECT_EQ(at(0).opacity, 20.0 / 100.0) << c.object << " " << c.material;
        EXPECT_EQ(sectionLinesOf(presets, c.object, c.material).size(), c.sectionLines)
            << c.object << " " << c.material;
    }
}

TEST_F(PresetApply, SectionsAreWrittenBackWithoutTheRowsTheCommandLineGives) {
    // The first file has two bolt* sections with a material section between them, and both files
    // have a section for steel; the expected texts show which of these join.
    const std::vector<Preset> presets = {
        parsePreset("Distance = 0.1\n"
                    "[object bolt*]  # the bolts\n"
                    "Distance = 0.3\n"
                    "Opacity=50%\n"
                    "[material steel]\n"
                    "--key Edge Angle = 10 @ 1, 20 @ 2\n"
                    "Invert = on\n"
                    "[object bolt*]\n"
                    "Falloff = Linear\n",
                    "a.txt"),
        parsePreset("[material steel]\nBase Color = 1, 0, 0\n", "b.txt")};
    // The lower-case "opacity" still drops the Opacity line, since rows are compared and not
    // spellings. The bolt* sections become one, while the steel sections stay apart because they
    // come from two files. "Distance = 0.1" is missing because it stands outside sections.
    EXPECT_EQ(sectionsText(presets, driver->panel(), {"opacity"}),
              "\n[object bolt*]\n"
              "Distance = 0.3\n"
              "Falloff = Linear\n"
              "\n[material steel]\n"
              "--key Edge Angle = 10 @ 1, 20 @ 2\n"
              "Invert = on\n"
              "\n[material steel]\n"
              "Base Color = 1, 0, 0\n");
    // Names all three rows of the steel sections, so their headings must go as well. "Opacity=50%"
    // keeps the spacing of the file, as lines are copied and not formatted again.
    EXPECT_EQ(sectionsText(presets, driver->panel(), {"Invert", "Edge Angle", "Base Color"}),
              "\n[object bolt*]\n"
              "Distance = 0.3\n"
              "Opacity=50%\n"
              "Falloff = Linear\n");
    EXPECT_EQ(sectionsText({}, driver->panel(), {}), "");
    // What it writes reads back to the same sections.
    const Preset again = parsePreset(sectionsText(presets, driver->panel(), {}), "c.txt");
    // Steel takes six lines, three of the object and three of the material; iron takes only the
    // object's three. The joined headings must not change either count.
    for (const char* material : {"steel", "iron"}) {
        EXPECT_EQ(sectionLinesOf({&again, 1}, "bolt", material).size(),
                  sectionLinesOf(presets, "bolt", material).size());
    }
}

TEST(PresetParse, RefusesSectionsItDoesNotRead) {
    // "[materials steel]" and "[objects bolt]" fail at the letter after the word, "[object]" at
    // the missing blank, "[material  ]" at its empty pattern and "[object bolt" at the missing
    // bracket. The two input lines are correct in themselves and are refused only for where they
    // stand.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[materials steel]\n", "p.txt:1: expected a section [object NAME] or [material NAME]"},
        {"[objects bolt]\n", "p.txt:1: expected a section [object NAME] or [material NAME]"},
        {"[object]\n", "p.txt:1: expected a section [object NAME] or [material NAME]"},
        {"[material  ]\n", "p.txt:1: expected a section [object NAME] or [material NAME]"},
        {"[object bolt\n", "p.txt:1: expected a section [object NAME] or [material NAME]"},
        {"[object bolt]\n--input Noise = noise\n",
         "p.txt:2: an input line belongs before the first section"},
        {"[material steel]\n--input Noise = noise\n",
         "p.txt:2: an input line belongs before the first section"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { parsePreset(c.text, "p.txt"); }), c.message) << c.text;
    }
}

/// The node with a value in every row, keys in some and inputs connected, as options give
/// them; its settings file written, read into a new node and written again.
class PresetRoundTrip : public ::testing::Test {
  protected:
    // Connects nothing: `inputs` is only the list to write. The driver's panel is read here, so a
    // row withheld by a connected input would be missing from the text.
    static std::string saved(NodeDriver& driver, const std::vector<InputConnection>& inputs,
                             double fps = 30.0) {
        return presetText(presetRowsOf(driver.host(), driver.panel(), fps), inputs, fps);
    }
    /// A node with the file's settings applied; its own file.
    static std::string reloaded(const std::string& text, double fps = 30.0) {
        const std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
        const Preset preset = parsePreset(text, "saved.txt");
        applyPresetValues(driver->host(), driver->panel(), preset, fps);
        // Read before the inputs connect, as a command does.
        const PresetRows rows = presetRowsOf(driver->host(), driver->panel(), fps);
        return presetText(rows, connectPresetInputs(driver->host(), driver->node(), preset), fps);
    }
};

TEST_F(PresetRoundTrip, WritesEveryRowAndReadsBackToTheSameText) {
    const std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    // Mixes percentages, plain numbers, choices by name and on/off switches. Values such as
    // 0.3333333333333333 and 0.123456789 would show a loss of digits in the written text.
    const std::vector<SettingAssignment> sets = {
        {"Base Color", "0.1,0.2,0.3"},
        {"Tarnix Color", "1,0.5,0.25"},
        {"Blend", "Screen"},
        {"Opacity", "33.3%"},
        {"Invert", "on"},
        {"Noise", "0.3333333333333333"},
        {"Falloff", "Inv Radial"},
        {"Distance", "0.123456789"},
        {"Edge Angle", "12.345"},
        {"Include Alpha Blend", "Max"},
        {"Bump Amplitude", "-75%"},
        {"Inner Edges", "off"},
        {"Outer Edges", "on"},
        {"Perimeter Edges", "off"},
        {"Base Luminosity", "250%"},
        {"Tarnix Luminosity", "0.1"},
        {"Base Diffuse", "0.3"},
        {"Tarnix Diffuse", "0.7"},
        {"Base Specular", "17%"},
        {"Tarnix Specular", "0.9"},
        {"Base Glossiness", "1%"},
        {"Tarnix Glossiness", "99%"},
        {"Base Reflection", "0.05"},
        {"Tarnix Reflection", "0.5"},
        {"Base Transparency", "0.2"},
        {"Tarnix Transparency", "0.25"},
        {"Base Refraction Index", "1.5"},
        {"Tarnix Refraction Index", "2.4"},
        {"Base Translucency", "0.6"},
        {"Tarnix Translucency", "0.125"},
    };
    // Comes before the keys, because a setting applied later would drop the keys of its row.
    applySettings(driver->host(), driver->panel(), sets);
    applyKeys(driver->host(), driver->panel(),
              {parseKeySpec("Distance=0.02@1,0.1@48"), parseKeySpec("Edge Angle=10@0,33.3@7"),
               parseKeySpec("Base Color=1,0,0@1,0,0.5,1@24,0.1,0.2,0.3@30")},
              30.0);
    // Read before the inputs connect: a connected input withholds its row.
    const PresetRows rows = presetRowsOf(driver->host(), driver->panel(), 30.0);
    // Noise is connected twice, so that the text has to choose between two connections of one
    // input.
    const std::vector<InputConnection> inputs =
        connectInputs(driver->host(), driver->node(),
                      {"Noise=noise:scale=10,octaves=5,gain=0.6,low=0,high=1.9",
                       "BumpAmp=constant:value=0.3", "Noise=noise:seed=3"});
    const std::string text = presetText(rows, inputs, 30.0);

    // The rows were read while no input was connected, so none was withheld and each has its
    // setting line.
    EXPECT_EQ(rows.settings.size(), settingRows(driver->panel()).size());
    // The options above were given without blanks and the file has them after commas and around
    // '@'. Distance appears both as a value and as keys. The newline in each expected text keeps a
    // longer number from passing as a match.
    for (const char* line : {
             "Base Color = 0.1, 0.2, 0.3\n",
             "Blend = Screen\n",
             "Opacity = 33.3%\n",
             "Distance = 0.123456789\n",
             "Edge Angle = 12.345\n",
             "Bump Amplitude = -75%\n",
             "Inner Edges = off\n",
             "Base Luminosity = 250%\n",
             "Base Refraction Index = 1.5\n",
             "--key Distance = 0.02 @ 1, 0.1 @ 48\n",
             "--key Edge Angle = 10 @ 0, 33.3 @ 7\n",
             "--key Base Color = 1, 0, 0 @ 1, 0, 0.5, 1 @ 24, 0.1, 0.2, 0.3 @ 30\n",
             "--input Noise = noise:seed=3\n",  // the later connection of Noise
             "--input BumpAmp = constant:value=0.3\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the header.
    EXPECT_EQ(text.rfind("# Tarnixer settings: ", 0), 0u);
    EXPECT_EQ(text.find("--input Noise = noise:scale"), std::string::npos) << text;
    // Comparing the whole text covers values, keys, inputs and their order at once, including the
    // rows not listed above.
    EXPECT_EQ(reloaded(text), text);
}

TEST_F(PresetRoundTrip, KeysFollowTheFrameRate) {
    const std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    // At 24 frames per second frame 3 is 0.125 s. At 30 that would be frame 3.75, which no key
    // line can give, so the test fails if the rate is ignored while writing.
    applyKeys(driver->host(), driver->panel(), {parseKeySpec("Opacity=10%@3,90%@25")}, 24.0);
    const std::string text = saved(*driver, {}, 24.0);
    EXPECT_NE(text.find("\n--key Opacity = 10% @ 3, 90% @ 25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("at 24 frames per second"), std::string::npos) << text;
    // The same rate is passed for loading; the comment in the text that states the rate is not
    // read back.
    EXPECT_EQ(reloaded(text, 24.0), text);
}

TEST_F(PresetRoundTrip, RefusesKeysThatNoKeyLineGives) {
    // Finds the host's parameter behind a label. This suits envelope rows only, whose panel value
    // is a HostVParm; the other rows give a pointer to an integer.
    const auto parmOf = [](NodeDriver& driver, const char* label) {
        const std::vector<SettingRow> rows = settingRows(driver.panel());
        const SettingRow& row = findSettingRow(rows, label);
        return static_cast<HostVParm>(standin::panelGetValue(driver.panel(), row.id));
    };
    // At 30 frames per second, 0.0123 s is 0.369 of a frame and -1 s is frame -30. Both keys at
    // 0.1 s are exactly frame 3, so they pass the first check and fail as a repeat. The color is
    // keyed in its second channel only, so its first channel has no key to match.
    const struct {
        const char* label;
        std::int32_t channel;
        std::vector<standin::EnvelopeKey> keys;
        const char* message;
    } cases[] = {
        {"Distance",
         0,
         {{0.0123, 0.5}},
         "\"Distance\" has a key at 0.0123 s, which is no whole frame 0 to 999999 at 30 frames "
         "per second (a scene keeps it)"},
        {"Distance",
         0,
         {{-1.0, 0.5}},
         "\"Distance\" has a key at -1 s, which is no whole frame 0 to 999999 at 30 frames per "
         "second (a scene keeps it)"},
        {"Distance",
         0,
         {{0.1, 0.5}, {0.1, 0.7}},
         "\"Distance\" has two keys at frame 3, which --key cannot give (a scene keeps them)"},
        {"Base Color",
         1,
         {{0.1, 0.5}},
         "\"Base Color\" has channels keyed at different times, which --key cannot give "
         "(a scene keeps them)"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
        // Set on the host directly, because --key takes whole frames, refuses a repeated one and
        // keys the channels of a row together.
        driver->host().setKeys(parmOf(*driver, c.label), c.channel, c.keys);
        EXPECT_EQ(errorOf([&] { saved(*driver, {}); }), c.message) << c.label;
    }
}

}  // namespace
}  // namespace tarnixcli
