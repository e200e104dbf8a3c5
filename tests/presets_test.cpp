// SPDX-License-Identifier: Apache-2.0
// Settings files end to end: what --save-settings writes reads back through --settings to the
// same file, the same outputs and the same scene; the order of --scene, --settings, --set and
// --key; errors by file and line; the example's settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::readWholeFile;
using tarnix::testing::textLines;

const std::string EXAMPLE_MESH = std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj";
const std::string EXAMPLE_SETTINGS =
    std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.settings";
constexpr char OUTPUTS[] = "Alpha,Color,Bump,Diffuse,Specular,Glossiness,Luminosity";

// Runs the tarnix command on a cube and fixed points and reduces a run to text that can be
// compared: eval gives the shaded outputs, panelValue one row of the panel. Both append the test's
// options to a fixed beginning and go through runOk, so they suit runs expected to succeed; the
// error test calls run itself.
class PresetsCli : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        write("cube.obj", tarnix::testing::CUBE_OBJ);
        // The seed is fixed, but no expected number depends on the points: outputs are compared
        // between two runs over the same file.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> in(-1.3, 1.3);
        std::ostringstream points;
        // Seventeen significant digits carry a double through text without loss.
        points.precision(17);
        for (int i = 0; i < 300; ++i)
            points << in(random) << "," << in(random) << "," << in(random) << "\n";
        write("points.txt", points.str());
    }
    /// eval of the cube at the points, at a frame inside the keys, with the options.
    CliResult eval(const std::vector<std::string>& options) {
        // Frame 7 lies strictly between the first and last key of each keyed row in LOOKS (1 to
        // 12, 0 to 9, 1 to 24 and 3 to 25), so losing either key can change the outputs.
        std::vector<std::string> args = {
            "eval",      path("cube.obj"), "--points", path("points.txt"),
            "--outputs", OUTPUTS,          "--frame",  "7"};
        args.insert(args.end(), options.begin(), options.end());
        return runOk(args);
    }
    /// The VALUE column of the panel's row of that label, with the options.
    std::string panelValue(const std::vector<std::string>& options, const std::string& label) {
        std::vector<std::string> args = {"panel"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& line : textLines(runOk(args).out)) {
            // The row must begin with two spaces, the label and one more space. The last space
            // keeps "Noise" from matching a longer word that starts the same way; of several rows
            // that match, the first is taken.
            if (line.rfind("  " + label + " ", 0) != 0) continue;
            // Reading starts behind the label, since a label may have several words: for "Edge
            // Angle" 2 + 10 characters are skipped, and the next word is the kind.
            std::istringstream words(line.substr(2 + label.size()));
            std::string kind, value, more;
            words >> kind >> value >> more;
            // The kind is read just to step over it. A keyed row gives "0.6 (keyed)"; another
            // third word is dropped.
            return more == "(keyed)" ? value + " " + more : value;
        }
        return "no row " + label;
    }
};

/// Option lists that give every row of the panel a value other than its default, key rows and
/// connect inputs, with values given as shares of the cube's diagonal.
const std::vector<std::vector<std::string>> LOOKS = {
    {"--set", "Base Color=0.1,0.2,0.3",
     "--set", "Tarnix Color=1,0.5,0.25",
     "--set", "Blend=Screen",
     "--set", "Opacity=33.3%",
     "--set", "Invert=on",
     "--set", "Noise=120%",
     "--set", "Falloff=Inv Radial",
     "--set", "Distance=0.623456789",
     "--set", "Edge Angle=12.345",
     "--set", "Include Alpha Blend=Max",
     "--set", "Bump Amplitude=-75%",
     "--set", "Inner Edges=on",
     "--set", "Outer Edges=on",
     "--set", "Perimeter Edges=off"},
    {"--set", "Base Luminosity=250%",
     "--set", "Tarnix Luminosity=0.1",
     "--set", "Base Diffuse=0.3",
     "--set", "Tarnix Diffuse=0.7",
     "--set", "Base Specular=17%",
     "--set", "Tarnix Specular=0.9",
     "--set", "Base Glossiness=1%",
     "--set", "Tarnix Glossiness=99%",
     "--set", "Base Reflection=0.05",
     "--set", "Tarnix Reflection=0.5",
     "--set", "Base Transparency=0.2",
     "--set", "Tarnix Transparency=0.25",
     "--set", "Base Refraction Index=1.5",
     "--set", "Tarnix Refraction Index=2.4",
     "--set", "Base Translucency=0.6",
     "--set", "Tarnix Translucency=0.125",
     "--set", "Falloff=Linear"},
    {"--set", "Distance=13%", "--set", "Falloff=Radial", "--key", "Distance=2%@1,40%@12", "--key",
     "Edge Angle=10@0,33.3@9", "--key", "Base Color=1,0,0@1,0,0.5,1@24", "--input",
     "Noise=noise:scale=25%,octaves=5,gain=0.6,low=0,high=1.9"},
    {"--fps", "24", "--key", "Opacity=10%@3,90%@25", "--set", "Falloff=Linear", "--set",
     "Distance=0.9", "--input", "BumpAmp=constant:value=0.3", "--input",
     "Tarnix Color=noise:seed=7,scale=2", "--input", "Noise=constant:value=0.5", "--input",
     "noise=noise:scale=3"},
};

/// The options of a look that a later run must repeat: the frame rate its keys are at.
std::vector<std::string> rateOf(const std::vector<std::string>& look) {
    // Testing i + 1 against the size keeps the value's index in range, for an empty look too. The
    // fourth look gives {"--fps", "24"}.
    for (std::size_t i = 0; i + 1 < look.size(); ++i) {
        if (look[i] == "--fps") return {"--fps", look[i + 1]};
    }
    return {};
}

// Each look goes through two runs: its options to first.txt, then first.txt and the frame rate to
// second.txt. Equal files show that reading and writing again changes nothing; equal outputs and
// scenes show that the file lost nothing the options had set.
TEST_F(PresetsCli, SavedSettingsReadBackToTheSameFileOutputsAndScene) {
    for (std::size_t i = 0; i < LOOKS.size(); ++i) {
        const std::vector<std::string>& look = LOOKS[i];
        std::vector<std::string> first = look;
        first.insert(first.end(),
                     {"--save-settings", path("first.txt"), "--save-scene", path("first.scene")});
        const CliResult given = eval(first);
        std::vector<std::string> second = rateOf(look);
        second.insert(second.end(), {"--settings", path("first.txt"), "--save-settings",
                                     path("second.txt"), "--save-scene", path("second.scene")});
        const CliResult read = eval(second);
        const std::string text = readWholeFile(path("first.txt"));
        // Two empty files would compare equal below, so an empty one stops the test first.
        ASSERT_NE(text, "") << i;
        EXPECT_EQ(read.out, given.out) << i;
        EXPECT_EQ(readWholeFile(path("second.txt")), text) << i;
        EXPECT_EQ(readWholeFile(path("second.scene")), readWholeFile(path("first.scene"))) << i;
        // The look is no default one: its outputs differ from the defaults'.
        EXPECT_NE(given.out, eval(rateOf(look)).out) << i;
    }
}

// Writes each look by hand as a settings file and compares the run that reads it with the run
// given the options. Unlike the test above, this does not depend on what --save-settings writes,
// so the reader is tested on its own.
TEST_F(PresetsCli, ASettingsFileGivesTheSceneOfTheSameOptionsByteForByte) {
    for (std::size_t i = 0; i < LOOKS.size(); ++i) {
        // The look's --set, --key and --input options as the lines of a file.
        std::string lines = "# look " + std::to_string(i) + "\n";
        for (std::size_t k = 0; k + 1 < LOOKS[i].size(); k += 2) {
            const std::string& option = LOOKS[i][k];
            std::string value = LOOKS[i][k + 1];
            // The rate is not written as a line of the file and goes in through rateOf. The skip
            // also has to come before the replace: "24" holds no '=', and replace throws
            // out_of_range at npos.
            if (option == "--fps") continue;
            // Just the first '=' gets spaces, as later ones belong to the texture:
            // "Noise=noise:scale=2" becomes "Noise = noise:scale=2".
            value.replace(value.find('='), 1, " = ");
            // A --set pair becomes a bare line, "Opacity = 33.3%", while --key and --input keep
            // their names in front. The comment behind each line checks that the reader drops it.
            lines += (option == "--set" ? "" : option + " ") + value + "   # from " + option + "\n";
        }
        write("look.txt", lines);
        std::vector<std::string> options = LOOKS[i];
        options.insert(options.end(), {"--save-scene", path("options.scene")});
        const CliResult fromOptions = eval(options);
        std::vector<std::string> fromFile = rateOf(LOOKS[i]);
        fromFile.insert(fromFile.end(),
                        {"--settings", path("look.txt"), "--save-scene", path("file.scene")});
        EXPECT_EQ(eval(fromFile).out, fromOptions.out) << lines;
        EXPECT_EQ(readWholeFile(path("file.scene")), readWholeFile(path("options.scene"))) << lines;
    }
}

TEST_F(PresetsCli, EveryCommandThatSavesWritesTheSameFile) {
    // Through a file: the commands of the linked module take no --key or --input options.
    write("look.txt", "--key Opacity = 10% @ 0, 80% @ 9\n--input Noise = noise:scale=4\n");
    // These values need no mesh. A share of the diagonal, such as Distance=2%, would be refused by
    // preview, which has no mesh to measure; Opacity's percentages are not of that kind.
    const std::vector<std::string> look = {"--settings", path("look.txt"), "--set", "Distance=0.3"};
    const auto saved = [&](std::vector<std::string> args) {
        args.insert(args.end(), look.begin(), look.end());
        args.insert(args.end(), {"--save-settings", path("saved.txt")});
        // Without this, a command that saved nothing would return the file of the command before
        // it and pass.
        fs::remove(path("saved.txt"));
        runZero(args);
        return readWholeFile(path("saved.txt"));
    };
    const std::string fromEval = saved({"eval", path("cube.obj"), "--points", path("points.txt")});
    // Equal files could all lack the look, so the reference is checked for the --set value first.
    // The newlines on both sides demand a whole line.
    ASSERT_NE(fromEval.find("\nDistance = 0.3\n"), std::string::npos) << fromEval;
    const std::vector<std::vector<std::string>> commands = {
        {"panel"},
        {"info", path("cube.obj")},
        {"render", path("cube.obj"), "-o", path("r.png"), "--size", "8x8", "--no-progress"},
        {"preview", "-o", path("p.png"), "--size", "8x8", "--no-progress"},
        {"bake", EXAMPLE_MESH, "-o", path("b.png"), "--size", "8x8", "--no-progress"},
    };
    for (const std::vector<std::string>& command : commands) {
        EXPECT_EQ(saved(command), fromEval) << command[0];
    }
}

// Precedence goes by the kind of option, not by where it stands on the command line: scene,
// settings files, --set, --key. Among several --settings files the position does count, and the
// later one wins.
TEST_F(PresetsCli, TheSceneThenTheFilesThenSetThenKeyWin) {
    runOk({"eval", path("cube.obj"), "--points", path("points.txt"), "--set", "Distance=0.1",
           "--save-scene", path("s.scene")});
    // Each source gives Distance a value of its own (scene 0.1, files 0.2 and 0.3, --set 0.4, keys
    // from 0.5 or 0.6), so the panel's value tells which one won.
    write("a.txt", "Distance = 0.2\n");
    write("b.txt", "Distance = 0.3\n");
    write("keys.txt", "--key Distance = 0.6 @ 0, 0.8 @ 10\n");
    write("lines.txt", "--key Distance = 0.6 @ 0, 0.8 @ 10\nDistance = 0.25\n");
    write("noise.txt", "--input Noise = constant:value=0.5\n");
    const std::string s = path("s.scene"), a = path("a.txt"), b = path("b.txt"),
                      keys = path("keys.txt"), lines = path("lines.txt"), noise = path("noise.txt");
    // A plain value that comes later in that order also removes keys: keys.txt with --set
    // Distance=0.4 shows "0.4", without "(keyed)". Where keys win, the panel shows the value of
    // the key at frame 0: "0.5 (keyed)" for 0.5@0,0.7@10.
    const struct {
        std::vector<std::string> options;
        const char* label;
        const char* value;
    } cases[] = {
        {{"--scene", s}, "Distance", "0.1"},
        {{"--scene", s, "--settings", a}, "Distance", "0.2"},
        {{"--settings", a, "--scene", s}, "Distance", "0.2"},
        {{"--settings", a, "--settings", b}, "Distance", "0.3"},
        {{"--settings", b, "--settings", a}, "Distance", "0.2"},
        {{"--settings", a, "--set", "Distance=0.4"}, "Distance", "0.4"},
        {{"--set", "Distance=0.4", "--settings", a}, "Distance", "0.4"},
        {{"--settings", keys}, "Distance", "0.6 (keyed)"},
        {{"--settings", keys, "--set", "Distance=0.4"}, "Distance", "0.4"},
        {{"--settings", a, "--key", "Distance=0.5@0,0.7@10"}, "Distance", "0.5 (keyed)"},
        {{"--key", "Distance=0.5@0,0.7@10", "--settings", keys}, "Distance", "0.5 (keyed)"},
        {{"--settings", lines}, "Distance", "0.25"},  // a later line drops the keys
        // Inputs connect after every setting: the row a file's input withholds can be set.
        {{"--settings", noise, "--set", "Noise=50%"}, "Noise", "connected"},
        {{"--settings", noise, "--set", "Noise=50%", "--key", "Noise=1@0,2@4"},
         "Noise",
         "connected"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& word : c.options) shown += word + " ";
        EXPECT_EQ(panelValue(c.options, c.label), c.value) << shown;
    }
    // A later connection of an input replaces an earlier one.
    runOk({"panel", "--settings", noise, "--input", "Noise=constant:value=0.25", "--save-settings",
           path("inputs.txt")});
    const std::string inputs = readWholeFile(path("inputs.txt"));
    EXPECT_NE(inputs.find("\n--input Noise = constant:value=0.25\n"), std::string::npos) << inputs;
    // The old texture must be gone, not merely followed by the new one. "value=0.5" is no part of
    // "value=0.25", so the search cannot hit the new line.
    EXPECT_EQ(inputs.find("value=0.5"), std::string::npos) << inputs;
}

// Each case fails for one reason, and the whole of standard error is compared, so a second message
// or a changed word fails too.
TEST_F(PresetsCli, ErrorsNameTheFileAndLineAndWriteNothing) {
    write("typo.txt", "# the look\nDistance = 0.1\n\nEdge Angel = 30\n");
    write("value.txt", "Falloff = Linear\nOpacity = 150%\n");
    write("line.txt", "Falloff Linear\n");
    write("share.txt", "Distance = 2%\n");
    const std::string cube = path("cube.obj");
    // Each command saves the settings to out.txt, or is asked to save them where it cannot;
    // edges, which saves nothing, only reads them.
    const std::string out = path("out.txt");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"panel", "--settings", path("typo.txt"), "--save-settings", out},
         path("typo.txt") + ":4: unknown setting \"Edge Angel\" (tarnix panel lists the labels)"},
        {{"eval", cube, "--settings", path("value.txt"), "--save-settings", out},
         path("value.txt") + ":2: bad value '150%' for \"Opacity\": must be 0% to 100%"},
        {{"edges", cube, "--settings", path("line.txt")},
         path("line.txt") +
             ":1: 'Falloff Linear' gives nothing: expected \"Label = value\", \"--key Label = "
             "VALUE @ FRAME, ...\" or \"--input Name = TEXTURE\""},
        {{"preview", "-o", path("p.png"), "--settings", path("share.txt"), "--save-settings", out},
         path("share.txt") +
             ":1: bad value '2%' for \"Distance\": a share of the object's diagonal needs a mesh "
             "with points"},
        {{"render", cube, "-o", path("r.png"), "--settings", path("missing.txt"), "--save-settings",
          out},
         path("missing.txt") + ": cannot open: No such file or directory"},
        {{"info", cube, "--settings", dir_.string(), "--save-settings", out},
         dir_.string() + ": is a folder, not a settings file"},
        {{"panel", "--save-settings", dir_.string()},
         dir_.string() + ": is a folder: give a settings file's name"},
        {{"panel", "--save-settings", path("no/such/folder.txt")},
         path("no/such/folder.txt") + ": cannot write: No such file or directory"},
    };
    for (const auto& c : cases) {
        const CliResult r = run(c.args, "0,0,0\n");
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "tarnix: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(out)) << c.message;
        EXPECT_FALSE(fs::exists(path("p.png")) || fs::exists(path("r.png"))) << c.message;
    }
}

// Turns the example's file into options with a small parser of its own, then compares the options
// with the file, with the defaults and with the file saved again.
TEST_F(PresetsCli, TheExamplesSettingsFileIsTheSameAsItsLinesAsOptions) {
    // The example's lines as --set and --input options, as a user would type them.
    std::vector<std::string> options;
    std::size_t settings = 0, inputs = 0;
    for (std::string line : textLines(readWholeFile(EXAMPLE_SETTINGS))) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        const bool input = line.rfind("--input ", 0) == 0;
        const std::string body = input ? line.substr(8) : line;
        // The spaces in " = " tell the separator from an '=' inside a texture's parameters, as in
        // "scale=4".
        const std::size_t equals = body.find(" = ");
        ASSERT_NE(equals, std::string::npos) << line;
        // equals + 3 steps over " = ", so "Distance = 0.3" becomes "Distance=0.3". Spaces left in
        // front of a cut comment stay at the end of the value.
        options.insert(options.end(), {input ? "--input" : "--set",
                                       body.substr(0, equals) + "=" + body.substr(equals + 3)});
        ++(input ? inputs : settings);
    }
    // The counts tie the test to the example: a line added to or taken from the settings file
    // needs them changed too.
    EXPECT_EQ(settings, 9u);
    EXPECT_EQ(inputs, 1u);
    const std::vector<std::string> mesh = {
        "eval", EXAMPLE_MESH, "--points", path("points.txt"), "--outputs", OUTPUTS};
    std::vector<std::string> fromOptions = mesh, fromFile = mesh, defaults = mesh;
    fromOptions.insert(fromOptions.end(), options.begin(), options.end());
    fromOptions.insert(fromOptions.end(), {"--save-scene", path("options.scene")});
    fromFile.insert(fromFile.end(), {"--settings", EXAMPLE_SETTINGS, "--save-scene",
                                     path("file.scene"), "--save-settings", path("saved.txt")});
    const std::string expected = runOk(fromOptions).out;
    EXPECT_EQ(runOk(fromFile).out, expected);
    // A file without effect would make the equality above pass for nothing, so the defaults must
    // give other outputs.
    EXPECT_NE(runOk(defaults).out, expected);
    EXPECT_EQ(readWholeFile(path("file.scene")), readWholeFile(path("options.scene")));
    // What --save-settings writes of it gives the same scene again.
    std::vector<std::string> again = mesh;
    again.insert(again.end(),
                 {"--settings", path("saved.txt"), "--save-scene", path("again.scene")});
    EXPECT_EQ(runOk(again).out, expected);
    EXPECT_EQ(readWholeFile(path("again.scene")), readWholeFile(path("options.scene")));
}

}  // namespace
