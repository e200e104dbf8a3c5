// SPDX-License-Identifier: Apache-2.0
// A mesh's texture coordinates as triangles, and their rasterisation into the samples of one
// UDIM tile: for every sample, the triangle that covers it, or the nearest triangle within
// the padding, with the sample's barycentric weights in that triangle.
//
// Texel (x, y) of a W x H tile, y = 0 the top row, has N x N samples at
// (x + (i + 0.5) / N, y + (j + 0.5) / N) in texel units; texel units map to UV as
// u = tileU + tx / W, v = tileV + 1 - ty / H, so sample (0, 0) of N = 1 is the UV point
// ((x + 0.5) / W, 1 - (y + 0.5) / H). The coverage test runs in texel units in double
// precision, where every corner is exact (a float UV, moved by whole tiles or not, times a
// size up to 2^14).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "meshfile/mesh.h"

namespace tarnixcli {

/// One triangle of a polygon's fan in UV space (corners 0, k, k + 1, as the renderer fans).
struct UvTriangle {
    std::uint32_t polygon;
    std::array<std::uint32_t, 3> points;      // indices into the mesh's points
    std::array<std::array<double, 2>, 3> uv;  // the corners' (u, v), as placeCorners puts them
};

/// Every polygon's fan triangles in file order, its corners placed by placeCorners (moved
/// into 0..1 with `wrap`; `*moved`, when given, counts the polygons that moved); empty when
/// the mesh has no texture coordinates for every corner.
std::vector<UvTriangle> uvTriangles(const meshfile::Mesh& mesh, bool wrap = false,
                                    std::size_t* moved = nullptr);
/// The same from the mesh's polygons and the texture coordinates `uvs`, given apart (of a
/// mesh handed on without its own).
std::vector<UvTriangle> uvTriangles(const meshfile::Mesh& mesh,
                                    const decltype(meshfile::Mesh::uvs)& uvs, bool wrap = false,
                                    std::size_t* moved = nullptr);

/// UDIM tiles: 10 columns, U 0 to 10, and up to 100 rows, V 0 to 100.
inline constexpr std::int32_t TILE_COLUMNS = 10;
inline constexpr std::int32_t MAX_TILE_ROWS = 100;
/// UDIM tile numbers: 1001 + u + 10 v for the tile [u, u + 1) x [v, v + 1), u in 0..9.
std::int32_t tileNumber(std::int32_t u, std::int32_t v);
/// The tiles the triangles' UV bounding boxes overlap, ascending; a CliError when a
/// triangle has a coordinate that is NaN or infinite, or reaches outside U 0..10 or V 0..100.
std::vector<std::int32_t> tilesOf(const std::vector<UvTriangle>& triangles);

struct TileGrid {
    std::int32_t tile = 1001;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int32_t samples = 1;  // per axis of a texel
    double padding = 0.0;      // texels
};

/// What covers one sample. A sample inside a triangle (by its three edge functions in double
/// precision; a sample exactly on an edge belongs to exactly one of the edge's two triangles,
/// by a top-left style rule on the edge's direction) takes the first such triangle in file order. A
/// sample outside every triangle takes the nearest point of the nearest triangle when it lies
/// within the padding (Euclidean, in texel units; ties to the first triangle in file order, then to
/// the first of its edges). `weights` are the barycentric weights of the sample (or of that nearest
/// point) in the triangle's corners. `overlapped` tells that a triangle of another polygon
/// covers the sample too.
struct SampleHit {
    std::int32_t triangle = -1;  // -1: nothing within the padding
    bool inside = false;
    bool overlapped = false;  // only when inside
    double distance2 = 0.0;   // squared, in texels; 0 inside
    std::array<double, 3> weights{};
};

/// The samples of one tile, rasterised band by band: each band's triangles are binned once,
/// and any band is rasterised independently of the others, by any thread. The raster reads
/// the triangles it was made from: they must outlive it.
class TileRaster {
  public:
    TileRaster(const std::vector<UvTriangle>& triangles, const TileGrid& grid);
    TileRaster(std::vector<UvTriangle>&&, const TileGrid&) = delete;

    std::int32_t bandCount() const { return static_cast<std::int32_t>(bins_.size()); }
    /// Texel rows [first, end) of a band.
    std::int32_t bandFirstRow(std::int32_t band) const { return band * BAND_ROWS; }
    std::int32_t bandEndRow(std::int32_t band) const;
    /// The hits of the band's samples, row of samples by row of samples: sample (i, j) of
    /// texel (x, y) at ((y - first) * N + j) * W * N + x * N + i.
    void rasterBand(std::int32_t band, std::vector<SampleHit>* hits) const;
    /// The same for the band's texel rows [firstRow, endRow) alone, from `firstRow`: each
    /// sample's hit is the one rasterBand gives it (a sample's hit depends only on the
    /// band's triangles in their order), in a buffer of those rows.
    void rasterRows(std::int32_t band, std::int32_t firstRow, std::int32_t endRow,
                    std::vector<SampleHit>* hits) const;

    static constexpr std::int32_t BAND_ROWS = 8;

  private:
    struct Prepared {
        std::int32_t triangle;
        std::uint32_t polygon;
        std::array<std::array<double, 2>, 3>
            corner;                         // texel units, with a positive edge-function area
        std::array<std::int32_t, 3> order;  // corner k is the triangle's corner order[k]
        double low[2], high[2];             // bounding box
    };
    /// A triangle in texel units, its corners ordered and its box, as the raster uses it;
    /// false for one that covers nothing or lies beyond the tile and its padding. Made again
    /// at each use rather than kept (about a hundred bytes a triangle): the same operations
    /// on the same corners give the same bits every time.
    bool prepare(std::int32_t index, Prepared* p) const;
    enum class Pass { Inside, Padding };
    template <Pass pass>
    void rasterTriangle(const Prepared& t, std::int32_t firstRow, std::int32_t endRow,
                        std::vector<SampleHit>* hits) const;
    /// Whether the triangle has the sample inside, as insideHit finds it.
    bool covers(const Prepared& t, const std::array<double, 2>& s) const;
    bool insideHit(const Prepared& t, const std::array<double, 2>& s, SampleHit* hit) const;
    bool paddingHit(const Prepared& t, const std::array<double, 2>& s, SampleHit* hit) const;

    const std::vector<UvTriangle>& triangles_;
    TileGrid grid_;
    std::int32_t tileU_ = 0, tileV_ = 0;
    std::vector<std::vector<std::int32_t>> bins_;  // per band, indices into triangles_
};

}  // namespace tarnixcli
