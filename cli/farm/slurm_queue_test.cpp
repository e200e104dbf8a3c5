// SPDX-License-Identifier: Apache-2.0
// Reading what Slurm says: sinfo's nodes, a partition's limit, whether a request fits, and
// which pending reasons wait and which never clear.
#include "cli/farm/slurm_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnixcli {
namespace {

using Words = std::vector<std::string>;

// Five lines go in and three nodes come out: one line has no '|' at all, and the gpu line has a
// word where the CPU count belongs.
TEST(SlurmQueue, SinfoNodesAreReadByPartitionTheDefaultMarked) {
    const std::vector<PartitionNode> nodes = parseSinfoNodes(
        "farm*|up|15|idle\nfarm*|up|32|down*\nbig|inact|64|mix\nnot a node line\n"
        "gpu|up|many|idle\n");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].partition, "farm");
    EXPECT_TRUE(nodes[0].isDefault);
    EXPECT_TRUE(nodes[0].partitionUp);
    EXPECT_EQ(nodes[1].cpus, 32);
    EXPECT_EQ(nodes[1].state, "down*");
    EXPECT_FALSE(nodes[2].isDefault);
    EXPECT_FALSE(nodes[2].partitionUp);

    const auto partitions = [&](const std::string& names) {
        Words found;
        for (const PartitionNode& node : nodesOf(nodes, names)) found.push_back(node.partition);
        return found;
    };
    // Each node is an entry of its own, so the default partition with its two nodes gives "farm"
    // twice.
    EXPECT_EQ(partitions(""), (Words{"farm", "farm"}));
    EXPECT_EQ(partitions("big"), Words{"big"});
    // The nodes come back in sinfo's order, not in the order the names were asked for.
    EXPECT_EQ(partitions("big,farm"), (Words{"farm", "farm", "big"}));
    EXPECT_EQ(partitions("other"), Words{});
}

TEST(SlurmQueue, ANodeIsUsableUnlessItOrItsPartitionIsOutOfService) {
    // A flag does not settle it alone: "idle~" is usable and "idle*" is not, while "drain$" is
    // refused just as plain "drain" is.
    const std::pair<std::string, bool> states[] = {
        {"idle", true},   {"mix", true},   {"alloc", true},   {"comp", true},   {"idle~", true},
        {"resv", true},   {"boot", true},  {"down", false},   {"down*", false}, {"idle*", false},
        {"drain", false}, {"drng", false}, {"fail", false},   {"maint", false}, {"unk", false},
        {"inval", false}, {"futr", false}, {"drain$", false},
    };
    for (const auto& [state, usable] : states) {
        EXPECT_EQ(nodeUsable({"farm", true, true, 8, state}), usable) << state;
    }
    // An idle node is still refused when the third field, partitionUp, is false.
    EXPECT_FALSE(nodeUsable({"farm", true, false, 8, "idle"})) << "a partition down";
}

TEST(SlurmQueue, ATaskFitsWhereSomeNodeAndThePartitionsLimitGiveItsCpus) {
    EXPECT_EQ(maxCpusPerNode("PartitionName=farm MaxCPUsPerNode=8 MaxNodes=UNLIMITED"), 8);
    EXPECT_EQ(maxCpusPerNode("PartitionName=farm MaxCPUsPerNode=UNLIMITED"), -1);
    EXPECT_EQ(maxCpusPerNode("PartitionName=farm"), -1);

    const std::vector<PartitionNode> nodes =
        parseSinfoNodes("a|up|15|idle\na|up|12|down\nb|up|64|mix\n");
    // Partition a has nodes of 15 and 12 CPUs. A task runs on one node, so 15 is the most it can
    // get, not 27, and 16 is the first request refused.
    EXPECT_EQ(cpuRefusal(nodes, {{"a", -1}}, 15), "");
    EXPECT_EQ(cpuRefusal(nodes, {{"a", -1}}, 16),
              "no node of partition a can give a task 16 CPUs (a: largest node 15 CPUs): ask "
              "--cpus-per-task 15 or less");
    // The smaller of node and limit counts: min(15, 4) = 4 in a and min(64, 32) = 32 in b. 40
    // passes both, and the advice names the larger, 32.
    EXPECT_EQ(cpuRefusal(nodes, {{"a", 4}, {"b", 32}}, 40),
              "no node of partition a,b can give a task 40 CPUs (a: largest node 15 CPUs, "
              "MaxCPUsPerNode 4; b: largest node 64 CPUs, MaxCPUsPerNode 32): ask "
              "--cpus-per-task 32 or less");
    // Without b's limit its 64-CPU node holds 40, and one partition with room is enough.
    EXPECT_EQ(cpuRefusal(nodes, {{"a", 4}, {"b", -1}}, 40), "");
    EXPECT_EQ(cpuRefusal({}, {}, 4096), "") << "sinfo said nothing: the scheduler decides";
}

TEST(SlurmQueue, OnlyReasonsOfTheRequestItselfNeverClear) {
    for (const char* never :
         {"PartitionConfig", "PartitionTimeLimit", "BadConstraints", "InvalidAccount", "InvalidQOS",
          "QOSNotAllowed", "AccountNotAllowed", "DependencyNeverSatisfied", "MaxMemPerLimit",
          "QOSMaxCpuPerJobLimit", "QOSMaxWallDurationPerJobLimit", "AssocMaxNodePerJobLimit",
          "QOSMaxMemoryPerNode", "QOSMinCpuNotSatisfied"}) {
        EXPECT_TRUE(reasonNeverRuns(never)) << never;
    }
    // Near namesakes of the list above fall on this side: PartitionNodeLimit waits where
    // PartitionTimeLimit does not, and a CPU limit per user waits where one per job does not. An
    // empty reason waits too.
    for (const char* waits :
         {"Resources", "Priority", "Dependency", "BeginTime", "JobHeldUser", "JobHeldAdmin",
          "ReqNodeNotAvail", "NodeDown", "PartitionDown", "PartitionInactive", "PartitionNodeLimit",
          "QOSMaxCpuPerUserLimit", "AssocGrpCpuLimit", "QOSGrpJobsLimit", "MaxJobsPerAccount",
          "JobArrayTaskLimit", "None", ""}) {
        EXPECT_FALSE(reasonNeverRuns(waits)) << waits;
    }
}

TEST(SlurmQueue, PendingReasonsAreTheDistinctFirstWordsOfSqueuesLines) {
    EXPECT_EQ(pendingReasons("Resources\nPriority\nResources\n"), (Words{"Resources", "Priority"}));
    EXPECT_EQ(pendingReasons("ReqNodeNotAvail, UnavailableNodes:n[1-2]\n"),
              Words{"ReqNodeNotAvail"});
    // This description has a comma as well, so cutting every line at its first comma would break
    // it; the code before the comma above is a single word.
    EXPECT_EQ(pendingReasons("Nodes required for job are DOWN, DRAINED or reserved\n"),
              Words{"Nodes required for job are DOWN, DRAINED or reserved"});
    EXPECT_EQ(pendingReasons("None\n\n"), Words{});
    EXPECT_EQ(pendingReasons(""), Words{});
}

}  // namespace
}  // namespace tarnixcli
