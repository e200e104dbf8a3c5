// SPDX-License-Identifier: Apache-2.0
#include "cli/bake/uv_raster.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "cli/bake/uv_placement.h"
#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

using Point2 = std::array<double, 2>;

/// The edge function of (p, q) at s, in texel units: twice the signed area of (p, q, s).
/// Computed from the lesser endpoint so that the two
/// triangles of a shared edge get exactly opposite values and no sample falls between them.
double edgeFunction(const Point2& p, const Point2& q, const Point2& s) {
    const bool forward = p < q;
    const Point2& a = forward ? p : q;
    const Point2& b = forward ? q : p;
    const double e = (b[0] - a[0]) * (s[1] - a[1]) - (b[1] - a[1]) * (s[0] - a[0]);
    return forward ? e : -e;
}

/// The tie rule: a sample exactly on edge p -> q (interior on its positive side) belongs to
/// the triangle when the edge runs down the image, or along a row towards -x. Of the two
/// triangles sharing an edge exactly one owns it.
bool ownsEdge(const Point2& p, const Point2& q) {
    const double dy = q[1] - p[1], dx = q[0] - p[0];
    return dy > 0.0 || (dy == 0.0 && dx < 0.0);
}

bool insideEdge(double e, const Point2& p, const Point2& q) {
    return e > 0.0 || (e == 0.0 && ownsEdge(p, q));
}

/// The nearest point of segment p-q to s: its parameter from p, and the squared distance.
/// Measured from the lesser endpoint, so that both triangles of an edge find the same point.
void nearestOnEdge(const Point2& p, const Point2& q, const Point2& s, double* fromP,
                   double* distance2) {
    const bool forward = p < q;
    const Point2& a = forward ? p : q;
    const Point2& b = forward ? q : p;
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double length2 = ex * ex + ey * ey;
    double t = length2 > 0.0 ? ((s[0] - a[0]) * ex + (s[1] - a[1]) * ey) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double dx = s[0] - (a[0] + t * ex), dy = s[1] - (a[1] + t * ey);
    *distance2 = dx * dx + dy * dy;
    *fromP = forward ? t : 1.0 - t;
}

/// Whether `candidate` replaces `best`: inside beats padded, a nearer padded one beats a
/// farther one, and on a tie the earlier triangle (rasterised first) stays.
bool better(const SampleHit& candidate, const SampleHit& best) {
    if (best.triangle < 0) return true;
    if (candidate.inside != best.inside) return candidate.inside;
    return !candidate.inside && candidate.distance2 < best.distance2;
}

std::int32_t floorToInt(double value) { return static_cast<std::int32_t>(std::floor(value)); }

}  // namespace

std::vector<UvTriangle> uvTriangles(const meshfile::Mesh& mesh, bool wrap, std::size_t* moved) {
    return uvTriangles(mesh, mesh.uvs, wrap, moved);
}

std::vector<UvTriangle> uvTriangles(const meshfile::Mesh& mesh,
                                    const decltype(meshfile::Mesh::uvs)& uvs, bool wrap,
                                    std::size_t* moved) {
    std::vector<UvTriangle> triangles;
    if (moved != nullptr) *moved = 0;
    if (uvs.size() != mesh.polygons.size()) return triangles;
    // Sized once: grown by doubling, the array would take up to three times its size while
    // it moves (64 bytes a triangle).
    std::size_t count = 0;
    for (const auto& polygon : mesh.polygons) count += polygon.size() > 2 ? polygon.size() - 2 : 0;
    triangles.reserve(count);
    std::vector<std::array<double, 2>> uv;
    std::size_t movedPolygons = 0;
    for (std::uint32_t p = 0; p < mesh.polygons.size(); ++p) {
        const auto& polygon = mesh.polygons[p];
        if (uvs[p].size() != polygon.size()) return {};
        if (placeCorners(uvs[p], wrap, &uv)) ++movedPolygons;
        for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
            triangles.push_back(
                {p, {polygon[0], polygon[k], polygon[k + 1]}, {uv[0], uv[k], uv[k + 1]}});
        }
    }
    if (moved != nullptr) *moved = movedPolygons;
    return triangles;
}

std::int32_t tileNumber(std::int32_t u, std::int32_t v) { return 1001 + u + TILE_COLUMNS * v; }

std::vector<std::int32_t> tilesOf(const std::vector<UvTriangle>& triangles) {
    std::set<std::int32_t> tiles;
    for (const UvTriangle& t : triangles) {
        // Corner by corner: a NaN orders against nothing, so std::min and std::max of the
        // corners drop it unless it comes first, and the box alone would let it through.
        for (const std::array<double, 2>& uv : t.uv) {
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) {
                throw CliError("polygon " + std::to_string(t.polygon + 1) +
                               " has texture coordinates that are not finite numbers");
            }
        }
        double low[2], high[2];
        for (int a = 0; a < 2; ++a) {
            low[a] = std::min({t.uv[0][a], t.uv[1][a], t.uv[2][a]});
            high[a] = std::max({t.uv[0][a], t.uv[1][a], t.uv[2][a]});
        }
        if (!(low[0] >= 0.0 && high[0] <= double(TILE_COLUMNS) && low[1] >= 0.0 &&
              high[1] <= double(MAX_TILE_ROWS))) {
            throw CliError("polygon " + std::to_string(t.polygon + 1) +
                           " has texture coordinates outside the UDIM tiles (U 0 to 10, V 0 to " +
                           std::to_string(MAX_TILE_ROWS) + ")");
        }
        // A tile [n, n + 1) per axis; a box ending on a tile's edge stops in that tile, and
        // one on the far edge of the last column or row (U 10, V 100) lies in that one.
        const std::int32_t count[2] = {TILE_COLUMNS, MAX_TILE_ROWS};
        std::int32_t first[2], last[2];
        for (int a = 0; a < 2; ++a) {
            first[a] = std::min(floorToInt(low[a]), count[a] - 1);
            last[a] =
                std::min(std::max(first[a], static_cast<std::int32_t>(std::ceil(high[a])) - 1),
                         count[a] - 1);
        }
        for (std::int32_t v = first[1]; v <= last[1]; ++v) {
            for (std::int32_t u = first[0]; u <= last[0]; ++u) tiles.insert(tileNumber(u, v));
        }
    }
    return {tiles.begin(), tiles.end()};
}

TileRaster::TileRaster(const std::vector<UvTriangle>& triangles, const TileGrid& grid)
    : triangles_(triangles),
      grid_(grid),
      tileU_((grid.tile - 1001) % TILE_COLUMNS),
      tileV_((grid.tile - 1001) / TILE_COLUMNS),
      bins_((grid.height + BAND_ROWS - 1) / BAND_ROWS) {
    const double d = grid.padding;
    for (std::size_t index = 0; index < triangles.size(); ++index) {
        Prepared p;
        if (!prepare(static_cast<std::int32_t>(index), &p)) continue;
        // The bands the box dilated by the padding reaches.
        const std::int32_t firstBand = std::max(0, floorToInt(p.low[1] - d) / BAND_ROWS);
        const std::int32_t lastBand =
            std::min(bandCount() - 1, std::max(0, floorToInt(p.high[1] + d)) / BAND_ROWS);
        for (std::int32_t band = firstBand; band <= lastBand; ++band) {
            bins_[band].push_back(static_cast<std::int32_t>(index));
        }
    }
}

bool TileRaster::prepare(std::int32_t index, Prepared* p) const {
    const UvTriangle& t = triangles_[std::size_t(index)];
    *p = {index, t.polygon, {}, {0, 1, 2}, {}, {}};
    for (int k = 0; k < 3; ++k) {
        p->corner[k] = {(t.uv[k][0] - tileU_) * grid_.width,
                        (1.0 - (t.uv[k][1] - tileV_)) * grid_.height};
    }
    const double area = edgeFunction(p->corner[0], p->corner[1], p->corner[2]);
    if (area == 0.0 || !std::isfinite(area)) return false;  // covers nothing
    if (area < 0.0) {
        std::swap(p->corner[1], p->corner[2]);
        std::swap(p->order[1], p->order[2]);
    }
    for (int a = 0; a < 2; ++a) {
        p->low[a] = std::min({p->corner[0][a], p->corner[1][a], p->corner[2][a]});
        p->high[a] = std::max({p->corner[0][a], p->corner[1][a], p->corner[2][a]});
    }
    const double d = grid_.padding;
    return !(p->high[0] + d < 0.0 || p->low[0] - d > grid_.width || p->high[1] + d < 0.0 ||
             p->low[1] - d > grid_.height);
}

std::int32_t TileRaster::bandEndRow(std::int32_t band) const {
    return std::min(grid_.height, (band + 1) * BAND_ROWS);
}

void TileRaster::rasterBand(std::int32_t band, std::vector<SampleHit>* hits) const {
    rasterRows(band, bandFirstRow(band), bandEndRow(band), hits);
}

void TileRaster::rasterRows(std::int32_t band, std::int32_t first, std::int32_t end,
                            std::vector<SampleHit>* hits) const {
    hits->assign(std::size_t(end - first) * grid_.samples * grid_.samples * grid_.width, {});
    // Every triangle's inside first, then the padding of the samples no triangle covers.
    Prepared p;
    for (std::int32_t index : bins_[band]) {
        if (prepare(index, &p)) rasterTriangle<Pass::Inside>(p, first, end, hits);
    }
    for (std::int32_t index : bins_[band]) {
        if (prepare(index, &p)) rasterTriangle<Pass::Padding>(p, first, end, hits);
    }
}

template <TileRaster::Pass pass>
void TileRaster::rasterTriangle(const Prepared& t, std::int32_t firstRow, std::int32_t endRow,
                                std::vector<SampleHit>* hits) const {
    const std::int32_t n = grid_.samples;
    const std::int32_t columns = grid_.width * n;
    // Sample columns and rows whose positions may lie in the box, dilated by the padding in
    // the padding pass (a conservative range: the exact test below decides).
    const double dilation = pass == Pass::Padding ? grid_.padding : 0.0;
    const std::int32_t sx0 = std::max(0, floorToInt((t.low[0] - dilation) * n) - 1);
    const std::int32_t sx1 = std::min(columns - 1, floorToInt((t.high[0] + dilation) * n) + 1);
    const std::int32_t sy0 = std::max(firstRow * n, floorToInt((t.low[1] - dilation) * n) - 1);
    const std::int32_t sy1 = std::min(endRow * n - 1, floorToInt((t.high[1] + dilation) * n) + 1);
    for (std::int32_t sy = sy0; sy <= sy1; ++sy) {
        const double py = (sy / n) + ((sy % n) + 0.5) / n;
        const auto sample = [n, py](std::int32_t sx) {
            return Point2{(sx / n) + ((sx % n) + 0.5) / n, py};
        };
        SampleHit* row = &(*hits)[std::size_t(sy - firstRow * n) * columns];
        for (std::int32_t sx = sx0; sx <= sx1; ++sx) {
            SampleHit& slot = row[sx];
            if (slot.inside) {  // by an earlier triangle, or in the first pass
                // Counted once per sample, against another polygon's triangle only.
                if constexpr (pass == Pass::Inside) {
                    if (!slot.overlapped && triangles_[slot.triangle].polygon != t.polygon) {
                        slot.overlapped = covers(t, sample(sx));
                    }
                }
                continue;
            }
            const Point2 s = sample(sx);
            SampleHit hit;
            if constexpr (pass == Pass::Inside) {
                if (!insideHit(t, s, &hit)) continue;
            } else {
                if (!paddingHit(t, s, &hit)) continue;
            }
            if (better(hit, slot)) slot = hit;
        }
    }
}

bool TileRaster::covers(const Prepared& t, const Point2& s) const {
    // As insideHit decides, an edge at a time.
    const Point2 &a = t.corner[0], &b = t.corner[1], &c = t.corner[2];
    return insideEdge(edgeFunction(b, c, s), b, c) && insideEdge(edgeFunction(c, a, s), c, a) &&
           insideEdge(edgeFunction(a, b, s), a, b);
}

bool TileRaster::insideHit(const Prepared& t, const Point2& s, SampleHit* hit) const {
    const Point2 &a = t.corner[0], &b = t.corner[1], &c = t.corner[2];
    const double e0 = edgeFunction(b, c, s), e1 = edgeFunction(c, a, s), e2 = edgeFunction(a, b, s);
    if (!(insideEdge(e0, b, c) && insideEdge(e1, c, a) && insideEdge(e2, a, b))) return false;
    const double sum = e0 + e1 + e2;
    const double w[3] = {e0 / sum, e1 / sum, e2 / sum};
    hit->triangle = t.triangle;
    hit->inside = true;
    for (int k = 0; k < 3; ++k) hit->weights[t.order[k]] = w[k];
    return true;
}

bool TileRaster::paddingHit(const Prepared& t, const Point2& s, SampleHit* hit) const {
    double best = 0.0, fromP = 0.0;
    int edge = 0;
    for (int k = 0; k < 3; ++k) {
        double d2 = 0.0, f = 0.0;
        nearestOnEdge(t.corner[k], t.corner[(k + 1) % 3], s, &f, &d2);
        if (k == 0 || d2 < best) best = d2, fromP = f, edge = k;
    }
    if (!(best <= grid_.padding * grid_.padding)) return false;
    double w[3] = {0.0, 0.0, 0.0};
    w[edge] = 1.0 - fromP;
    w[(edge + 1) % 3] = fromP;
    hit->triangle = t.triangle;
    hit->distance2 = best;
    for (int k = 0; k < 3; ++k) hit->weights[t.order[k]] = w[k];
    return true;
}

}  // namespace tarnixcli
