// SPDX-License-Identifier: Apache-2.0
// How the render turns the node's outputs at a spot into a colour.
//
// The node answers, per spot: Color C, Diffuse kd, Specular ks, Glossiness g, Luminosity
// e and Bump b. The render shades with two directional lights i (a key light from the
// camera's upper left, a fill light from its right; directions L_i, intensities I_i) and
// an ambient term A, all in linear RGB:
//
//   colour = e C + A kd C + sum_i I_i (kd C max(0, n'.L_i) + ks max(0, n'.H_i)^p)
//
// with H_i = normalize(L_i + V) (V towards the camera) and the Blinn exponent
// p = 2^(2 + 10 g), so Glossiness 0.4 gives 64 and 1.0 gives 4096. Specular light is white.
//
// Bump. The node's Bump output is the mask's slope: for each axis the mask ahead minus the
// mask behind at BUMP_STEP either side, times the Bump Amplitude, plus the blended bump
// inputs. Divided by 2 BUMP_STEP it is the mask's gradient m in object space. The render
// takes the mask as wear that lowers the surface by depth x mask, which tilts the normal
// along the surface towards where the mask rises:
//
//   t = m - (m.n) n    (the part of the gradient along the surface)
//   n' = normalize(n + depth t)
//
// so worn edges read as rounded. A negative depth raises them instead.
#pragma once

#include <cstdint>

#include "cli/render/camera.h"

namespace tarnixcli {

/// The default bump depth, as a fraction of the object's bounding box diagonal.
inline constexpr double BUMP_DEPTH_OF_SIZE = 0.01;

struct SurfaceSample {
    Vec3 color{};
    double diffuse = 0.0;
    double specular = 0.0;
    double glossiness = 0.0;
    double luminosity = 0.0;
    Vec3 bump{};
};

struct Light {
    Vec3 direction;  // unit, towards the light
    double intensity;
};

struct Lighting {
    Light key;
    Light fill;
    double ambient;
};

/// The lights placed relative to a camera.
Lighting cameraLighting(const Camera& camera);

/// n' of the formula above.
Vec3 perturbNormal(const Vec3& normal, const Vec3& bump, double depth);

/// The linear colour of the formula above, with the perturbed normal.
Vec3 shadeSurface(const SurfaceSample& sample, const Vec3& normal, const Vec3& toViewer,
                  const Lighting& lighting);

/// A linear value in [0, 1] (clamped first) as an 8-bit sRGB code: srgbFromLinear, rounded.
std::uint8_t encodeSrgb(double linear);
/// A value in [0, 1] (clamped first) as an 8-bit code, without a transfer curve.
std::uint8_t encodeLinear(double value);

}  // namespace tarnixcli
