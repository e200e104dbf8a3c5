// SPDX-License-Identifier: Apache-2.0
// The normals a render shades with, one per polygon corner, and their interpolation over
// the triangles a polygon is fanned into.
//
// A polygon whose every corner has a normal in the file shades with those normals
// (normalised). Any other polygon shades with its own flat normal (Newell's), unless a
// smoothing angle A is given: then the normal at corner (p, i) of polygon p at point i is
// the normalised sum of the flat normals of the polygons in its smoothing group at i. Two
// polygons p and q are joined at points i and j when both have the edge {i, j} (the two
// points next to each other in both vertex lists) and the fold between them, the angle
// between their flat normals, is below A; a group at i is the set of polygons at i joined
// by such edges, through any chain of them. A polygon with no joined neighbour keeps its
// flat normal; so does a corner whose sum is zero.
//
// File normals that only repeat their polygon's own normal (one normal at every corner,
// within FACET_NORMAL_TOLERANCE of the flat normal's line, either way round, or zero), as a
// format of one normal per facet (STL) gives, carry no smoothing: with A given, that
// polygon is smoothed as one without file normals. Without A they shade as file normals do.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/render/camera.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

/// The largest angle, in radians (about 6 degrees), between the line of a polygon's flat
/// normal and a file normal that only repeats it: above the rounding of facet normals
/// written with one or two decimals (STL files do), below a tilt anyone means.
inline constexpr double FACET_NORMAL_TOLERANCE = 0.1;

/// Newell's normal of a polygon, unit length (zero for a degenerate one).
Vec3 polygonNormal(const meshfile::Mesh& mesh, std::span<const std::uint32_t> polygon);

/// The normal of every corner, parallel to mesh.polygons; `smoothAngle` in radians, or
/// negative for no smoothing.
meshfile::CornerTable<Vec3> cornerNormals(const meshfile::Mesh& mesh, double smoothAngle);

/// The shading normal at barycentric (u, v) of the fan triangle (0, k, k + 1) of a
/// polygon with those corner normals: (1 - u - v) n0 + u nk + v n(k+1), normalised.
Vec3 interpolateNormal(std::span<const Vec3> corners, std::size_t k, double u, double v);
/// The same from the triangle's three corner normals n0, nk and n(k+1).
Vec3 interpolateNormal(const Vec3& n0, const Vec3& nk, const Vec3& nk1, double u, double v);

/// The normals of cornerNormals, bit for bit, held for a large mesh: corners that have the
/// same normal share one entry of a table (all the corners of an unsmoothed polygon, or of a
/// smoothing group), and each polygon's flat normal is an entry too; a polygon whose corners
/// share one entry keeps that one. About 30 bytes a triangle where the nested vectors take
/// over a hundred.
class CornerNormalTable {
  public:
    /// A CliError when the mesh has more polygons and corners than 31-bit indices reach.
    CornerNormalTable(const meshfile::Mesh& mesh, double smoothAngle);

    std::size_t polygonCount() const { return polygon_.size(); }
    /// The polygon's flat normal (polygonNormal).
    const Vec3& flat(std::size_t polygon) const { return normals_[polygon]; }
    /// The normal of corner k of the polygon, as cornerNormals(mesh, smoothAngle)[polygon][k].
    const Vec3& corner(std::size_t polygon, std::size_t k) const {
        const std::uint32_t at = polygon_[polygon];
        return normals_[(at & LISTED) != 0 ? corners_[(at & ~LISTED) + k] : at];
    }
    /// Distinct entries held: the polygons' flat normals and the other corner normals.
    std::size_t entryCount() const { return normals_.size(); }
    /// Corners whose entries are listed one by one: those of polygons whose corners differ.
    std::size_t listedCornerCount() const { return corners_.size(); }

  private:
    static constexpr std::uint32_t LISTED = 1u << 31;
    /// Polygon p's corners, from their entries.
    void setCorners(std::size_t p, const std::uint32_t* entries, std::size_t count);

    // normals_[p] for p below the polygon count is polygon p's flat normal; every other
    // corner normal follows, once for all the corners that share it.
    std::vector<Vec3> normals_;
    // Per polygon: the one entry of all its corners, or LISTED and where its corners' own
    // entries start in corners_ (a polygon whose corners differ).
    std::vector<std::uint32_t> polygon_;
    std::vector<std::uint32_t> corners_;
};

}  // namespace tarnixcli
