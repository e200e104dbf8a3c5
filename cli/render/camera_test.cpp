// SPDX-License-Identifier: Apache-2.0
// Tests of the camera's choices: the up axis, straight-down and straight-up views, and the
// background's alpha.
#include "cli/render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

/// An asymmetric wedge, z up.
meshfile::Mesh wedge() {
    // The box is 2 by 1 by 3, so swapping two axes would change the framing. The last point counts
    // because the polygon {1, 4, 3} names it.
    return meshfile::Mesh({{0.0f, 0.0f, 0.0f},
                           {2.0f, 0.0f, 0.0f},
                           {0.0f, 1.0f, 0.0f},
                           {0.0f, 0.0f, 3.0f},
                           {0.5f, 0.25f, 1.0f}},
                          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {1, 4, 3}});
}

/// (x, y, z) to (x, z, -y): the z-up object turned so that z is up along y.
Vec3 turned(const Vec3& v) { return {v[0], v[2], -v[1]}; }

TEST(Camera, WithZUpTheCameraIsTheYUpCameraOfTheTurnedObjectTurnedBack) {
    meshfile::Mesh turnedWedge = wedge();
    for (auto& p : turnedWedge.points) p = {p[0], p[2], -p[1]};
    for (const char* text : {"three-quarter", "front", "az=200,el=-40,zoom=2", "el=90", "el=-90"}) {
        CameraChoice zUp = parseCamera(text);
        // parseCamera leaves `up` at Y, so it is set by hand here; the camera b below keeps Y and
        // looks at the turned mesh.
        zUp.up = UpAxis::Z;
        const Camera a = frameMesh(wedge(), zUp, 96, 64);
        const Camera b = frameMesh(turnedWedge, parseCamera(text), 96, 64);
        // Bit for bit: the turn only moves and negates coordinates.
        EXPECT_EQ(turned(a.position), b.position) << text;
        // The == of doubles takes 0.0 and -0.0 as equal, so a zero's sign is not checked in these
        // comparisons.
        EXPECT_EQ(turned(a.forward), b.forward) << text;
        EXPECT_EQ(turned(a.right), b.right) << text;
        EXPECT_EQ(turned(a.up), b.up) << text;
        EXPECT_EQ(a.tanHalfHeight, b.tanHalfHeight) << text;
    }
    // The front view with z up stands on the -y axis, z up in the image.
    CameraChoice front = parseCamera("front");
    front.up = UpAxis::Z;
    const Camera c = frameMesh(wedge(), front, 64, 64);
    // With y up the front view looks along (0, 0, -1); undoing the turn, (x, y, z) to (x, -z, y),
    // makes that (0, 1, 0).
    EXPECT_EQ(c.forward, (Vec3{-0.0, 1.0, -0.0}));
    EXPECT_EQ(c.up, (Vec3{0.0, 0.0, 1.0}));
    EXPECT_EQ(c.right, (Vec3{1.0, 0.0, 0.0}));
}

TEST(Camera, StraightDownOrUpTheViewIsAlongTheUpAxisWithTheRightOfLowerElevations) {
    for (const double azimuth : {0.0, 30.0, -135.0}) {
        for (const double elevation : {90.0, -90.0}) {
            const CameraChoice vertical{azimuth, elevation, 1.0, UpAxis::Y};
            // A thousandth of a degree off the vertical turns the axes by about 1.7e-5, well
            // inside the 1e-4 allowed below, while a different choice of right at the pole would
            // miss by far more.
            const CameraChoice near{azimuth, elevation > 0 ? 89.999 : -89.999, 1.0, UpAxis::Y};
            const Camera a = frameBox({-1, -1, -1}, {1, 2, 1}, 0.0, vertical, 80, 60);
            const Camera b = frameBox({-1, -1, -1}, {1, 2, 1}, 0.0, near, 80, 60);
            EXPECT_EQ(a.forward, (Vec3{-0.0, elevation > 0 ? -1.0 : 1.0, -0.0}));
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(a.right[axis], b.right[axis], 1e-4) << azimuth << " " << elevation;
                EXPECT_NEAR(a.up[axis], b.up[axis], 1e-4) << azimuth << " " << elevation;
                EXPECT_TRUE(std::isfinite(a.position[axis]));
            }
            EXPECT_NEAR(dot(a.right, a.right), 1.0, 1e-15);
            EXPECT_NEAR(dot(a.up, a.up), 1.0, 1e-15);
            // Forward has only a y part here, so an exact zero means that right has no y part at
            // all; the next line asks the same of up.
            EXPECT_EQ(dot(a.right, a.forward), 0.0);
            EXPECT_EQ(dot(a.up, a.forward), 0.0);
        }
    }
}

TEST(Camera, ElevationsToNinetyAndTheUpAxisAreParsed) {
    EXPECT_EQ(parseCamera("el=90").elevation, 90.0);
    EXPECT_EQ(parseCamera("el=-90,az=10").elevation, -90.0);
    // The limit itself is accepted above, and the first value past it is refused with the whole
    // item quoted.
    EXPECT_EQ(errorOf([] { parseCamera("el=90.001"); }),
              "bad --camera 'el=90.001': el takes degrees from -90 to 90");
    EXPECT_EQ(parseUpAxis("y"), UpAxis::Y);
    // Case and surrounding spaces do not matter.
    EXPECT_EQ(parseUpAxis(" Z "), UpAxis::Z);
    EXPECT_EQ(errorOf([] { parseUpAxis("-z"); }), "bad --up '-z': expected y or z");
}

TEST(Camera, ABackgroundWithoutAlphaIsOpaque) {
    EXPECT_EQ(parseBackground("0.2,0.4,0.6").alpha, 1.0);
    EXPECT_EQ(parseBackground("0.2,0.4,0.6").color, (Vec3{0.2, 0.4, 0.6}));
    // A given 0 has to stay 0 and not be taken for a missing alpha, which means 1.
    EXPECT_EQ(parseBackground("0.2,0.4,0.6,0").alpha, 0.0);
    EXPECT_EQ(parseBackground("0,0,0,0.25").alpha, 0.25);
}

TEST(Camera, APixelSpansTheFieldOfViewOverTheRowsAtItsDepth) {
    // The image is twice as wide as high, so dividing by the columns instead of the rows would
    // give half the expected size.
    const Camera camera = frameBox({-1, -1, -1}, {1, 1, 1}, 0.0, parseCamera("front"), 64, 32);
    const Vec3 ahead = camera.position + 10.0 * camera.forward;
    EXPECT_NEAR(camera.pixelSizeAt(ahead), 2.0 * 10.0 * camera.tanHalfHeight / 32, 1e-12);
    // Three units sideways keep the depth at 10 but raise the distance to about 10.44, so this
    // fails if distance is used for depth.
    EXPECT_NEAR(camera.pixelSizeAt(ahead + 3.0 * camera.right), camera.pixelSizeAt(ahead), 1e-12);
}

TEST(Camera, ALargeMeshIsFramedOnManyThreadsIntoTheSameCameraBitForBit) {
    // A rough cloud of 300 000 points in triangles: several chunks of the framing's work, with
    // zeros of both signs among the coordinates.
    meshfile::Mesh cloud;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> at(-1.0f, 1.0f);
    for (std::uint32_t i = 0; i < 300000; ++i) {
        // Every seventh z is a zero, its sign following the parity of i: 0.0 at 0, -0.0 at 7, 0.0
        // at 14.
        const float z = i % 7 == 0 ? (i % 2 == 0 ? 0.0f : -0.0f) : at(random);
        cloud.points.push_back({at(random) * 3.0f, at(random), z});
        // Each third point closes a triangle of the last three, so polygons name all the points
        // and the framing counts them.
        if (i % 3 == 2) cloud.polygons.push_back({i - 2, i - 1, i});
    }
    std::size_t compared = 0;
    for (const char* view : {"az=20,el=30", "front", "az=-120,el=-10,zoom=2"}) {
        const Camera one = frameMesh(cloud, parseCamera(view), 320, 180, 1);
        for (const std::int32_t threads : {2, 7, 16}) {
            const Camera many = frameMesh(cloud, parseCamera(view), 320, 180, threads);
            // Comparing bytes tells 0.0 from -0.0, which EXPECT_EQ on the values would let pass.
            EXPECT_EQ(std::memcmp(&many.position, &one.position, sizeof one.position), 0)
                << view << " on " << threads << " threads";
            EXPECT_EQ(std::memcmp(&many.tanHalfHeight, &one.tanHalfHeight, sizeof(double)), 0);
            ++compared;
        }
    }
    // Three views by three thread counts; a loop that ran short would otherwise pass unnoticed.
    EXPECT_EQ(compared, 9u);
}

}  // namespace
}  // namespace tarnixcli
