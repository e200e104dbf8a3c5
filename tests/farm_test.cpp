// SPDX-License-Identifier: Apache-2.0
// tarnix bake as a farm runs it: through `submit slurm` with a stand-in sbatch, with
// --skip-existing, and with the `tile K of N` lines a scheduler's log shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/three_tile_obj.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::filesLike;
using tarnix::testing::linesStarting;
using tarnix::testing::readWholeFile;
using tarnix::testing::THREE_TILE_OBJ;

class FarmTest : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        mesh_ = write("three.obj", THREE_TILE_OBJ);
    }

    /// A bake of the three-tile mesh into `output`, small and without a progress display.
    std::vector<std::string> bake(const std::string& output) const {
        return {"bake", mesh_, "-o", output, "--size", "12x12", "--no-progress"};
    }

    /// A stand-in for sbatch on PATH: prints job id 4242 and runs every array task of the
    /// script on its standard input here, one after another, each into the log the script
    /// names.
    void useFakeSbatch() {
        const fs::path bin = path("bin");
        fs::create_directories(bin);
        std::ofstream(bin / "sbatch")
            << "#!/bin/bash\n"
               "script=$(mktemp); trap 'rm -f \"$script\"' EXIT; cat > \"$script\"\n"
               "last=$(sed -n 's/^#SBATCH --array=0-\\([0-9]*\\)$/\\1/p' \"$script\")\n"
               "name=$(sed -n 's/^#SBATCH --job-name=//p' \"$script\")\n"
               "echo 4242\n"
               "for ((task = 0; task <= last; task++)); do\n"
               "  SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 \\\n"
               "    bash \"$script\" > \"$name-4242_$task.log\" 2>&1\n"
               "done\n";
        fs::permissions(bin / "sbatch", fs::perms::owner_all);
        usePathBefore(bin);
    }

    std::string mesh_;
};

TEST_F(FarmTest, SubmitBakesATaskPerTileOfTheMeshAndEachTileEqualsALocalBake) {
    useFakeSbatch();
    fs::create_directories(path("farm"));
    const std::string output = path("farm/m.<UDIM>.exr");
    std::vector<std::string> args = {"submit", "slurm", "--wait", "--"};
    const std::vector<std::string> command = bake(output);
    args.insert(args.end(), command.begin(), command.end());
    const CliResult done = runZero(args);
    const std::vector<std::string> scripts = filesLike(path("farm"), "tarnix-bake-", ".sbatch");
    ASSERT_EQ(scripts.size(), 1u);
    const fs::path script = scripts[0];
    // The whole standard output is compared: one line for the submission, and one from --wait
    // after it has looked for the outputs.
    EXPECT_EQ(done.out, "job 4242: 3 tasks, script " + script.string() +
                            "\njob 4242: all 3 outputs are there\n");
    const std::string text = readWholeFile(script);
    // The task index is a position in the list of tiles, not a tile number. A UDIM is 1001 + u +
    // 10 v, so the third tile, one row up, is 1011 and belongs to task 2.
    for (const char* line : {"#SBATCH --array=0-2\n", "    0) units='1001' ;;\n",
                             "    1) units='1002' ;;\n", "    2) units='1011' ;;\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // Each task bakes its own tile alone, so task 2 logs 1 of 1 and not 3 of 3.
    EXPECT_EQ(readWholeFile(path("farm/tarnix-bake-4242_2.log")).rfind("tile 1 of 1 written: ", 0),
              0u);

    // Drops the prefix put before the command, so that the local bake runs in the plain
    // environment.
    environment_.clear();
    runZero(bake(path("m.<UDIM>.exr")));
    for (const char* tile : {"1001", "1002", "1011"}) {
        const std::string name = std::string("m.") + tile + ".exr";
        // Two empty files would be equal as well, so the local tile must first hold something.
        EXPECT_FALSE(readWholeFile(path(name)).empty()) << name;
        EXPECT_EQ(readWholeFile(dir_ / "farm" / name), readWholeFile(path(name))) << name;
    }
}

TEST_F(FarmTest, SubmitRefusesABakeItCannotSplitBeforeAnythingRuns) {
    useFakeSbatch();
    // A triangle without vt lines: there are no texture coordinates to find tiles from, so the
    // bake cannot be split into tasks.
    const std::string flat = write("flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string output = path("m.<UDIM>.exr");
    struct Case {
        std::vector<std::string> command;
        std::string message;
    };
    // The messages are compared as the start of the error text. The last case ends after the path,
    // which leaves the reason open.
    const Case cases[] = {
        {{"bake", mesh_, "-o", output, "--bogus"}, "tarnix: bad bake command: "},
        {{"bake", "-o", output}, "tarnix: bad bake command: MESH is required"},
        {{"bake", flat, "-o", output}, "tarnix: " + flat + " has no texture coordinates"},
        {{"bake", path("none.obj"), "-o", output}, "tarnix: " + path("none.obj")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"submit", "slurm", "--wait", "--"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        // Checked after each case and not once at the end, so that a script left behind is
        // reported with the case that wrote it.
        EXPECT_EQ(filesLike(dir_, "tarnix-bake", ".sbatch").size(), 0u) << c.message;
    }
}

// Tile 1001 is replaced by a copy of 1002 and 1002 is removed. After the run with --skip-existing,
// 1001 must still hold the foreign bytes, which proves it was not baked again, and 1002 must be
// back with the bytes of the first bake.
TEST_F(FarmTest, BakeSaysEachTileAndSkipExistingKeepsTheTilesThatAreThere) {
    const std::string output = path("m.<UDIM>.exr");
    const CliResult first = runZero(bake(output));
    EXPECT_EQ(linesStarting(first.out, "tile "),
              (std::vector<std::string>{"tile 1 of 3 written: " + path("m.1001.exr"),
                                        "tile 2 of 3 written: " + path("m.1002.exr"),
                                        "tile 3 of 3 written: " + path("m.1011.exr")}));
    const std::string baked1002 = readWholeFile(path("m.1002.exr"));
    // A whole tile of the size and layout, though not this tile's texels, is kept.
    fs::copy_file(path("m.1002.exr"), path("m.1001.exr"), fs::copy_options::overwrite_existing);
    fs::remove(path("m.1002.exr"));

    std::vector<std::string> args = bake(output);
    args.push_back("--skip-existing");
    const CliResult skipping = runZero(args);
    EXPECT_EQ(readWholeFile(path("m.1001.exr")), baked1002);
    EXPECT_EQ(readWholeFile(path("m.1002.exr")), baked1002);
    // Kept tiles keep their place in the numbering: the one tile that is baked is still 2 of 3.
    EXPECT_EQ(linesStarting(skipping.out, "tile "),
              (std::vector<std::string>{"tile 1 of 3 exists: " + path("m.1001.exr"),
                                        "tile 2 of 3 written: " + path("m.1002.exr"),
                                        "tile 3 of 3 exists: " + path("m.1011.exr")}));
    EXPECT_EQ(linesStarting(skipping.out, "kept ").size(), 2u) << skipping.out;

    // The last argument, --skip-existing, is overwritten, which turns the option off and picks
    // tile 1001. The same tile is now baked anew and loses the copied bytes.
    args.back() = "--tiles";
    args.push_back("1001");
    runZero(args);
    EXPECT_NE(readWholeFile(path("m.1001.exr")), baked1002) << "without --skip-existing it bakes";

    const std::string ply = path("points.ply");
    // Vertex colours go into one file without tiles, so it is kept or written as a whole, and the
    // second run prints nothing but the kept line.
    runZero({"bake", mesh_, "-o", ply, "--vertex-colors"});
    const std::string baked = readWholeFile(ply);
    const CliResult points =
        runZero({"bake", mesh_, "-o", ply, "--vertex-colors", "--skip-existing"});
    EXPECT_EQ(points.out, "kept " + ply + ": it exists\n");
    EXPECT_EQ(readWholeFile(ply), baked);
    // No name with .tmp may remain, neither from written outputs nor from kept ones.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
