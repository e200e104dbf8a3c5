// SPDX-License-Identifier: Apache-2.0
// Test fixtures: an instance and a stand-in host whose objects the module's cache builds from.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/services.h"
#include "cache/edge_cache.h"
#include "node/node_instance.h"
#include "standin/standin.h"

namespace tarnix::testing {

using Point = std::array<float, 3>;
using EdgePoints = std::pair<Point, Point>;

inline constexpr double DEFAULT_EDGE_ANGLE = 0.52359877559829882;  // pi / 6

/// One instance with its edge switches, and a host whose "LW Object Info 12" the module uses.
class EdgeFixture {
  public:
    EdgeFixture() : instance_{} {
        services.objectInfo = host_.objectInfo();
        instance_.edgeAngle = DEFAULT_EDGE_ANGLE;
    }
    ~EdgeFixture() {
        releaseEdgeSets(instance_.edgeSets);
        services.objectInfo = nullptr;
    }
    EdgeFixture(const EdgeFixture&) = delete;
    EdgeFixture& operator=(const EdgeFixture&) = delete;

    void setSwitches(bool perimeter, bool inner, bool outer, double angle = DEFAULT_EDGE_ANGLE) {
        storeSetting(instance_.perimeterEdges, perimeter ? 1 : 0);
        storeSetting(instance_.innerEdges, inner ? 1 : 0);
        storeSetting(instance_.outerEdges, outer ? 1 : 0);
        instance_.edgeAngle = angle;
    }

    HostItemId addObject(const meshfile::Mesh& mesh, const standin::ObjectOptions& options = {}) {
        return host_.addObject(mesh, options);
    }

    ObjectEdgeSet* build(HostItemId object) {
        HostSpot spot{object, {0.0, 0.0, 0.0}};
        return findOrBuildEdgeSet(instance_.edgeSets, edgeSelectionSettings(instance_), &spot);
    }

    ObjectEdgeSet* find(HostItemId object) {
        HostSpot spot{object, {0.0, 0.0, 0.0}};
        return findEdgeSet(instance_.edgeSets, &spot);
    }

    /// Builds a fresh set for the mesh (after releasing any earlier ones).
    ObjectEdgeSet* buildMesh(const meshfile::Mesh& mesh, standin::IdMode ids) {
        releaseEdgeSets(instance_.edgeSets);
        standin::ObjectOptions options;
        options.ids = ids;
        return build(addObject(mesh, options));
    }

    standin::Host& host() { return host_; }
    NodeInstance& instance() { return instance_; }

  private:
    standin::Host host_;
    NodeInstance instance_;
};

inline Point toPoint(const Vec3f& v) { return Point{v.x, v.y, v.z}; }

/// The selected edges as position pairs, in the set's order.
inline std::vector<EdgePoints> edgePoints(const ObjectEdgeSet* set) {
    std::vector<EdgePoints> result;
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        result.emplace_back(toPoint(set->vertices[set->edges[e].start]),
                            toPoint(set->vertices[set->edges[e].end]));
    }
    return result;
}

/// True when the set has an edge between these two positions (either direction).
inline bool hasEdge(const ObjectEdgeSet* set, const Point& a, const Point& b) {
    for (const EdgePoints& edge : edgePoints(set)) {
        if ((edge.first == a && edge.second == b) || (edge.first == b && edge.second == a)) {
            return true;
        }
    }
    return false;
}

}  // namespace tarnix::testing
