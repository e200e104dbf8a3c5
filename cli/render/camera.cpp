// SPDX-License-Identifier: Apache-2.0
#include "cli/render/camera.h"

#include <algorithm>  // std::min
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <vector>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"
#include "cli/files/worker_threads.h"

namespace tarnixcli {

namespace {

constexpr double VERTICAL_FIELD_OF_VIEW = 30.0 * (std::numbers::pi / 180.0);
constexpr double RADIANS_PER_DEGREE = std::numbers::pi / 180.0;
// Room around the sphere.
constexpr double MARGIN = 1.12;
// The share of the image a framed mesh spans along its binding side.
constexpr double FILL = 0.9;

/// The elevation of a camera straight above (or, negated, below) the object.
constexpr double VERTICAL_ELEVATION = 90.0;

/// A point of the object in the y-up frame the camera is placed in, and back (UpAxis).
Vec3 toYUp(const Vec3& p, UpAxis up) { return up == UpAxis::Z ? Vec3{p[0], p[2], -p[1]} : p; }
Vec3 fromYUp(const Vec3& p, UpAxis up) { return up == UpAxis::Z ? Vec3{p[0], -p[2], p[1]} : p; }

/// The box [low, high] of the object as the y-up frame sees it.
void boxToYUp(UpAxis up, Vec3* low, Vec3* high) {
    if (up == UpAxis::Y) return;
    const Vec3 a = toYUp(*low, up), b = toYUp(*high, up);
    *low = {a[0], a[1], b[2]};
    *high = {b[0], b[1], a[2]};
}

/// A camera placed in the y-up frame, in the object's own coordinates.
Camera cameraFromYUp(Camera camera, UpAxis up) {
    camera.position = fromYUp(camera.position, up);
    camera.forward = fromYUp(camera.forward, up);
    camera.right = fromYUp(camera.right, up);
    camera.up = fromYUp(camera.up, up);
    return camera;
}

/// The camera's frame (y up) and field of view for the camera choice, with no position yet.
/// Straight above or below, where the view is along the up axis, the right is the one of
/// the lower elevations at that azimuth.
Camera orientedCamera(const CameraChoice& choice, std::int32_t width, std::int32_t height,
                      Vec3* toCamera) {
    const double azimuth = choice.azimuth * RADIANS_PER_DEGREE;
    const double elevation = choice.elevation * RADIANS_PER_DEGREE;
    const bool vertical = std::abs(choice.elevation) == VERTICAL_ELEVATION;
    *toCamera = vertical ? Vec3{0.0, choice.elevation > 0.0 ? 1.0 : -1.0, 0.0}
                         : Vec3{std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                                std::cos(elevation) * std::cos(azimuth)};
    Camera camera{};
    camera.width = width;
    camera.height = height;
    camera.aspect = static_cast<double>(width) / height;
    camera.tanHalfHeight = std::tan(0.5 * VERTICAL_FIELD_OF_VIEW);
    camera.forward = -1.0 * *toCamera;
    camera.right = vertical ? Vec3{std::cos(azimuth), 0.0, -std::sin(azimuth)}
                            : normalize(cross(camera.forward, {0.0, 1.0, 0.0}));
    camera.up = cross(camera.right, camera.forward);
    return camera;
}

/// Each point a polygon uses, once, in the camera's axes from `center` (y-up frame).
std::vector<Vec3> viewPoints(const meshfile::Mesh& mesh, const Camera& camera, const Vec3& center,
                             UpAxis up) {
    std::vector<char> used(mesh.points.size(), 0);
    std::vector<Vec3> view;
    for (std::span<const std::uint32_t> polygon : mesh.polygons) {
        for (const std::uint32_t index : polygon) {
            if (index >= mesh.points.size() || used[index] != 0) continue;
            used[index] = 1;
            const auto& p = mesh.points[index];
            const Vec3 q = toYUp(Vec3{p[0], p[1], p[2]}, up) - center;
            view.push_back({dot(q, camera.right), dot(q, camera.up), dot(q, camera.forward)});
        }
    }
    return view;
}

/// Points a framing thread takes at a time, and the fewest worth more than one thread.
constexpr std::size_t FRAMING_CHUNK = 1 << 16;

/// The largest and the smallest projection (v[axis] - mid) / (v[2] + d) of the points, as
/// one pass over them in order finds them. On several threads each chunk of the points has
/// its own pass and the chunks' results are taken in chunk order: a max or a min in order
/// keeps the first of equal values (a zero's sign), and so do chunks taken in order; a NaN
/// wins in neither. The same bits, then, as one pass.
void projectionRange(const std::vector<Vec3>& view, int axis, double d, double mid,
                     std::int32_t threads, double* largest, double* smallest) {
    const auto pass = [&](std::size_t begin, std::size_t end, double* high, double* low) {
        *high = -std::numeric_limits<double>::infinity();
        *low = std::numeric_limits<double>::infinity();
        for (std::size_t i = begin; i < end; ++i) {
            const double projected = (view[i][axis] - mid) / (view[i][2] + d);
            *high = std::max(*high, projected);
            *low = std::min(*low, projected);
        }
    };
    const std::size_t chunks = (view.size() + FRAMING_CHUNK - 1) / FRAMING_CHUNK;
    if (threads <= 1 || chunks <= 1) {
        pass(0, view.size(), largest, smallest);
        return;
    }
    std::vector<std::array<double, 2>> ranges(chunks);
    std::atomic<std::size_t> next{0};
    // All the render's threads, as its frame asks for them: where the system starts fewer,
    // its one line on stderr says what it will say of the frame.
    runWorkers(threads, [&](std::int32_t) {
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) {
            pass(c * FRAMING_CHUNK, std::min(view.size(), (c + 1) * FRAMING_CHUNK), &ranges[c][0],
                 &ranges[c][1]);
        }
    });
    *largest = -std::numeric_limits<double>::infinity();
    *smallest = std::numeric_limits<double>::infinity();
    for (const std::array<double, 2>& range : ranges) {
        *largest = std::max(*largest, range[0]);
        *smallest = std::min(*smallest, range[1]);
    }
}

/// The shift s along one camera axis, within [low, high], that centres the projections
/// (c - s) / (z + d) of the points: where their largest and smallest sum to 0. The sum
/// falls as s grows, so bisection finds it.
double centredShift(const std::vector<Vec3>& view, int axis, double d, double low, double high,
                    std::int32_t threads) {
    // 64 halvings leave a part in 2^64 of the interval: far below a pixel.
    for (int step = 0;; ++step) {
        const double mid = 0.5 * (low + high);
        if (step == 64 || !(mid > low && mid < high)) return mid;
        double largest = 0.0, smallest = 0.0;
        projectionRange(view, axis, d, mid, threads, &largest, &smallest);
        (largest + smallest > 0.0 ? low : high) = mid;
    }
}

[[noreturn]] void badCamera(const std::string& text, const std::string& why) {
    throw CliError("bad --camera '" + text + "': " + why);
}

/// One NAME=VALUE item of --camera; false when the name is not one of them.
bool setCameraItem(CameraChoice* choice, const std::string& text, std::string_view name,
                   std::string_view word) {
    double value = 0.0;
    const bool number = parseDouble(trimBlanks(word), &value) && std::isfinite(value);
    if (name == "az") {
        if (!number) badCamera(text, "az takes degrees");
        choice->azimuth = value;
    } else if (name == "el") {
        if (!number || !(value >= -VERTICAL_ELEVATION && value <= VERTICAL_ELEVATION)) {
            badCamera(text, "el takes degrees from -90 to 90");
        }
        choice->elevation = value;
    } else if (name == "zoom") {
        if (!number || !(value > 0.0)) badCamera(text, "zoom takes a number above 0");
        choice->zoom = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace

CameraChoice frontCamera() { return {0.0, 0.0, 1.0, UpAxis::Y}; }

UpAxis parseUpAxis(const std::string& text) {
    const std::string word = lowerCase(trimBlanks(text));
    if (word == "y") return UpAxis::Y;
    if (word == "z") return UpAxis::Z;
    throw CliError("bad --up '" + text + "': expected y or z");
}

CameraChoice parseCamera(const std::string& text) {
    CameraChoice choice;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item(trimBlanks(std::string_view(text).substr(start, comma - start)));
        const std::size_t equals = item.find('=');
        const std::string name(trimBlanks(std::string_view(item).substr(0, equals)));
        if (equals == std::string::npos && lowerCase(name) == "three-quarter") {
            const double zoom = choice.zoom;
            choice = CameraChoice{};
            choice.zoom = zoom;
        } else if (equals == std::string::npos && lowerCase(name) == "front") {
            choice.azimuth = 0.0;
            choice.elevation = 0.0;
        } else if (equals == std::string::npos ||
                   !setCameraItem(&choice, text, lowerCase(name), item.substr(equals + 1))) {
            badCamera(text, "unknown item '" + item +
                                "': expected three-quarter, front, az=DEGREES, el=DEGREES or "
                                "zoom=FACTOR");
        }
        if (comma == std::string::npos) return choice;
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
    return {{channels[0], channels[1], channels[2]}, channels.size() == 4 ? channels[3] : 1.0};
}

bool referencedBounds(const meshfile::Mesh& mesh, Vec3* low, Vec3* high) {
    bool any = false;
    for (std::span<const std::uint32_t> polygon : mesh.polygons) {
        for (const std::uint32_t index : polygon) {
            if (index >= mesh.points.size()) continue;
            const auto& p = mesh.points[index];
            for (int axis = 0; axis < 3; ++axis) {
                const double v = p[axis];
                (*low)[axis] = any ? std::min((*low)[axis], v) : v;
                (*high)[axis] = any ? std::max((*high)[axis], v) : v;
            }
            any = true;
        }
    }
    return any;
}

Camera frameMesh(const meshfile::Mesh& mesh, const CameraChoice& choice, std::int32_t width,
                 std::int32_t height, std::int32_t threads) {
    Vec3 toCamera, low{}, high{};
    Camera camera = orientedCamera(choice, width, height, &toCamera);
    referencedBounds(mesh, &low, &high);
    boxToYUp(choice.up, &low, &high);
    const Vec3 center = 0.5 * (low + high);
    const std::vector<Vec3> view = viewPoints(mesh, camera, center, choice.up);
    const double a = FILL * camera.tanHalfHeight * camera.aspect;
    const double b = FILL * camera.tanHalfHeight;
    // With the camera at center + sx right + sy up - d forward, a point at (x, y, z) in the
    // camera's axes (from the centre) is in view when |x - sx| <= a (z + d) and
    // |y - sy| <= b (z + d): sx lies in [lowX - a d, highX + a d] with
    // lowX = max(x - a z) and highX = min(x + a z); likewise sy.
    constexpr double INF = std::numeric_limits<double>::infinity();
    double lowX = -INF, highX = INF, lowY = -INF, highY = INF, nearest = INF;
    for (const Vec3& v : view) {
        lowX = std::max(lowX, v[0] - a * v[2]);
        highX = std::min(highX, v[0] + a * v[2]);
        lowY = std::max(lowY, v[1] - b * v[2]);
        highY = std::min(highY, v[1] + b * v[2]);
        nearest = std::min(nearest, v[2]);
    }
    const double size = std::sqrt(dot(high - low, high - low));
    // The nearest distance at which both intervals hold a value, kept in front of the
    // nearest point.
    double d = std::max((lowX - highX) / (2.0 * a), (lowY - highY) / (2.0 * b));
    d = std::max(d, std::max(1e-3 * size, 1e-6) - nearest);
    const double sx = centredShift(view, 0, d, lowX - a * d, highX + a * d, threads);
    const double sy = centredShift(view, 1, d, lowY - b * d, highY + b * d, threads);
    camera.position = center + sx * camera.right + sy * camera.up + (-d) * camera.forward;
    camera.tanHalfHeight = camera.tanHalfHeight / choice.zoom;
    return cameraFromYUp(camera, choice.up);
}

Vec3 normalize(const Vec3& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0.0 ? (1.0 / length) * a : a;
}

Ray Camera::primaryRay(std::int32_t x, std::int32_t y, double sx, double sy) const {
    const double u = (2.0 * ((x + sx) / width) - 1.0) * tanHalfHeight * aspect;
    const double v = (1.0 - 2.0 * ((y + sy) / height)) * tanHalfHeight;
    return {position, normalize(forward + u * right + v * up)};
}

double Camera::pixelSizeAt(const Vec3& point) const {
    return 2.0 * dot(point - position, forward) * tanHalfHeight / height;
}

Camera frameBox(const Vec3& objectLow, const Vec3& objectHigh, double radius,
                const CameraChoice& choice, std::int32_t width, std::int32_t height) {
    Vec3 low = objectLow, high = objectHigh;
    boxToYUp(choice.up, &low, &high);
    const Vec3 center = 0.5 * (low + high);
    Vec3 toCamera;
    Camera camera = orientedCamera(choice, width, height, &toCamera);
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
    camera.tanHalfHeight = camera.tanHalfHeight / choice.zoom;
    return cameraFromYUp(camera, choice.up);
}

}  // namespace tarnixcli
