// SPDX-License-Identifier: Apache-2.0
// What the Slurm cluster says about where a job can run and why it waits: the CPUs of a
// partition's nodes, checked against a request before it is submitted, and the reasons a
// submitted job's tasks pend, each read as a wait, a request the cluster can never meet as
// it stands, or a cluster that can run nothing now.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"

namespace tarnixcli {

/// One node of one partition, a line of `sinfo --noheader --Node --format=SINFO_NODE_FORMAT`.
struct PartitionNode {
    std::string partition;     // without the default partition's '*'
    bool isDefault = false;    // the partition jobs go to when none is asked for
    bool partitionUp = false;  // the partition's availability is "up"
    std::int32_t cpus = 0;
    std::string state;  // sinfo's short state with its flags: idle, mix, alloc, down*, drain...
};
inline constexpr const char* SINFO_NODE_FORMAT = "%P|%a|%c|%t";

/// The nodes of sinfo's lines; lines not of the format are left out.
std::vector<PartitionNode> parseSinfoNodes(const std::string& text);

/// The nodes of `partitions` (names, comma-separated; empty: the default partition).
std::vector<PartitionNode> nodesOf(const std::vector<PartitionNode>& nodes,
                                   const std::string& partitions);

/// Whether the node can take a task now or once it is free: its partition up, the node
/// answering (no '*') and neither down, drained or draining, failing, in maintenance, of
/// an unknown or invalid state, nor not yet in service.
bool nodeUsable(const PartitionNode& node);

/// MaxCPUsPerNode of `scontrol show partition NAME --oneliner`; -1 when it is UNLIMITED or
/// not there.
std::int32_t maxCpusPerNode(const std::string& scontrolText);

/// Why a task of `cpus` CPUs can run in none of the partitions: in each the most a task gets
/// is its largest node's CPUs, bounded by the partition's MaxCPUsPerNode (`limits`, by
/// partition name, -1 for none). Empty when some partition can hold it, or when `nodes` is
/// empty (sinfo said nothing, and the scheduler decides).
std::string cpuRefusal(const std::vector<PartitionNode>& nodes,
                       const std::vector<std::pair<std::string, std::int32_t>>& limits,
                       std::int32_t cpus);

/// Refuses (EXIT_BAD_INPUT) a task of `cpus` CPUs that no node of `partitions` can hold, as
/// sinfo and scontrol tell; nothing when they cannot be run or say nothing.
void checkPartitionRoom(const std::string& partitions, std::int32_t cpus);

/// Whether a Slurm command's message says the controller did not answer.
bool saysNoAnswer(const std::string& message);

/// Whether a pending reason (squeue's %r) says the request can never be met as it stands: a
/// partition's configuration or time limit, constraints no node has, an account or QOS
/// refused, a dependency never satisfied, or a QOS or association limit per job or per node
/// that the request alone passes. Every other reason waits: resources, priority, limits per
/// user or account that other jobs ending will free, nodes or partitions down.
bool reasonNeverRuns(const std::string& reason);

/// The distinct reasons of squeue's lines (`--noheader --format=%r`), in the order they first
/// appear; "None" (not yet looked at by the scheduler) left out. A reason code with details
/// ("ReqNodeNotAvail, UnavailableNodes:n[1-2]") is its code; a description (some versions
/// give "Nodes required for job are DOWN, DRAINED or ...") is kept whole.
std::vector<std::string> pendingReasons(const std::string& text);

/// While `sbatch --wait` waits for a job: asks squeue why its tasks pend, says so on stderr
/// each time the reasons change, and ends the wait, cancelling the job, when waiting is of no
/// use: at once (EXIT_BAD_INPUT) when a reason says the request can never be met; after
/// `downLimit` (EXIT_RETRY) when all that time tasks pended while no node of the job's
/// partitions could run them (down, drained, not answering, the partition down) or the
/// controller did not answer.
class PendingWatch {
  public:
    PendingWatch(std::string jobId, std::string partitions, std::chrono::duration<double> downLimit)
        : jobId_(std::move(jobId)), partitions_(std::move(partitions)), downLimit_(downLimit) {}

    /// One look at the queue; answers the milliseconds until the next look (1 s, doubling to
    /// 30 s), or -1 once the job is cancelled.
    int look();
    /// The failure to end the command with once the job was cancelled.
    const std::optional<CliError>& verdict() const { return verdict_; }

  private:
    /// Whether the cluster can run nothing of the job now.
    bool clusterDown(bool controllerSilent) const;
    void cancel(const std::string& message, int status);

    std::string jobId_, partitions_;
    std::chrono::duration<double> downLimit_;
    std::vector<std::string> reasons_;
    std::optional<std::chrono::steady_clock::time_point> downSince_;
    int delay_ = 1000;
    std::optional<CliError> verdict_;
};

}  // namespace tarnixcli
