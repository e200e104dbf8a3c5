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
constexpr double MARGIN = 1.08;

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

Camera frameSphere(const Vec3& center, double sphereRadius, CameraPlacement placement,
                   std::int32_t width, std::int32_t height) {
    const double radius = std::max(sphereRadius, 1e-6);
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
    // The bounding sphere fits the narrower of the two fields of view.
    const double tanHalfNarrow = camera.tanHalfHeight * std::min(1.0, camera.aspect);
    const double distance = MARGIN * radius / std::sin(std::atan(tanHalfNarrow));
    camera.position = center + distance * toCamera;
    camera.forward = -1.0 * toCamera;
    camera.right = normalize(cross(camera.forward, {0.0, 1.0, 0.0}));
    camera.up = cross(camera.right, camera.forward);
    return camera;
}

}  // namespace tarnixcli
