// SPDX-License-Identifier: Apache-2.0
// Contact edges: the segments where polygons cross, found through a hierarchy of triangle
// boxes, and their joining to an object's edge set as edges of its own.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "edges/edge_record.h"
#include "edges/mesh_scan.h"

namespace tarnix {

/// The fan triangles of a mesh's complete polygons, in 64-bit, each with its polygon.
struct ContactTriangles {
    Vec3d* corners;            // three per triangle
    std::uint32_t* polygonOf;  // the polygon's index in the scan
    std::uint32_t count;
};

/// A placement: p' = linear * p + offset, all in 64-bit (row r of `linear` gives p'[r]).
struct ContactPlacement {
    double linear[3][3];
    double offset[3];
};

/// A hierarchy of triangle boxes (see contact_edges.cpp): nodes and the triangles' order.
struct ContactTree {
    struct Node {
        double low[3];
        double high[3];
        std::uint32_t first;  // a leaf: its first triangle in `order`; else the right child
        std::uint32_t count;  // a leaf: its triangle count; 0 for an inner node
    };
    Node* nodes;
    std::uint32_t* order;
    std::uint32_t nodeCount;
};

struct ContactSegment {
    Vec3d a;
    Vec3d b;
};

/// The segments found so far, grown as needed.
struct ContactSegments {
    ContactSegment* items;
    std::uint32_t count;
    std::uint32_t capacity;
};

/// The segment where two triangles cross, when they do; see contact_edges.cpp for the
/// arithmetic and for what counts as a crossing.
bool crossTriangles(const Vec3d* first, const Vec3d* second, ContactSegment* segment) noexcept;

/// The fan triangles (0, k, k+1) of every complete polygon of `scan`, placed by `placement`
/// (null: as they are); triangles with a position that is not finite are left out. False
/// when memory runs out.
bool makeContactTriangles(const MeshScan* scan, const ContactPlacement* placement,
                          ContactTriangles* triangles) noexcept;
void releaseContactTriangles(ContactTriangles* triangles) noexcept;

bool buildContactTree(const ContactTriangles& triangles, ContactTree* tree) noexcept;
void releaseContactTree(ContactTree* tree) noexcept;

/// The crossings of polygons of one mesh that share no point (parts that interpenetrate).
bool findSelfCrossings(const MeshScan* scan, const ContactTriangles& triangles,
                       const ContactTree& tree, ContactSegments* segments) noexcept;
/// The crossings of the triangles `own` (with their hierarchy) with those of another mesh,
/// each found as crossTriangles(own triangle, other triangle) gives it.
bool findCrossings(const ContactTriangles& own, const ContactTree& ownTree,
                   const ContactTriangles& other, ContactSegments* segments) noexcept;
void releaseContactSegments(ContactSegments* segments) noexcept;

/// Adds the segments to a selected set as edges of their own: their endpoints rounded to
/// 32-bit, sorted by (x, y, z) and merged where equal, after every vertex of the mesh; edges
/// sorted, none twice and none of zero length. False when memory runs out (the set keeps
/// what it had).
bool appendContactEdges(ObjectEdgeSet* set, const ContactSegments& segments) noexcept;

/// The crossings of the mesh with itself: its triangles, their hierarchy and the search, in
/// one step. False when memory runs out.
bool findSelfContacts(const MeshScan* scan, ContactSegments* segments) noexcept;
/// The same, keeping the triangles and their hierarchy for the caller (who releases them,
/// whatever the answer).
bool findSelfContacts(const MeshScan* scan, ContactTriangles* triangles, ContactTree* tree,
                      ContactSegments* segments) noexcept;

}  // namespace tarnix
