// SPDX-License-Identifier: Apache-2.0
// `--view edges`: the node's selected edges drawn over the shaded frame, each as an
// anti-aliased line of constant width in its kind's colour, where the surface leaves it seen.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/render/camera.h"
#include "cli/render/ray_scene.h"
#include "cli/render/renderer.h"
#include "cli/setup/linked_edges.h"

namespace tarnixcli {

/// Each kind's colour as 8-bit sRGB codes, in EdgeKind's order: perimeter yellow, inner
/// blue, outer red, contact magenta. A pixel the line covers wholly is that colour exactly.
inline constexpr std::uint8_t EDGE_KIND_SRGB[4][3] = {
    {255, 210, 0}, {40, 140, 255}, {255, 40, 40}, {230, 60, 230}};
/// The lines' width, in pixels.
inline constexpr double EDGE_LINE_WIDTH = 1.5;
/// How far apart, in pixels of the image, an edge's visibility is sampled along it.
inline constexpr double EDGE_SAMPLE_SPACING = 0.5;
/// A point of an edge is seen when the ray from the camera towards it first hits the
/// surface no nearer than this many pixel widths (at the point's depth) before the point,
/// or hits nothing: the edge's own polygons pass through the point, so any hit nearer than
/// that is something in front. A further 1e-6 of the point's distance and position covers
/// the rounding of 32-bit geometry.
inline constexpr double EDGE_HIDDEN_DEPTH = 1.0;

/// A seen piece of an edge in the image: pixel coordinates, x to the right and y down from
/// the top left corner of the image (pixel (i, j) spans [i, i + 1) x [j, j + 1)).
struct ImageSegment {
    double x0, y0, x1, y1;
    EdgeKind kind;
};

/// Where the point lies in the image, as the camera's primary rays see it; false for a
/// point not in front of the camera.
bool projectToImage(const Camera& camera, const Vec3& point, double* x, double* y);

/// The seen pieces of the edges, edge by edge in their order and each from its start to
/// its end. Each edge is cut to the part in front of the camera and near the image, then
/// sampled every EDGE_SAMPLE_SPACING pixels (and at both ends); each run of seen samples is
/// one piece, from its first to its last sample. The samples are cast on `threads` workers;
/// every count gives the same pieces.
std::vector<ImageSegment> visibleSegments(const std::vector<KindedEdge>& edges,
                                          const Camera& camera, const RayScene& scene,
                                          std::int32_t threads);

/// How the lines cover each pixel of a width x height image, rows top to bottom: the
/// coverage of the line that covers it most (the earlier of equal ones) and that line's kind.
/// A line covers a pixel by EDGE_LINE_WIDTH / 2 + 0.5 - d, clamped to 0..1, for the
/// distance d from the pixel's centre to the piece.
struct LineCover {
    std::vector<float> coverage;
    std::vector<EdgeKind> kind;
};
LineCover coverLines(const std::vector<ImageSegment>& segments, std::int32_t width,
                     std::int32_t height);

/// Lays the lines over the frame, each an opaque colour over the pixel by its coverage: in
/// linear light over the straight sRGB pixels (re-encoded), and over the linear
/// premultiplied ones when the frame keeps them. Pixels no line covers stay as they are.
void overlayLines(const LineCover& cover, FrameResult* frame);

/// visibleSegments, coverLines and overlayLines, for a frame of `camera` rendered from `scene`.
void drawSelectedEdges(const std::vector<KindedEdge>& edges, const Camera& camera,
                       const RayScene& scene, std::int32_t threads, FrameResult* frame);

}  // namespace tarnixcli
