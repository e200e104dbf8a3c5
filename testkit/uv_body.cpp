// SPDX-License-Identifier: Apache-2.0
#include "testkit/uv_body.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>  // std::memcpy
#include <thread>
#include <vector>

#include "cli/bake/uv_placement.h"
#include "cli/bake/uv_raster.h"
#include "cli/files/cli_error.h"
#include "meshfile/mesh.h"
#include "testkit/fuzz_input.h"

namespace tarnix::fuzz {
namespace {

using tarnixcli::SampleHit;
using tarnixcli::TileGrid;
using tarnixcli::TileRaster;
using tarnixcli::UvTriangle;
using Uv = std::array<float, 2>;
using Point2 = std::array<double, 2>;

constexpr std::int32_t WIDTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 16, 8, 4};
constexpr std::int32_t HEIGHTS[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 20, 24, 16, 8};
constexpr double PADDINGS[] = {0, 1, 2, 8, 0.5, 1.5, 2.5, 3, 4, 0, 1, 16, 64, 4096, 0.25, 6};
constexpr std::int32_t TILE_COLUMNS = 10, TILE_ROWS = 100;

// Mesh making

/// A texture coordinate: mostly on a lattice of 1/64 across the first tiles' borders (where
/// the samples of power-of-two sizes fall exactly on corners and edges), sometimes a tile
/// border or a value just beside one, a copy of an earlier value, an extreme value or NaN, or
/// any 32-bit pattern.
float uvCoordinate(FuzzInput& in, const std::vector<float>& earlier) {
    const std::uint8_t kind = in.byte();
    if (kind < 150) return static_cast<float>(static_cast<int>(in.byte()) - 32) / 64.0f;
    if (kind < 180) {
        const float borders[] = {0.0f,
                                 1.0f,
                                 2.0f,
                                 10.0f,
                                 100.0f,
                                 0.5f,
                                 -0.0f,
                                 9.0f,
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(0.0f, 1.0f),
                                 std::nextafter(10.0f, 11.0f),
                                 std::nextafter(0.0f, -1.0f),
                                 std::nextafter(100.0f, 0.0f),
                                 99.5f,
                                 1.5f};
        return borders[in.byte() % 16];
    }
    if (kind < 200 && !earlier.empty()) return earlier[in.byte() % earlier.size()];
    if (kind < 235) return FuzzInput::edgeCaseFloat(in.byte());
    return in.rawFloat();
}

struct Layout {
    meshfile::Mesh mesh;
    std::size_t partitionPolygons = 0;  // the first polygons tile `rect` without overlap
    double rect[4] = {0, 0, 0, 0};      // u0, u1, v0, v1
};

/// A polygon of its own points, each at (u, v, 0) of its texture coordinates.
void addPolygon(const std::vector<Uv>& uvs, meshfile::Mesh* mesh) {
    std::vector<std::uint32_t> polygon;
    for (const Uv& uv : uvs) {
        polygon.push_back(static_cast<std::uint32_t>(mesh->points.size()));
        mesh->points.push_back({uv[0], uv[1], 0.0f});
    }
    mesh->polygons.push_back(polygon);
    mesh->uvs.push_back(uvs);
}

void addFreePolygons(FuzzInput& in, std::size_t count, meshfile::Mesh* mesh) {
    std::vector<float> us, vs;
    for (std::size_t p = 0; p < count; ++p) {
        const std::size_t corners = 3 + in.byte() % 4;
        std::vector<Uv> uvs;
        for (std::size_t k = 0; k < corners; ++k) {
            const float u = uvCoordinate(in, us), v = uvCoordinate(in, vs);
            us.push_back(u);
            vs.push_back(v);
            uvs.push_back({u, v});
        }
        addPolygon(uvs, mesh);
    }
}

/// A rectangle cut into up to 4 x 4 quads whose inner corners move by up to an eighth of a
/// cell and whose border corners move only along the border, on a lattice of 1/512 (so that
/// every corner and every edge function is exact): a partition of the rectangle into convex
/// quads sharing their points. Each quad starts at any of its corners, in either winding, so
/// that the fan's diagonal and the orientation vary.
void addPartition(FuzzInput& in, Layout* layout) {
    const int cols = 1 + in.byte() % 4, rows = 1 + in.byte() % 4;
    const int u0 = in.byte() % 64, v0 = in.byte() % 64;          // in 1/64
    const int cu = 4 + in.byte() % 28, cv = 4 + in.byte() % 28;  // a cell, in 1/64
    meshfile::Mesh& mesh = layout->mesh;
    const std::uint32_t first = static_cast<std::uint32_t>(mesh.points.size());
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i <= cols; ++i) {
            int x = (u0 + i * cu) * 8, y = (v0 + j * cv) * 8;  // in 1/512
            if (i > 0 && i < cols) x += static_cast<int>(in.byte() % (2 * cu + 1)) - cu;
            if (j > 0 && j < rows) y += static_cast<int>(in.byte() % (2 * cv + 1)) - cv;
            mesh.points.push_back({x / 512.0f, y / 512.0f, 0.0f});
        }
    }
    const auto at = [&](int i, int j) { return first + std::uint32_t(j * (cols + 1) + i); };
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            std::array<std::uint32_t, 4> quad = {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                 at(i, j + 1)};
            const std::uint8_t turn = in.byte();
            std::rotate(quad.begin(), quad.begin() + turn % 4, quad.end());
            if (turn & 4) std::reverse(quad.begin(), quad.end());
            std::vector<Uv> uvs;
            for (std::uint32_t point : quad)
                uvs.push_back({mesh.points[point][0], mesh.points[point][1]});
            mesh.polygons.push_back(std::span<const std::uint32_t>(quad.begin(), quad.end()));
            mesh.uvs.push_back(uvs);
        }
    }
    layout->partitionPolygons = mesh.polygons.size();
    layout->rect[0] = u0 / 64.0;
    layout->rect[1] = (u0 + cols * cu) / 64.0;
    layout->rect[2] = v0 / 64.0;
    layout->rect[3] = (v0 + rows * cv) / 64.0;
}

// Checks

std::string where(std::int32_t sx, std::int32_t sy, const TileGrid& grid) {
    return " at sample (" + std::to_string(sx) + ", " + std::to_string(sy) + ") of tile " +
           std::to_string(grid.tile) + " " + std::to_string(grid.width) + "x" +
           std::to_string(grid.height) + " samples " + std::to_string(grid.samples) + " padding " +
           std::to_string(grid.padding);
}

bool inRange(const Point2& uv) {
    return uv[0] >= 0.0 && uv[0] <= double(TILE_COLUMNS) && uv[1] >= 0.0 &&
           uv[1] <= double(TILE_ROWS);
}

/// One axis of a polygon's corners as placeCorners promises: with `wrap` moved by one whole
/// number of tiles that puts their mean in 0..1, else not moved; then each corner as it was or
/// put onto a tile border at most the tolerance away; and every corner as it was when all lie
/// within the borders of one tile. Polygons with coordinates that are not finite or large
/// enough to round when moved are left out.
std::string checkPlacedAxis(std::span<const Uv> file, const std::vector<Point2>& placed, int a,
                            bool wrap) {
    for (const Uv& uv : file) {
        if (!(std::abs(uv[a]) < 1e6f)) return "";
    }
    const double shift = std::round(placed[0][a] - double(file[0][a]));
    if (!wrap && shift != 0.0) return "moved by whole tiles without wrap";
    double sum = 0.0, low = INFINITY, high = -INFINITY;
    for (const Uv& uv : file) {
        const double moved = double(uv[a]) + shift;
        sum += moved;
        low = std::min(low, moved);
        high = std::max(high, moved);
    }
    const double mean = sum / double(file.size());
    if (wrap && !(mean >= -1e-9 && mean <= 1.0 + 1e-9)) return "wrapped off 0..1";
    const bool oneTile = high <= std::floor(low) + 1.0;
    for (std::size_t k = 0; k < file.size(); ++k) {
        const double moved = double(file[k][a]) + shift, got = placed[k][a];
        if (got == moved) continue;
        if (oneTile) return "moved a corner of a polygon within one tile";
        if (!(std::abs(got - moved) <= tarnixcli::UV_BORDER_TOLERANCE && got == std::floor(got)))
            return "moved a corner by more than the tolerance, or off a border";
    }
    return "";
}

/// The fan of every polygon, as uvTriangles promises: corners 0, k, k + 1 in file order, each
/// corner the same in every triangle of its fan, placed as checkPlacedAxis checks.
std::string checkFans(const meshfile::Mesh& mesh, const std::vector<UvTriangle>& triangles,
                      bool wrap) {
    std::size_t next = 0;
    for (std::uint32_t p = 0; p < mesh.polygons.size(); ++p) {
        std::span<const std::uint32_t> polygon = mesh.polygons[p];
        std::vector<Point2> placed(polygon.size());
        for (std::size_t k = 1; k + 1 < polygon.size(); ++k, ++next) {
            if (next >= triangles.size()) return "fewer fan triangles than the polygons have";
            const UvTriangle& t = triangles[next];
            const std::size_t corners[3] = {0, k, k + 1};
            bool same = t.polygon == p;
            for (int c = 0; c < 3; ++c) {
                same = same && t.points[c] == polygon[corners[c]];
                if (k == 1 || c == 2) {
                    placed[corners[c]] = t.uv[c];
                } else {
                    same = same && std::memcmp(&t.uv[c], &placed[corners[c]], sizeof(Point2)) == 0;
                }
            }
            if (!same)
                return "fan triangle " + std::to_string(next) + " is not polygon " +
                       std::to_string(p) + "'s corners 0, k, k + 1";
        }
        if (polygon.size() < 3) continue;
        for (int a = 0; a < 2; ++a) {
            if (std::string wrong = checkPlacedAxis(mesh.uvs[p], placed, a, wrap); !wrong.empty())
                return "polygon " + std::to_string(p) + (a == 0 ? " U: " : " V: ") + wrong;
        }
    }
    return next == triangles.size() ? "" : "more fan triangles than the polygons have";
}

/// tilesOf refuses exactly the layouts with a corner outside U 0..10, V 0..100 (NaN
/// included), naming the first such polygon; otherwise its tiles are ascending, distinct and
/// real tiles.
std::string checkTiles(const std::vector<UvTriangle>& triangles, std::vector<std::int32_t>* tiles,
                       bool* refused) {
    std::int64_t firstOutside = -1;
    for (const UvTriangle& t : triangles) {
        for (const Point2& uv : t.uv) {
            if (!inRange(uv) && firstOutside < 0) firstOutside = t.polygon;
        }
    }
    *refused = false;
    try {
        *tiles = tarnixcli::tilesOf(triangles);
    } catch (const tarnixcli::CliError& error) {
        *refused = true;
        const std::string expected = "polygon " + std::to_string(firstOutside + 1) + " ";
        if (firstOutside < 0)
            return std::string("refused a layout inside the tiles: ") + error.what();
        if (std::string(error.what()).rfind(expected, 0) != 0) {
            return std::string("refusal does not name polygon ") +
                   std::to_string(firstOutside + 1) + ": " + error.what();
        }
        return "";
    }
    if (firstOutside >= 0) {
        return "accepted polygon " + std::to_string(firstOutside + 1) +
               " whose texture coordinates are outside the tiles or not numbers";
    }
    for (std::size_t k = 0; k < tiles->size(); ++k) {
        const std::int32_t tile = (*tiles)[k];
        if (tile < 1001 || tile > tarnixcli::tileNumber(TILE_COLUMNS - 1, TILE_ROWS - 1) ||
            (k > 0 && tile <= (*tiles)[k - 1])) {
            return "tile list not ascending real tiles at " + std::to_string(tile);
        }
    }
    if (triangles.empty() != tiles->empty()) return "tiles of no triangles, or none of some";
    return "";
}

/// Every sample of a tile, row of samples by row of samples, the bands in order, and the band
/// rows checked to cut the tile's rows in order.
std::string rasterAll(const TileRaster& raster, const TileGrid& grid, std::vector<SampleHit>* all) {
    const std::size_t rowSamples = std::size_t(grid.width) * grid.samples * grid.samples;
    all->clear();
    std::vector<SampleHit> band;
    std::int32_t row = 0;
    for (std::int32_t b = 0; b < raster.bandCount(); ++b) {
        if (raster.bandFirstRow(b) != row || raster.bandEndRow(b) <= row)
            return "band rows not in order";
        raster.rasterBand(b, &band);
        row = raster.bandEndRow(b);
        if (band.size() != std::size_t(row - raster.bandFirstRow(b)) * rowSamples) {
            return "band " + std::to_string(b) + " holds a wrong count of samples";
        }
        all->insert(all->end(), band.begin(), band.end());
    }
    return row == grid.height ? "" : "bands do not reach the tile's last row";
}

std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool sameHit(const SampleHit& a, const SampleHit& b) {
    bool same = a.triangle == b.triangle && a.inside == b.inside && a.overlapped == b.overlapped &&
                bitsOf(a.distance2) == bitsOf(b.distance2);
    for (int k = 0; k < 3; ++k) same = same && bitsOf(a.weights[k]) == bitsOf(b.weights[k]);
    return same;
}

/// The bands rasterised by two threads taking them in turn from a counter, as the bake's
/// workers do, each with its own reused buffer: the same hits bit for bit as one thread's.
std::string checkSplits(const TileRaster& raster, const TileGrid& grid,
                        const std::vector<SampleHit>& reference) {
    const std::size_t bandSamples =
        std::size_t(TileRaster::BAND_ROWS) * grid.width * grid.samples * grid.samples;
    std::vector<SampleHit> threaded(reference.size());
    std::atomic<std::int32_t> next{0};
    const auto worker = [&] {
        std::vector<SampleHit> hits;
        for (std::int32_t b; (b = next.fetch_add(1)) < raster.bandCount();) {
            raster.rasterBand(b, &hits);
            std::copy(hits.begin(), hits.end(), threaded.begin() + b * bandSamples);
        }
    };
    std::thread other(worker);
    worker();
    other.join();
    for (std::size_t k = 0; k < reference.size(); ++k) {
        if (!sameHit(threaded[k], reference[k])) {
            return "sample " + std::to_string(k) + " differs between band splits";
        }
    }
    return "";
}

/// A triangle in texel units as the rasteriser's mapping documents it, measured apart from it
/// in long double.
struct Measured {
    std::array<Point2, 3> corner;
    long double area;   // twice the signed area
    long double scale;  // the largest coordinate magnitude of the corners and the tile, plus 1
    long double shortest;
    std::array<double, 2> low, high;  // the box
    bool isLive;  // finite and clearly not degenerate: the rasteriser must keep it

    long double areaTolerance() const { return 64.0L * DBL_EPSILON * scale * scale; }
    long double lengthTolerance() const {
        return 64.0L * DBL_EPSILON * scale * (1.0L + scale / shortest);
    }
    /// The three edge functions at s, positive inside whatever the winding.
    std::array<long double, 3> edges(const Point2& s) const {
        std::array<long double, 3> e{};
        for (int k = 0; k < 3; ++k) {
            const Point2 &p = corner[k], &q = corner[(k + 1) % 3];
            e[k] = ((long double)q[0] - p[0]) * ((long double)s[1] - p[1]) -
                   ((long double)q[1] - p[1]) * ((long double)s[0] - p[0]);
            if (area < 0) e[k] = -e[k];
        }
        return e;
    }
    bool isClearlyInside(const Point2& s) const {
        if (s[0] < low[0] || s[0] > high[0] || s[1] < low[1] || s[1] > high[1]) return false;
        for (long double e : edges(s)) {
            if (!(e > areaTolerance())) return false;
        }
        return true;
    }
    bool isClearlyOutside(const Point2& s) const {
        for (long double e : edges(s)) {
            if (e < -areaTolerance()) return true;
        }
        return false;
    }
    /// Whether the triangle's boundary comes nearer than r to s (r > 0; s outside it).
    bool isNearerThan(const Point2& s, long double r) const {
        if (!(r > 0)) return false;
        const long double bx =
            std::max({0.0L, (long double)low[0] - s[0], s[0] - (long double)high[0]});
        const long double by =
            std::max({0.0L, (long double)low[1] - s[1], s[1] - (long double)high[1]});
        return bx * bx + by * by < r * r && distance2(s) < r * r;
    }
    long double distance2(const Point2& s) const {
        long double best = INFINITY;
        for (int k = 0; k < 3; ++k) {
            const Point2 &p = corner[k], &q = corner[(k + 1) % 3];
            const long double ex = (long double)q[0] - p[0], ey = (long double)q[1] - p[1];
            const long double sx = (long double)s[0] - p[0], sy = (long double)s[1] - p[1];
            const long double length2 = ex * ex + ey * ey;
            const long double t =
                length2 > 0 ? std::clamp((sx * ex + sy * ey) / length2, 0.0L, 1.0L) : 0.0L;
            const long double dx = sx - t * ex, dy = sy - t * ey;
            best = std::min(best, dx * dx + dy * dy);
        }
        return best;
    }
    /// The point of barycentric weights w.
    std::array<long double, 2> point(const std::array<double, 3>& w) const {
        std::array<long double, 2> p{0, 0};
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 2; ++a) p[a] += (long double)w[k] * corner[k][a];
        }
        return p;
    }
};

Measured measure(const UvTriangle& t, const TileGrid& grid) {
    const std::int32_t tileU = (grid.tile - 1001) % TILE_COLUMNS;
    const std::int32_t tileV = (grid.tile - 1001) / TILE_COLUMNS;
    Measured m{};
    m.scale = 1.0L + std::max(grid.width, grid.height);
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
        m.corner[k] = {(double(t.uv[k][0]) - tileU) * grid.width,
                       (1.0 - (double(t.uv[k][1]) - tileV)) * grid.height};
        for (double c : m.corner[k]) {
            finite = finite && std::isfinite(c);
            m.scale = std::max(m.scale, 1.0L + std::abs((long double)c));
        }
    }
    const Point2 &a = m.corner[0], &b = m.corner[1], &c = m.corner[2];
    m.area = ((long double)b[0] - a[0]) * ((long double)c[1] - a[1]) -
             ((long double)b[1] - a[1]) * ((long double)c[0] - a[0]);
    m.shortest = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const Point2 &p = m.corner[k], &q = m.corner[(k + 1) % 3];
        m.shortest =
            std::min(m.shortest, std::hypot((long double)q[0] - p[0], (long double)q[1] - p[1]));
    }
    for (int a = 0; a < 2; ++a) {
        m.low[a] = std::min({m.corner[0][a], m.corner[1][a], m.corner[2][a]});
        m.high[a] = std::max({m.corner[0][a], m.corner[1][a], m.corner[2][a]});
    }
    m.isLive = finite && std::abs(m.area) > 8.0L * m.areaTolerance();
    return m;
}

/// Weights of a convex combination: finite, each in 0..1, summing to 1 within rounding.
bool isConvex(const std::array<double, 3>& w) {
    double sum = 0.0;
    for (double x : w) {
        if (!(x >= 0.0 && x <= 1.0)) return false;
        sum += x;
    }
    return std::abs(sum - 1.0) <= 4.0 * DBL_EPSILON;
}

struct TileCase {
    const std::vector<UvTriangle>* triangles;
    const Layout* layout;
    TileGrid grid;
    std::vector<SampleHit> hits;                // every sample, all triangles
    std::vector<std::vector<SampleHit>> alone;  // every sample, each triangle alone
    std::vector<Measured> measured;
};

/// One sample against the rules: inside takes the first triangle in file order that has it
/// inside, with its barycentric weights; otherwise the nearest triangle's nearest point within
/// the padding (ties to the first in file order); otherwise nothing. Each triangle alone gives
/// the rules' terms; the geometry measured apart checks them.
std::string checkSample(const TileCase& c, std::int32_t sx, std::int32_t sy) {
    const std::int32_t n = c.grid.samples;
    const std::size_t index = std::size_t(sy) * c.grid.width * n + sx;
    const Point2 s{(sx / n) + ((sx % n) + 0.5) / n, (sy / n) + ((sy % n) + 0.5) / n};
    const SampleHit& hit = c.hits[index];
    const std::int32_t count = static_cast<std::int32_t>(c.triangles->size());
    if (hit.triangle < -1 || hit.triangle >= count)
        return "triangle index out of range" + where(sx, sy, c.grid);
    std::int32_t firstInside = -1, nearest = -1, firstClear = -1;
    double nearest2 = 0.0;
    bool overlapped = false;  // inside triangles of two polygons
    for (std::int32_t t = 0; t < count; ++t) {
        const SampleHit& own = c.alone[t][index];
        if (own.triangle >= 0 && own.inside && firstInside >= 0) {
            overlapped =
                overlapped || (*c.triangles)[t].polygon != (*c.triangles)[firstInside].polygon;
        }
        if (own.triangle >= 0 && own.inside && firstInside < 0) firstInside = t;
        if (own.triangle >= 0 && !own.inside && (nearest < 0 || own.distance2 < nearest2)) {
            nearest = t, nearest2 = own.distance2;
        }
        if (c.measured[t].isLive && firstClear < 0 && c.measured[t].isClearlyInside(s))
            firstClear = t;
    }
    if (hit.overlapped != overlapped) {
        return std::string(overlapped ? "an overlap not flagged" : "an overlap flagged wrongly") +
               where(sx, sy, c.grid);
    }
    if (firstClear >= 0 && !(hit.inside && hit.triangle <= firstClear)) {
        return "a sample clearly inside triangle " + std::to_string(firstClear) +
               " is not covered by it or an earlier one" + where(sx, sy, c.grid);
    }
    if (hit.triangle < 0) {
        if (firstInside >= 0 || nearest >= 0)
            return "a sample its triangles reach has no hit" + where(sx, sy, c.grid);
        for (const Measured& m : c.measured) {
            if (m.isLive && m.isNearerThan(s, c.grid.padding - m.lengthTolerance())) {
                return "a sample within the padding of a triangle has no hit" +
                       where(sx, sy, c.grid);
            }
        }
        return "";
    }
    const Measured& m = c.measured[hit.triangle];
    if (!isConvex(hit.weights))
        return "weights are not a convex combination" + where(sx, sy, c.grid);
    const std::array<long double, 2> p = m.point(hit.weights);
    const long double gap = std::hypot(p[0] - s[0], p[1] - s[1]);
    if (hit.inside) {
        if (hit.triangle != firstInside) {
            return "inside owner " + std::to_string(hit.triangle) + " is not the first triangle " +
                   std::to_string(firstInside) + " that has the sample inside" +
                   where(sx, sy, c.grid);
        }
        if (hit.distance2 != 0.0) return "an inside hit has a distance" + where(sx, sy, c.grid);
        if (m.isLive && m.isClearlyOutside(s))
            return "inside a triangle it is clearly outside of" + where(sx, sy, c.grid);
        const long double tolerance =
            256.0L * DBL_EPSILON * m.scale * (1.0L + m.scale * m.scale / std::abs(m.area));
        if (!(gap <= tolerance))
            return "the weights' point is not the sample" + where(sx, sy, c.grid);
        return "";
    }
    if (firstInside >= 0)
        return "padded although triangle " + std::to_string(firstInside) + " has it inside" +
               where(sx, sy, c.grid);
    if (hit.triangle != nearest || hit.distance2 != nearest2) {
        return "padding from triangle " + std::to_string(hit.triangle) +
               ", not the first nearest " + std::to_string(nearest) + where(sx, sy, c.grid);
    }
    if (!(hit.distance2 <= c.grid.padding * c.grid.padding))
        return "padded beyond the padding" + where(sx, sy, c.grid);
    if (hit.weights[0] != 0.0 && hit.weights[1] != 0.0 && hit.weights[2] != 0.0) {
        return "a padding point off the triangle's edges" + where(sx, sy, c.grid);
    }
    const long double distance = std::sqrt((long double)hit.distance2);
    if (!(std::abs(gap - distance) <= m.lengthTolerance())) {
        return "the padding point is not at the hit's distance" + where(sx, sy, c.grid);
    }
    for (std::int32_t t = 0; t < count; ++t) {
        const Measured& other = c.measured[t];
        if (other.isLive &&
            other.isNearerThan(s, distance - other.lengthTolerance() - m.lengthTolerance())) {
            return "triangle " + std::to_string(t) + " is nearer than the padding's" +
                   where(sx, sy, c.grid);
        }
    }
    return "";
}

/// A partition's triangles alone: a sample strictly inside the rectangle has exactly one
/// owner, one on its border at most one, one outside none.
std::string checkPartition(const TileCase& c, std::int32_t sx, std::int32_t sy) {
    const Layout& layout = *c.layout;
    if (layout.partitionPolygons == 0) return "";
    const std::int32_t n = c.grid.samples;
    const std::int32_t tileU = (c.grid.tile - 1001) % TILE_COLUMNS;
    const std::int32_t tileV = (c.grid.tile - 1001) / TILE_COLUMNS;
    const double x0 = (layout.rect[0] - tileU) * c.grid.width,
                 x1 = (layout.rect[1] - tileU) * c.grid.width;
    const double y0 = (1.0 - (layout.rect[3] - tileV)) * c.grid.height;
    const double y1 = (1.0 - (layout.rect[2] - tileV)) * c.grid.height;
    const Point2 s{(sx / n) + ((sx % n) + 0.5) / n, (sy / n) + ((sy % n) + 0.5) / n};
    const std::size_t index = std::size_t(sy) * c.grid.width * n + sx;
    int owners = 0;
    for (std::size_t t = 0; t < c.triangles->size(); ++t) {
        if ((*c.triangles)[t].polygon >= layout.partitionPolygons) break;
        owners += c.alone[t][index].inside ? 1 : 0;
    }
    const bool strictly = s[0] > x0 && s[0] < x1 && s[1] > y0 && s[1] < y1;
    const bool closed = s[0] >= x0 && s[0] <= x1 && s[1] >= y0 && s[1] <= y1;
    if (strictly ? owners != 1 : owners > (closed ? 1 : 0)) {
        return std::to_string(owners) + " owners in the partition" + where(sx, sy, c.grid);
    }
    return "";
}

std::string checkTile(const std::vector<UvTriangle>& triangles, const Layout& layout,
                      const TileGrid& grid) {
    TileCase c{&triangles, &layout, grid, {}, {}, {}};
    const TileRaster raster(triangles, grid);
    if (raster.bandCount() != (grid.height + TileRaster::BAND_ROWS - 1) / TileRaster::BAND_ROWS) {
        return "wrong band count";
    }
    if (std::string wrong = rasterAll(raster, grid, &c.hits); !wrong.empty()) return wrong;
    if (std::string wrong = checkSplits(raster, grid, c.hits); !wrong.empty()) return wrong;
    for (const UvTriangle& t : triangles) {
        c.alone.emplace_back();
        const std::vector<UvTriangle> one{t};
        if (std::string wrong = rasterAll(TileRaster(one, grid), grid, &c.alone.back());
            !wrong.empty()) {
            return wrong;
        }
        c.measured.push_back(measure(t, grid));
    }
    for (std::int32_t sy = 0; sy < grid.height * grid.samples; ++sy) {
        for (std::int32_t sx = 0; sx < grid.width * grid.samples; ++sx) {
            if (std::string wrong = checkSample(c, sx, sy); !wrong.empty()) return wrong;
            if (std::string wrong = checkPartition(c, sx, sy); !wrong.empty()) return wrong;
        }
    }
    return "";
}

/// A tile the list leaves out has no sample inside a triangle.
std::string checkLeftOut(const std::vector<UvTriangle>& triangles, TileGrid grid,
                         const std::vector<std::int32_t>& tiles, std::uint8_t pick) {
    const std::int32_t u = (grid.tile - 1001) % TILE_COLUMNS + (pick % 3) - 1;
    const std::int32_t v = (grid.tile - 1001) / TILE_COLUMNS + (pick / 3 % 3) - 1;
    if (u < 0 || u >= TILE_COLUMNS || v < 0 || v >= TILE_ROWS) return "";
    grid.tile = tarnixcli::tileNumber(u, v);
    if (std::binary_search(tiles.begin(), tiles.end(), grid.tile)) return "";
    const TileRaster raster(triangles, grid);
    std::vector<SampleHit> hits;
    for (std::int32_t b = 0; b < raster.bandCount(); ++b) {
        raster.rasterBand(b, &hits);
        for (const SampleHit& hit : hits) {
            if (hit.inside)
                return "tile " + std::to_string(grid.tile) +
                       " has samples inside but is not listed";
        }
    }
    return "";
}

}  // namespace

std::string runUvCase(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    TileGrid grid;
    grid.width = WIDTHS[in.byte() % 16];
    grid.height = HEIGHTS[in.byte() % 16];
    const std::uint8_t samples = in.byte();
    grid.samples = samples % 16 == 0 ? 3 : samples % 8 == 1 ? 2 : 1;
    grid.padding = PADDINGS[in.byte() % 16];
    const std::uint8_t tilePick = in.byte(), leftOutPick = in.byte();

    Layout layout;
    if (mode & 1) {
        addPartition(in, &layout);
        addFreePolygons(in, (mode >> 1) & 3, &layout.mesh);
    } else {
        addFreePolygons(in, 1 + in.byte() % 8, &layout.mesh);
    }
    meshfile::Mesh& mesh = layout.mesh;
    if ((mode & 0x18) == 0x18) {  // a polygon short of one texture coordinate: no triangles
        const std::size_t shortened = in.byte() % mesh.uvs.size();
        meshfile::CornerTable<Uv> uvs;
        for (std::size_t p = 0; p < mesh.uvs.size(); ++p) {
            const auto corners = mesh.uvs[p];
            uvs.push_back(corners.first(corners.size() - (p == shortened ? 1 : 0)));
        }
        mesh.uvs = std::move(uvs);
        return tarnixcli::uvTriangles(mesh).empty() ? "" : "triangles of a mesh short of UVs";
    }
    const std::vector<UvTriangle> triangles = tarnixcli::uvTriangles(mesh);
    if (std::string wrong = checkFans(mesh, triangles, false); !wrong.empty()) return wrong;
    if (std::string wrong = checkFans(mesh, tarnixcli::uvTriangles(mesh, true), true);
        !wrong.empty()) {
        return "wrapped: " + wrong;
    }
    std::vector<std::int32_t> tiles;
    bool refused = false;
    if (std::string wrong = checkTiles(triangles, &tiles, &refused); !wrong.empty()) return wrong;
    if (refused) return "";  // the bake stops there
    grid.tile = tiles.empty() ? 1001 : tiles[tilePick % tiles.size()];
    if (std::string wrong = checkTile(triangles, layout, grid); !wrong.empty()) return wrong;
    return checkLeftOut(triangles, grid, tiles, leftOutPick);
}

}  // namespace tarnix::fuzz
