#include "cli/camera.h"

#include <algorithm>  // std::min
#include <cmath>
#include <numbers>

namespace tarnixcli {

namespace {

constexpr double VERTICAL_FIELD_OF_VIEW = 30.0 * (std::numbers::pi / 180.0);
constexpr double AZIMUTH = 35.0 * (std::numbers::pi / 180.0);
constexpr double ELEVATION = 25.0 * (std::numbers::pi / 180.0);
// Room around the sphere.
constexpr double MARGIN = 1.12;

}  // namespace

Vec3 normalize(const Vec3& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0.0 ? (1.0 / length) * a : a;
}

Ray Camera::primaryRay(std::int32_t x, std::int32_t y, double sx, double sy) const {
    const double u = (2.0 * ((x + sx) / width) - 1.0) * tanHalfHeight * aspect;
    const double v = (1.0 - 2.0 * ((y + sy) / height)) * tanHalfHeight;
    return {position, normalize(forward + u * right + v * up)};
}

Camera frameBox(const Vec3& low, const Vec3& high, double radius, CameraPlacement placement,
                std::int32_t width, std::int32_t height) {
    const Vec3 center = 0.5 * (low + high);
    Vec3 toCamera{0.0, 0.0, 1.0};
    if (placement == CameraPlacement::ThreeQuarter) {
        toCamera = {std::cos(ELEVATION) * std::sin(AZIMUTH), std::sin(ELEVATION),
                    std::cos(ELEVATION) * std::cos(AZIMUTH)};
    }
    Camera camera{};
    camera.width = width;
    camera.height = height;
    camera.aspect = static_cast<double>(width) / height;
    camera.tanHalfHeight = std::tan(0.5 * VERTICAL_FIELD_OF_VIEW);
    camera.forward = -1.0 * toCamera;
    camera.right = normalize(cross(camera.forward, {0.0, 1.0, 0.0}));
    camera.up = cross(camera.right, camera.forward);
    const double tanHalfWidth = camera.tanHalfHeight * camera.aspect;
    // Each corner at offset p from the centre needs the camera at a distance d from the
    // centre with |p.right| <= (d + p.forward) tanHalfWidth, and the same for up.
    double distance = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p = Vec3{corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                            corner & 4 ? high[2] : low[2]} -
                       center;
        const double depth = dot(p, camera.forward);
        distance = std::max(distance, std::abs(dot(p, camera.right)) / tanHalfWidth - depth);
        distance = std::max(distance, std::abs(dot(p, camera.up)) / camera.tanHalfHeight - depth);
    }
    // A sphere fits when its tangent cone fits the narrower field of view.
    const double tanHalfNarrow = std::min(camera.tanHalfHeight, tanHalfWidth);
    distance = std::max(distance, radius / std::sin(std::atan(tanHalfNarrow)));
    camera.position = center + (MARGIN * std::max(distance, 1e-6)) * toCamera;
    return camera;
}

}  // namespace tarnixcli
