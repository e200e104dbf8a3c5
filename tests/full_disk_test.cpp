// SPDX-License-Identifier: Apache-2.0
// The tarnix command writing onto a filesystem with no room left, and onto paths it may not
// write: each run in a mount namespace of its own (unshare) over a small tmpfs, which goes
// with the run. A full disk or inode table is the machine's failure (status 75, worth a
// retry); a path through a file or a read-only filesystem is the input's (status 2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/three_tile_obj.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::linesStarting;
using tarnix::testing::readWholeFile;
using tarnix::testing::shellQuote;
using tarnix::testing::textLines;

/// How the small filesystem is left before the command runs.
enum class Fill { None, Inodes, Blocks, ReadOnly };

class FullDisk : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        if (std::system("unshare -rm sh -c 'mount -t tmpfs tmpfs /mnt' 2> /dev/null") != 0) {
            GTEST_SKIP() << "no mount namespace to be had here (unshare -rm)";
        }
        cube_ = write("cube.obj", tarnix::testing::CUBE_OBJ);
        tiles_ = write("three.obj", tarnix::testing::THREE_TILE_OBJ);
        fs::create_directories(small());
    }

    std::string small() const { return path("small"); }

    /// The commands run from now on in a mount namespace where small() is a tmpfs mounted
    /// with `options` and left as `fill` says; what it holds after the command is listed in
    /// small.listing.
    void onTmpfs(const std::string& options, Fill fill) {
        const char* fills[] = {
            "",
            "i=0; while touch \"$d/i$i\" 2> /dev/null; do i=$((i + 1)); done; ",
            "cat /dev/zero > \"$d/fill\" 2> /dev/null; ",
            "mount -o remount,ro \"$d\" || exit 99; ",
        };
        const std::string script = "d=$1; shift; mount -t tmpfs -o " + shellQuote(options) +
                                   " tmpfs \"$d\" || exit 99; " + fills[static_cast<int>(fill)] +
                                   "\"$@\"; s=$?; ls -A \"$d\" > \"$d.listing\"; exit $s";
        environment_ =
            "unshare -rm sh -c " + shellQuote(script) + " sh " + shellQuote(small()) + " ";
    }

    /// What the tmpfs held after the last command, the files a fill made left out.
    std::vector<std::string> leftOnTmpfs() const {
        std::vector<std::string> names;
        for (const std::string& name : textLines(readWholeFile(small() + ".listing"))) {
            if (name != "fill" && !(name.size() > 1 && name[0] == 'i' &&
                                    name.find_first_not_of("0123456789", 1) == std::string::npos)) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string cube_, tiles_;
};

TEST_F(FullDisk, NoRoomIsTheMachinesFailureAndABadPathTheInputs) {
    const std::string out = small() + "/";
    const std::vector<std::string> commands[] = {
        {"eval", cube_, "--save-scene", out + "s.lws"},
        {"render", cube_, "--size", "16x16", "-o", out + "r.png"},
        {"render", cube_, "--size", "16x16", "--frames", "1-2", "-o", out + "f.exr"},
        {"bake", tiles_, "--size", "16x16", "--no-progress", "-o", out + "b.<UDIM>.png"},
        {"bake", cube_, "--vertex-colors", "--no-progress", "-o", out + "v.ply"},
    };
    struct Case {
        std::string options;
        Fill fill;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"size=1m,nr_inodes=16", Fill::Inodes, 75, "No space left on device"},
        {"size=64k", Fill::Blocks, 75, "No space left on device"},
        {"size=1m", Fill::ReadOnly, 2, "Read-only file system"},
    };
    for (const Case& c : cases) {
        onTmpfs(c.options, c.fill);
        for (const std::vector<std::string>& args : commands) {
            const std::string what = args[0] + " " + args.back() + " on " + c.options;
            const CliResult r = run(args, "0 0 0\n");
            ASSERT_NE(r.status, 99) << "the tmpfs was not mounted: " << r.err;
            EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
            EXPECT_EQ(textLines(r.err).size(), 1u) << what << ": " << r.err;
            EXPECT_EQ(r.err.rfind("tarnix: ", 0), 0u) << what << ": " << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(leftOnTmpfs(), std::vector<std::string>()) << what;
        }
    }

    // A path through a file.
    environment_.clear();
    for (const std::vector<std::string>& args : commands) {
        std::vector<std::string> through = args;
        through.back() = cube_ + "/" + fs::path(args.back()).filename().string();
        const CliResult r = run(through, "0 0 0\n");
        EXPECT_EQ(r.status, 2) << through.back() << ": " << r.err;
        EXPECT_EQ(textLines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
    }
}

TEST_F(FullDisk, AJobScriptThatCannotBeWrittenForWantOfRoomIsTheMachinesFailure) {
    const fs::path bin = path("bin");
    fs::create_directories(bin);
    std::ofstream(bin / "sbatch") << "#!/bin/sh\ntouch " << shellQuote(path("queued")) << "\n";
    fs::permissions(bin / "sbatch", fs::perms::owner_all);
    // The command's own outputs can be written (empty files fit), the script's bytes not.
    onTmpfs("size=64k", Fill::Blocks);
    environment_ = "PATH=" + shellQuote(bin.string() + ":/usr/bin:/bin") + " " + environment_;
    const CliResult r = run({"submit", "slurm", "--", "render", cube_, "--size", "8x8", "--frames",
                             "1-2", "-o", small() + "/f%02d.png"});
    ASSERT_NE(r.status, 99) << "the tmpfs was not mounted: " << r.err;
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(textLines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(".sbatch: cannot write"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("queued"))) << "submitted";
}

TEST_F(FullDisk, AFullStandardOutputIsTheMachinesFailure) {
    environment_ = "sh -c '\"$@\" > /dev/full' sh ";
    const CliResult r = run({"eval", cube_}, "0 0 0\n");
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(r.err, "tarnix: cannot write the standard output: No space left on device\n");
}

TEST_F(FullDisk, ABakeThatFailsAtATileKeepsTheLinesOfTheTilesBefore) {
    const std::vector<std::string> bake = {"bake", tiles_, "--size", "64x64", "--no-progress"};
    std::vector<std::string> args = bake;
    args.insert(args.end(), {"-o", path("m.<UDIM>.exr")});
    runOk(args);
    const auto first = fs::file_size(path("m.1001.exr"));
    ASSERT_GT(fs::file_size(path("m.1002.exr")), 0u);
    // Room for the first tile and no more (tmpfs counts whole pages).
    onTmpfs("size=" + std::to_string((first + 4095) / 4096 * 4096), Fill::None);
    args = bake;
    args.insert(args.end(), {"-o", small() + "/m.<UDIM>.exr"});
    const CliResult r = run(args);
    ASSERT_NE(r.status, 99) << "the tmpfs was not mounted: " << r.err;
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(r.err, "tarnix: " + small() + "/m.1002.exr: cannot write: No space left on device\n");
    EXPECT_EQ(linesStarting(r.out, "tile "),
              std::vector<std::string>{"tile 1 of 3 written: " + small() + "/m.1001.exr"});
    const std::vector<std::string> wrote = linesStarting(r.out, "wrote ");
    ASSERT_EQ(wrote.size(), 1u) << r.out;
    EXPECT_EQ(wrote[0].rfind("wrote " + small() + "/m.1001.exr: 64x64, ", 0), 0u) << wrote[0];
    EXPECT_EQ(leftOnTmpfs(), std::vector<std::string>{"m.1001.exr"});
}

}  // namespace
