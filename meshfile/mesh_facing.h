// SPDX-License-Identifier: Apache-2.0
// Which way the closed parts of a mesh face, and turning those that face inward outward.
//
// A part is a set of polygons joined through shared edges (meshfile/polygon_edges.h). It is
// closed when every one of its edges is used exactly twice, once in each direction: a
// surface without border whose polygons are wound consistently. Its signed volume, by the
// divergence theorem, is the sum over its polygons of the tetrahedra from the part's first
// point (the first corner of its first polygon) to each triangle of a fan from the
// polygon's first corner, in double from the 32-bit positions. A closed part of negative
// volume faces inward: its polygons are wound clockwise seen from outside, so the module
// takes its outer edges for inner ones and the other way round. Two kinds are not: the wall
// of a cavity, a part of negative volume inside an odd number of other closed parts (its
// winding number about a point of the wall, over the other part's triangles, is about 1),
// which faces into the cavity; and a flat part (a sheet with its other side), whose volume
// is at most 1e-6 of its box's diagonal cubed, which faces neither way.
#pragma once

#include <algorithm>  // std::reverse
#include <cstddef>
#include <span>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile {

struct FacingStats {
    std::size_t closedParts = 0;
    std::size_t inwardParts = 0;  // closed parts of negative volume
    std::size_t turnedParts = 0;  // of them, those turned outward
};

/// The closed parts of `mesh` and how many face inward. A mesh too large for the edge
/// table (2^31 polygons or more) has none.
FacingStats findFacing(const Mesh& mesh);

/// findFacing, and every closed part that faces inward turned outward: each of its polygons
/// reversed (reversePolygon). Where the part's normals pointed the way its polygons faced
/// (their sum over its corners, each against its polygon's Newell normal, is positive),
/// they are negated too, so that they face outward with it; normals that already pointed
/// outward are kept.
FacingStats turnOutward(Mesh* mesh);

/// Reverses a polygon's corners (or what it has per corner) from its first one, [a b c d]
/// becoming [a d c b], so that a fan of its triangles starts where it did.
template <class Corner>
void reverseCorners(std::span<Corner> corners) {
    if (!corners.empty()) std::reverse(corners.begin() + 1, corners.end());
}
template <class Corner>
void reverseCorners(std::vector<Corner>* corners) {
    reverseCorners(std::span<Corner>(*corners));
}

/// Reverses polygon `p` by reverseCorners; its normals and texture coordinates move with
/// their corners.
void reversePolygon(Mesh* mesh, std::size_t p);

}  // namespace meshfile
