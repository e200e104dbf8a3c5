// SPDX-License-Identifier: Apache-2.0
// The partition's room checked before a submission, and the pending reasons read while a
// job waits.
#include "cli/farm/slurm_queue.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/farm/child_process.h"

namespace tarnixcli {

namespace {

/// What Slurm's commands say when they cannot reach the controller.
constexpr const char* NO_ANSWER[] = {"Unable to contact", "timed out", "Connection refused",
                                     "connection failure"};

/// Pending reasons of a request the cluster cannot meet as it stands, whatever else runs.
constexpr const char* NEVER_RUNS[] = {
    "PartitionConfig", "PartitionTimeLimit", "BadConstraints",    "InvalidAccount",
    "InvalidQOS",      "QOSNotAllowed",      "AccountNotAllowed", "DependencyNeverSatisfied",
    "MaxMemPerLimit",
};

/// Node states (sinfo's short form, flags taken off) in which a node takes no new task.
constexpr const char* OUT_OF_SERVICE[] = {"down",  "drain", "drng",  "fail", "failg",
                                          "maint", "unk",   "inval", "futr", "npc"};

// Empty parts are kept, so field positions hold: "a||b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Whether a QOS or association limit holds the job alone: one per job or per node, or a
/// minimum, which no other job's end changes.
bool limitOfTheJobAlone(const std::string& reason) {
    const bool qos = reason.rfind("QOS", 0) == 0, assoc = reason.rfind("Assoc", 0) == 0;
    if (!qos && !assoc) return false;
    // "QOSMaxCpuPerJobLimit" holds the job alone; "AssocGrpCpuLimit" does not, since it can clear
    // when other jobs end.
    return contains(reason, "PerJob") || contains(reason, "PerNode") ||
           reason.rfind("QOSMin", 0) == 0;
}

/// Runs a Slurm client command here; the run as it went.
ProgramRun ask(const std::vector<std::string>& argv) { return runProgram(argv, ".", nullptr); }

}  // namespace

// Reads lines of partition|availability|CPUs|state. "batch*|up|64|idle" gives the partition batch,
// marked as the default and up, with 64 CPUs and state idle. A line with another number of fields,
// or with no number for the CPUs, is dropped without an error. A node in two partitions has a
// line, and so an entry, for each.
std::vector<PartitionNode> parseSinfoNodes(const std::string& text) {
    std::vector<PartitionNode> nodes;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 4 || fields[0].empty()) continue;
        PartitionNode node;
        node.partition = fields[0];
        node.isDefault = node.partition.back() == '*';
        if (node.isDefault) node.partition.pop_back();
        node.partitionUp = fields[1] == "up";
        try {
            node.cpus = static_cast<std::int32_t>(std::stol(fields[2]));
        } catch (const std::exception&) {
            continue;
        }
        node.state = fields[3];
        nodes.push_back(node);
    }
    return nodes;
}

// With no partition named, the default one's nodes are taken. Names are compared exactly and not
// trimmed, so a blank after a comma keeps a name from matching.
std::vector<PartitionNode> nodesOf(const std::vector<PartitionNode>& nodes,
                                   const std::string& partitions) {
    const std::vector<std::string> names = split(partitions, ',');
    std::vector<PartitionNode> chosen;
    for (const PartitionNode& node : nodes) {
        const bool named = std::find(names.begin(), names.end(), node.partition) != names.end();
        if (partitions.empty() ? node.isDefault : named) chosen.push_back(node);
    }
    return chosen;
}

bool nodeUsable(const PartitionNode& node) {
    // In sinfo's states a "*" marks a node that does not respond, so it rules the node out
    // whatever the state before it.
    if (!node.partitionUp || contains(node.state, "*")) return false;
    // Trailing flag characters are cut before the lookup, which compares whole words: "idle~"
    // becomes "idle" and is usable, "drain$" becomes "drain" and is not.
    std::string base = node.state;
    while (!base.empty() && !(base.back() >= 'a' && base.back() <= 'z')) base.pop_back();
    return std::find(std::begin(OUT_OF_SERVICE), std::end(OUT_OF_SERVICE), base) ==
           std::end(OUT_OF_SERVICE);
}

std::int32_t maxCpusPerNode(const std::string& scontrolText) {
    std::istringstream in(scontrolText);
    for (std::string word; in >> word;) {
        // 15 is the length of "MaxCPUsPerNode=". "MaxCPUsPerNode=32" gives 32; UNLIMITED makes
        // stol throw and gives -1, as does text without the field.
        if (word.rfind("MaxCPUsPerNode=", 0) != 0) continue;
        try {
            return static_cast<std::int32_t>(std::stol(word.substr(15)));
        } catch (const std::exception&) {
            return -1;  // UNLIMITED
        }
    }
    return -1;
}

// Answers an empty text when the request fits or when no nodes are known, else the refusal. Node
// states play no part: a node that is down now still counts by its size. limits needs one entry
// for each partition in nodes, with -1 for no limit.
std::string cpuRefusal(const std::vector<PartitionNode>& nodes,
                       const std::vector<std::pair<std::string, std::int32_t>>& limits,
                       std::int32_t cpus) {
    if (nodes.empty()) return "";
    std::string names, room;
    std::int32_t most = 0;
    for (const auto& [partition, limit] : limits) {
        std::int32_t largest = 0;
        for (const PartitionNode& node : nodes) {
            if (node.partition == partition) largest = std::max(largest, node.cpus);
        }
        const std::int32_t allowed = limit >= 0 ? std::min(largest, limit) : largest;
        // One partition with room is enough, because a job given several may start in whichever
        // fits.
        if (cpus <= allowed) return "";
        // The best offer over the partitions is what the message suggests. For 96 CPUs, with a
        // largest node of 64 and no limit in one partition and 128 with a limit of 48 in the
        // other, the two allow 64 and 48, and the advice is 64 or less.
        most = std::max(most, allowed);
        names += (names.empty() ? "" : ",") + partition;
        room += std::string(room.empty() ? "" : "; ") + partition + ": largest node " +
                std::to_string(largest) + " CPUs" +
                (limit >= 0 ? ", MaxCPUsPerNode " + std::to_string(limit) : "");
    }
    return "no node of partition " + names + " can give a task " + std::to_string(cpus) +
           " CPUs (" + room + "): ask --cpus-per-task " + std::to_string(std::max(most, 1)) +
           " or less";
}

// Throws when no chosen partition can give one task this many CPUs. It has to run before the job
// is submitted to be of use, as it cancels nothing.
void checkPartitionRoom(const std::string& partitions, std::int32_t cpus) {
    std::vector<std::string> argv = {"sinfo", "--noheader", "--Node",
                                     std::string("--format=") + SINFO_NODE_FORMAT};
    if (!partitions.empty()) argv.push_back("--partition=" + partitions);
    const ProgramRun sinfo = ask(argv);
    // Without an answer from sinfo nothing is known to refuse, so the request passes.
    if (!sinfo.started || sinfo.status != 0) return;
    const std::vector<PartitionNode> nodes = nodesOf(parseSinfoNodes(sinfo.out), partitions);
    std::vector<std::pair<std::string, std::int32_t>> limits;
    for (const PartitionNode& node : nodes) {
        // A partition has an entry per node; this asks scontrol once per partition instead of once
        // per node.
        const bool seen = std::any_of(limits.begin(), limits.end(),
                                      [&](const auto& l) { return l.first == node.partition; });
        if (seen) continue;
        const ProgramRun shown =
            ask({"scontrol", "show", "partition", node.partition, "--oneliner"});
        // If scontrol fails, the partition counts as having no limit, and the node sizes alone
        // decide.
        limits.emplace_back(node.partition,
                            shown.started && shown.status == 0 ? maxCpusPerNode(shown.out) : -1);
    }
    const std::string refusal = cpuRefusal(nodes, limits, cpus);
    if (!refusal.empty()) throw CliError(refusal);
}

// Looks for the phrases anywhere in the message, since the commands put text of their own around
// them. Case matters.
bool saysNoAnswer(const std::string& message) {
    return std::any_of(std::begin(NO_ANSWER), std::end(NO_ANSWER),
                       [&](const char* words) { return contains(message, words); });
}

// The listed codes must match whole; the limit reasons are recognised by their parts.
bool reasonNeverRuns(const std::string& reason) {
    return std::find(std::begin(NEVER_RUNS), std::end(NEVER_RUNS), reason) !=
               std::end(NEVER_RUNS) ||
           limitOfTheJobAlone(reason);
}

// Distinct reasons in order of first appearance, so a job array with many tasks waiting for the
// same thing gives one entry. Empty lines and "None" are left out.
std::vector<std::string> pendingReasons(const std::string& text) {
    std::vector<std::string> reasons;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A code with details after a comma is the code; a description is kept whole.
        const std::size_t comma = line.find(',');
        std::string reason = line.substr(0, comma);
        // "ReqNodeNotAvail, UnavailableNodes:n1" is cut to "ReqNodeNotAvail". Where the part
        // before the comma holds a blank it is a sentence, as in "Nodes required for job are DOWN,
        // DRAINED", and cutting it would lose its meaning.
        if (reason.find(' ') != std::string::npos) reason = line;
        while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r')) {
            reason.pop_back();
        }
        if (reason.empty() || reason == "None") continue;
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    return reasons;
}

// The watch

namespace {

constexpr int MOST_DELAY_MS = 30000;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

// Whether the job has nowhere to run at this moment. A silent controller settles it without asking
// sinfo.
bool PendingWatch::clusterDown(bool controllerSilent) const {
    if (controllerSilent) return true;
    const ProgramRun sinfo =
        ask({"sinfo", "--noheader", "--Node", std::string("--format=") + SINFO_NODE_FORMAT});
    // A sinfo that fails counts as down just when its message says the controller did not answer;
    // one that cannot be started, or fails for another reason, does not.
    if (!sinfo.started || sinfo.status != 0) return saysNoAnswer(sinfo.err);
    const std::vector<PartitionNode> nodes = nodesOf(parseSinfoNodes(sinfo.out), partitions_);
    // One usable node is enough to say no. With no nodes listed for the partition none_of is true,
    // which also counts as down.
    return std::none_of(nodes.begin(), nodes.end(), nodeUsable);
}

// The verdict is recorded whatever scancel answers; look then returns -1 to end the watch.
void PendingWatch::cancel(const std::string& message, int status) {
    ask({"scancel", jobId_});
    verdict_.emplace(message, status);
}

// One look at the waiting job. Its answer suits ProgramIo::onTick: the milliseconds until the next
// look, or -1 once the job is cancelled. It runs Slurm's commands and waits for them, so the
// caller is held up meanwhile.
int PendingWatch::look() {
    const ProgramRun queue =
        ask({"squeue", "--noheader", "--jobs=" + jobId_, "--states=PENDING", "--format=%r"});
    // A squeue that cannot be started counts as silence too. One that fails with other words does
    // not.
    const bool silent = !queue.started || (queue.status != 0 && saysNoAnswer(queue.err));
    // Without a good answer the last known reasons stand, so a failed query does not print that no
    // task is pending.
    const std::vector<std::string> reasons =
        queue.started && queue.status == 0 ? pendingReasons(queue.out) : reasons_;
    // A line is printed on a change alone, not at each look.
    if (reasons != reasons_) {
        if (reasons.empty()) {
            std::fprintf(stderr, "tarnix: job %s: no task pending\n", jobId_.c_str());
        } else {
            std::fprintf(stderr, "tarnix: job %s: tasks pending: %s\n", jobId_.c_str(),
                         joined(reasons).c_str());
        }
        std::fflush(stderr);
        reasons_ = reasons;
    }
    // One such reason cancels the whole job, even if other tasks of it wait for something else.
    for (const std::string& reason : reasons_) {
        if (!reasonNeverRuns(reason)) continue;
        cancel("job " + jobId_ + " cannot run as asked (" + reason +
                   "): cancelled; the partition's limits are in scontrol show partition",
               EXIT_BAD_INPUT);
        return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    // sinfo is asked only while something is pending; with no task waiting and the controller
    // answering, the state of the nodes does not matter and the down time starts afresh.
    if ((!reasons_.empty() || silent) && clusterDown(silent)) {
        if (!downSince_) downSince_ = now;
        // The time must be unbroken. With a limit of 600 s, trouble first seen at 100 s and at
        // each look since cancels the job at the first look from 700 s on.
        if (now - *downSince_ >= downLimit_) {
            const auto seconds = static_cast<long long>(downLimit_.count());
            cancel("job " + jobId_ + " cancelled: for " + std::to_string(seconds) +
                       " s no node of its partition could run it (down, drained or not "
                       "answering), or the controller did not answer",
                   EXIT_RETRY);
            return -1;
        }
    } else {
        // A single good look clears the start, so short outages do not add up.
        downSince_.reset();
    }
    const int delay = delay_;
    // The present delay is answered and the next one doubled up to the cap: 20000 ms is followed
    // by 30000, not 40000, and stays there.
    delay_ = std::min(2 * delay_, MOST_DELAY_MS);
    return delay;
}

}  // namespace tarnixcli
