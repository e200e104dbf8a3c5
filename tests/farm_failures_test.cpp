// SPDX-License-Identifier: Apache-2.0
// `tarnix submit slurm` when things go wrong, against stand-ins for Slurm's commands on PATH:
// two submissions into one folder at once, a command every task would refuse, a request no
// node can hold, and a job whose tasks pend for a reason that never clears or on a cluster
// whose nodes are down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::filesLike;
using tarnix::testing::readWholeFile;
using tarnix::testing::shellQuote;
using tarnix::testing::textLines;

class FarmFailures : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        cube_ = write("cube.obj", tarnix::testing::CUBE_OBJ);
        fs::create_directories(path("out"));
        fs::create_directories(path("bin"));
        // The cluster's answers, each from a file of the test's folder: sinfo's nodes, a
        // partition's MaxCPUsPerNode, the tasks' pending reason each time squeue is asked.
        fake("sinfo", "cat " + shellQuote(path("nodes")) + " 2> /dev/null\n");
        // The partition's name is taken from the third argument, as in `scontrol show partition
        // farm`. Without a max_cpus file cat fails and the answer is UNLIMITED, so a test that
        // does not care about the limit need not write one.
        fake("scontrol", "echo \"PartitionName=$3 MaxCPUsPerNode=$(cat " +
                             shellQuote(path("max_cpus")) + " 2> /dev/null || echo UNLIMITED)\"\n");
        fake("squeue", "n=$(cat " + shellQuote(path("looks")) + " 2> /dev/null || echo 0)\n" +
                           "echo $((n + 1)) > " + shellQuote(path("looks")) + "\n" +
                           "last=$(wc -l < " + shellQuote(path("reasons")) + ")\n" +
                           "sed -n \"$((n < last ? n + 1 : last))p\" " +
                           shellQuote(path("reasons")) + "\n");
        // Each call adds a line with its arguments, so the file shows whether a job was cancelled
        // and how often. Its mere existence also ends an sbatch of fakeSbatch() that is still
        // waiting.
        fake("scancel", "echo \"$@\" >> " + shellQuote(path("cancelled")) + "\n");
        usePathBefore(path("bin"));
    }

    void fake(const std::string& name, const std::string& body) {
        std::ofstream(path("bin/" + name)) << "#!/bin/bash\n" << body;
        fs::permissions(path("bin/" + name), fs::perms::owner_all);
    }

    /// sbatch: records the script it is given (on its standard input, or as a file when it
    /// is named) in queued.N, prints job id 4242 and ends; with --wait, first waits until the
    /// job is cancelled (scancel) or `seconds` pass.
    void fakeSbatch(int seconds) {
        // N is the number of queued files already there, so the first script lands in queued.0;
        // two calls at the same moment could pick the same N. The arguments are padded with blanks
        // so that --wait matches as a whole word wherever it stands. The wait goes in steps of 0.1
        // s, so 20 seconds are 200 steps; a cancelled job ends with status 1, one that waits to
        // the end with 0.
        fake("sbatch",
             "if [[ -f ${@: -1} ]]; then script=${@: -1}; else script=/dev/stdin; fi\n"
             "n=$(ls " +
                 shellQuote(path("")) +
                 " | grep -c '^queued\\.')\n"
                 "cat \"$script\" > " +
                 shellQuote(path("")) +
                 "queued.$n\n"
                 "echo 4242\n"
                 "[[ \" $* \" == *' --wait '* ]] || exit 0\n"
                 "for ((i = 0; i < " +
                 std::to_string(seconds * 10) +
                 "; i++)); do\n"
                 "  [[ -e " +
                 shellQuote(path("cancelled")) +
                 " ]] && exit 1\n"
                 "  sleep 0.1\n"
                 "done\n");
    }

    std::vector<std::string> submit(const std::vector<std::string>& slurm,
                                    const std::vector<std::string>& command) const {
        std::vector<std::string> args = {"submit", "slurm"};
        args.insert(args.end(), slurm.begin(), slurm.end());
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    std::vector<std::string> render(const std::string& output) const {
        // Four frames make a pattern such as f%02d.png name four files, f01.png to f04.png.
        return {"render", cube_, "--size", "8x8", "--frames", "1-4", "-o", path("out/" + output)};
    }

    std::string cube_;
};

TEST_F(FarmFailures, TwoSubmissionsIntoOneFolderEachQueueTheirOwnScript) {
    // Each sbatch reads its script only once both have been called.
    fake("sbatch", "echo x >> " + shellQuote(path("calls")) +
                       "\n"
                       "for ((i = 0; i < 100; i++)); do\n"
                       "  (($(wc -l < " +
                       shellQuote(path("calls")) +
                       ") >= 2)) && break\n"
                       "  sleep 0.1\n"
                       "done\n"
                       "if [[ -f ${@: -1} ]]; then script=${@: -1}; else script=/dev/stdin; fi\n"
                       "cat \"$script\" > " +
                       shellQuote(path("")) +
                       "queued.$$\n"
                       "echo $$\n");
    // One shell line starts both submissions in the background, each with its output in a file of
    // its own, and then waits for the two. It is put together by hand, with the environment_
    // prefix, because the two have to overlap.
    std::string both;
    for (const char* name : {"a", "b"}) {
        std::string command = environment_ + shellQuote(TARNIX_CLI_PATH);
        for (const std::string& arg : submit({}, render(std::string(name) + "%02d.png"))) {
            command += " " + shellQuote(arg);
        }
        both += command + " > " + shellQuote(path(std::string(name) + ".out")) + " 2>&1 & ";
    }
    // A bare `wait` returns 0 whatever the jobs' own statuses were, so a failed submission shows
    // up in the file counts below, which print both outputs.
    ASSERT_EQ(std::system((both + "wait").c_str()), 0);
    const std::vector<std::string> queued = filesLike(dir_, "queued.", "");
    ASSERT_EQ(queued.size(), 2u) << readWholeFile(path("a.out")) << readWholeFile(path("b.out"));
    const std::vector<std::string> kept = filesLike(path("out"), "tarnix-render-", ".sbatch");
    // This has to be an ASSERT, as kept[0] and kept[1] are read below.
    ASSERT_EQ(kept.size(), 2u) << "each submission keeps its own script";
    bool queuedA = false, queuedB = false;
    for (const std::string& file : queued) {
        const std::string script = readWholeFile(file);
        const bool a = script.find("/out/a%02d.png'") != std::string::npos;
        const bool b = script.find("/out/b%02d.png'") != std::string::npos;
        // Exactly one of the two output patterns may be in a script: both would mean mixed
        // scripts, none a script for something else.
        EXPECT_NE(a, b) << script;
        queuedA = queuedA || a;
        queuedB = queuedB || b;
        EXPECT_TRUE(script == readWholeFile(kept[0]) || script == readWholeFile(kept[1]));
    }
    EXPECT_TRUE(queuedA && queuedB) << "each submission queued its own script";
}

TEST_F(FarmFailures, ACommandEveryTaskWouldRefuseIsRefusedBeforeAnythingIsQueued) {
    fakeSbatch(0);
    const std::vector<std::string> good = render("f%02d.png");
    struct Case {
        std::vector<std::string> add;
        std::string message;
    };
    // Each message is the expected start of the error, so it can stop before text that varies,
    // such as the upper limit after "expected 1 to ". The options are added to a command that is
    // accepted without them, which leaves them as the cause of the refusal.
    const Case cases[] = {
        {{"--set", "Bogus=1"}, "tarnix: unknown setting \"Bogus\""},
        {{"--set", "Opacity=2"}, "tarnix: bad value '2' for \"Opacity\""},
        {{"--key", "Distance=0.1@1,x@2"}, "tarnix: bad value 'x' for \"Distance\""},
        {{"--input", "Nothing=noise"}, "tarnix: unknown input \"Nothing\""},
        {{"--scene", path("none.lws")}, "tarnix: cannot read scene file '" + path("none.lws")},
        {{"--bogus"}, "tarnix: bad render command: "},
        {{"--samples", "0"}, "tarnix: bad --samples 0: expected 1 to "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = good;
        command.insert(command.end(), c.add.begin(), c.add.end());
        const CliResult r = run(submit({"--wait"}, command));
        EXPECT_EQ(r.status, 2) << c.message << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(textLines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Whole commands that fail through their files or names: a mesh that is not there, an output
    // path that leads through a file, and a bake output that does not exist. Their wording is left
    // open; the status and the single line are checked.
    const std::vector<std::string> missing[] = {
        {"render", path("none.obj"), "-o", path("out/f.png")},
        {"render", cube_, "-o", cube_ + "/f.png"},
        {"bake", cube_, "--outputs", "Bogus", "-o", path("out/m.exr")},
    };
    for (const std::vector<std::string>& command : missing) {
        const CliResult r = run(submit({}, command));
        EXPECT_EQ(r.status, 2) << command[1] << ": " << r.err;
        EXPECT_EQ(textLines(r.err).size(), 1u) << r.err;
    }
    EXPECT_EQ(filesLike(dir_, "queued.", "").size(), 0u) << "sbatch ran";
    EXPECT_EQ(filesLike(path("out"), "tarnix-", ".sbatch").size(), 0u) << "a script was written";

    const CliResult fine = run(submit({}, good));
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.out, "4242\n");
    EXPECT_EQ(filesLike(dir_, "queued.", "").size(), 1u);
}

TEST_F(FarmFailures, ARequestNoNodeCanHoldIsRefusedBeforeItIsQueued) {
    fakeSbatch(0);
    // A line is partition, availability, CPUs and node state; the star after farm marks Slurm's
    // default partition, which is why the case without --partition is refused in farm's name.
    write("nodes", "farm*|up|15|idle\nfarm*|up|12|down*\nbig|up|64|mix\n");
    struct Case {
        std::vector<std::string> slurm;
        std::string maxCpus;
        std::string refusal;  // empty: queued
    };
    // Refused are 16 CPUs, above farm's largest node of 15, and 12 CPUs, which fit the node but
    // not MaxCPUsPerNode 8, so the advice is the smaller of the two. Queued are 15, just at the
    // limit; 40 on farm,big, as big has 64; and 40 on a partition that sinfo does not list.
    const Case cases[] = {
        {{"--cpus-per-task", "16"},
         "UNLIMITED",
         "tarnix: no node of partition farm can give a task 16 CPUs (farm: largest node 15 "
         "CPUs): ask --cpus-per-task 15 or less\n"},
        {{"--cpus-per-task", "15"}, "UNLIMITED", ""},
        {{"--cpus-per-task", "12", "--partition", "farm"},
         "8",
         "tarnix: no node of partition farm can give a task 12 CPUs (farm: largest node 15 "
         "CPUs, MaxCPUsPerNode 8): ask --cpus-per-task 8 or less\n"},
        {{"--cpus-per-task", "40", "--partition", "farm,big"}, "UNLIMITED", ""},
        {{"--cpus-per-task", "40", "--partition", "other"}, "UNLIMITED", ""},
    };
    // The running total of accepted cases. A refused case leaves it as it is, so the count of
    // files after each run shows at once if sbatch was called for it.
    std::size_t queued = 0;
    for (const Case& c : cases) {
        write("max_cpus", c.maxCpus);
        const CliResult r = run(submit(c.slurm, render("f%02d.png")));
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << c.slurm[1] << ": " << r.err;
            ++queued;
        } else {
            EXPECT_EQ(r.status, 2) << c.slurm[1];
            EXPECT_EQ(r.err, c.refusal);
        }
        EXPECT_EQ(filesLike(dir_, "queued.", "").size(), queued) << c.slurm[1];
    }
}

TEST_F(FarmFailures, WaitingSaysWhyTasksPendAndEndsWhenTheyNeverCanRun) {
    fakeSbatch(20);
    write("nodes", "farm*|up|15|idle\n");
    write("reasons", "Resources\nPartitionConfig\n");
    const auto start = std::chrono::steady_clock::now();
    const CliResult r = run(submit({"--wait"}, render("f%02d.png")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "it waited for the stand-in's end";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(textLines(r.err),
              (std::vector<std::string>{
                  "tarnix: job 4242: tasks pending: Resources",
                  "tarnix: job 4242: tasks pending: PartitionConfig",
                  "tarnix: job 4242 cannot run as asked (PartitionConfig): cancelled; the "
                  "partition's limits are in scontrol show partition"}));
    // The whole file is compared: one scancel call, with the job id as its sole argument.
    EXPECT_EQ(readWholeFile(path("cancelled")), "4242\n");
}

TEST_F(FarmFailures, WaitingEndsWithARetryWhenNoNodeCouldRunTheJobForTheLimit) {
    fakeSbatch(20);
    // Both farm nodes are out of service. The idle node belongs to another partition, and must not
    // count for a job that goes to the default one.
    write("nodes", "farm*|up|15|down*\nfarm*|up|15|drain\nother|up|15|idle\n");
    // The message is expected to carry the reason up to the comma, without the list of nodes.
    write("reasons", "ReqNodeNotAvail, UnavailableNodes:n[1-2]\n");
    const CliResult r = run(submit({"--wait", "--down-limit", "1"}, render("f%02d.png")));
    // A cluster that is down may come back, so the status is 75, worth a retry, and not the 2 of a
    // request that cannot run as asked.
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(textLines(r.err),
              (std::vector<std::string>{
                  "tarnix: job 4242: tasks pending: ReqNodeNotAvail",
                  "tarnix: job 4242 cancelled: for 1 s no node of its partition could run it "
                  "(down, drained or not answering), or the controller did not answer"}));
    EXPECT_EQ(readWholeFile(path("cancelled")), "4242\n");
}

// This sbatch runs the script itself, once for each task id from 0 to 3, one for each of the four
// frames, so the images counted at the end come from the submitted script.
TEST_F(FarmFailures, AJobThatWaitsOnAnUpClusterIsNotCancelled) {
    // sbatch waits 3 s, as if the tasks ran, and then they are done.
    fake("sbatch",
         "script=$(mktemp); cat > \"$script\"\necho 4242\nsleep 3\n"
         "for task in 0 1 2 3; do SLURM_ARRAY_TASK_ID=$task bash \"$script\" "
         "> /dev/null 2>&1; done\nrm -f \"$script\"\n");
    write("nodes", "farm*|up|15|alloc\n");
    // The second line is empty: the first look finds Priority and later looks find no reason,
    // which is reported as no task pending.
    write("reasons", "Priority\n\n");
    const CliResult r = run(submit({"--wait", "--down-limit", "0"}, render("f%02d.png")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textLines(r.err), (std::vector<std::string>{"tarnix: job 4242: tasks pending: "
                                                          "Priority",
                                                          "tarnix: job 4242: no task pending"}));
    EXPECT_FALSE(fs::exists(path("cancelled")));
    EXPECT_EQ(filesLike(path("out"), "f", ".png").size(), 4u);
}

}  // namespace
