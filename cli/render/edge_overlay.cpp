// SPDX-License-Identifier: Apache-2.0
// The selected edges over a frame: each edge cut to the view, its samples' visibility cast
// as rays, its seen pieces drawn as lines of constant width.
#include "cli/render/edge_overlay.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "cli/files/srgb.h"

namespace tarnixcli {

namespace {

/// Edges one task of the visibility workers takes.
constexpr std::size_t EDGES_PER_TASK = 256;
/// The part of an edge nearer the camera than this share of its farther end's depth is
/// cut: the framing keeps every point well in front, so only a zoomed-in camera meets it.
constexpr double NEAR_DEPTH_SHARE = 1e-6;
/// How far outside the image, in pixels, an edge still counts: its line reaches in.
constexpr double IMAGE_MARGIN = 0.5 * EDGE_LINE_WIDTH + 1.0;
/// The rounding of 32-bit geometry, as a share of a point's distance and position.
constexpr double ROUNDING_SHARE = 1e-6;

Vec3 widened(const tarnix::Vec3f& p) { return {p.x, p.y, p.z}; }

double depthOf(const Camera& camera, const Vec3& point) {
    return dot(point - camera.position, camera.forward);
}

double length(const Vec3& v) { return std::sqrt(dot(v, v)); }

/// Whether the surface leaves the point seen from the camera (EDGE_HIDDEN_DEPTH).
bool isSeen(const Camera& camera, const RayScene& scene, const Vec3& point) {
    const Vec3 toPoint = point - camera.position;
    const double distance = length(toPoint);
    if (!(distance > 0.0)) return true;
    Hit hit;
    if (!scene.intersect({camera.position, (1.0 / distance) * toPoint}, &hit)) return true;
    const double tolerance =
        EDGE_HIDDEN_DEPTH * camera.pixelSizeAt(point) + ROUNDING_SHARE * (distance + length(point));
    return length(hit.position - camera.position) >= distance - tolerance;
}

/// Cuts the segment a + s (b - a) of the image to s in [*low, *high] inside the image and its
/// margin (Liang and Barsky); false when nothing of it is inside.
bool clipToImage(const Camera& camera, double ax, double ay, double bx, double by, double* low,
                 double* high) {
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax + IMAGE_MARGIN, camera.width + IMAGE_MARGIN - ax, ay + IMAGE_MARGIN,
                         camera.height + IMAGE_MARGIN - ay};
    *low = 0.0;
    *high = 1.0;
    for (int side = 0; side < 4; ++side) {
        if (p[side] == 0.0) {
            if (q[side] < 0.0) return false;
            continue;
        }
        const double s = q[side] / p[side];
        if (p[side] < 0.0) *low = std::max(*low, s);
        if (p[side] > 0.0) *high = std::min(*high, s);
    }
    return *low <= *high;
}

/// The seen pieces of one edge, appended.
void edgeSegments(const KindedEdge& edge, const Camera& camera, const RayScene& scene,
                  std::vector<ImageSegment>* out) {
    Vec3 a = widened(edge.start), b = widened(edge.end);
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(a[axis]) || !std::isfinite(b[axis])) return;
    }
    double za = depthOf(camera, a), zb = depthOf(camera, b);
    const double nearest = NEAR_DEPTH_SHARE * std::max(za, zb);
    if (!(nearest > 0.0) || (za < nearest && zb < nearest)) return;
    // Cut at the near depth; the depth is linear along the edge.
    if (za < nearest) {
        a = a + ((nearest - za) / (zb - za)) * (b - a);
        za = depthOf(camera, a);
    }
    if (zb < nearest) {
        b = b + ((nearest - zb) / (za - zb)) * (a - b);
        zb = depthOf(camera, b);
    }
    double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
    if (!projectToImage(camera, a, &ax, &ay) || !projectToImage(camera, b, &bx, &by)) return;
    double low = 0.0, high = 1.0;
    if (!clipToImage(camera, ax, ay, bx, by, &low, &high)) return;
    const double span = (high - low) * std::hypot(bx - ax, by - ay);
    const auto steps =
        static_cast<std::int64_t>(std::max(1.0, std::ceil(span / EDGE_SAMPLE_SPACING)));
    bool inRun = false;
    double runX = 0.0, runY = 0.0, lastX = 0.0, lastY = 0.0;
    for (std::int64_t i = 0; i <= steps; ++i) {
        // s along the image's segment; t, the same point's place along the edge, follows
        // the perspective: 1 / depth is linear in the image.
        const double s = low + (high - low) * (static_cast<double>(i) / static_cast<double>(steps));
        const double t = s * za / (s * za + (1.0 - s) * zb);
        const bool seen = isSeen(camera, scene, a + t * (b - a));
        const double x = ax + s * (bx - ax), y = ay + s * (by - ay);
        if (seen && !inRun) {
            runX = x;
            runY = y;
        }
        if (seen) {
            lastX = x;
            lastY = y;
        }
        if (inRun && !seen) out->push_back({runX, runY, lastX, lastY, edge.kind});
        inRun = seen;
    }
    if (inRun) out->push_back({runX, runY, lastX, lastY, edge.kind});
}

/// The distance from (px, py) to the segment.
double segmentDistance(const ImageSegment& s, double px, double py) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double lengthSq = dx * dx + dy * dy;
    double t = lengthSq > 0.0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / lengthSq : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
}

/// A kind's colour in linear light.
Vec3 kindColor(EdgeKind kind) {
    const std::uint8_t* code = EDGE_KIND_SRGB[static_cast<std::size_t>(kind)];
    return {linearFromSrgb(code[0] / 255.0), linearFromSrgb(code[1] / 255.0),
            linearFromSrgb(code[2] / 255.0)};
}

}  // namespace

bool projectToImage(const Camera& camera, const Vec3& point, double* x, double* y) {
    const Vec3 q = point - camera.position;
    const double depth = dot(q, camera.forward);
    if (!(depth > 0.0)) return false;
    const double u = dot(q, camera.right) / depth, v = dot(q, camera.up) / depth;
    *x = 0.5 * (u / (camera.tanHalfHeight * camera.aspect) + 1.0) * camera.width;
    *y = 0.5 * (1.0 - v / camera.tanHalfHeight) * camera.height;
    return true;
}

std::vector<ImageSegment> visibleSegments(const std::vector<KindedEdge>& edges,
                                          const Camera& camera, const RayScene& scene,
                                          std::int32_t threads) {
    const std::size_t tasks = (edges.size() + EDGES_PER_TASK - 1) / EDGES_PER_TASK;
    std::vector<std::vector<ImageSegment>> pieces(tasks);
    std::atomic<std::size_t> nextTask{0};
    const auto work = [&] {
        for (std::size_t task; (task = nextTask.fetch_add(1)) < tasks;) {
            const std::size_t end = std::min(edges.size(), (task + 1) * EDGES_PER_TASK);
            for (std::size_t e = task * EDGES_PER_TASK; e < end; ++e) {
                edgeSegments(edges[e], camera, scene, &pieces[task]);
            }
        }
    };
    std::vector<std::thread> workers;
    const auto count = static_cast<std::size_t>(std::max(1, threads));
    for (std::size_t w = 1; w < std::min(count, tasks); ++w) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    std::vector<ImageSegment> all;
    for (const std::vector<ImageSegment>& part : pieces)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

LineCover coverLines(const std::vector<ImageSegment>& segments, std::int32_t width,
                     std::int32_t height) {
    LineCover cover;
    cover.coverage.assign(std::size_t(width) * height, 0.0f);
    cover.kind.assign(cover.coverage.size(), EdgeKind::Perimeter);
    const double reach = 0.5 * EDGE_LINE_WIDTH + 0.5;
    for (const ImageSegment& s : segments) {
        const auto x0 =
            static_cast<std::int32_t>(std::max(0.0, std::floor(std::min(s.x0, s.x1) - reach)));
        const auto x1 = static_cast<std::int32_t>(
            std::min(width - 1.0, std::ceil(std::max(s.x0, s.x1) + reach)));
        const auto y0 =
            static_cast<std::int32_t>(std::max(0.0, std::floor(std::min(s.y0, s.y1) - reach)));
        const auto y1 = static_cast<std::int32_t>(
            std::min(height - 1.0, std::ceil(std::max(s.y0, s.y1) + reach)));
        for (std::int32_t y = y0; y <= y1; ++y) {
            for (std::int32_t x = x0; x <= x1; ++x) {
                const double d = segmentDistance(s, x + 0.5, y + 0.5);
                const auto c = static_cast<float>(std::clamp(reach - d, 0.0, 1.0));
                const std::size_t at = std::size_t(y) * width + x;
                if (c > cover.coverage[at]) {
                    cover.coverage[at] = c;
                    cover.kind[at] = s.kind;
                }
            }
        }
    }
    return cover;
}

void overlayLines(const LineCover& cover, FrameResult* frame) {
    const Vec3 colors[4] = {kindColor(EdgeKind::Perimeter), kindColor(EdgeKind::Inner),
                            kindColor(EdgeKind::Outer), kindColor(EdgeKind::Contact)};
    for (std::size_t at = 0; at < cover.coverage.size(); ++at) {
        const double c = cover.coverage[at];
        if (!(c > 0.0)) continue;
        const Vec3& line = colors[static_cast<std::size_t>(cover.kind[at])];
        std::uint8_t* pixel = &frame->rgba[4 * at];
        const double alpha = pixel[3] / 255.0;
        const double over = c + (1.0 - c) * alpha;
        for (int k = 0; k < 3; ++k) {
            const double under = linearFromSrgb(pixel[k] / 255.0);
            pixel[k] = encodeSrgb((c * line[k] + (1.0 - c) * alpha * under) / over);
        }
        pixel[3] = encodeLinear(over);
        if (frame->linear.empty()) continue;
        float* value = &frame->linear[4 * at];
        for (int k = 0; k < 3; ++k) {
            value[k] = static_cast<float>(c * line[k] + (1.0 - c) * value[k]);
        }
        value[3] = static_cast<float>(c + (1.0 - c) * value[3]);
    }
}

void drawSelectedEdges(const std::vector<KindedEdge>& edges, const Camera& camera,
                       const RayScene& scene, std::int32_t threads, FrameResult* frame) {
    const std::vector<ImageSegment> segments = visibleSegments(edges, camera, scene, threads);
    overlayLines(coverLines(segments, camera.width, camera.height), frame);
}

}  // namespace tarnixcli
