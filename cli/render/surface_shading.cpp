// SPDX-License-Identifier: Apache-2.0
#include "cli/render/surface_shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cli/files/srgb.h"
#include "shading/evaluate.h"  // tarnix::BUMP_STEP

namespace tarnixcli {

namespace {

// Together with luminosity these can push a colour past 1; shading leaves the sum unclamped, and
// only the encoders below clamp it.
constexpr double KEY_INTENSITY = 0.9;
constexpr double FILL_INTENSITY = 0.3;
constexpr double AMBIENT = 0.12;

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

Vec3 lightTerm(const SurfaceSample& s, const Vec3& n, const Vec3& toViewer, const Light& light) {
    const double lambert = std::max(0.0, dot(n, light.direction));
    const Vec3 halfway = normalize(light.direction + toViewer);
    const double exponent = std::exp2(2.0 + 10.0 * s.glossiness);
    // A tilted normal can still face the halfway vector when the light is behind the surface, so
    // the highlight needs lambert above zero.
    const double highlight =
        lambert > 0.0 ? s.specular * std::pow(std::max(0.0, dot(n, halfway)), exponent) : 0.0;
    const Vec3 diffuse = (s.diffuse * lambert) * s.color;
    return light.intensity * (diffuse + Vec3{highlight, highlight, highlight});
}

}  // namespace

Lighting cameraLighting(const Camera& camera) {
    const Vec3 back = -1.0 * camera.forward;
    // The weights are not unit length (the key's is about 1.118), and lightTerm's dot products
    // need unit directions.
    return {{normalize(-0.5 * camera.right + 0.8 * camera.up + 0.6 * back), KEY_INTENSITY},
            {normalize(0.8 * camera.right + 0.1 * camera.up + 0.5 * back), FILL_INTENSITY},
            AMBIENT};
}

Vec3 perturbNormal(const Vec3& normal, const Vec3& bump, double depth) {
    const Vec3 gradient = (1.0 / (2.0 * tarnix::BUMP_STEP)) * bump;
    // Holds only for a unit normal: with normal (0, 0, 1), gradient (3, 0, 4) leaves (3, 0, 0).
    const Vec3 along = gradient - dot(gradient, normal) * normal;
    return normalize(normal + depth * along);
}

// Does not read sample.bump, so the caller passes a normal already through perturbNormal.
Vec3 shadeSurface(const SurfaceSample& sample, const Vec3& normal, const Vec3& toViewer,
                  const Lighting& lighting) {
    const Vec3 glow = sample.luminosity * sample.color;
    const Vec3 ambient = (lighting.ambient * sample.diffuse) * sample.color;
    return glow + ambient + lightTerm(sample, normal, toViewer, lighting.key) +
           lightTerm(sample, normal, toViewer, lighting.fill);
}

std::uint8_t encodeSrgb(double linear) {
    return static_cast<std::uint8_t>(std::lround(clamp01(srgbFromLinear(linear)) * 255.0));
}

// Clamping first keeps the cast in range: 1.2 gives 255, where 306 would wrap to 50.
std::uint8_t encodeLinear(double value) {
    return static_cast<std::uint8_t>(std::lround(clamp01(value) * 255.0));
}

}  // namespace tarnixcli
