// SPDX-License-Identifier: Apache-2.0
// The command's output files end to end: links planted at temporary names, writes killed
// midway, leftovers of killed runs cleared, --skip-existing redoing files that are not whole,
// and outputs that would replace an input refused.
#include <gtest/gtest.h>
#include <signal.h>  // SIGXFSZ
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/whole_file.h"
#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/three_tile_obj.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::CUBE_OBJ;
using tarnix::testing::linesStarting;
using tarnix::testing::readWholeFile;
using tarnix::testing::shellQuote;
using tarnix::testing::THREE_TILE_OBJ;

/// Every name under a folder, hidden ones too, relative to it and sorted.
std::vector<std::string> namesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// A process id no process has: a child's, once it has ended and been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers it shares with the parent or flushing
    // its copy of buffered output, which could otherwise appear twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Until waitpid has reaped it, the child is a zombie and its id still counts as taken. The
    // system may hand the id out again later, so it is meant for use soon after.
    return child;
}

/// A temporary's name of the writer's form.
std::string temporaryOf(const std::string& target, const std::string& tag, long pid,
                        const std::string& random = "0123456789abcdef") {
    // For f.png, tag T and process 42 this gives ".f.png.tarnix-T-42-0123456789abcdef.tmp". The
    // clearing test relies on this form matching the command's own names. Another random part
    // makes a second name for the same target and process.
    return "." + target + ".tarnix-" + tag + "-" + std::to_string(pid) + "-" + random + ".tmp";
}

/// A square grid of n by n points at z = 0, as OBJ text: a mesh whose vertex colours take
/// many bytes.
std::string gridObj(int n) {
    std::string text;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        }
    }
    for (int y = 0; y + 1 < n; ++y) {
        for (int x = 0; x + 1 < n; ++x) {
            // OBJ counts vertices from 1, hence the + 1. With n = 3, the cell at x = 1, y = 1 has
            // a = 5 and the face "5 6 9 8", which goes round the cell instead of crossing it.
            const int a = y * n + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                    std::to_string(a + n + 1) + " " + std::to_string(a + n) + "\n";
        }
    }
    return text;
}

// Gives each test two meshes, two points and a bin folder whose sbatch takes jobs without running
// them. That program comes into play when a test puts bin first on PATH, through environment_ or
// usePathBefore.
class WholeOutputsTest : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        write("cube.obj", CUBE_OBJ);
        write("three.obj", THREE_TILE_OBJ);
        write("points.txt", "0,0,1\n0.5,0.5,1\n");
        fs::create_directories(path("bin"));
        // A stand-in for sbatch that takes the job and runs nothing.
        write("bin/sbatch", "#!/bin/sh\necho 4242\n");
        fs::permissions(path("bin/sbatch"), fs::perms::owner_all);
    }

    // The order matters to callers: the size value is element 5, which a later test overwrites to
    // get a smaller picture.
    std::vector<std::string> render(const std::string& output) const {
        return {"render", path("cube.obj"), "-o", output, "--size", "16x12", "--samples", "1"};
    }
};

// Temporary names

TEST_F(WholeOutputsTest, LinksPlantedAtTemporaryNamesAreNotFollowed) {
    // plant.sh VICTIM OUT COMMAND...: links to VICTIM at the names a writer of OUT in this
    // process could take (this shell's PID is the command's), then runs the command. An OUT
    // with @SUBMISSION@ (a job script's name) stands for each name of a submission by this
    // process in the next three seconds.
    write("plant.sh",
          "victim=$1; pattern=$2; shift 2\n"
          "now=$(date +%s)\n"
          "for ahead in 0 1 2; do\n"
          "  out=${pattern/@SUBMISSION@/$(date -d \"@$((now + ahead))\" +%Y%m%d-%H%M%S)-$$}\n"
          "  [[ $out == \"$pattern\" && $ahead != 0 ]] && break\n"
          "  folder=$(dirname \"$out\"); name=$(basename \"$out\")\n"
          "  ln -s \"$victim\" \"$out.tmp$$\"\n"
          "  ln -s \"$victim\" \"$out.tmp\"\n"
          "  for random in 0000000000000000 ffffffffffffffff; do\n"
          "    ln -s \"$victim\" \"$folder/.$name.tarnix-$TAG-$$-$random.tmp\"\n"
          "  done\n"
          "done\n"
          "exec \"$@\"\n");
    struct Case {
        std::string what, written;  // the file the command writes
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"a PNG render", "png/f.png", render(path("png/f.png"))},
        {"an EXR render", "exr/f.exr", render(path("exr/f.exr"))},
        {"vertex colours",
         "ply/c.ply",
         {"bake", path("cube.obj"), "--vertex-colors", "-o", path("ply/c.ply"), "--no-progress"}},
        {"a UV bake",
         "tile/t.1001.png",
         {"bake", path("three.obj"), "--tiles", "1001", "--size", "8x8", "-o",
          path("tile/t.<UDIM>.png"), "--no-progress"}},
        {"a scene file",
         "scene/s.scene",
         {"eval", path("cube.obj"), "--points", path("points.txt"), "--save-scene",
          path("scene/s.scene")}},
        {"the Slurm script",
         "farm/tarnix-render-@SUBMISSION@.sbatch",
         {"submit", "slurm", "--", "render", path("cube.obj"), "-o", path("farm/f.png")}},
    };
    const std::string tag = standin::machineTag();
    for (const Case& c : cases) {
        const fs::path written = path(c.written);
        fs::create_directories(written.parent_path());
        const std::string victim = write("victim.txt", "precious");
        // The prefix turns the command line into "plant.sh VICTIM OUT tarnix ...": the script
        // shifts its own two arguments away and execs the rest, which keeps the PID the links were
        // named for. /usr/bin and /bin stay on PATH for date, ln and the script's other tools.
        environment_ = "TAG=" + tag + " PATH=" + shellQuote(path("bin") + ":/usr/bin:/bin") +
                       " bash " + shellQuote(path("plant.sh")) + " " + shellQuote(victim) + " " +
                       shellQuote(written.string()) + " ";
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(readWholeFile(victim), "precious") << c.what;
        // The job script's name holds a time and a PID the test does not know, so this case is
        // judged by counting files rather than by name.
        const bool submission = c.written.find("@SUBMISSION@") != std::string::npos;
        std::size_t links = 0, files = 0;
        for (const auto& entry : fs::directory_iterator(written.parent_path())) {
            links += entry.is_symlink() ? 1 : 0;
            // is_regular_file follows links, and the planted links lead to a regular file, so they
            // have to be excluded by hand.
            files += entry.is_regular_file() && !entry.is_symlink() ? 1 : 0;
        }
        if (submission) {
            EXPECT_EQ(files, 1u) << c.what;
        } else {
            // symlink_status looks at the name itself: a link standing at the output's place, even
            // one to a regular file, fails.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << c.what;
        }
        // Each name gets four links: .tmp with the PID, plain .tmp, and two with random parts. A
        // job script has names for three seconds, so 3 x 4 = 12. Fewer would mean the command had
        // replaced or removed one.
        EXPECT_EQ(links, submission ? 12u : 4u) << c.what << ": the planted links stay links";
    }
}

TEST_F(WholeOutputsTest, AWriteKilledMidwayLeavesNoHalfFile) {
    // The 120 x 120 grid has 14400 points and 119 x 119 = 14161 faces, so that its PLY outgrows
    // the size limit set below.
    write("grid.obj", gridObj(120));
    struct Case {
        std::string what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"an EXR render",
         {"render", path("cube.obj"), "-o", path("out/f.exr"), "--size", "400x300", "--samples",
          "1"}},
        {"vertex colours",
         {"bake", path("grid.obj"), "--vertex-colors", "-o", path("out/g.ply"), "--no-progress"}},
    };
    for (const Case& c : cases) {
        fs::create_directories(path("out"));
        // The size limit kills the command with SIGXFSZ in the middle of its write.
        environment_ = "sh -c 'ulimit -f 40; exec \"$0\" \"$@\"' ";
        // sh -c takes the first word after its script as $0, so exec starts the tarnix command
        // with "$@" as its arguments, still under the limit. By POSIX, ulimit -f counts blocks of
        // 512 bytes: 40 make 20480 bytes.
        const CliResult r = run(c.args);
        // A shell reports a child killed by a signal as 128 plus the signal's number. An ordinary
        // exit status fails, as then the signal did not cut the write short and the case would
        // show nothing.
        EXPECT_TRUE(r.status == -1 || r.status == 128 + SIGXFSZ)
            << c.what << ": killed by the size limit, not " << r.status << " " << r.err;
        EXPECT_EQ(namesUnder(path("out")), std::vector<std::string>{}) << c.what;
        fs::remove_all(path("out"));
    }
}

// Plants names beside three outputs and sees which survive a run. A temporary of this machine goes
// at once when its process is gone; one of another machine, whose processes cannot be looked up
// here, goes by age: 240 minutes is enough, 5 is not. Links, a live process's file and names not
// of the exact form stay.
TEST_F(WholeOutputsTest, TheNextRunInAFolderClearsTheLeftoversOfKilledRuns) {
    const std::string tag = standin::machineTag();
    const std::string other = tag == "00000000" ? "11111111" : "00000000";
    const pid_t dead = deadPid();
    struct Planted {
        std::string name;
        bool link;
        int ageMinutes;
        bool removed;
    };
    // The fifth entry has a random part of its own, since it would otherwise share the third's
    // name and overwrite it. The targets f.png and x.exr need not be what the command writes:
    // clearing goes by folder.
    const std::vector<Planted> planted = {
        {temporaryOf("f.png", tag, dead), false, 0, true},
        {temporaryOf("x.exr", tag, dead), false, 0, true},
        {temporaryOf("f.png", other, dead), false, 240, true},
        {temporaryOf("f.png", tag, ::getpid()), false, 240, false},
        {temporaryOf("f.png", other, dead, "1123456789abcdef"), false, 5, false},
        {temporaryOf("l.png", tag, dead), true, 0, false},
        {temporaryOf("f.png", tag, dead) + ".keep", false, 240, false},
        {"f.png.tmp" + std::to_string(dead), false, 240, false},
        {"notes.txt", false, 240, false},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"render", render(path("render/f.png"))},
        {"bake",
         {"bake", path("cube.obj"), "--vertex-colors", "-o", path("bake/c.ply"), "--no-progress"}},
        {"eval",
         {"eval", path("cube.obj"), "--points", path("points.txt"), "--save-scene",
          path("eval/s.scene")}},
    };
    for (const auto& [folder, args] : commands) {
        fs::create_directories(path(folder));
        const auto now = fs::file_time_type::clock::now();
        for (const Planted& p : planted) {
            const fs::path at = path(folder + "/" + p.name);
            // Links are planted without an age: last_write_time follows them and would change the
            // cube's time instead.
            if (p.link) {
                fs::create_symlink(path("cube.obj"), at);
            } else {
                write(folder + "/" + p.name, "half");
                fs::last_write_time(at, now - std::chrono::minutes(p.ageMinutes));
            }
        }
        runOk(args);
        for (const Planted& p : planted) {
            // The status of the name itself is asked, so the planted link counts as present
            // whatever it leads to.
            EXPECT_EQ(fs::exists(fs::symlink_status(path(folder + "/" + p.name))), !p.removed)
                << folder << ": " << p.name;
        }
    }
}

// Finished outputs

TEST_F(WholeOutputsTest, SkipExistingRedoesFramesThatAreNotWhole) {
    for (const char* format : {".png", ".exr"}) {
        const std::string ext = format;
        // The redone frames 1 to 5 can be compared with frame 1 of a reference run because nothing
        // is keyed, so the frame number does not alter the picture.
        std::vector<std::string> args = render(path("ref" + ext));
        args.insert(args.end(), {"--frames", "1"});
        runOk(args);
        const std::string frame = readWholeFile(path("ref_0001" + ext));
        args = render(path("small" + ext));
        args[5] = "8x6";
        runZero(args);  // so small that it warns of the reach
        // The alpha view is a whole picture of the right size but with other bytes. It shows
        // whether a frame was kept or rendered again, which a copy of the reference could not.
        args = render(path("alpha" + ext));
        args.insert(args.end(), {"--view", "alpha"});
        runOk(args);
        const std::string alpha = readWholeFile(path("alpha" + ext));
        ASSERT_NE(alpha, frame);

        // Entry k is written as frame k + 1, and the bool says whether it should be kept: empty,
        // half, one byte short, 8x6 instead of 16x12, not an image, and finally the whole alpha
        // picture.
        const std::vector<std::pair<std::string, bool>> planted = {
            {"", false},
            {frame.substr(0, frame.size() / 2), false},
            {frame.substr(0, frame.size() - 1), false},
            {readWholeFile(path("small" + ext)), false},
            {"kept", false},
            {alpha, true},  // whole, of the size: kept
        };
        for (std::size_t k = 0; k < planted.size(); ++k) {
            write("f_000" + std::to_string(k + 1) + ext, planted[k].first);
        }
        args = render(path("f" + ext));
        args.insert(args.end(), {"--frames", "1-6", "--skip-existing"});
        const CliResult r = runOk(args);
        for (std::size_t k = 0; k < planted.size(); ++k) {
            const std::string name = "f_000" + std::to_string(k + 1) + ext;
            EXPECT_EQ(readWholeFile(path(name)), planted[k].second ? alpha : frame) << name;
            EXPECT_EQ(linesStarting(r.out, "kept " + path(name)).size(),
                      planted[k].second ? 1u : 0u)
                << name << r.out;
        }
    }
}

TEST_F(WholeOutputsTest, SkipExistingRedoesTilesAndVertexColoursThatAreNotWhole) {
    const std::vector<std::string> bake = {"bake", path("three.obj"), "--size", "12x12",
                                           "--no-progress"};
    auto bakeTo = [&](const std::string& output, std::vector<std::string> more) {
        std::vector<std::string> args = bake;
        args.insert(args.end(), {"-o", path(output)});
        args.insert(args.end(), more.begin(), more.end());
        return runOk(args);
    };
    bakeTo("ref.<UDIM>.exr", {});
    bakeTo("ref.<UDIM>.png", {});
    // These two sets are whole files of another shape: eight has a depth and two a list of outputs
    // that the plain command does not ask for, so being readable is not enough to be kept.
    bakeTo("eight.<UDIM>.png", {"--depth", "8"});
    bakeTo("two.<UDIM>.exr", {"--outputs", "Alpha,Color"});
    const std::string exr = readWholeFile(path("ref.1001.exr"));
    const std::string png = readWholeFile(path("ref.1001.png"));
    struct Case {
        std::string output, planted;
        std::vector<std::string> more;
    };
    const std::vector<Case> cases = {
        {"a.<UDIM>.exr", exr.substr(0, exr.size() - 8), {}},
        {"b.<UDIM>.exr", readWholeFile(path("two.1001.exr")), {}},
        {"c.<UDIM>.png", png.substr(0, png.size() / 3), {}},
        {"d.<UDIM>.png", readWholeFile(path("eight.1001.png")), {}},
        {"e.<UDIM>.exr", "", {}},
    };
    for (const Case& c : cases) {
        // "a.<UDIM>.exr" becomes "a.1001.exr": two characters stay in front, the six of <UDIM> are
        // dropped, and the rest starts at 8. Outputs in the table need a one-letter name for this.
        const std::string tile = c.output.substr(0, 2) + "1001" + c.output.substr(8);
        write(tile, c.planted);
        std::vector<std::string> more = {"--tiles", "1001", "--skip-existing"};
        const CliResult r = bakeTo(c.output, more);
        EXPECT_EQ(readWholeFile(path(tile)), c.output.find(".exr") != std::string::npos ? exr : png)
            << tile;
        EXPECT_EQ(linesStarting(r.out, "kept ").size(), 0u) << tile << r.out;
    }

    // The list ends in "-o" so that the output's name can be pushed next; the mesh is element 1,
    // which the grid's copy replaces.
    std::vector<std::string> colours = {"bake", path("cube.obj"), "--vertex-colors",
                                        "--no-progress", "-o"};
    auto bakeColours = [&](const std::string& output, std::vector<std::string> more) {
        std::vector<std::string> args = colours;
        args.push_back(path(output));
        args.insert(args.end(), more.begin(), more.end());
        return runOk(args);
    };
    bakeColours("ref.ply", {});
    bakeColours("two.ply", {"--outputs", "Alpha,Color"});
    write("grid.obj", gridObj(3));
    std::vector<std::string> grid = colours;
    grid[1] = path("grid.obj");
    grid.push_back(path("grid.ply"));
    runOk(grid);
    const std::string ply = readWholeFile(path("ref.ply"));
    // Empty, cut in the header, one byte short, one byte too long, whole but with other outputs,
    // whole but of a mesh with 9 points. Extra bytes count as not whole, just like missing ones.
    const std::vector<std::string> planted = {
        "",        ply.substr(0, ply.find("end_header")), ply.substr(0, ply.size() - 1),
        ply + "x", readWholeFile(path("two.ply")),        readWholeFile(path("grid.ply"))};
    for (const std::string& bytes : planted) {
        write("c.ply", bytes);
        const CliResult r = bakeColours("c.ply", {"--skip-existing"});
        EXPECT_EQ(readWholeFile(path("c.ply")), ply) << bytes.size() << " bytes";
        EXPECT_EQ(r.out.rfind("wrote ", 0), 0u) << r.out;
    }
    // The loop's last run left a whole file of the right shape, so the same command now keeps it.
    // This shows that the runs before wrote because of the contents, not because the option had no
    // effect.
    EXPECT_EQ(bakeColours("c.ply", {"--skip-existing"}).out,
              "kept " + path("c.ply") + ": it exists\n");
}

// Because sbatch runs nothing, submit --wait judges the files the test has put there. Good and bad
// ones are baked locally first, then copied or cut into farm.
TEST_F(WholeOutputsTest, SubmitWaitCountsOnlyWholeOutputsOfTheCommandsShape) {
    usePathBefore(path("bin"));  // an sbatch that takes the job and runs no task
    const std::vector<std::string> bake = {"bake", path("three.obj"), "--no-progress"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = bake;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto submit = [&](std::vector<std::string> command) {
        std::vector<std::string> args = {"submit", "slurm", "--wait", "--"};
        args.insert(args.end(), command.begin(), command.end());
        return run(args);
    };
    runOk(with({"-o", path("local.<UDIM>.exr"), "--size", "12x12"}));
    runOk(with({"-o", path("small.<UDIM>.exr"), "--size", "8x8"}));
    runOk(with({"-o", path("deep.<UDIM>.png"), "--size", "12x12", "--tiles", "1001"}));
    runOk(with(
        {"-o", path("flat.<UDIM>.png"), "--size", "12x12", "--tiles", "1001", "--depth", "8"}));
    runOk({"bake", path("cube.obj"), "--vertex-colors", "-o", path("c.ply"), "--no-progress"});
    fs::create_directories(path("farm"));
    const std::string cut = readWholeFile(path("local.1002.exr"));
    // The three tiles belong to tasks 0, 1 and 2: 1001 is right, 1002 lacks its last 100 bytes,
    // and 1011 is whole but 8x8 instead of 12x12. So tasks 1 and 2 must fail, each with its output
    // counted as missing.
    fs::copy_file(path("local.1001.exr"), path("farm/m.1001.exr"));
    write("farm/m.1002.exr", cut.substr(0, cut.size() - 100));
    fs::copy_file(path("small.1011.exr"), path("farm/m.1011.exr"));
    const CliResult tiles = submit(with({"-o", path("farm/m.<UDIM>.exr"), "--size", "12x12"}));
    EXPECT_EQ(tiles.status, 3) << tiles.err;
    const std::vector<std::string> failed = linesStarting(tiles.err, "tarnix: task ");
    ASSERT_EQ(failed.size(), 2u) << tiles.err;
    EXPECT_EQ(
        failed[0].rfind(
            "tarnix: task 1 (--tiles 1002) failed: 1 missing, first " + path("farm/m.1002.exr"), 0),
        0u);
    EXPECT_EQ(failed[1].rfind("tarnix: task 2 (--tiles 1011) failed: 1 missing", 0), 0u);

    struct Case {
        std::string what, planted, at;
        std::vector<std::string> command;
        int status;
    };
    const std::string ply = readWholeFile(path("c.ply"));
    const std::vector<std::string> colours = {
        "bake", path("cube.obj"), "--vertex-colors", "--no-progress", "-o", path("farm/c.ply")};
    // The first two cases use the same path and command; the planted bytes alone change the status
    // from 3 to 0.
    const std::vector<Case> cases = {
        {"16 bits where 8 are asked", readWholeFile(path("deep.1001.png")), "farm/p.1001.png",
         with({"-o", path("farm/p.<UDIM>.png"), "--size", "12x12", "--tiles", "1001", "--depth",
               "8"}),
         3},
        {"8 bits as asked", readWholeFile(path("flat.1001.png")), "farm/p.1001.png",
         with({"-o", path("farm/p.<UDIM>.png"), "--size", "12x12", "--tiles", "1001", "--depth",
               "8"}),
         0},
        {"a whole PLY", ply, "farm/c.ply", colours, 0},
        {"a PLY cut short", ply.substr(0, ply.size() - 1), "farm/c.ply", colours, 3},
    };
    for (const Case& c : cases) {
        write(c.at, c.planted);
        const CliResult r = submit(c.command);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.find("all 1 outputs are there") != std::string::npos, c.status == 0)
            << c.what << ": " << r.out;
    }
}

// Inputs are not outputs

TEST_F(WholeOutputsTest, AnOutputThatIsAnInputIsRefusedAndNothingIsWritten) {
    runOk({"eval", path("cube.obj"), "--points", path("points.txt"), "--save-scene",
           path("s.scene")});
    runOk({"bake", path("cube.obj"), "--vertex-colors", "-o", path("in.ply"), "--no-progress"});
    // Baking from in.ply shows that it is a valid mesh, so its refusal further down comes from the
    // output's name.
    runOk({"bake", path("in.ply"), "--vertex-colors", "-o", path("out.ply"), "--no-progress"});
    fs::remove(path("out.ply"));
    // This and the link below are cube.obj under another name, so comparing path strings would not
    // find them.
    fs::create_hard_link(path("cube.obj"), path("hard.obj"));
    fs::create_symlink(path("cube.obj"), path("link.obj"));
    // These scene copies carry names that outputs lead to: scene.<UDIM>.exr reaches scene.1002.exr
    // for the mesh's tile 1002, and f.png with --frames 1-3 reaches f_0002.png. Those two clashes
    // show only after the name is expanded.
    fs::copy_file(path("s.scene"), path("scene.png"));
    fs::copy_file(path("s.scene"), path("scene.1002.exr"));
    fs::copy_file(path("s.scene"), path("f_0002.png"));
    const std::string dot = dir_.string() + "/./cube.obj";
    struct Case {
        std::vector<std::string> args;
        std::string input;  // the input the output would replace
    };
    const std::vector<Case> cases = {
        {{"eval", path("cube.obj"), "--save-scene", path("cube.obj")}, "cube.obj"},
        {{"eval", path("cube.obj"), "--save-scene", dot}, "cube.obj"},
        {{"eval", path("cube.obj"), "--save-scene", path("hard.obj")}, "cube.obj"},
        {{"eval", path("cube.obj"), "--save-scene", path("link.obj")}, "cube.obj"},
        {{"eval", path("cube.obj"), "--points", path("points.txt"), "--save-scene",
          path("points.txt")},
         "points.txt"},
        {{"eval", path("cube.obj"), "--scene", path("s.scene"), "--save-scene", path("s.scene")},
         "s.scene"},
        {{"info", path("cube.obj"), "--save-scene", path("hard.obj")}, "cube.obj"},
        {{"bake", path("in.ply"), "--vertex-colors", "-o", path("in.ply")}, "in.ply"},
        {{"bake", path("three.obj"), "--scene", path("scene.1002.exr"), "-o",
          path("scene.<UDIM>.exr")},
         "scene.1002.exr"},
        {{"render", path("cube.obj"), "--scene", path("scene.png"), "-o", path("scene.png")},
         "scene.png"},
        {{"render", path("cube.obj"), "--scene", path("f_0002.png"), "-o", path("f.png"),
          "--frames", "1-3"},
         "f_0002.png"},
    };
    // The folder is remembered by name and content. The three files of the standard streams are
    // left out, since they change with what a run reads and prints.
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : namesUnder(dir_)) {
        if (name != "stdin.txt" && name != "stdout.txt" && name != "stderr.txt") {
            before.push_back({name, readWholeFile(path(name))});
        }
    }
    for (const Case& c : cases) {
        const CliResult r = run(c.args, "0,0,1\n");
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.input;
        EXPECT_EQ(r.out, "");
        // The first newline must be the last character. With no message both sides would be npos
        // and agree; the next check catches that.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find("the output would replace"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.input), std::string::npos) << r.err;
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : namesUnder(dir_)) {
            if (name != "stdin.txt" && name != "stdout.txt" && name != "stderr.txt") {
                after.push_back({name, readWholeFile(path(name))});
            }
        }
        // Both lists are sorted by name, so a file that a refused run added, lost or altered shows
        // up as a difference.
        EXPECT_EQ(after, before) << r.err;
    }
    // Another file of the same name elsewhere is no input.
    fs::create_directories(path("other"));
    runOk({"eval", path("cube.obj"), "--save-scene", path("other/cube.obj")}, "0,0,1\n");
}

}  // namespace
