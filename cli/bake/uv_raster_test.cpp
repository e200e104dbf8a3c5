// SPDX-License-Identifier: Apache-2.0
// The UV rasteriser: coverage, the tie rule on shared edges, overlaps, padding, tiles.
#include "cli/bake/uv_raster.h"

#include <gtest/gtest.h>

#include <algorithm>  // std::find
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "cli/bake/bake.h"
#include "cli/files/cli_error.h"

namespace tarnixcli {
namespace {

using Uv = std::array<float, 2>;

/// A mesh of quads whose 3D points are (2u, 3v, 1) of their UVs, so that every point
/// inside a UV polygon has a known 3D point.
meshfile::Mesh quadMesh(const std::vector<std::array<Uv, 4>>& quads) {
    // Each quad corner gets a point of its own, never shared, so quad k owns points 4k to 4k + 3
    // even where two quads meet along an edge. Tests that append polygons by hand can therefore
    // name the first quad's corners as 0 to 3.
    meshfile::Mesh mesh;
    for (const std::array<Uv, 4>& quad : quads) {
        std::vector<std::uint32_t> polygon;
        std::vector<Uv> uvs;
        for (const Uv& uv : quad) {
            polygon.push_back(static_cast<std::uint32_t>(mesh.points.size()));
            mesh.points.push_back({2.0f * uv[0], 3.0f * uv[1], 1.0f});
            uvs.push_back(uv);
        }
        mesh.polygons.push_back(polygon);
        mesh.uvs.push_back(uvs);
    }
    return mesh;
}

// The corners run counter-clockwise in UV, where V points up. Texel rows run down, so both fan
// triangles come out with a negative area and prepare swaps two of their corners. Tests built on
// this helper therefore also exercise the mapping of weights back through `order`. With low equal
// to high the quad has no area but still has a bounding box, which is enough for tilesOf.
std::array<Uv, 4> square(float low, float high, float lowV, float highV) {
    return {Uv{low, lowV}, Uv{high, lowV}, Uv{high, highV}, Uv{low, highV}};
}

/// Every sample of the tile, row of samples by row of samples.
std::vector<SampleHit> rasterAll(const std::vector<UvTriangle>& triangles, const TileGrid& grid) {
    // The raster keeps a reference to `triangles`. A caller may still pass a braced temporary,
    // because that lives until the whole call expression ends, after the hits have been copied
    // out.
    const TileRaster raster(triangles, grid);
    std::vector<SampleHit> all, band;
    for (std::int32_t b = 0; b < raster.bandCount(); ++b) {
        // rasterBand reassigns the whole buffer, so `band` can be reused although the last band
        // may be shorter. Appending in band order makes sample (sx, sy) land at sy * width *
        // samples + sx.
        raster.rasterBand(b, &band);
        all.insert(all.end(), band.begin(), band.end());
    }
    return all;
}

/// The UV point of sample (sx, sy) of a grid in tile 1001.
std::array<double, 2> sampleUv(const TileGrid& grid, std::int32_t sx, std::int32_t sy) {
    const std::int32_t n = grid.samples;
    // Splitting sx into texel and sub-sample mirrors the arithmetic of the raster. With n = 2, sx
    // = 3 gives texel 1 plus 1.5 / 2, which is 1.75 texels. V is subtracted from 1 because row 0
    // is the top of the tile.
    return {(sx / n + (sx % n + 0.5) / n) / grid.width,
            1.0 - (sy / n + (sy % n + 0.5) / n) / grid.height};
}

TEST(UvRaster, FansPolygonsFromTheirFirstCornerInFileOrder) {
    meshfile::Mesh mesh = quadMesh({square(0, 1, 0, 1)});
    // This polygon reuses the first quad's points and repeats its first corner at the end. Five
    // corners fan into three triangles, the last being {0, 3, 0}: uvTriangles keeps such a
    // triangle without area, and it is prepare that drops it when rastering.
    mesh.polygons.push_back({0, 1, 2, 3, 0});
    mesh.uvs.push_back({Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 1}, Uv{0, 0}});
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    const std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 3>>> expected = {
        {0, {0, 1, 2}}, {0, {0, 2, 3}}, {1, {0, 1, 2}}, {1, {0, 2, 3}}, {1, {0, 3, 0}}};
    ASSERT_EQ(triangles.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(triangles[k].polygon, expected[k].first) << k;
        EXPECT_EQ(triangles[k].points, expected[k].second) << k;
    }
    // With no UV lists for two polygons the sizes differ, which is the case where uvTriangles
    // returns nothing.
    mesh.uvs.clear();
    EXPECT_TRUE(uvTriangles(mesh).empty());
}

TEST(UvRaster, SamplesInsideAPolygonTakeItsPointAtTheirUv) {
    struct Case {
        std::array<Uv, 4> quad;
        std::int32_t width, height, samples;
    };
    // The cases vary what could be mixed up: unequal width and height, several samples per texel,
    // an island away from the tile's border, and a quad with no edge along an axis.
    const Case cases[] = {
        {square(0, 1, 0, 1), 4, 4, 1},
        {square(0, 1, 0, 1), 7, 3, 2},
        {square(0.25f, 0.75f, 0.125f, 0.5f), 16, 16, 3},
        {{Uv{0.1f, 0.1f}, Uv{0.9f, 0.2f}, Uv{0.8f, 0.9f}, Uv{0.2f, 0.7f}}, 9, 11, 1}};
    for (const Case& c : cases) {
        const meshfile::Mesh mesh = quadMesh({c.quad});
        const std::vector<UvTriangle> triangles = uvTriangles(mesh);
        const TileGrid grid{1001, c.width, c.height, c.samples, 0.0};
        const std::vector<SampleHit> hits = rasterAll(triangles, grid);
        std::int32_t covered = 0;
        for (std::int32_t sy = 0; sy < c.height * c.samples; ++sy) {
            for (std::int32_t sx = 0; sx < c.width * c.samples; ++sx) {
                const SampleHit& hit = hits[std::size_t(sy) * c.width * c.samples + sx];
                // This tests for a hit rather than for `inside`. Even with padding 0, a sample
                // exactly on an edge its triangle does not own is a padding hit at distance 0, and
                // its weights must still give the right point.
                if (hit.triangle < 0) continue;
                ++covered;
                const std::array<double, 2> uv = sampleUv(grid, sx, sy);
                const std::array<double, 3> point = hitPoint(mesh, triangles[hit.triangle], hit);
                // The tolerance is wide because the corner coordinates are products rounded to
                // float, such as 3.0f * 0.1f. The third coordinate is 1 at every corner, so it
                // only measures how well the weights sum to 1 and can be held far tighter.
                EXPECT_NEAR(point[0], 2.0 * uv[0], 1e-6) << sx << "," << sy;
                EXPECT_NEAR(point[1], 3.0 * uv[1], 1e-6) << sx << "," << sy;
                EXPECT_NEAR(point[2], 1.0, 1e-12);
                EXPECT_NEAR(hit.weights[0] + hit.weights[1] + hit.weights[2], 1.0, 1e-12);
            }
        }
        // Samples without a hit are skipped above, so an empty raster would otherwise pass.
        EXPECT_GT(covered, 0);
    }
}

TEST(UvRaster, ASampleOnASharedEdgeBelongsToExactlyOneTriangle) {
    // Samples fall exactly on the diagonals and on the edges between the quads.
    struct Layout {
        std::vector<std::array<Uv, 4>> quads;
        bool diamond;  // else the union covers the whole tile
    };
    // In the first layout at size 4 the diagonal runs from (0, 4) to (4, 0) in texels, so the
    // centre (1.5, 2.5) lies on it. The second fan triangle sees that edge running down the image
    // and owns the sample; the first sees it running up and does not.
    const Layout layouts[] = {
        {{square(0, 1, 0, 1)}, false},
        {{square(0, 0.5f, 0, 1), square(0.5f, 1, 0, 1)}, false},
        {{square(0, 1, 0, 0.5f), {Uv{0, 0.5f}, Uv{1, 0.5f}, Uv{1, 1}, Uv{0, 1}}}, false},
        {{{Uv{0.5f, 0}, Uv{1, 0.5f}, Uv{0.5f, 1}, Uv{0, 0.5f}}}, true}};
    for (std::int32_t size : {4, 8, 6}) {
        for (const auto& [layout, diamond] : layouts) {
            const meshfile::Mesh mesh = quadMesh(layout);
            const std::vector<UvTriangle> all = uvTriangles(mesh);
            const TileGrid grid{1001, size, size, 1, 0.0};
            std::vector<std::int32_t> owners(std::size_t(size) * size, 0);
            for (const UvTriangle& triangle : all) {
                // Each triangle is rastered alone because a slot holds a single hit: rastered
                // together, a sample claimed by two triangles would look the same as one claimed
                // once.
                const std::vector<SampleHit> hits = rasterAll({triangle}, grid);
                // Only `inside` counts as owning. The triangle that loses a tie still reports the
                // sample as a padding hit at distance 0.
                for (std::size_t i = 0; i < hits.size(); ++i) owners[i] += hits[i].inside ? 1 : 0;
            }
            // Inside the union every sample has one owner; on its outer rim it may have none.
            for (std::int32_t y = 1; y + 1 < size; ++y) {
                for (std::int32_t x = 1; x + 1 < size; ++x) {
                    const std::array<double, 2> uv = sampleUv(grid, x, y);
                    // The comparison also drops samples exactly on the diamond's outline, where no
                    // second triangle exists to own them. At size 8 the centre (2.5, 1.5) has
                    // offsets 0.1875 and 0.3125, which sum to exactly 0.5.
                    if (diamond && std::abs(uv[0] - 0.5) + std::abs(uv[1] - 0.5) >= 0.5) continue;
                    EXPECT_EQ(owners[std::size_t(y) * size + x], 1) << x << "," << y;
                }
            }
        }
    }
}

TEST(UvRaster, WhereUvPolygonsOverlapTheFirstInFileOrderWins) {
    const meshfile::Mesh mesh =
        quadMesh({square(0.5f, 1, 0, 1), square(0, 1, 0, 1), square(0, 0.5f, 0, 1)});
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    // The padding matters although the whole tile is covered. Columns 2 and 3 lie within 2 texels
    // of polygon 0, the first in the file, yet must go to polygon 1, which contains them. This
    // holds because all insides are rastered before any padding.
    const TileGrid grid{1001, 8, 8, 1, 2.0};
    const std::vector<SampleHit> hits = rasterAll(triangles, grid);
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const SampleHit& hit = hits[std::size_t(y) * 8 + x];
            ASSERT_GE(hit.triangle, 0);
            EXPECT_TRUE(hit.inside);
            EXPECT_EQ(triangles[hit.triangle].polygon, x < 4 ? 1u : 0u) << x << "," << y;
        }
    }
}

TEST(UvRaster, SamplesInsideTwoPolygonsAreFlaggedOverlapped) {
    struct Case {
        std::vector<std::array<Uv, 4>> quads;
        std::int32_t size;
        std::int32_t overlapped;  // samples
    };
    // The expected counts are in samples. In the first case the quads span texels 0 to 4 and 2 to
    // 6, so they share 2 columns of 8 rows, 16 samples. In the second, three identical quads on 4
    // x 4 still give 16, since a sample is flagged once however many polygons cover it.
    const Case cases[] = {
        {{square(0, 0.5f, 0, 1), square(0.25f, 0.75f, 0, 1)}, 8, 16},
        {{square(0, 1, 0, 1), square(0, 1, 0, 1), square(0, 1, 0, 1)}, 4, 16},
        {{square(0.5f, 1, 0, 1), square(0, 1, 0, 1), square(0, 0.5f, 0, 1)}, 8, 64},
        // A shared edge, with samples on it at size 7 (U 0.5 = 3.5 texels): none.
        {{square(0, 0.5f, 0, 1), square(0.5f, 1, 0, 1)}, 7, 0},
        {{square(0, 1, 0, 0.5f), square(0, 1, 0.5f, 1)}, 8, 0},
        // A polygon folded over itself: its own fan triangles overlap, which is no overlap.
        {{{Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0.5f, -0.5f}}}, 8, 0},
    };
    for (const Case& c : cases) {
        const meshfile::Mesh mesh = quadMesh(c.quads);
        const std::vector<UvTriangle> triangles = uvTriangles(mesh);
        const TileGrid grid{1001, c.size, c.size, 1, 2.0};
        const std::vector<SampleHit> hits = rasterAll(triangles, grid);
        // The polygons whose triangles, rastered alone, have each sample inside.
        std::vector<std::vector<std::uint32_t>> polygons(hits.size());
        for (const UvTriangle& triangle : triangles) {
            const std::vector<SampleHit> alone = rasterAll({triangle}, grid);
            for (std::size_t i = 0; i < alone.size(); ++i) {
                std::vector<std::uint32_t>& in = polygons[i];
                // A polygon is listed once per sample even if several of its fan triangles contain
                // it, matching the raster, which compares polygon numbers before it flags an
                // overlap.
                if (alone[i].inside &&
                    std::find(in.begin(), in.end(), triangle.polygon) == in.end())
                    in.push_back(triangle.polygon);
            }
        }
        std::int32_t overlapped = 0;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].overlapped, polygons[i].size() > 1) << c.size << ": sample " << i;
            EXPECT_TRUE(!hits[i].overlapped || hits[i].inside);
            overlapped += hits[i].overlapped ? 1 : 0;
        }
        EXPECT_EQ(overlapped, c.overlapped) << c.quads.size() << " quads at " << c.size;
    }
}

TEST(UvRaster, PaddingTakesTheNearestPointOfTheNearestIsland) {
    // A rectangular island on a 16x16 tile: the nearest point of a texel centre outside is
    // the centre clamped onto the rectangle. The second island lies in the top band of rows
    // alone, so that its padding reaches into the band below.
    struct Case {
        float u0, u1, v0, v1;
        double padding;
    };
    // The last island covers rows 0 to 2, in the first band of 8 rows. Its box ends at 3 and with
    // padding 6 reaches 9, so it must be binned in the second band too: the centre of row 8 is 5.5
    // texels away and takes a hit.
    const Case cases[] = {{0.25f, 0.75f, 0.25f, 0.75f, 0.0},
                          {0.25f, 0.75f, 0.25f, 0.75f, 1.0},
                          {0.25f, 0.75f, 0.25f, 0.75f, 2.5},
                          {0.25f, 0.75f, 0.25f, 0.75f, 30.0},
                          {0.25f, 0.5f, 0.8125f, 1.0f, 6.0}};
    for (const Case& c : cases) {
        const meshfile::Mesh mesh = quadMesh({square(c.u0, c.u1, c.v0, c.v1)});
        const std::vector<UvTriangle> triangles = uvTriangles(mesh);
        const TileGrid grid{1001, 16, 16, 1, c.padding};
        const std::vector<SampleHit> hits = rasterAll(triangles, grid);
        const double left = c.u0 * 16.0, right = c.u1 * 16.0;
        // V is flipped, so the upper bound v1 gives the top: 0.75 becomes row 4 and 0.25 becomes
        // row 12.
        const double top = (1.0 - c.v1) * 16.0, bottom = (1.0 - c.v0) * 16.0;
        std::int32_t padded = 0;
        for (std::int32_t y = 0; y < 16; ++y) {
            for (std::int32_t x = 0; x < 16; ++x) {
                const SampleHit& hit = hits[std::size_t(y) * 16 + x];
                const double cx = x + 0.5, cy = y + 0.5;
                const double nx = std::clamp(cx, left, right), ny = std::clamp(cy, top, bottom);
                const double distance = std::hypot(cx - nx, cy - ny);
                // The limit is inclusive on both sides. With padding 2.5 and the left edge at 4,
                // the centre at 1.5 is exactly 2.5 away and must be hit.
                ASSERT_EQ(hit.triangle >= 0, distance <= c.padding)
                    << x << "," << y << " " << c.padding;
                EXPECT_EQ(hit.inside, distance == 0.0);
                if (hit.triangle < 0) continue;
                padded += hit.inside ? 0 : 1;
                EXPECT_NEAR(std::sqrt(hit.distance2), distance, 1e-12);
                const std::array<double, 3> point = hitPoint(mesh, triangles[hit.triangle], hit);
                EXPECT_NEAR(point[0], 2.0 * (nx / 16.0), 1e-6) << x << "," << y;
                EXPECT_NEAR(point[1], 3.0 * (1.0 - ny / 16.0), 1e-6) << x << "," << y;
            }
        }
        // No texel centre lies on an island's outline, so padding 0 pads nothing, while the
        // nearest outside centres are half a texel away and any padding of 1 or more reaches them.
        EXPECT_EQ(padded > 0, c.padding >= 1.0);
    }
}

TEST(UvRaster, PaddingTiesGoToTheFirstPolygonAndNearerIslandsWin) {
    // Two islands side by side with a gap of 4 texels: the texels of the gap take the nearer
    // one, the middle column (equally far from both) the first in file order.
    const meshfile::Mesh mesh = quadMesh({square(0.625f, 1, 0, 1), square(0, 0.375f, 0, 1)});
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    // A padding of 4 lets both islands reach every sample tested, so distance decides and not
    // reach. The sample at 7.75 is 1.75 from the island ending at 6 and 2.25 from the one starting
    // at 10.
    const TileGrid grid{1001, 16, 4, 2, 4.0};
    const std::vector<SampleHit> hits = rasterAll(triangles, grid);
    for (std::int32_t sx = 12; sx < 20; ++sx) {  // samples at x = 6.25 .. 9.75
        const SampleHit& hit = hits[std::size_t(3) * 32 + sx];
        ASSERT_GE(hit.triangle, 0);
        const double x = sx / 2 + (sx % 2 + 0.5) / 2;
        EXPECT_EQ(triangles[hit.triangle].polygon, x < 8.0 ? 1u : 0u) << x;
    }
}

TEST(UvRaster, TilesAreThoseTheUvBoxesReach) {
    struct Case {
        std::array<Uv, 4> quad;
        std::vector<std::int32_t> tiles;
    };
    // A box from 0.5 to 1.5 spans floor(0.5) = 0 to ceil(1.5) - 1 = 1, two tiles, while one ending
    // at exactly 1 stops in tile 0. U 10 would floor to column 10 and is held at 9, giving 1001 +
    // 9 = 1010.
    const Case cases[] = {{square(0, 1, 0, 1), {1001}},
                          {square(1.2f, 1.8f, 0.1f, 0.9f), {1002}},
                          {square(0.5f, 1.5f, 0, 1), {1001, 1002}},
                          {square(9, 10, 1, 2), {1020}},
                          {square(0.5f, 0.6f, 0.5f, 2.5f), {1001, 1011, 1021}},
                          // On the far edges of the last column and row: in them.
                          {square(9, 10, 99, 100), {2000}},
                          {square(10, 10, 0.2f, 0.8f), {1010}},
                          {square(0.2f, 0.8f, 100, 100), {1991}}};
    for (const Case& c : cases) {
        EXPECT_EQ(tilesOf(uvTriangles(quadMesh({c.quad}))), c.tiles);
    }
    // Not finite at any corner, where the box's std::min and std::max would drop a NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::array<Uv, 4>& outside :
         {square(9.5f, 10.5f, 0, 1), square(-0.5f, 0.5f, 0, 1), square(0, 1, -1, 0),
          square(0, 1, 100, 101), square(nan, 1, 0, 1), square(0, nan, 0, 1), square(0, 1, 0, nan),
          square(0, inf, 0, 1), std::array<Uv, 4>{Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{nan, nan}}}) {
        // The last quad is NaN only at its fourth corner, which belongs to the second fan triangle
        // alone and comes last in it.
        EXPECT_THROW(tilesOf(uvTriangles(quadMesh({outside}))), CliError);
    }
}

TEST(UvRaster, ATileRastersItsOwnSquareOnly) {
    const meshfile::Mesh mesh = quadMesh({square(1, 2, 1, 2)});  // tile 1012 exactly
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    for (std::int32_t tile : {1001, 1002, 1011, 1012}) {
        // The neighbouring tiles only touch the square's outline. With padding 0 prepare still
        // keeps the triangles there, as their boxes are not strictly beyond the tile, but no texel
        // centre falls inside them.
        const std::vector<SampleHit> hits = rasterAll(triangles, {tile, 4, 4, 1, 0.0});
        for (const SampleHit& hit : hits) EXPECT_EQ(hit.inside, tile == 1012) << tile;
    }
}

/// Whether two hits are the same, bit for bit.
bool sameHit(const SampleHit& a, const SampleHit& b) {
    // memcmp is stricter than ==, for instance telling 0.0 from -0.0. Exact equality is a fair
    // demand because prepare repeats the same operations on the same corners for each call.
    return a.triangle == b.triangle && a.inside == b.inside && a.overlapped == b.overlapped &&
           std::memcmp(&a.distance2, &b.distance2, sizeof a.distance2) == 0 &&
           std::memcmp(a.weights.data(), b.weights.data(), sizeof a.weights) == 0;
}

TEST(UvRaster, RowsRasterisedAloneHoldTheHitsOfTheirBand) {
    // Random overlapping quads, some reaching past the tile, so that rows see insides,
    // overlaps, padding and nothing.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> at(-0.1f, 1.05f), size(0.01f, 0.3f);
    std::vector<std::array<Uv, 4>> quads;
    for (int q = 0; q < 60; ++q) {
        const float u = at(random), v = at(random);
        // The braces matter: they evaluate the draws from left to right, so the quads follow from
        // the seed in a fixed order. Parenthesised constructor arguments would leave that order
        // open.
        quads.push_back({Uv{u, v}, Uv{u + size(random), v + 0.1f * size(random)},
                         Uv{u + size(random), v + size(random)}, Uv{u - 0.05f, v + size(random)}});
    }
    const meshfile::Mesh mesh = quadMesh(quads);
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    std::size_t compared = 0, inside = 0, padded = 0;
    // Heights 29 and 19 are not multiples of 8, so their last bands hold only 5 and 3 rows. The
    // last grid has no padding.
    for (const TileGrid grid : {TileGrid{1001, 37, 29, 1, 3.0}, TileGrid{1001, 20, 19, 3, 2.0},
                                TileGrid{1001, 64, 16, 2, 0.0}}) {
        const TileRaster raster(triangles, grid);
        // One texel row holds `samples` rows of width * samples hits: 20 * 3 * 3 = 180 in the
        // second grid.
        const std::size_t rowSamples = std::size_t(grid.width) * grid.samples * grid.samples;
        std::vector<SampleHit> band, rows;
        for (std::int32_t b = 0; b < raster.bandCount(); ++b) {
            raster.rasterBand(b, &band);
            const std::int32_t first = raster.bandFirstRow(b), end = raster.bandEndRow(b);
            // One row at a time, and the band's rows but its first together.
            for (std::int32_t y = first; y < end; ++y) {
                raster.rasterRows(b, y, y + 1, &rows);
                ASSERT_EQ(rows.size(), rowSamples);
                for (std::size_t i = 0; i < rowSamples; ++i, ++compared) {
                    const SampleHit& whole = band[std::size_t(y - first) * rowSamples + i];
                    EXPECT_TRUE(sameHit(rows[i], whole)) << "row " << y << ", sample " << i;
                    inside += whole.inside ? 1 : 0;
                    padded += whole.triangle >= 0 && !whole.inside ? 1 : 0;
                }
            }
            // Starting past the band's first row checks that the buffer is indexed from the
            // requested row, so hit i here is hit rowSamples + i of the band.
            raster.rasterRows(b, first + 1, end, &rows);
            ASSERT_EQ(rows.size(), std::size_t(end - first - 1) * rowSamples);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_TRUE(sameHit(rows[i], band[rowSamples + i])) << "band " << b;
            }
        }
    }
    // These floors make sure the random quads really produced insides and padding to compare. They
    // are loose because the standard fixes the generator's output but not that of the
    // distributions, so the quads may differ between standard libraries.
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(inside, 500u);
    EXPECT_GT(padded, 100u);
}

}  // namespace
}  // namespace tarnixcli
