// SPDX-License-Identifier: Apache-2.0
// Procedural textures a host's texture node would give an input: deterministic functions of
// the spot's position in the object's own coordinates, for scalar, colour and vector inputs.
//
// Every formula below is evaluated in 64-bit floating point in the order written (no fused
// multiply-add), so a texture gives the same bits on every thread count and machine.
//
// noise: gradient noise summed over octaves (fBm)
//
//   Parameters (defaults): scale 1, octaves 4 (1 to 16), gain 0.5, lacunarity 2, seed 0
//   (a whole number 0 to 4294967295), low 0, high 1 (low <= high).
//
//   scale is the frequency of the first octave: lattice cells per object unit, so the
//   noise's features are about 1 / scale across. `scale=P%` asks for features of P % of the
//   object's diagonal instead: the texture knows no object, so whoever connects it sets
//   scale = 1 / (P / 100 * diagonal) first (sizeShare holds P / 100 until then).
//
//   mix(z) on unsigned 64-bit integers (wrapping arithmetic):
//       z = z + 0x9E3779B97F4A7C15
//       z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//       z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//       mix(z) = z ^ (z >> 31)
//   The key of channel c (0, 1, 2) and octave o (0 .. octaves - 1):
//       key = mix(mix(seed) ^ (c * 256 + o))
//   The hash of the lattice point (i, j, k), signed 64-bit integers taken as their two's
//   complement bits:
//       hash = mix(mix(mix(key ^ i) ^ j) ^ k)
//   The gradient of a lattice point is G[hash mod 12] of the twelve edge directions of a cube:
//       G = (1,1,0) (-1,1,0) (1,-1,0) (-1,-1,0) (1,0,1) (-1,0,1)
//           (1,0,-1) (-1,0,-1) (0,1,1) (0,-1,1) (0,1,-1) (0,-1,-1)
//   fade(t) = t * t * t * (t * (t * 6 - 15) + 10)
//   lerp(a, b, t) = a + t * (b - a)
//
//   Gradient noise at q = (x, y, z): i = floor(x), fx = x - i (the same for y, z); the
//   corner (i + a, j + b, k + c) with a, b, c in {0, 1} contributes
//       d(a,b,c) = gx * (fx - a) + gy * (fy - b) + gz * (fz - c)     (G of that corner)
//   and with u = fade(fx), v = fade(fy), w = fade(fz):
//       x00 = lerp(d(0,0,0), d(1,0,0), u)   x10 = lerp(d(0,1,0), d(1,1,0), u)
//       x01 = lerp(d(0,0,1), d(1,0,1), u)   x11 = lerp(d(0,1,1), d(1,1,1), u)
//       noise = lerp(lerp(x00, x10, v), lerp(x01, x11, v), w)
//   A coordinate that is not finite or whose magnitude is 2^52 or more is taken as 0 (the
//   lattice has no meaning there).
//
//   fBm of channel c at the spot position p:
//       sum = 0, weight = 0, amplitude = 1, frequency = scale
//       for o = 0 .. octaves - 1:
//           sum = sum + amplitude * noise_{c,o}(frequency * px, frequency * py, frequency * pz)
//           weight = weight + amplitude
//           amplitude = amplitude * gain;  frequency = frequency * lacunarity
//       n = sum / weight   (n = 0 when weight is 0)
//       t = 0.5 + 0.5 * n, clamped to [0, 1]
//       value = low + (high - low) * t
//   A scalar input takes channel 0; colour and vector inputs take channels 0, 1, 2.
//
// constant: the same value at every spot
//
//   Parameters: value (every channel, default 0), r, g, b (one channel each; for a vector
//   input they are x, y, z). A scalar input takes r.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/host_services.h"
#include "standin/standin.h"

namespace standin {

struct NoiseParameters {
    double scale = 1.0;
    std::int32_t octaves = 4;
    double gain = 0.5;
    double lacunarity = 2.0;
    std::uint32_t seed = 0;
    double low = 0.0;
    double high = 1.0;
    double sizeShare = 0.0;  // > 0: scale is yet to be set from this share of the diagonal
};

struct ProceduralTexture {
    enum class Kind { Noise, Constant };
    Kind kind = Kind::Noise;
    NoiseParameters noise;
    std::array<double, 3> constant{};
};

/// The most octaves a noise sums.
inline constexpr std::int32_t MAX_NOISE_OCTAVES = 16;

/// The mixing function of the header's formulas.
std::uint64_t textureMix(std::uint64_t z) noexcept;
/// Gradient noise of one channel and octave at q, in about [-1, 1].
double gradientNoise(std::uint64_t key, double x, double y, double z) noexcept;
/// The key of a channel and octave for a seed.
std::uint64_t noiseKey(std::uint32_t seed, std::int32_t channel, std::int32_t octave) noexcept;
/// The fBm value of one channel at a position, mapped to low .. high.
double noiseValue(const NoiseParameters& parameters, std::int32_t channel,
                  const double position[3]) noexcept;

/// Writes `channels` values (1 or 3) of the texture at the position into `out`.
void evaluateTexture(const ProceduralTexture& texture, const double position[3],
                     std::int32_t channels, double* out) noexcept;

/// Parses "KIND[:PARAM=V,...]" ("noise:scale=4,octaves=3", "constant:value=0.5"). False with
/// a one-line `error` naming the bad kind or parameter and the valid ones.
bool parseProceduralTexture(const std::string& text, ProceduralTexture* texture,
                            std::string* error);

/// The texture as the value function of an input with `channels` values (1 or 3).
SpotFunction textureSpotFunction(const ProceduralTexture& texture, std::int32_t channels);

/// Sets a noise's scale from its sizeShare of an object's diagonal: 1 / (share * diagonal).
/// False with `error` set when that is no positive finite number (an object of no size).
bool resolveSizeShare(ProceduralTexture* texture, double diagonal, std::string* error);

/// Connects a scalar, colour or vector input to the texture. False with `error` set for an
/// integer input, which a texture cannot drive, and for a scale still given as a share.
bool connectTexture(Host& host, HostInput input, const ProceduralTexture& texture,
                    std::string* error);

}  // namespace standin
