// tarnix bake as a farm runs it: through `submit slurm` with a stand-in sbatch, with
// --skip-existing, and with the `tile K of N` lines a scheduler's log shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Two quads side by side at z = 0 whose UVs lie in tiles 1001 and 1002, and a third over
/// the first whose UVs lie in tile 1011.
const char THREE_TILE_OBJ[] =
    "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\n"
    "vt 0.1 0.1\nvt 0.9 0.1\nvt 0.9 0.9\nvt 0.1 0.9\n"
    "vt 1.1 0.1\nvt 1.9 0.1\nvt 1.9 0.9\nvt 1.1 0.9\n"
    "vt 0.1 1.1\nvt 0.9 1.1\nvt 0.9 1.9\nvt 0.1 1.9\n"
    "f 1/1 2/2 5/3 4/4\nf 2/5 3/6 6/7 5/8\nf 1/9 2/10 5/11 4/12\n";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}

class FarmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarnix_farm_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        mesh_ = write("three.obj", THREE_TILE_OBJ);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name).string();
    }

    /// Runs tarnix with the arguments, stdout and stderr into files (not a terminal).
    Result run(const std::vector<std::string>& args) const {
        std::string command = environment_ + quote(TARNIX_CLI_PATH);
        for (const std::string& arg : args) command += " " + quote(arg);
        command += " < /dev/null > " + quote(path("stdout.txt").string()) + " 2> " +
                   quote(path("stderr.txt").string());
        const int raw = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readFile(path("stdout.txt"));
        result.err = readFile(path("stderr.txt"));
        return result;
    }

    Result runOk(const std::vector<std::string>& args) const {
        Result result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    /// A bake of the three-tile mesh into `output`, small and without a progress display.
    std::vector<std::string> bake(const std::string& output) const {
        return {"bake", mesh_, "-o", output, "--size", "12x12", "--no-progress"};
    }

    /// A stand-in for sbatch on PATH: prints job id 4242 and runs every array task of the
    /// script here, one after another, each into the log the script names.
    void useFakeSbatch() {
        const fs::path bin = path("bin");
        fs::create_directories(bin);
        std::ofstream(bin / "sbatch")
            << "#!/bin/bash\n"
               "script=${@: -1}\n"
               "last=$(sed -n 's/^#SBATCH --array=0-\\([0-9]*\\)$/\\1/p' \"$script\")\n"
               "name=$(sed -n 's/^#SBATCH --job-name=//p' \"$script\")\n"
               "echo 4242\n"
               "for ((task = 0; task <= last; task++)); do\n"
               "  SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 \\\n"
               "    bash \"$script\" > \"$name-4242_$task.log\" 2>&1\n"
               "done\n";
        fs::permissions(bin / "sbatch", fs::perms::owner_all);
        environment_ = "PATH=" + quote(bin.string() + ":/usr/bin:/bin") + " ";
    }

    fs::path dir_;
    std::string mesh_;
    std::string environment_;  // NAME=VALUE words before the command
};

TEST_F(FarmTest, SubmitBakesATaskPerTileOfTheMeshAndEachTileEqualsALocalBake) {
    useFakeSbatch();
    fs::create_directories(path("farm"));
    const std::string output = path("farm/m.<UDIM>.exr").string();
    std::vector<std::string> args = {"submit", "slurm", "--wait", "--"};
    const std::vector<std::string> command = bake(output);
    args.insert(args.end(), command.begin(), command.end());
    const Result done = runOk(args);
    const fs::path script = path("farm/tarnix-bake.sbatch");
    EXPECT_EQ(done.out, "job 4242: 3 tasks, script " + script.string() +
                            "\njob 4242: all 3 outputs are there\n");
    const std::string text = readFile(script);
    for (const char* line : {"#SBATCH --array=0-2\n", "    0) units='1001' ;;\n",
                             "    1) units='1002' ;;\n", "    2) units='1011' ;;\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(readFile(path("farm/tarnix-bake-4242_2.log")).rfind("tile 1 of 1 written: ", 0), 0u);

    environment_.clear();
    runOk(bake(path("m.<UDIM>.exr").string()));
    for (const char* tile : {"1001", "1002", "1011"}) {
        const std::string name = std::string("m.") + tile + ".exr";
        EXPECT_FALSE(readFile(path(name)).empty()) << name;
        EXPECT_EQ(readFile(path("farm") / name), readFile(path(name))) << name;
    }
}

TEST_F(FarmTest, SubmitRefusesABakeItCannotSplitBeforeAnythingRuns) {
    useFakeSbatch();
    const std::string flat = write("flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string output = path("m.<UDIM>.exr").string();
    struct Case {
        std::vector<std::string> command;
        std::string message;
    };
    const Case cases[] = {
        {{"bake", mesh_, "-o", output, "--bogus"}, "tarnix: bad bake command: "},
        {{"bake", "-o", output}, "tarnix: bad bake command: MESH is required"},
        {{"bake", flat, "-o", output}, "tarnix: " + flat + " has no texture coordinates"},
        {{"bake", path("none.obj").string(), "-o", output}, "tarnix: " + path("none.obj").string()},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"submit", "slurm", "--wait", "--"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(path("tarnix-bake.sbatch"))) << c.message;
    }
}

TEST_F(FarmTest, BakeSaysEachTileAndSkipExistingKeepsTheTilesThatAreThere) {
    const std::string output = path("m.<UDIM>.exr").string();
    const Result first = runOk(bake(output));
    EXPECT_EQ(linesStarting(first.out, "tile "),
              (std::vector<std::string>{"tile 1 of 3 written: " + path("m.1001.exr").string(),
                                        "tile 2 of 3 written: " + path("m.1002.exr").string(),
                                        "tile 3 of 3 written: " + path("m.1011.exr").string()}));
    const std::string baked1002 = readFile(path("m.1002.exr"));
    write("m.1001.exr", "kept");
    fs::remove(path("m.1002.exr"));

    std::vector<std::string> args = bake(output);
    args.push_back("--skip-existing");
    const Result skipping = runOk(args);
    EXPECT_EQ(readFile(path("m.1001.exr")), "kept");
    EXPECT_EQ(readFile(path("m.1002.exr")), baked1002);
    EXPECT_EQ(linesStarting(skipping.out, "tile "),
              (std::vector<std::string>{"tile 1 of 3 exists: " + path("m.1001.exr").string(),
                                        "tile 2 of 3 written: " + path("m.1002.exr").string(),
                                        "tile 3 of 3 exists: " + path("m.1011.exr").string()}));
    EXPECT_EQ(linesStarting(skipping.out, "kept ").size(), 2u) << skipping.out;

    args.back() = "--tiles";
    args.push_back("1001");
    runOk(args);
    EXPECT_NE(readFile(path("m.1001.exr")), "kept") << "without --skip-existing it bakes";

    const std::string ply = write("points.ply", "kept");
    const Result points = runOk({"bake", mesh_, "-o", ply, "--vertex-colors", "--skip-existing"});
    EXPECT_EQ(points.out, "kept " + ply + ": it exists\n");
    EXPECT_EQ(readFile(ply), "kept");
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
