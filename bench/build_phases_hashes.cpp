// SPDX-License-Identifier: Apache-2.0
// Hashes of every array of a built edge set, for each benchmark workload and several build
// thread counts: one line per array, so that two runs (before and after a change to the
// build) can be compared with diff, and a difference points at the array that changed.
//
//   bench_build_hashes [--threads=1,2,5,0] [--filter=SUBSTRING] [--walks]
//
// Thread count 0 stands for all of the processor's threads. With --walks, also what the
// fast query's walks do over each kind of spot (the benchmarks' spots, one thread slot, in
// order): the hierarchy nodes they visit and the blocks they measure, in total. Those
// follow from the hierarchy's shape alone, so they compare the shapes two builds make
// without a timing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_cluster.h"
#include "distance/hierarchy_internal.h"

namespace bench {
namespace {

/// FNV-1a over bytes, 64 bits.
class Hash {
  public:
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) value_ = (value_ ^ p[i]) * 0x100000001B3ull;
    }
    template <typename T>
    void addValue(const T& v) {
        add(&v, sizeof v);
    }
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 0xCBF29CE484222325ull;
};

struct Line {
    std::string array;
    std::uint64_t hash;
};

template <typename T>
Line arrayLine(const char* name, const T* data, std::size_t count) {
    Hash h;
    h.addValue(count);
    if (data != nullptr) h.add(data, count * sizeof(T));
    return Line{name, h.value()};
}

std::vector<Line> setLines(const tarnix::ObjectEdgeSet& set) {
    std::vector<Line> lines;
    Hash counts;
    counts.addValue(set.edgeCount);
    counts.addValue(set.vertexCount);
    counts.addValue(set.clusterCount);
    counts.addValue(set.ready);
    counts.addValue(set.unusableNormalCount);
    lines.push_back({"counts", counts.value()});
    lines.push_back(arrayLine("edges", set.edges, set.edgeCount));
    lines.push_back(arrayLine("vertices", set.vertices, set.vertexCount));
    lines.push_back(arrayLine("edgeVectors", set.edgeVectors, set.edgeCount));
    lines.push_back(arrayLine("edgeInvLengthSq", set.edgeInvLengthSq, set.edgeCount));
    Hash members, spheres;
    for (std::uint32_t k = 0; k < set.clusterCount; ++k) {
        const tarnix::EdgeCluster& c = *set.clusters[k];
        members.addValue(c.count);
        members.add(c.edgeIndices, std::size_t(c.count) * sizeof(std::uint32_t));
        spheres.addValue(c.center);
        spheres.addValue(c.radius);
    }
    lines.push_back({"clusterEdges", members.value()});
    lines.push_back({"clusterSpheres", spheres.value()});
    const tarnix::ClusterHierarchy* h = set.hierarchy;
    Hash head;
    head.addValue(h != nullptr);
    if (h != nullptr) {
        head.addValue(h->clusterCount);
        head.addValue(h->centerNodeCount);
        head.addValue(h->blockCount);
        head.addValue(h->reachNodeCount);
        head.addValue(h->kernel);
        head.addValue(h->upperBoundsByEdges);
        head.addValue(h->upperSlack);
        head.addValue(h->gapShrink);
        head.addValue(h->thresholdScale);
    }
    lines.push_back({"hierarchy", head.value()});
    if (h != nullptr) {
        lines.push_back(arrayLine("centerNodes", h->centerNodes, h->centerNodeCount));
        lines.push_back(arrayLine("hierarchyClusters", h->clusters, h->clusterCount));
        lines.push_back(arrayLine("reachNodes", h->reachNodes, h->reachNodeCount));
        lines.push_back(arrayLine("blocks", h->blocks, h->blockCount));
    }
    return lines;
}

/// Per kind of spot, the totals of the fast query's traces, one line each.
std::vector<Line> walkLines(tarnix::ObjectEdgeSet* set, const Workload& work) {
    std::vector<Line> lines;
    for (SpotKind kind : SPOT_KINDS) {
        const std::vector<tarnix::Vec3d> spots = kindSpots(work, kind);
        std::uint64_t nodes = 0, blocks = 0, centers = 0, first = 0, fellBack = 0;
        for (const tarnix::Vec3d& spot : spots) {
            tarnix::FastQueryTrace trace;
            tarnix::fastNearestEdgeDistance(set, set->hierarchy, spot,
                                            tarnix::slotQueryMemory(set, 0), &trace);
            nodes += trace.nodesVisited;
            blocks += trace.blocksMeasured + trace.seedsMeasured;
            centers += trace.centerNodesVisited;
            first += trace.tookFirstCluster;
            fellBack += trace.fellBack;
        }
        const std::string name = std::string("walk-") + spotKindName(kind) + " spots " +
                                 std::to_string(spots.size()) + " nodes " + std::to_string(nodes) +
                                 " blocks " + std::to_string(blocks) + " centres " +
                                 std::to_string(centers) + " first-cluster " +
                                 std::to_string(first) + " fell-back " + std::to_string(fellBack);
        lines.push_back(Line{name, 0});
    }
    return lines;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    std::vector<unsigned> threads = {1, 2, 5, 0};
    std::string filter;
    bool walks = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0) {
            threads = bench::parseCountList(arg.substr(10));
        } else if (arg.rfind("--filter=", 0) == 0) {
            filter = arg.substr(9);
        } else if (arg == "--walks") {
            walks = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_build_hashes [--threads=1,2,0] [--filter=TEXT] [--walks]\n");
            return 2;
        }
    }
    for (const std::string& name : bench::workloadNames()) {
        if (name.find(filter) == std::string::npos) continue;
        bench::Workload& work = bench::workload(name);
        for (unsigned t : threads) {
            tarnix::setBuildThreads(t);
            bench::fixture().releaseEdgeSets();
            const tarnix::ObjectEdgeSet* set = bench::fixture().edgeSet(work.object);
            for (const bench::Line& line : bench::setLines(*set)) {
                std::printf("%s threads:%u %s %016llx\n", name.c_str(), t, line.array.c_str(),
                            static_cast<unsigned long long>(line.hash));
            }
            if (walks && set->hierarchy != nullptr) {
                for (const bench::Line& line :
                     bench::walkLines(const_cast<tarnix::ObjectEdgeSet*>(set), work)) {
                    std::printf("%s threads:%u %s\n", name.c_str(), t, line.array.c_str());
                }
            }
            std::fflush(stdout);
        }
        bench::fixture().releaseEdgeSets();
    }
    tarnix::setBuildThreads(0);
    return 0;
}
