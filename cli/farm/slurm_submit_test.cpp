// SPDX-License-Identifier: Apache-2.0
// Cutting a command into array tasks, and the sbatch script that runs them.
#include "cli/farm/slurm_submit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "testkit/three_tile_obj.h"

namespace tarnixcli {
namespace {

namespace fs = std::filesystem;

using tarnix::testing::THREE_TILE_OBJ;
using Words = std::vector<std::string>;

bool hasLine(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);) {
        if (each == line) return true;
    }
    return false;
}

TEST(SlurmSubmit, ChunksOfTheFramesBecomeTasksOfTheArray) {
    const FarmJob job =
        planFarmJob({"render", "cube.obj", "--frames", "1-10", "-o", "out/f%02d.png"}, 3);
    EXPECT_EQ(job.args, (Words{"cube.obj", "-o", "out/f%02d.png"}));
    EXPECT_EQ(job.outputPath, "out/f%02d.png");
    ASSERT_EQ(job.chunks.size(), 4u);
    EXPECT_EQ(taskOutputs(job, 3), Words{"out/f10.png"});
    EXPECT_EQ(taskOutputs(job, 1), (Words{"out/f04.png", "out/f05.png", "out/f06.png"}));

    SlurmOptions options;
    options.cpusPerTask = 6;
    options.partition = "render";
    const std::string script = sbatchScript(job, options, "/opt/tarnix/bin/tarnix", "/shots/a");
    EXPECT_EQ(script.rfind("#!/bin/bash\n", 0), 0u);
    for (const char* line :
         {"#SBATCH --array=0-3", "#SBATCH --cpus-per-task=6", "#SBATCH --partition=render",
          "#SBATCH --output=tarnix-render-%A_%a.log", "    0) units='1-3' ;;",
          "    1) units='4-6' ;;", "    2) units='7-9' ;;", "    3) units='10' ;;",
          "cd '/shots/a' || exit 75",
          "exec '/opt/tarnix/bin/tarnix' 'render' 'cube.obj' '-o' "
          "'out/f%02d.png' --frames \"$units\" --threads "
          "\"${SLURM_CPUS_PER_TASK:-1}\""}) {
        EXPECT_TRUE(hasLine(script, line)) << line << "\n" << script;
    }
}

TEST(SlurmSubmit, ABakeHasATaskPerTileAndASingleImageOneTask) {
    const FarmJob bake =
        planFarmJob({"bake", "a.obj", "--output=m.<UDIM>.exr", "--tiles=1001,1003-1005"}, 1);
    EXPECT_EQ(bake.units, (UnitList{1001, 1003, 1004, 1005}));
    ASSERT_EQ(bake.chunks.size(), 4u);
    EXPECT_EQ(taskOutputs(bake, 1), Words{"m.1003.exr"});
    const std::string bakeScript = sbatchScript(bake, SlurmOptions{}, "/t", "/w");
    EXPECT_TRUE(hasLine(bakeScript, "    3) units='1005' ;;"));
    EXPECT_NE(bakeScript.find(" --tiles \"$units\" "), std::string::npos);

    const FarmJob single = planFarmJob({"render", "a.obj", "-oone.png", "--size", "8x8"}, 5);
    EXPECT_FALSE(single.hasUnits);
    ASSERT_EQ(single.chunks.size(), 1u);
    EXPECT_EQ(taskOutputs(single, 0), Words{"one.png"});
    const std::string script = sbatchScript(single, SlurmOptions{}, "/t", "/w");
    EXPECT_TRUE(hasLine(script, "#SBATCH --array=0-0"));
    EXPECT_EQ(script.find("--frames"), std::string::npos);
    EXPECT_EQ(script.find("#SBATCH --partition"), std::string::npos);
}

TEST(SlurmSubmit, CommandsThatCannotBeSplitAreRefused) {
    struct Case {
        Words command;
        std::string reason;
    };
    const Case cases[] = {
        {{}, "needs a command"},
        {{"preview", "-o", "p.png"}, "render or bake, not 'preview'"},
        {{"render", "a.obj"}, "needs -o OUT"},
        {{"render", "a.obj", "-o"}, "--output needs a value"},
        {{"render", "a.obj", "-o", "a.png", "--output", "b.png"}, "give --output once"},
        {{"render", "a.obj", "-o", "a.png", "--threads", "4"}, "drop --threads"},
        {{"render", "a.obj", "-o", "a.png", "--frames", "3-1"}, "bad --frames '3-1'"},
        {{"render", "a.obj", "-o", "a.png", "--frames", "1", "--frames", "2"},
         "give --frames once"},
        {{"bake", "a.obj", "-o", "m.<UDIM>.exr"}, "needs its MESH, or --tiles"},
        {{"bake", "a.obj", "-o", "m.exr", "--tiles", "1001"},
         "needs a tile token in the output path (<UDIM>, <udim>, %(UDIM)d or <UVTILE>)"},
        {{"bake", "a.obj", "-o", "m.<UDIM>.png", "--outputs", "Alpha,Color", "--tiles", "1001"},
         "several outputs into .exr"},
        {{"bake", "a.obj", "-o", "m.<UDIM>.exr", "--tiles", "99"}, "bad --tiles '99'"},
    };
    for (const Case& c : cases) {
        try {
            planFarmJob(c.command, 1);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const CliError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            EXPECT_EQ(error.status(), EXIT_BAD_INPUT);
        }
    }
}

/// A folder of its own for a test, removed after it.
struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string& name)
        : path(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

TEST(SlurmSubmit, ABakeWithoutTilesHasATaskPerTileItsMeshCovers) {
    const TempFolder dir("tarnix_slurm_tiles");
    const std::string mesh = dir.write("three.obj", THREE_TILE_OBJ);
    const Words command = {"bake", mesh, "-o", "m.<UDIM>.exr", "--size", "8x8"};
    const FarmJob job = planFarmJob(command, 1, mesh);
    EXPECT_EQ(job.units, (UnitList{1001, 1002, 1011}));
    EXPECT_EQ(job.args, (Words{mesh, "-o", "m.<UDIM>.exr", "--size", "8x8"}));
    ASSERT_EQ(job.chunks.size(), 3u);
    EXPECT_EQ(taskOutputs(job, 2), Words{"m.1011.exr"});
    const std::string script = sbatchScript(job, SlurmOptions{}, "/t", "/w");
    for (const std::string& line :
         {std::string("#SBATCH --array=0-2"), std::string("    0) units='1001' ;;"),
          std::string("    2) units='1011' ;;"),
          "exec '/t' 'bake' '" + mesh +
              "' '-o' 'm.<UDIM>.exr' '--size' '8x8' --tiles \"$units\" --threads "
              "\"${SLURM_CPUS_PER_TASK:-1}\""}) {
        EXPECT_TRUE(hasLine(script, line)) << line << "\n" << script;
    }
    const FarmJob pairs = planFarmJob(command, 2, mesh);
    ASSERT_EQ(pairs.chunks.size(), 2u);
    EXPECT_EQ(taskOutputs(pairs, 0), (Words{"m.1001.exr", "m.1002.exr"}));
    EXPECT_TRUE(
        hasLine(sbatchScript(pairs, SlurmOptions{}, "/t", "/w"), "    0) units='1001-1002' ;;"));

    for (const Words& oneFile : {Words{"bake", mesh, "-o", "m.exr"},
                                 Words{"bake", mesh, "-o", "m<UDIM>.ply", "--vertex-colors"}}) {
        const FarmJob single = planFarmJob(oneFile, 1, mesh);
        EXPECT_FALSE(single.hasUnits) << oneFile[3];
        EXPECT_EQ(single.chunks.size(), 1u);
        EXPECT_EQ(taskOutputs(single, 0), Words{oneFile[3]});
    }

    const std::string flat = dir.write("flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::pair<std::string, std::string> refused[] = {
        {flat, "has no texture coordinates"},
        {(dir.path / "missing.obj").string(), "missing.obj"},
    };
    for (const auto& [path, reason] : refused) {
        try {
            planFarmJob({"bake", path, "-o", "m.<UDIM>.exr"}, 1, path);
            ADD_FAILURE() << "accepted: " << path;
        } catch (const CliError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
            EXPECT_EQ(error.status(), EXIT_BAD_INPUT);
        }
    }
}

/// Runs `script` with bash as array task `task` would, and answers what it passed to the
/// program it runs (a stand-in that prints its folder and its arguments, NUL-separated).
std::vector<std::string> taskArguments(const fs::path& dir, const std::string& script, int task) {
    std::ofstream(dir / "job.sbatch") << script;
    const std::string command = "cd '" + dir.string() +
                                "' && SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                                " SLURM_CPUS_PER_TASK=3 bash job.sbatch > args.bin";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
    std::ifstream in(dir / "args.bin", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

TEST(SlurmSubmit, EveryArgumentReachesTheTaskExactlyWhateverItHoldsInside) {
    const fs::path dir = fs::temp_directory_path() / ("tarnix_slurm_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "work dir 'q'");
    const std::string program = (dir / "print args $(x)").string();
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$PWD\" \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::string nasty = "it's $(touch pwned) `touch pwned2` \"q\" ; touch pwned3 \\\n.png";
    const Words command = {"render",   "a b.obj", "-o", nasty, "--set", "Base Color='1,0,0'",
                           "--frames", "4-9"};
    const FarmJob job = planFarmJob(command, 2);
    const std::string workDir = (dir / "work dir 'q'").string();
    const std::string script = sbatchScript(job, SlurmOptions{}, program, workDir);
    std::vector<std::string> args = taskArguments(dir, script, 1);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], workDir) << "the task runs where submit ran";
    args.erase(args.begin());
    EXPECT_EQ(args, (Words{"render", "a b.obj", "-o", nasty, "--set", "Base Color='1,0,0'",
                           "--frames", "6-7", "--threads", "3"}));
    for (const char* planted : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(dir / planted)) << planted;
        EXPECT_FALSE(fs::exists(fs::path(workDir) / planted)) << planted;
    }
    EXPECT_TRUE(taskArguments(dir, script, 2).size() > 1);
    std::ofstream(dir / "job.sbatch") << script;
    const std::string outside =
        "cd '" + dir.string() + "' && SLURM_ARRAY_TASK_ID=3 bash " + "job.sbatch > /dev/null 2>&1";
    const int status = std::system(outside.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_BAD_INPUT)
        << "a task beyond the array has no work";
    fs::remove_all(dir);
}

TEST(SlurmSubmit, EveryTileTokenReachesTheTasksAndNamesTheirFiles) {
    const TempFolder dir("tarnix_slurm_tokens");
    const std::string mesh = dir.write("three.obj", THREE_TILE_OBJ);
    const fs::path program = dir.path / "print args";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$PWD\" \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    struct Case {
        std::string output;
        Words files;  // of tiles 1001, 1002 and 1011
    };
    const Case cases[] = {
        {"out/m.<UDIM>.exr", {"out/m.1001.exr", "out/m.1002.exr", "out/m.1011.exr"}},
        {"out/m.<udim>.exr", {"out/m.1001.exr", "out/m.1002.exr", "out/m.1011.exr"}},
        {"out/m.%(UDIM)d.exr", {"out/m.1001.exr", "out/m.1002.exr", "out/m.1011.exr"}},
        {"out/<UVTILE>/m.exr", {"out/u1_v1/m.exr", "out/u2_v1/m.exr", "out/u1_v2/m.exr"}},
    };
    for (const Case& c : cases) {
        const FarmJob job = planFarmJob({"bake", mesh, "-o", c.output}, 2, mesh);
        EXPECT_TRUE(job.hasUnits) << c.output;
        EXPECT_EQ(job.units, (UnitList{1001, 1002, 1011})) << c.output;
        ASSERT_EQ(job.chunks.size(), 2u) << c.output;
        EXPECT_EQ(taskOutputs(job, 0), (Words{c.files[0], c.files[1]})) << c.output;
        EXPECT_EQ(taskOutputs(job, 1), Words{c.files[2]}) << c.output;
        // The task gets the path as given, token and all, and bakes its own tiles into it.
        const std::string script =
            sbatchScript(job, SlurmOptions{}, program.string(), dir.path.string());
        Words args = taskArguments(dir.path, script, 1);
        ASSERT_FALSE(args.empty()) << script;
        args.erase(args.begin());
        EXPECT_EQ(args, (Words{"bake", mesh, "-o", c.output, "--tiles", "1011", "--threads", "3"}))
            << c.output;
    }
    // --wrap places the polygons before the tiles are counted, as the bake does.
    const std::string tiling =
        dir.write("tiling.obj",
                  "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt -2.9 3.1\nvt -2.1 3.1\nvt -2.1 3.9\n"
                  "vt -2.9 3.9\nvt 4.1 0.1\nvt 4.9 0.1\nvt 4.9 0.9\nvt 4.1 0.9\n"
                  "f 1/1 2/2 3/3 4/4\nf 1/5 2/6 3/7 4/8\n");
    EXPECT_EQ(planFarmJob({"bake", tiling, "-o", "m.<UVTILE>.exr", "--wrap"}, 1, tiling).units,
              UnitList{1001});
    try {
        planFarmJob({"bake", tiling, "-o", "m.<UVTILE>.exr"}, 1, tiling);
        ADD_FAILURE() << "accepted UVs outside the UDIM tiles";
    } catch (const CliError& error) {
        EXPECT_NE(std::string(error.what()).find("tiling.obj: polygon 1 has a corner at U -2.9"),
                  std::string::npos)
            << error.what();
    }
}

TEST(SlurmSubmit, QuotingIsPlainSingleQuotes) {
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("a b"), "'a b'");
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuote("$x`y`\\"), "'$x`y`\\'");
}

}  // namespace
}  // namespace tarnixcli
