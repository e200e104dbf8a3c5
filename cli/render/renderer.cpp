// SPDX-License-Identifier: Apache-2.0
// The renderer: each pixel's samples cast as rays, the node evaluated at their hits and the
// colours resolved over the background, row by row on worker threads.
#include "cli/render/renderer.h"

#include <array>
#include <atomic>
#include <cmath>

#include "cli/files/worker_threads.h"
#include "cli/render/progress.h"

namespace tarnixcli {

namespace {

/// The offset of sample i inside its pixel: the R2 sequence, which spreads any number of
/// samples evenly; sample 0 is the pixel's centre.
void sampleOffset(std::int32_t i, double* sx, double* sy) {
    constexpr double PLASTIC = 1.32471795724474602596;
    const double a = 0.5 + i / PLASTIC, b = 0.5 + i / (PLASTIC * PLASTIC);
    *sx = a - std::floor(a);
    *sy = b - std::floor(b);
}

/// One output of instance `k` at a spot.
double evaluateScalar(const FrameSetup& f, std::size_t k, HostSpot* spot, HostOutput output) {
    standin::OutputValue value(output);
    f.driver->evaluate(k, spot, output, &value);
    return value.values[0];
}

Vec3 evaluateTriple(const FrameSetup& f, std::size_t k, HostSpot* spot, HostOutput output) {
    standin::OutputValue value(output);
    f.driver->evaluate(k, spot, output, &value);
    return {value.values[0], value.values[1], value.values[2]};
}

/// The linear colour of one hit, by the view.
Vec3 shadeHit(const FrameSetup& f, const Ray& ray, const Hit& hit) {
    const HostItemId object =
        f.polygonObjects == nullptr ? f.object : (*f.polygonObjects)[hit.polygon];
    const std::size_t k = f.polygonInstances == nullptr ? 0 : (*f.polygonInstances)[hit.polygon];
    HostSpot spot{object, {hit.position[0], hit.position[1], hit.position[2]}};
    const NodeOutputs& o = f.outputs;
    switch (f.view) {
        case RenderView::Alpha: {
            const double alpha = evaluateScalar(f, k, &spot, o.alpha);
            return {alpha, alpha, alpha};
        }
        case RenderView::Color:
            return evaluateTriple(f, k, &spot, o.color);
        case RenderView::Bump: {
            const Vec3 n =
                perturbNormal(hit.normal, evaluateTriple(f, k, &spot, o.bump), f.bumpDepth);
            const Vec3 back = -1.0 * f.camera.forward;
            return {0.5 + 0.5 * dot(n, f.camera.right), 0.5 + 0.5 * dot(n, f.camera.up),
                    0.5 + 0.5 * dot(n, back)};
        }
        case RenderView::Shaded:
            break;
    }
    SurfaceSample s;
    s.color = evaluateTriple(f, k, &spot, o.color);
    s.diffuse = evaluateScalar(f, k, &spot, o.diffuse);
    s.specular = evaluateScalar(f, k, &spot, o.specular);
    s.glossiness = evaluateScalar(f, k, &spot, o.glossiness);
    s.luminosity = evaluateScalar(f, k, &spot, o.luminosity);
    s.bump = evaluateTriple(f, k, &spot, o.bump);
    const Vec3 n = perturbNormal(hit.normal, s.bump, f.bumpDepth);
    return shadeSurface(s, n, -1.0 * ray.direction, f.lighting);
}

/// A pixel's samples: the sum of the colours of those that hit the object, and their count.
struct PixelSamples {
    Vec3 hitSum{0.0, 0.0, 0.0};
    std::int32_t hits = 0;
};

/// Straight colour and coverage: the object over the background, in straight (not
/// premultiplied) alpha. With a transparent background the colour is the mean over the
/// samples that hit the object and alpha their share; with an opaque one alpha is 1 and
/// the colour the mix of the object and the background; in between, the "over" of the two
/// divided by its alpha. A pixel nothing covers keeps the background's colour. Every frame
/// buffer is straight colour: PNG stores it as it is; a writer for a format whose colour is
/// premultiplied by definition (EXR) multiplies by alpha as it writes.
std::array<double, 4> resolvePixel(const FrameSetup& f, const PixelSamples& p) {
    const double misses = f.samples - p.hits;
    const double weight = p.hits + misses * f.background.alpha;
    const Vec3 premultiplied = p.hitSum + (misses * f.background.alpha) * f.background.color;
    const Vec3 color = weight > 0.0 ? (1.0 / weight) * premultiplied : f.background.color;
    return {color[0], color[1], color[2], weight / f.samples};
}

/// One row of RGBA pixels, and of linear ones (colour premultiplied by alpha) when the frame
/// keeps them; answers the spots shaded.
std::uint64_t renderRow(const FrameSetup& f, std::int32_t y, std::uint8_t* row, float* linear) {
    const bool srgb = viewShowsColor(f.view);
    std::uint64_t spots = 0;
    for (std::int32_t x = 0; x < f.camera.width; ++x) {
        PixelSamples samples;
        for (std::int32_t i = 0; i < f.samples; ++i) {
            double sx = 0.0, sy = 0.0;
            sampleOffset(i, &sx, &sy);
            const Ray ray = f.camera.primaryRay(x, y, sx, sy);
            Hit hit;
            if (f.scene->intersect(ray, &hit)) {
                samples.hitSum = samples.hitSum + shadeHit(f, ray, hit);
                ++samples.hits;
            }
        }
        spots += static_cast<std::uint64_t>(samples.hits);
        const std::array<double, 4> rgba = resolvePixel(f, samples);
        std::uint8_t* pixel = row + 4 * std::size_t(x);
        for (int c = 0; c < 3; ++c) pixel[c] = srgb ? encodeSrgb(rgba[c]) : encodeLinear(rgba[c]);
        pixel[3] = encodeLinear(rgba[3]);
        if (f.keepsLinear) {
            float* value = linear + 4 * std::size_t(x);
            for (int c = 0; c < 3; ++c) value[c] = static_cast<float>(rgba[c] * rgba[3]);
            value[3] = static_cast<float>(rgba[3]);
        }
    }
    return spots;
}

}  // namespace

bool viewShowsColor(RenderView view) {
    return view == RenderView::Shaded || view == RenderView::Color;
}

NodeOutputs findOutputs(const NodeDriver& driver) {
    return {driver.output("Color"),      driver.output("Diffuse"),    driver.output("Specular"),
            driver.output("Glossiness"), driver.output("Luminosity"), driver.output("Bump"),
            driver.output("Alpha")};
}

void startFrame(const FrameSetup& f) {
    HostSpot spot{f.object, {f.offObject[0], f.offObject[1], f.offObject[2]}};
    for (std::size_t k = 0; k < f.driver->instanceCount(); ++k) {
        evaluateScalar(f, k, &spot, f.outputs.alpha);
    }
}

FrameResult renderFrame(const FrameSetup& f, std::int32_t threads, const std::string* progress) {
    const std::int32_t width = f.camera.width, height = f.camera.height;
    FrameResult result;
    result.rgba.assign(std::size_t(width) * height * 4, 0);
    if (f.keepsLinear) result.linear.assign(result.rgba.size(), 0.0f);
    std::atomic<std::int32_t> nextRow{0};
    std::atomic<std::int64_t> rowsDone{0};
    std::atomic<std::uint64_t> spots{0};
    const auto work = [&](std::int32_t index) {
        standin::setThreadIndex(index);
        startFrame(f);
        std::uint64_t mine = 0;
        for (std::int32_t y; (y = nextRow.fetch_add(1)) < height;) {
            const std::size_t at = std::size_t(y) * width * 4;
            mine += renderRow(f, y, &result.rgba[at], f.keepsLinear ? &result.linear[at] : nullptr);
            rowsDone.fetch_add(1);
        }
        spots.fetch_add(mine);
    };
    result.threads = runWorkers(threads, work, [&] {
        if (progress != nullptr) watchProgress(rowsDone, height, *progress);
    });
    result.spots = spots.load();
    return result;
}

}  // namespace tarnixcli
