// SPDX-License-Identifier: Apache-2.0
// Tests of the edge overlay: the projection against the camera's own rays, the lines'
// coverage, their colours over the frame, and which parts of a cube's edges are seen.
#include "cli/render/edge_overlay.h"

#include <gtest/gtest.h>

#include <cmath>

#include "meshfile/mesh_builders.h"

namespace tarnixcli {
namespace {

KindedEdge edge(const Vec3& a, const Vec3& b, EdgeKind kind = EdgeKind::Outer) {
    return {{float(a[0]), float(a[1]), float(a[2])}, {float(b[0]), float(b[1]), float(b[2])}, kind};
}

Vec3 widen(const tarnix::Vec3f& p) { return {p.x, p.y, p.z}; }

TEST(EdgeOverlay, APointOnAPrimaryRayProjectsToThatRaysPlaceInTheImage) {
    const meshfile::Mesh cube = meshfile::cubeMesh(1.0f);
    for (const char* view : {"three-quarter", "front", "az=200,el=-40,zoom=2", "el=90"}) {
        const Camera camera = frameMesh(cube, parseCamera(view), 96, 64);
        for (const auto& [x, y, sx, sy] :
             {std::array<double, 4>{0, 0, 0.5, 0.5}, {95, 63, 0.25, 0.75}, {40, 17, 0.0, 0.0}}) {
            const Ray ray = camera.primaryRay(std::int32_t(x), std::int32_t(y), sx, sy);
            double px = 0.0, py = 0.0;
            ASSERT_TRUE(projectToImage(camera, ray.origin + 3.0 * ray.direction, &px, &py));
            EXPECT_NEAR(px, x + sx, 1e-9) << view;
            EXPECT_NEAR(py, y + sy, 1e-9) << view;
        }
        double px = 0.0, py = 0.0;
        EXPECT_FALSE(projectToImage(camera, camera.position - camera.forward, &px, &py)) << view;
    }
}

TEST(EdgeOverlay, ALineCoversByItsHalfWidthAndHalfAPixelLessTheDistance) {
    // Along row 5's centres from x = 2 to 8.
    const LineCover cover = coverLines({{2.0, 5.5, 8.0, 5.5, EdgeKind::Inner}}, 12, 12);
    const struct {
        int x, y;
        float coverage;
    } cases[] = {
        {2, 5, 1.0f},  {7, 5, 1.0f},  {5, 4, 0.25f}, {5, 6, 0.25f}, {5, 3, 0.0f},  {5, 7, 0.0f},
        {1, 5, 0.75f}, {8, 5, 0.75f}, {0, 5, 0.0f},  {9, 5, 0.0f},  {5, 11, 0.0f}, {11, 5, 0.0f},
    };
    for (const auto& c : cases) {
        const std::size_t at = std::size_t(c.y) * 12 + c.x;
        EXPECT_EQ(cover.coverage[at], c.coverage) << c.x << "," << c.y;
        if (c.coverage > 0.0f) {
            EXPECT_EQ(cover.kind[at], EdgeKind::Inner) << c.x << "," << c.y;
        }
    }
}

TEST(EdgeOverlay, ThePixelTakesTheLineThatCoversItMostAndTheEarlierOfEqualOnes) {
    const LineCover cover = coverLines({{0.0, 2.5, 6.0, 2.5, EdgeKind::Perimeter},
                                        {0.0, 3.0, 6.0, 3.0, EdgeKind::Outer},
                                        {0.0, 2.5, 6.0, 2.5, EdgeKind::Inner}},
                                       6, 6);
    EXPECT_EQ(cover.coverage[2 * 6 + 3], 1.0f);
    EXPECT_EQ(cover.kind[2 * 6 + 3], EdgeKind::Perimeter);
    // Row 3's centre is 0.5 from the second line and 1 from the others.
    EXPECT_EQ(cover.coverage[3 * 6 + 3], 0.75f);
    EXPECT_EQ(cover.kind[3 * 6 + 3], EdgeKind::Outer);
    // Clipped at the image's border without a fault: a line far outside covers nothing.
    const LineCover outside = coverLines({{-50.0, -50.0, -40.0, -45.0, EdgeKind::Inner}}, 6, 6);
    for (const float c : outside.coverage) EXPECT_EQ(c, 0.0f);
}

TEST(EdgeOverlay, ACoveredPixelTakesTheKindsColourOverTheFrameInLinearLight) {
    FrameResult frame;
    // Opaque grey, transparent, opaque grey, transparent.
    frame.rgba = {128, 128, 128, 255, 10, 20, 30, 0, 128, 128, 128, 255, 7, 7, 7, 0};
    frame.linear = {0.2f, 0.2f, 0.2f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                    0.2f, 0.2f, 0.2f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    LineCover cover;
    cover.coverage = {1.0f, 0.5f, 0.0f, 0.0f};
    cover.kind = {EdgeKind::Outer, EdgeKind::Inner, EdgeKind::Outer, EdgeKind::Outer};
    const std::vector<std::uint8_t> before = frame.rgba;
    overlayLines(cover, &frame);
    const std::uint8_t* red = EDGE_KIND_SRGB[std::size_t(EdgeKind::Outer)];
    const std::uint8_t* blue = EDGE_KIND_SRGB[std::size_t(EdgeKind::Inner)];
    EXPECT_EQ(std::vector<std::uint8_t>(frame.rgba.begin(), frame.rgba.begin() + 4),
              (std::vector<std::uint8_t>{red[0], red[1], red[2], 255}));
    // Half over nothing: the line's own colour at half coverage.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.rgba.begin() + 4, frame.rgba.begin() + 8),
              (std::vector<std::uint8_t>{blue[0], blue[1], blue[2], 128}));
    EXPECT_EQ(std::vector<std::uint8_t>(frame.rgba.begin() + 8, frame.rgba.end()),
              std::vector<std::uint8_t>(before.begin() + 8, before.end()));
    const double blueLinear = std::pow((blue[2] / 255.0 + 0.055) / 1.055, 2.4);
    EXPECT_FLOAT_EQ(frame.linear[4 + 2], static_cast<float>(0.5 * blueLinear));
    EXPECT_EQ(frame.linear[4 + 3], 0.5f);
    EXPECT_EQ(frame.linear[3], 1.0f);
    EXPECT_EQ(frame.linear[8], 0.2f);
}

/// The cube of side 2 seen from the front (+z, looking at -z): its front face fills the
/// middle of the image.
struct FrontCube {
    meshfile::Mesh mesh = meshfile::cubeMesh(1.0f);
    Camera camera = frameMesh(mesh, parseCamera("front"), 120, 120);
    MeshScene scene{mesh, -1.0};
};

TEST(EdgeOverlay, TheFrontFacesEdgesAreSeenWholeAndTheBackFacesNotAtAll) {
    const FrontCube cube;
    const struct {
        const char* name;
        KindedEdge edge;
        bool seen;
    } cases[] = {
        {"front top", edge({-1, 1, 1}, {1, 1, 1}), true},
        {"front left", edge({-1, -1, 1}, {-1, 1, 1}), true},
        {"back top", edge({-1, 1, -1}, {1, 1, -1}), false},
        {"back right", edge({1, -1, -1}, {1, 1, -1}), false},
        {"side, going back", edge({1, 1, 1}, {1, 1, -1}), false},
    };
    for (const auto& c : cases) {
        const std::vector<ImageSegment> pieces =
            visibleSegments({c.edge}, cube.camera, cube.scene, 1);
        if (!c.seen) {
            // At most the sample at the front corner itself.
            for (const ImageSegment& s : pieces) {
                EXPECT_LT(std::hypot(s.x1 - s.x0, s.y1 - s.y0), 1.0) << c.name;
            }
            continue;
        }
        ASSERT_EQ(pieces.size(), 1u) << c.name;
        double ax = 0, ay = 0, bx = 0, by = 0;
        projectToImage(cube.camera, widen(c.edge.start), &ax, &ay);
        projectToImage(cube.camera, widen(c.edge.end), &bx, &by);
        EXPECT_NEAR(pieces[0].x0, ax, 1e-9) << c.name;
        EXPECT_NEAR(pieces[0].y0, ay, 1e-9) << c.name;
        EXPECT_NEAR(pieces[0].x1, bx, 1e-9) << c.name;
        EXPECT_NEAR(pieces[0].y1, by, 1e-9) << c.name;
        EXPECT_EQ(pieces[0].kind, EdgeKind::Outer) << c.name;
    }
}

TEST(EdgeOverlay, AnEdgeThroughTheCubeIsSeenOnlyWhereItIsInFrontOfIt) {
    const FrontCube cube;
    // From 2 in front of the front face's centre, straight back through the cube: seen up
    // to the front face (depth z = 1), then hidden inside and behind.
    const KindedEdge through = edge({0.5, 0.5, 3.0}, {0.5, 0.5, -3.0}, EdgeKind::Perimeter);
    const std::vector<ImageSegment> pieces = visibleSegments({through}, cube.camera, cube.scene, 1);
    ASSERT_EQ(pieces.size(), 1u);
    double fx = 0, fy = 0, sx = 0, sy = 0;
    projectToImage(cube.camera, {0.5, 0.5, 3.0}, &sx, &sy);
    projectToImage(cube.camera, {0.5, 0.5, 1.0}, &fx, &fy);
    EXPECT_NEAR(pieces[0].x0, sx, 1e-9);
    EXPECT_NEAR(pieces[0].y0, sy, 1e-9);
    // The piece ends within a sample's spacing of the front face.
    EXPECT_LE(std::hypot(pieces[0].x1 - fx, pieces[0].y1 - fy), EDGE_SAMPLE_SPACING + 1e-9);
    EXPECT_EQ(pieces[0].kind, EdgeKind::Perimeter);
}

TEST(EdgeOverlay, EveryThreadCountGivesTheSamePieces) {
    const meshfile::Mesh grid = meshfile::gridMesh(40);
    const Camera camera = frameMesh(grid, parseCamera("az=20,el=30"), 200, 150);
    const MeshScene scene(grid, -1.0);
    std::vector<KindedEdge> edges;
    for (const auto& polygon : grid.polygons) {
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const auto& a = grid.points[polygon[k]];
            const auto& b = grid.points[polygon[(k + 1) % polygon.size()]];
            // Each a little above and below the grid: half of each is hidden.
            edges.push_back(edge({a[0], a[1], a[2] + 0.01}, {b[0], b[1], b[2] - 0.01},
                                 static_cast<EdgeKind>(k % 3)));
        }
    }
    const std::vector<ImageSegment> one = visibleSegments(edges, camera, scene, 1);
    ASSERT_GT(one.size(), edges.size() / 2);
    for (const std::int32_t threads : {2, 7, 64}) {
        const std::vector<ImageSegment> many = visibleSegments(edges, camera, scene, threads);
        ASSERT_EQ(many.size(), one.size()) << threads;
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(many[i].x0, one[i].x0);
            EXPECT_EQ(many[i].y1, one[i].y1);
            EXPECT_EQ(many[i].kind, one[i].kind);
        }
    }
}

}  // namespace
}  // namespace tarnixcli
