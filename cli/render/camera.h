// SPDX-License-Identifier: Apache-2.0
// The render's pinhole camera and its automatic framing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "meshfile/mesh.h"

namespace tarnixcli {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
/// The unit vector along `a`; the zero vector stays zero.
Vec3 normalize(const Vec3& a);

struct Ray {
    Vec3 origin;
    Vec3 direction;  // unit length
};

/// The object's axis that is up in the image (`--up y|z`). The camera is placed and framed
/// in a y-up frame in which the object's point (x, y, z) is (x, z, -y) when z is up, a
/// quarter turn about x that is exact in floating point: a z-up object seen with z up is
/// the same picture as the object turned to y up seen with y up.
enum class UpAxis { Y, Z };

/// `--up`: "y" or "z"; a CliError in one line otherwise.
UpAxis parseUpAxis(const std::string& text);

/// Where the camera stands: its direction from the object, and a zoom.
///
/// `--camera` takes a comma-separated list of a view name and NAME=VALUE items, later items
/// overriding earlier ones:
///   three-quarter   azimuth 35, elevation 25 (the default)
///   front           azimuth 0, elevation 0: on the +z axis looking at -z (z up: on the -y
///                   axis looking at +y)
///   az=DEGREES      azimuth about the up axis, from +z towards +x (z up: from -y towards +x)
///   el=DEGREES      elevation above the horizontal plane, -90 to 90; at 90 (or -90) the
///                   camera looks straight down (up) and the image's right is the right of
///                   every lower elevation at that azimuth, so the picture is the limit of
///                   theirs
///   zoom=FACTOR     narrows the field of view by FACTOR (> 0) after framing
/// e.g. "az=30,el=20,zoom=1.2" or "front,zoom=2". `up` is up in every view.
struct CameraChoice {
    double azimuth = 35.0;    // degrees
    double elevation = 25.0;  // degrees
    double zoom = 1.0;
    UpAxis up = UpAxis::Y;
};

/// A CliError in one line naming the bad item and the valid ones; `up` stays Y.
CameraChoice parseCamera(const std::string& text);
/// The front view of the preview.
CameraChoice frontCamera();

/// `--background r,g,b[,a]`: linear colour channels and a coverage (default 1: opaque), each
/// 0 to 1.
struct Background {
    Vec3 color{};
    double alpha = 0.0;
};
Background parseBackground(const std::string& text);

struct Camera {
    Vec3 position;
    Vec3 forward, right, up;  // an orthonormal frame
    double tanHalfHeight;     // tangent of half the vertical field of view
    double aspect;            // width / height
    std::int32_t width, height;

    /// The ray through the point (x + sx, y + sy) of the image, x to the right and y down
    /// from the top left corner, with sx, sy in [0, 1).
    Ray primaryRay(std::int32_t x, std::int32_t y, double sx, double sy) const;

    /// The height one pixel spans in the world at the depth of `point` in front of the
    /// camera.
    double pixelSizeAt(const Vec3& point) const;
};

/// A camera aimed at the box's centre (choice.up up) from far enough that every corner of
/// the box [low, high] and the sphere of `radius` around the centre (pass 0 for none) lie
/// inside the image of width x height pixels, with a margin.
Camera frameBox(const Vec3& low, const Vec3& high, double radius, const CameraChoice& choice,
                std::int32_t width, std::int32_t height);

/// A camera looking along the chosen direction (choice.up up) that fills the image with the points
/// polygons use: placed so that their projection is centred and spans FILL of the image's
/// width or height, whichever binds. Points no polygon names do not count. A large mesh's
/// points are measured on up to `threads` threads, into the same camera.
Camera frameMesh(const meshfile::Mesh& mesh, const CameraChoice& choice, std::int32_t width,
                 std::int32_t height, std::int32_t threads = 1);

/// The box of the points that polygons use: points no polygon names do not count (a stray
/// point far away must not shrink the object to a dot). False when no polygon names one.
bool referencedBounds(const meshfile::Mesh& mesh, Vec3* low, Vec3* high);

/// The largest coordinate magnitude rays can be cast across: Embree takes ray origins and
/// scene coordinates only below about 1.8e18.
inline constexpr double MAX_RAY_COORDINATE = 1e18;

}  // namespace tarnixcli
