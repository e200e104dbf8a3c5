// SPDX-License-Identifier: Apache-2.0
// The tarnix command on a machine short of threads: run under a process limit (RLIMIT_NPROC)
// as a user of its own, so that the limit counts its threads alone. With some threads it
// works on those and writes the same bytes; with none beyond its own it stops with one line
// and the status worth a retry. The limit binds only a user other than root, so the suite
// runs these as root, switching to a user id no process has.
#include <gtest/gtest.h>
#include <unistd.h>  // geteuid, getpid

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/three_tile_obj.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::readWholeFile;
using tarnix::testing::textLines;

class ThreadShortage : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "a process limit binds root only as another user";
        if (std::system("command -v prlimit setpriv > /dev/null") != 0) {
            GTEST_SKIP() << "needs prlimit and setpriv (util-linux)";
        }
        fs::permissions(dir_, fs::perms::all);
        mesh_ = write("three.obj", tarnix::testing::THREE_TILE_OBJ);
        // The other user must reach the build (a checkout in a private folder is out of its
        // reach): a preview, which loads the module, tells.
        limitThreads(0);
        const CliResult probe = run({"preview", "--size", "8x8", "-o", path("probe.png")});
        if (probe.status != 0) {
            GTEST_SKIP() << "the build cannot be run as another user: " << probe.err;
        }
        fs::remove(path("probe.png"));
    }

    /// The commands run from now on as a user id of this test alone, with at most `tasks`
    /// threads (its main thread included); 0 for no limit. Under the sanitizers, the leak
    /// check is left out of the limited runs: it needs a thread of its own at the end.
    void limitThreads(int tasks) {
        const std::string user = std::to_string(2000000000u + unsigned(::getpid()) % 1000000u);
        environment_ = tasks > 0
                           ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" prlimit --nproc=" +
                                 std::to_string(tasks) + " "
                           : "";
        environment_ += "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    }

    std::string mesh_;
};

TEST_F(ThreadShortage, FewerThreadsThanAskedWriteTheSameBytes) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // the output's name follows them
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"preview", {"preview", "--size", "48x40", "--threads", "8", "-o"}, {".png"}},
        {"preview exr", {"preview", "--size", "48x40", "--threads", "8", "-o"}, {".exr"}},
        {"bake",
         {"bake", mesh_, "--size", "24x24", "--threads", "8", "--no-progress", "-o"},
         {".<UDIM>.exr", ".1001.exr", ".1002.exr", ".1011.exr"}},
        {"vertex colours",
         {"bake", mesh_, "--vertex-colors", "--threads", "8", "--no-progress", "-o"},
         {".ply"}},
    };
    for (const Case& c : cases) {
        const std::string base = path("all"), short_ = path("short");
        limitThreads(0);
        std::vector<std::string> args = c.args;
        args.push_back(base + c.files[0]);
        const CliResult all = run(args);
        if (all.status != 0) GTEST_SKIP() << "the build cannot be run as another user: " << all.err;
        limitThreads(3);  // two threads beyond the main one
        args.back() = short_ + c.files[0];
        const CliResult some = run(args);
        EXPECT_EQ(some.status, 0) << c.name << ": " << some.err;
        EXPECT_NE(some.err.find(" of 8 worker threads started ("), std::string::npos)
            << c.name << ": " << some.err;
        for (std::size_t f = c.files.size() > 1 ? 1 : 0; f < c.files.size(); ++f) {
            const std::string bytes = readWholeFile(base + c.files[f]);
            EXPECT_FALSE(bytes.empty()) << c.name << " " << c.files[f];
            EXPECT_EQ(readWholeFile(short_ + c.files[f]), bytes) << c.name << " " << c.files[f];
        }
    }
}

TEST_F(ThreadShortage, NoThreadAtAllIsOneLineAndTheStatusToRetry) {
    const std::vector<std::string> commands[] = {
        {"render", mesh_, "--size", "16x16", "-o", path("r.png")},
        {"preview", "--size", "16x16", "-o", path("p.png")},
        {"bake", mesh_, "--size", "8x8", "-o", path("b.<UDIM>.exr")},
        {"bake", mesh_, "--vertex-colors", "-o", path("v.ply")},
        {"eval", mesh_, "--threads", "4"},
    };
    limitThreads(1);
    for (const std::vector<std::string>& args : commands) {
        const CliResult r = run(args, "0 0 0\n");
        EXPECT_EQ(r.status, 75) << args[0] << ": " << r.err;
        ASSERT_EQ(textLines(r.err).size(), 1u) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tarnix: no thread could be started", 0) == 0 ||
                      r.err.rfind("tarnix: no worker thread could be started", 0) == 0,
                  true)
            << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "three.obj" || name == "stdin.txt" || name == "stdout.txt" ||
                    name == "stderr.txt")
            << "left " << name;
    }
}

}  // namespace
