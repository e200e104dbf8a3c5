// SPDX-License-Identifier: Apache-2.0
// The command's own checks end to end: numeric option values refused in one line, output
// folders made, the bytes of files and paths printed escaped, and the progress a farm
// manager reads on stdout.
#include <gtest/gtest.h>

#include <algorithm>  // std::find
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/three_tile_obj.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::CUBE_OBJ;
using tarnix::testing::linesStarting;
using tarnix::testing::shellQuote;
using tarnix::testing::textLines;
using tarnix::testing::THREE_TILE_OBJ;

// The tests either set this variable or clear it, and the progress tests below expect
// `openjd_progress:` lines on stdout in the first case and none in the second.
constexpr char SESSION_VARIABLE[] = "OPENJD_SESSION_WORKING_DIR";

// Fixture for every test here. Each test starts with two meshes on disk, runs the command through
// the inherited runner, then compares the status, stdout, stderr and the files in the test's
// folder. GoogleTest builds a new fixture object per test, so cube_, tiles_ and a changed
// environment_ do not carry over from one test to the next.
class ValuesCli : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        // An override replaces the base's SetUp, so the base's own preparation happens only
        // through this call. It comes before the meshes are written with the inherited helper.
        CliRunner::SetUp();
        cube_ = write("cube.obj", CUBE_OBJ);
        tiles_ = write("tiles.obj", THREE_TILE_OBJ);
    }

    /// The files and folders in the test's folder other than the meshes and the run's own.
    std::vector<std::string> leftBehind() const {
        std::vector<std::string> names;
        // The listing is not recursive and has no fixed order: a folder tree shows up only as its
        // top name. Comparing the result with an empty list is fine, but comparing it with several
        // names would need a sort first.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            // These five names are expected after any run. A further mesh written in SetUp has to
            // be added here, or every refusal case would report it as left behind.
            if (name != "cube.obj" && name != "tiles.obj" && name != "stdin.txt" &&
                name != "stdout.txt" && name != "stderr.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    /// The commands from now on run as an Open Job Description task, or with no such
    /// session in their environment at all.
    void underSession(bool session) {
        // Both forms are shell text placed ahead of a command, hence the trailing space and the
        // quoting of the folder. Clearing with `env -u` matters when the tests themselves run
        // inside such a session, whose variable the command would otherwise inherit. The choice
        // holds until the next call.
        environment_ = session
                           ? std::string(SESSION_VARIABLE) + "=" + shellQuote(dir_.string()) + " "
                           : std::string("env -u ") + SESSION_VARIABLE + " ";
    }

    // Paths of the two meshes as returned by write, ready to be used as arguments.
    std::string cube_, tiles_;
};

/// The `openjd_progress: P` lines of an output, without their prefix.
std::vector<std::string> progressOf(const std::string& out) {
    std::vector<std::string> values;
    for (const std::string& line : linesStarting(out, "openjd_progress: ")) {
        // The cut goes by the prefix's length, so the text here must stay the same as the one
        // searched for above. For example, "openjd_progress: 33.33" gives "33.33".
        values.push_back(line.substr(std::string("openjd_progress: ").size()));
    }
    return values;
}

// Values

TEST_F(ValuesCli, EachBadNumberIsRefusedInOneLineNamingOptionValueAndRange) {
    // The output lies in the test's folder, so a command that wrote it despite the bad value would
    // be caught by leftBehind.
    const std::string out = path("o.png");
    // The message is held without the "tarnix: " prefix and the line break, which the comparison
    // below adds.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The wording belongs to the option and the command, so each case spells it out. Some options
    // quote the value and others do not, and --threads starts at 0 for render and bake but at 1
    // for eval. The value 5e-324 is the smallest positive double: a mere check for above zero
    // would let it through, while the lower bound of 0.001 refuses it. In the last case the bad
    // value stands after `--`, and the message is the one a direct bake gives.
    const std::vector<Case> cases = {
        // render: infinities, NaN and negatives never stand for a default
        {{"render", cube_, "-o", out, "--bump-depth", "inf"},
         "bad --bump-depth inf: expected 0 to 1e18 (object units)"},
        {{"render", cube_, "-o", out, "--bump-depth", "nan"},
         "bad --bump-depth nan: expected 0 to 1e18 (object units)"},
        {{"render", cube_, "-o", out, "--bump-depth", "-3"},
         "bad --bump-depth -3: expected 0 to 1e18 (object units)"},
        {{"render", cube_, "-o", out, "--smooth", "nan"},
         "bad --smooth nan: expected an angle 0 to 180 degrees"},
        {{"render", cube_, "-o", out, "--smooth", "-1"},
         "bad --smooth -1: expected an angle 0 to 180 degrees"},
        {{"render", cube_, "-o", out, "--fps", "5e-324"},
         "bad --fps 5e-324: expected 0.001 to 1000"},
        {{"render", cube_, "-o", out, "--fps", "inf"}, "bad --fps inf: expected 0.001 to 1000"},
        {{"render", cube_, "-o", out, "--fps", "-24"}, "bad --fps -24: expected 0.001 to 1000"},
        {{"render", cube_, "-o", out, "--fps", "2000"}, "bad --fps 2000: expected 0.001 to 1000"},
        {{"render", cube_, "-o", out, "--samples", "nan"}, "bad --samples nan: expected 1 to 1024"},
        {{"render", cube_, "-o", out, "--samples", "4.5"}, "bad --samples 4.5: expected 1 to 1024"},
        {{"render", cube_, "-o", out, "--threads", "-1"},
         "bad --threads -1: expected 0 (every core) to 4096"},
        {{"render", cube_, "-o", out, "--threads", "inf"},
         "bad --threads inf: expected 0 (every core) to 4096"},
        {{"render", cube_, "-o", out, "--size", "-5x5"},
         "bad --size '-5x5': expected WIDTHxHEIGHT, each side 1 to 16384, e.g. 800x600"},
        {{"render", cube_, "-o", out, "--size", "0x5"}, "bad --size 0x5: each side 1 to 16384"},
        {{"render", cube_, "-o", out, "--camera", "az=inf"},
         "bad --camera 'az=inf': az takes degrees"},
        {{"render", cube_, "-o", out, "--camera", "el=nan"},
         "bad --camera 'el=nan': el takes degrees from -90 to 90"},
        {{"render", cube_, "-o", out, "--camera", "zoom=-2"},
         "bad --camera 'zoom=-2': zoom takes a number above 0"},
        {{"render", cube_, "-o", out, "--background", "nan,0,0"},
         "bad --background 'nan,0,0': expected r,g,b or r,g,b,a with each channel 0 to 1"},
        {{"render", cube_, "-o", out, "--background", "0,0,-1"},
         "bad --background '0,0,-1': expected r,g,b or r,g,b,a with each channel 0 to 1"},
        {{"render", cube_, "-o", out, "--weld", "nan"},
         "bad --weld 'nan': expected a distance greater than 0"},
        // preview
        {{"preview", "-o", out, "--samples", "2000"}, "bad --samples 2000: expected 1 to 1024"},
        {{"preview", "-o", out, "--bump-depth", "-inf"},
         "bad --bump-depth -inf: expected 0 to 1e18 (object units)"},
        // bake
        {{"bake", tiles_, "-o", path("m.<UDIM>.exr"), "--padding", "-1"},
         "bad --padding -1: expected 0 to 4096"},
        {{"bake", tiles_, "-o", path("m.<UDIM>.exr"), "--padding", "nan"},
         "bad --padding nan: expected 0 to 4096"},
        {{"bake", tiles_, "-o", path("m.png"), "--depth", "nan"},
         "bad --depth nan: expected 8 or 16"},
        {{"bake", tiles_, "-o", path("m.png"), "--depth", "12"},
         "bad --depth 12: expected 8 or 16"},
        {{"bake", tiles_, "-o", path("m.exr"), "--samples", "-4"},
         "bad --samples -4: expected 1 to 16 (per side of a texel)"},
        {{"bake", tiles_, "-o", path("m.exr"), "--threads", "-2"},
         "bad --threads -2: expected 0 (every core) to 4096"},
        {{"bake", tiles_, "-o", path("m.exr"), "--fps", "0"},
         "bad --fps 0: expected 0.001 to 1000"},
        {{"bake", tiles_, "-o", path("m.exr"), "--weld", "inf"},
         "bad --weld 'inf': expected a distance greater than 0"},
        // eval and panel
        {{"eval", cube_, "--threads", "nan"}, "bad --threads nan: expected 1 to 4096"},
        {{"eval", cube_, "--frame", "-1"}, "bad --frame -1: expected 0 to 999999"},
        {{"eval", cube_, "--frame", "1e9"}, "bad --frame 1e9: expected 0 to 999999"},
        {{"eval", cube_, "--fps", "nan"}, "bad --fps nan: expected 0.001 to 1000"},
        {{"panel", "--frame", "nan"}, "bad --frame nan: expected 0 to 999999"},
        {{"panel", "--fps", "1e-300"}, "bad --fps 1e-300: expected 0.001 to 1000"},
        // the inspecting commands
        {{"edges", cube_, "--weld", "-1"}, "bad --weld '-1': expected a distance greater than 0"},
        {{"distance", cube_, "--weld", "0"}, "bad --weld '0': expected a distance greater than 0"},
        {{"info", cube_, "--weld", "nan"}, "bad --weld 'nan': expected a distance greater than 0"},
        // submit, and the bake it would submit
        {{"submit", "slurm", "--chunk", "-1", "--", "render", cube_, "-o", out},
         "bad --chunk -1: expected 1 to 1000000"},
        {{"submit", "slurm", "--cpus-per-task", "inf", "--", "render", cube_, "-o", out},
         "bad --cpus-per-task inf: expected 1 to 4096"},
        {{"submit", "slurm", "--", "bake", tiles_, "-o", path("m.<UDIM>.exr"), "--padding", "-2"},
         "bad --padding -2: expected 0 to 4096"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args, "0,0,0\n");
        EXPECT_EQ(r.status, 2) << c.message;
        // Comparing the whole of stderr, not searching in it, is what proves that there is one
        // line and nothing around it, such as a usage text.
        EXPECT_EQ(r.err, "tarnix: " + c.message + "\n");
        EXPECT_EQ(r.out, "") << c.message;
        // All cases share one folder, so a file left by one case also fails the cases after it.
        // The first failure names the command to look at.
        EXPECT_EQ(leftBehind(), std::vector<std::string>()) << c.message;
    }
}

TEST_F(ValuesCli, TheFpsHelpSaysItsRange) {
    const CliResult help = runOk({"render", "--help"});
    // The range is the one the --fps refusals above quote, so a change of the limits has to reach
    // both the help and the messages.
    EXPECT_NE(help.out.find("Frames per second, 0.001 to 1000"), std::string::npos) << help.out;
}

// Output folders

TEST_F(ValuesCli, AMissingOutputFolderIsMadeWithItsParentsAndSaidOnce) {
    // Paths in folder and files are relative to the test's folder, and folder is the deepest one
    // made. The file names show the patterns filled in: `%04d` over frames 1-2 gives f_0001 and
    // f_0002, and `<UDIM>` gives 1001, 1002 and 1011 for the three tiles of the mesh.
    const struct {
        std::vector<std::string> args;
        std::string folder;  // made
        std::vector<std::string> files;
    } cases[] = {
        {{"render", cube_, "-o", path("out/renders/f_%04d.png"), "--frames", "1-2", "--size",
          "16x16", "--no-progress"},
         "out/renders",
         {"out/renders/f_0001.png", "out/renders/f_0002.png"}},
        {{"preview", "-o", path("swatches/sphere.png"), "--size", "16x16", "--no-progress"},
         "swatches",
         {"swatches/sphere.png"}},
        {{"bake", tiles_, "-o", path("bakes/uv/m.<UDIM>.exr"), "--size", "8x8", "--no-progress"},
         "bakes/uv",
         {"bakes/uv/m.1001.exr", "bakes/uv/m.1002.exr", "bakes/uv/m.1011.exr"}},
        {{"bake", cube_, "--vertex-colors", "-o", path("bakes/points/cube.ply"), "--no-progress"},
         "bakes/points",
         {"bakes/points/cube.ply"}},
        {{"eval", cube_, "--save-scene", path("scenes/a/b/node.lws")},
         "scenes/a/b",
         {"scenes/a/b/node.lws"}},
    };
    for (const auto& c : cases) {
        const CliResult made = runZero(c.args, "0,0,0\n");
        // One line is expected however many levels were missing: for out/renders, the parent out
        // is made as well but not reported by itself.
        EXPECT_EQ(made.err, "tarnix: made the folder " + path(c.folder) + " for the outputs\n");
        for (const std::string& file : c.files) {
            EXPECT_TRUE(fs::is_regular_file(path(file))) << file;
        }
        // The folder is there now: nothing more to say.
        EXPECT_EQ(runZero(c.args, "0,0,0\n").err, "");
    }
}

TEST_F(ValuesCli, AFolderThatCannotBeMadeIsRefusedInOneLine) {
    // cube.obj is a regular file from SetUp, so no folder can be made beneath it. This fails for
    // every user, whereas a folder closed by its permissions would not stop root. The message
    // names the folder, not o.png.
    const CliResult r = run({"render", cube_, "-o", path("cube.obj/renders/o.png")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnix: " + path("cube.obj/renders") +
                         ": cannot make the folder for the outputs: Not a directory\n");
    EXPECT_EQ(r.out, "");
}

// Printable messages

TEST_F(ValuesCli, BytesOfFilesAndPathsArePrintedEscapedAndKeptAsTheyAre) {
    // A file name with a line break in its error line.
    const std::string broken = write("two\nlines.obj", "fo 1 2 3\n");
    // "fo" is no OBJ statement, which forces an error that quotes the path. The line break in the
    // name must come out as the four characters \x0a, or the message would spread over two lines.
    CliResult r = run({"edges", broken});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnix: " + path("two\\x0alines.obj") + ":1: unknown statement 'fo'\n");

    // A binary file's byte quoted by the reader.
    const std::string png = write("image.obj", "\x89PNG\r\n\x1a\nIHDR");
    r = run({"info", png});
    EXPECT_EQ(r.status, 2);
    // The quoted statement ends before the carriage return that follows PNG in the file, and its
    // first byte is shown as the four characters \x89.
    EXPECT_EQ(r.err, "tarnix: " + png + ":1: unknown statement '\\x89PNG'\n");

    // Output names with a line break: the log keeps one line per output, the files their
    // own names.
    r = runOk({"render", cube_, "-o", path("f\n%02d.png"), "--frames", "1-2", "--size", "8x8",
               "--no-progress"});
    const std::vector<std::string> lines = textLines(r.out);
    // Two frames with two lines each, "frame" and "wrote". A raw line break from a name would
    // raise the count. The check is an ASSERT because the lines are indexed next.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "frame 1 of 2 written: " + path("f\\x0a01.png"));
    // Calling rfind with position 0 and comparing with 0 tests for a prefix. What follows the
    // sample count is left unchecked.
    EXPECT_EQ(lines[1].rfind("wrote " + path("f\\x0a01.png") + ": 8x8, 4 samples, ", 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2], "frame 2 of 2 written: " + path("f\\x0a02.png"));
    // Escaping applies to the printed text only: the name on disk holds the real line break.
    EXPECT_TRUE(fs::is_regular_file(path("f\n01.png")));
    EXPECT_TRUE(fs::is_regular_file(path("f\n02.png")));
    r = runOk({"render", cube_, "-o", path("f\n%02d.png"), "--frames", "1", "--size", "8x8",
               "--skip-existing", "--no-progress"});
    // Frame 1 exists from the run before, so this step depends on that one. Both lines about a
    // kept frame must escape the name too.
    EXPECT_EQ(r.out, "frame 1 of 1 exists: " + path("f\\x0a01.png") + "\nkept " +
                         path("f\\x0a01.png") + ": it exists\n");

    r = runOk({"bake", tiles_, "-o", path("tile\x1b.<UDIM>.exr"), "--tiles", "1002", "--size",
               "8x8", "--no-progress"});
    EXPECT_EQ(textLines(r.out).size(), 2u) << r.out;
    // A raw escape byte could be acted on by a terminal showing the log, so it may not occur
    // anywhere in stdout.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + path("tile\\x1b.1002.exr") + ": 8x8, 1 samples, "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_regular_file(path("tile\x1b.1002.exr")));
}

TEST_F(ValuesCli, AWroteLineKeepsALongPathWhole) {
    // The name has 244 bytes, below the usual limit of 255 for a file name. Even without its
    // folder, the expected start of the line is 268 characters long, so a fixed buffer of 256
    // would cut it.
    const std::string name = std::string(240, 'a') + ".png";
    const CliResult r = runOk({"render", cube_, "-o", path(name), "--size", "8x8"});
    ASSERT_EQ(textLines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.out.rfind("wrote " + path(name) + ": 8x8, 4 samples, ", 0), 0u) << r.out;
    // A line that was cut short would lose its end first, line break included. The ASSERT above
    // ensures there is text to look at.
    EXPECT_EQ(r.out.back(), '\n');
}

// Progress for a farm manager

TEST_F(ValuesCli, ARenderUnderAnOpenJobDescriptionSessionReportsEachFrame) {
    const std::vector<std::string> render = {"render",         cube_,    "-o",
                                             path("f_%d.png"), "--size", "8x8"};
    std::vector<std::string> three = render, four = render;
    three.insert(three.end(), {"--frames", "1-3"});
    four.insert(four.end(), {"--frames", "1-4", "--skip-existing", "--no-progress"});
    underSession(true);
    CliResult r = runOk(three);
    const std::vector<std::string> lines = textLines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lines[3 * k].rfind("frame " + std::to_string(k + 1) + " of 3 written", 0), 0u);
        EXPECT_EQ(lines[3 * k + 1].rfind("wrote ", 0), 0u);
    }
    EXPECT_EQ(lines[2], "openjd_progress: 33.33");
    // Two thirds is 66.666..., so the expected value is cut to two decimals; rounding would give
    // 66.67. Whole values carry no decimals, as the 100 below shows.
    EXPECT_EQ(lines[5], "openjd_progress: 66.66");
    EXPECT_EQ(lines[8], "openjd_progress: 100");

    // Kept frames are done frames too; --no-progress leaves the farm's lines.
    r = runOk(four);
    // The run before wrote f_1 to f_3 in the same folder, so three frames are kept here and only
    // the fourth is rendered, yet each counts for 25 percent.
    EXPECT_EQ(progressOf(r.out), (std::vector<std::string>{"25", "50", "75", "100"})) << r.out;

    underSession(false);
    r = runOk(three);
    EXPECT_EQ(progressOf(r.out), std::vector<std::string>()) << r.out;
    // Two lines per frame remain, so the session adds its progress lines and takes none of the
    // usual ones away.
    EXPECT_EQ(textLines(r.out).size(), 6u) << r.out;
}

TEST_F(ValuesCli, ABakeUnderAnOpenJobDescriptionSessionReportsTilesAndTheirShares) {
    const std::vector<std::string> bake = {
        "bake", tiles_, "-o", path("m.<UDIM>.exr"), "--size", "256x256", "--no-progress"};
    underSession(true);
    CliResult r = runOk(bake);
    const std::vector<std::string> shown = progressOf(r.out);
    ASSERT_FALSE(shown.empty()) << r.out;
    // Starting below zero lets the first value be 0 although each value must be strictly greater
    // than the one before.
    double last = -1.0;
    for (const std::string& value : shown) {
        // A whole number or one with up to two decimals, rising to 100.
        EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << value;
        const std::size_t dot = value.find('.');
        // The difference counts the dot itself: "33.33" has size 5 and its dot at 2, which gives 3
        // and so two decimals.
        EXPECT_TRUE(dot == std::string::npos || value.size() - dot <= 3) << value;
        const double percent = std::stod(value);
        // Strictly greater means that a repeated value fails as well as a falling one.
        EXPECT_GT(percent, last) << r.out;
        EXPECT_LE(percent, 100.0);
        last = percent;
    }
    EXPECT_EQ(shown.back(), "100");
    // Each tile's end, whatever shares of texels came before it.
    for (const char* end : {"33.33", "66.66"}) {
        // With three tiles, the first two end at 1/3 and 2/3, cut to two decimals. The exact text
        // is searched for because the number of values between the tile ends is not fixed.
        EXPECT_NE(std::find(shown.begin(), shown.end(), end), shown.end()) << r.out;
    }

    r = runOk({"bake", cube_, "--vertex-colors", "-o", path("c.ply"), "--no-progress"});
    // A bake to vertex colors writes one file and no tiles, so only the final value is pinned.
    EXPECT_EQ(progressOf(r.out).back(), "100") << r.out;

    underSession(false);
    r = runOk(bake);
    EXPECT_EQ(progressOf(r.out), std::vector<std::string>()) << r.out;
    // This looks for the bare word, so it also catches session lines other than the progress ones
    // that progressOf picks out.
    EXPECT_EQ(r.out.find("openjd"), std::string::npos) << r.out;
}

}  // namespace
