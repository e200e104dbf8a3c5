/*
 * Turns the text of the camera and background options into values, and places a perspective camera
 * so that a box and a sphere around its centre fit in the image. parseCameraSpec yields two angles
 * in degrees and a zoom; frameBox takes these with the bounds and the image size and returns a
 * Camera, whose primaryRay then gives the ray through a point of a pixel. referencedBounds finds
 * bounds from the points that polygons use. Bad option text ends in a CliError that quotes it.
 */
#include "cli/camera.h"

#include <algorithm>  // std::min
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/text_format.h"

namespace tarnixcli {

namespace {

// The full angle from the bottom to the top of the image at zoom 1; frameBox halves it.
constexpr double VERTICAL_FIELD_OF_VIEW = 30.0 * (std::numbers::pi / 180.0);
constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;
// Room around the sphere.
constexpr double MARGIN = 1.12;

// Does not return, so the checks that call it can go on to store the value without an else.
[[noreturn]] void badCamera(const std::string& text, const std::string& why) {
    throw CliError("bad --camera '" + text + "': " + why);
}

/// One NAME=VALUE item of --camera; false when the name is not one of them.
bool setCameraItem(CameraSpec* spec, const std::string& text, std::string_view name,
                   std::string_view word) {
    double value = 0.0;
    // Infinity and NaN count as no number, since an angle or zoom made of them would spoil the
    // whole camera.
    const bool number = parseDouble(trimBlanks(word), &value) && std::isfinite(value);
    if (name == "az") {
        if (!number) badCamera(text, "az takes degrees");
        spec->azimuth = value;
    } else if (name == "el") {
        // At 90 degrees either way the view would run along the y axis, and frameBox could not get
        // a right vector from its cross product with y.
        if (!number || !(value > -90.0 && value < 90.0)) {
            badCamera(text, "el takes degrees between -90 and 90 (exclusive)");
        }
        spec->elevation = value;
    } else if (name == "zoom") {
        if (!number || !(value > 0.0)) badCamera(text, "zoom takes a number above 0");
        spec->zoom = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace

CameraSpec frontCamera() { return {0.0, 0.0, 1.0}; }

// Items apply from left to right and later ones win: "front,az=20" ends at azimuth 20,
// "az=20,front" at 0. Names may be in any case. An empty item is refused, so empty text or a comma
// at the end is an error.
CameraSpec parseCameraSpec(const std::string& text) {
    CameraSpec spec;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, comma is npos and the length is huge; substr cuts it to the
        // rest of the text.
        const std::string item(trimBlanks(std::string_view(text).substr(start, comma - start)));
        const std::size_t equals = item.find('=');
        const std::string name(trimBlanks(std::string_view(item).substr(0, equals)));
        if (equals == std::string::npos && lowerCase(name) == "three-quarter") {
            // The preset restores the default angles but keeps a zoom given before it, so
            // "zoom=2,three-quarter" still has zoom 2.
            const double zoom = spec.zoom;
            spec = CameraSpec{};
            spec.zoom = zoom;
        } else if (equals == std::string::npos && lowerCase(name) == "front") {
            spec.azimuth = 0.0;
            spec.elevation = 0.0;
        } else if (equals == std::string::npos ||
                   !setCameraItem(&spec, text, lowerCase(name), item.substr(equals + 1))) {
            badCamera(text, "unknown item '" + item +
                                "': expected three-quarter, front, az=DEGREES, el=DEGREES or "
                                "zoom=FACTOR");
        }
        if (comma == std::string::npos) return spec;
        start = comma + 1;
    }
}

Background parseBackground(const std::string& text) {
    std::vector<double> channels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        double value = 0.0;
        if (!parseDouble(trimBlanks(std::string_view(text).substr(start, comma - start)), &value) ||
            !(value >= 0.0 && value <= 1.0)) {
            // Dropping what was read makes the count test below fail. Otherwise "0.1,0.2,0.3,x"
            // would pass as three good channels.
            channels.clear();
            break;
        }
        channels.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (channels.size() != 3 && channels.size() != 4) {
        throw CliError("bad --background '" + text +
                       "': expected r,g,b or r,g,b,a with each channel 0 to 1");
    }
    // Without a fourth channel the alpha is 0.
    return {{channels[0], channels[1], channels[2]}, channels.size() == 4 ? channels[3] : 0.0};
}

// Points that no polygon uses do not widen the bounds, and indices past the end of the points are
// skipped. When it returns false, low and high are untouched, so the caller must check the result
// before using them.
bool referencedBounds(const standin::Mesh& mesh, Vec3* low, Vec3* high) {
    bool any = false;
    for (const std::vector<std::uint32_t>& polygon : mesh.polygons) {
        for (const std::uint32_t index : polygon) {
            if (index >= mesh.points.size()) continue;
            const auto& p = mesh.points[index];
            for (int axis = 0; axis < 3; ++axis) {
                // The first point found sets both bounds, so the caller need not initialize them.
                const double v = p[axis];
                (*low)[axis] = any ? std::min((*low)[axis], v) : v;
                (*high)[axis] = any ? std::max((*high)[axis], v) : v;
            }
            any = true;
        }
    }
    return any;
}

Vec3 normalize(const Vec3& a) {
    const double length = std::sqrt(dot(a, a));
    // A zero vector comes back as it is instead of being divided by zero.
    return length > 0.0 ? (1.0 / length) * a : a;
}

// sx and sy are the place within the pixel, as fractions of it. With a width of 100, x = 0 and sx
// = 0 give the left edge and x = 50 gives u = 0, the middle. v is reversed because y counts down
// the image while up points up.
Ray Camera::primaryRay(std::int32_t x, std::int32_t y, double sx, double sy) const {
    const double u = (2.0 * ((x + sx) / width) - 1.0) * tanHalfHeight * aspect;
    const double v = (1.0 - 2.0 * ((y + sy) / height)) * tanHalfHeight;
    return {position, normalize(forward + u * right + v * up)};
}

Camera frameBox(const Vec3& low, const Vec3& high, double radius, const CameraSpec& spec,
                std::int32_t width, std::int32_t height) {
    // The camera looks at the middle of the box, and the sphere of the given radius is taken to be
    // centred there too.
    const Vec3 center = 0.5 * (low + high);
    const double azimuth = spec.azimuth * RADIANS_PER_DEGREE;
    const double elevation = spec.elevation * RADIANS_PER_DEGREE;
    // Both angles at 0 put the camera on the +z side; azimuth 90 puts it on +x, and a positive
    // elevation raises it towards +y.
    const Vec3 toCamera{std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                        std::cos(elevation) * std::cos(azimuth)};
    Camera camera{};
    camera.width = width;
    camera.height = height;
    camera.aspect = static_cast<double>(width) / height;
    camera.tanHalfHeight = std::tan(0.5 * VERTICAL_FIELD_OF_VIEW);
    camera.forward = -1.0 * toCamera;
    // Looking along (0,0,-1) this gives (1,0,0), and up then comes out as (0,1,0). Up needs no
    // normalizing, being the cross product of two perpendicular unit vectors.
    camera.right = normalize(cross(camera.forward, {0.0, 1.0, 0.0}));
    camera.up = cross(camera.right, camera.forward);
    const double tanHalfWidth = camera.tanHalfHeight * camera.aspect;
    // Each corner at offset p from the centre needs the camera at a distance d from the
    // centre with |p.right| <= (d + p.forward) tanHalfWidth, and the same for up.
    double distance = 0.0;
    // The three bits of the number choose low or high on each axis: corner 5 is high x, low y,
    // high z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p = Vec3{corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                            corner & 4 ? high[2] : low[2]} -
                       center;
        // Negative for a corner on the camera's side of the centre, which therefore needs a
        // greater distance.
        const double depth = dot(p, camera.forward);
        distance = std::max(distance, std::abs(dot(p, camera.right)) / tanHalfWidth - depth);
        distance = std::max(distance, std::abs(dot(p, camera.up)) / camera.tanHalfHeight - depth);
    }
    // A sphere fits when its tangent cone fits the narrower field of view.
    const double tanHalfNarrow = std::min(camera.tanHalfHeight, tanHalfWidth);
    // The line of sight that touches a sphere meets its radius at a right angle, hence the sine
    // and not the tangent. In a square image the half angle is 15 degrees, so radius 1 needs a
    // distance of about 3.86, or 4.33 with the margin.
    distance = std::max(distance, radius / std::sin(std::atan(tanHalfNarrow)));
    // The lower limit keeps the camera off the centre when the box is a single point and the
    // radius is 0.
    camera.position = center + (MARGIN * std::max(distance, 1e-6)) * toCamera;
    // Zoom narrows the view after the distance is settled: 2 halves the tangent and doubles the
    // size in the image while the camera stays put. Applied earlier, it would change the distance
    // as well and largely cancel itself.
    camera.tanHalfHeight = camera.tanHalfHeight / spec.zoom;
    return camera;
}

}  // namespace tarnixcli
