// SPDX-License-Identifier: Apache-2.0
#include "bench/build_phases.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/alloc.h"
#include "base/services.h"
#include "bench/workloads.h"
#include "cache/edge_set.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Compares the counts, whether each set has a hierarchy, and the bytes of the edge and vertex
// arrays; what the clusters and the hierarchy hold is not compared.
void checkSameSet(const tarnix::ObjectEdgeSet& a, const tarnix::ObjectEdgeSet& b) {
    bool same = a.edgeCount == b.edgeCount && a.vertexCount == b.vertexCount &&
                a.clusterCount == b.clusterCount &&
                (a.hierarchy == nullptr) == (b.hierarchy == nullptr);
    // The `same &&` comes first so that memcmp runs only once the counts agree: the length is
    // taken from `a`, and with unequal counts it could run past the end of `b`'s array.
    same = same && std::memcmp(a.edges, b.edges, sizeof(tarnix::EdgeVertices) * a.edgeCount) == 0;
    same = same && std::memcmp(a.vertices, b.vertices, sizeof(tarnix::Vec3f) * a.vertexCount) == 0;
    if (!same) fail("a build phase by phase gave another set than the module's build");
}

/// Times each phase of a build on its own: from just before it to just after it.
class PhaseTimes {
  public:
    explicit PhaseTimes(const tarnix::ObjectEdgeSet* set) : set_(set) {}
    // One start time serves every phase, because a phase ends before the next begins.
    void before(BuildPhase) { start_ = Clock::now(); }
    void after(BuildPhase phase) {
        switch (phase) {
            case BuildPhase::capture:
                times_.capture = secondsSince(start_);
                break;
            case BuildPhase::selection:
                times_.selection = secondsSince(start_);
                break;
            case BuildPhase::clusters:
                times_.clusters = secondsSince(start_);
                break;
            case BuildPhase::hierarchy:
                // This runs even when the set was too small for a hierarchy; it then reports 0
                // instead of the time the size check took.
                times_.hierarchy = set_->hierarchy ? secondsSince(start_) : 0.0;
                break;
        }
    }
    const BuildPhases& times() const { return times_; }

  private:
    // Not owned; read after the hierarchy phase, when the build has stored its result there.
    const tarnix::ObjectEdgeSet* set_;
    Clock::time_point start_;
    BuildPhases times_;
};

/// One build, phase by phase, in the order of the module's own.
BuildPhases buildOnce(tarnix::ObjectEdgeSet* set, HostMeshInfo* mesh) {
    PhaseTimes watch(set);
    // With asModule a missing hierarchy is no failure, so only the three phases checked below can
    // come back.
    const std::optional<BuildPhase> failed =
        buildPhaseByPhase<HierarchyStep::asModule>(mesh, set, watch);
    if (failed == BuildPhase::capture) fail("the mesh capture failed");
    if (failed == BuildPhase::selection) fail("the edge selection failed");
    if (failed == BuildPhase::clusters) fail("the clustering failed");
    return watch.times();
}

}  // namespace

std::size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped outside the heap arenas and counted in `hblkhd` alone, so both
    // figures are needed.
    return info.uordblks + info.hblkhd;
}

BuildPhases timeBuildPhases(HostItemId object, const tarnix::ObjectEdgeSet& built, int repeats) {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity lets the first build's times replace these.
    BuildPhases best{inf, inf, inf, inf, 0};
    for (int r = 0; r < repeats; ++r) {
        HostMeshInfo* mesh = tarnix::services.objectInfo->meshInfo(object, 1);
        if (!mesh) fail("the mesh service has no mesh for the object");
        // Read once the mesh is there but before the set's record is allocated, so the difference
        // covers the record and not the mesh.
        std::size_t heapBefore = heapInUse();
        auto* set = tarnix::resetEdgeSet(tarnix::allocRecord<tarnix::ObjectEdgeSet>());
        BuildPhases t = buildOnce(set, mesh);
        // Read while the set is still alive; the last build's figure stands, not the least.
        best.heapKept = heapInUse() - heapBefore;
        checkSameSet(*set, built);
        tarnix::clearEdgeSet(set);
        tarnix::freeMemory(set);
        // Each phase keeps its own least: builds with capture 3 and selection 5, then 4 and 2,
        // give 3 and 2, a sum neither build reached.
        best.capture = std::min(best.capture, t.capture);
        best.selection = std::min(best.selection, t.selection);
        best.clusters = std::min(best.clusters, t.clusters);
        best.hierarchy = std::min(best.hierarchy, t.hierarchy);
    }
    return best;
}

SetMemory setMemory(const tarnix::ObjectEdgeSet& set) {
    SetMemory m;
    m.record = sizeof(tarnix::ObjectEdgeSet);
    m.edges = std::size_t(set.edgeCount) *
              (sizeof(tarnix::EdgeVertices) + sizeof(tarnix::Vec3f) + sizeof(float));
    m.vertices = std::size_t(set.vertexCount) * sizeof(tarnix::Vec3f);
    m.clusters = std::size_t(set.clusterCount) * sizeof(tarnix::EdgeCluster*);
    for (std::uint32_t k = 0; k < set.clusterCount; ++k) {
        // Index lists differ in length, so each cluster is visited.
        m.clusters += sizeof(tarnix::EdgeCluster) + set.clusters[k]->count * sizeof(std::uint32_t);
    }
    m.hierarchy = tarnix::clusterHierarchyBytes(set.hierarchy);
    // 100 clusters make 800 bytes for each slot that searches; withoutScratch() leaves them out.
    m.scratchPerSlot = std::size_t(set.clusterCount) * sizeof(double);
    return m;
}

}  // namespace bench
