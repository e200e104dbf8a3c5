// SPDX-License-Identifier: Apache-2.0
// The edges of a mesh's polygons, each with the polygons that use it and in which direction:
// what the repair and the facing of closed parts read.
//
// An edge is a pair of distinct points that follow each other around a polygon (the last
// corner followed by the first); a polygon using one edge twice counts twice. The table is
// built by a counting sort on each edge's lower point, then a sort of each point's few
// entries, so its cost grows with the corners and not with their logarithm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile {

class PolygonEdges {
  public:
    /// One use of an edge: the polygon and whether its corners go from the edge's lower
    /// point to its higher one.
    struct Use {
        std::uint32_t higher;   // the edge's higher point
        std::uint32_t polygon;  // 31 bits of polygon, the top bit set when going upward
        std::uint32_t polygonIndex() const { return polygon & ~UPWARD; }
        bool upward() const { return (polygon & UPWARD) != 0; }
    };
    static constexpr std::uint32_t UPWARD = 0x80000000u;

    /// False when the mesh is too large for the table (2^31 polygons or 2^32 edge uses or
    /// more); the table is then empty.
    bool build(const Mesh& mesh);

    /// Calls `visit(lower, uses)` for every edge, by lower then higher point, with its uses
    /// ordered by polygon.
    template <class Visit>
    void forEachEdge(Visit&& visit) const {
        for (std::size_t lower = 0; lower + 1 < start_.size(); ++lower) {
            std::uint32_t i = start_[lower];
            const std::uint32_t end = start_[lower + 1];
            while (i < end) {
                std::uint32_t j = i + 1;
                while (j < end && uses_[j].higher == uses_[i].higher) ++j;
                visit(static_cast<std::uint32_t>(lower),
                      std::span<const Use>(uses_.data() + i, j - i));
                i = j;
            }
        }
    }

  private:
    std::vector<std::uint32_t> start_;  // per point, where its edges' uses begin
    std::vector<Use> uses_;
};

}  // namespace meshfile
