// The render's pinhole camera and its automatic framing.
#pragma once

#include <array>
#include <cstdint>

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

/// Where the camera stands relative to the object.
enum class CameraPlacement {
    ThreeQuarter,  // from the front right, above: azimuth 35 degrees, elevation 25 degrees
    Front,         // on the +z axis looking at -z, y up
};

struct Camera {
    Vec3 position;
    Vec3 forward, right, up;  // an orthonormal frame
    double tanHalfHeight;     // tangent of half the vertical field of view
    double aspect;            // width / height
    std::int32_t width, height;

    /// The ray through the point (x + sx, y + sy) of the image, x to the right and y down
    /// from the top left corner, with sx, sy in [0, 1).
    Ray primaryRay(std::int32_t x, std::int32_t y, double sx, double sy) const;
};

/// A camera aimed at the box's centre (y up) from far enough that every corner of the box
/// [low, high] and the sphere of `radius` around the centre (pass 0 for none) lie inside
/// the image of width x height pixels, with a margin.
Camera frameBox(const Vec3& low, const Vec3& high, double radius, CameraPlacement placement,
                std::int32_t width, std::int32_t height);

}  // namespace tarnixcli
