// SPDX-License-Identifier: Apache-2.0
#include "standin/procedural_texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace standin {
namespace {

// A straightforward reading of the documented noise: the eight corners weighted by products
// of their fade weights, summed, instead of nested interpolations.
double referenceNoise(std::uint64_t key, double x, double y, double z) {
    // h % 12 picks the gradient by index, so the rows have to stand in the order of the header's
    // list; a reordered table is still gradient noise, but not the noise being checked.
    static const int G[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                 {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                 {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
    const double q[3] = {x, y, z};
    long long cell[3];
    double f[3], w[3];
    for (int a = 0; a < 3; ++a) {
        // The floor comes before the cast because a cast alone truncates towards zero: -1.3 has to
        // give cell -2 and fraction 0.7, not cell -1 and fraction -0.3.
        cell[a] = static_cast<long long>(std::floor(q[a]));
        f[a] = q[a] - std::floor(q[a]);
        // The header's nested fade multiplied out. At 0.5 it gives 0.1875 - 0.9375 + 1.25 = 0.5.
        // The rounding differs from the nested form, so comparisons with this function need a
        // tolerance.
        w[a] = 6 * std::pow(f[a], 5) - 15 * std::pow(f[a], 4) + 10 * std::pow(f[a], 3);
    }
    double total = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of the corner number are its offsets, x lowest: corner 5 is binary 101 and
        // gives {1, 0, 1}.
        const int o[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
        std::uint64_t h = key;
        double weight = 1.0, d = 0.0;
        for (int a = 0; a < 3; ++a) {
            // Hashing runs in the order x, y, z, each step feeding the next. A negative cell
            // converts to its two's complement bits, as the header's hash asks.
            h = textureMix(h ^ static_cast<std::uint64_t>(cell[a] + o[a]));
            // The eight products add up to 1, and expanding the nested lerps gives the same
            // factors. At the centre of a cell each is 1/8.
            weight *= o[a] ? w[a] : 1.0 - w[a];
        }
        // A separate loop, because the gradient is known once all three coordinates are in the
        // hash.
        for (int a = 0; a < 3; ++a) d += G[h % 12][a] * (f[a] - o[a]);
        total += weight * d;
    }
    return total;
}

TEST(ProceduralTexture, MixIsTheSplitMixFinaliser) {
    // The first outputs of the SplitMix64 generator started at 0, as published.
    EXPECT_EQ(textureMix(0), 0xE220A8397B1DCDAFULL);
    // textureMix adds this constant to its argument before mixing, so passing the constant itself
    // reaches the generator's second state and gives its second output.
    EXPECT_EQ(textureMix(0x9E3779B97F4A7C15ULL), 0x6E789E6AA1B965F4ULL);
}

TEST(ProceduralTexture, GradientNoiseMatchesTheCornerSum) {
    const std::uint64_t key = noiseKey(7, 0, 0);
    // Negative coordinates show a wrong floor, and 0.999 and 0.001 sit close to opposite cell
    // faces, where a mistaken fade or corner offset would show. The points stay finite and small
    // because referenceNoise has no rule for other coordinates.
    const double points[][3] = {{0.25, 0.5, 0.75},   {-1.3, 2.7, 0.01},  {10.5, -3.25, 7.125},
                                {0.999, 0.001, 0.5}, {-0.5, -0.5, -0.5}, {123.4, 56.7, -89.1}};
    for (const auto& p : points) {
        EXPECT_NEAR(gradientNoise(key, p[0], p[1], p[2]), referenceNoise(key, p[0], p[1], p[2]),
                    1e-12)
            << p[0] << "," << p[1] << "," << p[2];
    }
}

TEST(ProceduralTexture, GradientNoiseIsZeroOnTheLatticeAndOutsideIt) {
    const std::uint64_t key = noiseKey(3, 1, 2);
    // On a lattice point the three fractions and fades are 0, so the interpolation keeps the
    // corner (0, 0, 0), whose distance is 0 too. The result is exactly 0 and needs no tolerance.
    for (const double x : {-2.0, 0.0, 1.0, 5.0}) {
        EXPECT_EQ(gradientNoise(key, x, 3.0, -7.0), 0.0);
    }
    // Coordinates without a lattice cell count as 0.
    EXPECT_EQ(gradientNoise(key, NAN, 0.3, 0.6), gradientNoise(key, 0.0, 0.3, 0.6));
    // 1e300 is finite but beyond 2^52, so x is replaced by 0 while y and z keep their values. Its
    // floor would not fit a 64-bit integer either.
    EXPECT_EQ(gradientNoise(key, 1e300, 0.3, 0.6), gradientNoise(key, 0.0, 0.3, 0.6));
}

TEST(ProceduralTexture, FbmIsTheNormalisedOctaveSumMappedToTheRange) {
    NoiseParameters p;
    p.scale = 2.5;
    p.octaves = 3;
    p.gain = 0.6;
    p.lacunarity = 1.9;
    p.seed = 42;
    p.low = -2.0;
    p.high = 3.0;
    const double position[3] = {0.31, -0.77, 1.41};
    for (std::int32_t channel = 0; channel < 3; ++channel) {
        double sum = 0.0;
        for (int o = 0; o < 3; ++o) {
            // Powers stand in for the running products of the header: the frequencies are 2.5,
            // 4.75 and 9.025. The two ways may round differently, hence the tolerance below.
            const double f = 2.5 * std::pow(1.9, o);
            sum += std::pow(0.6, o) * referenceNoise(noiseKey(42, channel, o), f * position[0],
                                                     f * position[1], f * position[2]);
        }
        // The divisor is the sum of the amplitudes 1, 0.6 and 0.36, which is 1.96; it keeps the
        // result's scale independent of the number of octaves.
        const double n = sum / (1.0 + 0.6 + 0.36);
        // The 5.0 is high - low. A sum of 0 gives t = 0.5 and so the middle of the range, -2 + 5 *
        // 0.5 = 0.5.
        const double expected = -2.0 + 5.0 * std::clamp(0.5 + 0.5 * n, 0.0, 1.0);
        EXPECT_NEAR(noiseValue(p, channel, position), expected, 1e-12) << channel;
    }
}

TEST(ProceduralTexture, ValuesStayInTheRangeAndSpreadOverIt) {
    ProceduralTexture texture;
    texture.noise.low = 0.2;
    texture.noise.high = 0.7;
    texture.noise.scale = 3.0;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(-4.0, 4.0);
    // The start values lie outside 0.2 to 0.7 on the far sides, so the first sample replaces both.
    double lowest = 1.0, highest = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const double p[3] = {coordinate(random), coordinate(random), coordinate(random)};
        double out[3];
        evaluateTexture(texture, p, 3, out);
        for (const double v : out) {
            ASSERT_GE(v, 0.2);
            ASSERT_LE(v, 0.7);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    // A texture stuck at the middle, 0.45, would pass the range checks above; these two bounds
    // require the samples to reach towards both ends.
    EXPECT_LT(lowest, 0.35);
    EXPECT_GT(highest, 0.55);
}

TEST(ProceduralTexture, ChannelsAndSeedsGiveDifferentNoise) {
    ProceduralTexture a, b;
    b.noise.seed = 1;
    const double p[3] = {0.4, 1.3, -0.2};
    double va[3], vb[3];
    evaluateTexture(a, p, 3, va);
    evaluateTexture(b, p, 3, vb);
    // By the header's key formula a channel's numbers start at c * 256 and octaves stop at 16, so
    // channel 0 uses at most 15 while channel 1 starts at 256: no key is shared between channels.
    EXPECT_NE(va[0], va[1]);
    EXPECT_NE(va[1], va[2]);
    EXPECT_NE(va[0], vb[0]);
}

TEST(ProceduralTexture, EveryThreadGetsTheSameBits) {
    ProceduralTexture texture;
    texture.noise.octaves = 6;
    std::vector<std::array<double, 3>> points;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    for (int i = 0; i < 4000; ++i) {
        points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    }
    // Point i owns the elements 3 * i to 3 * i + 2 of the output, so calls with different `from`
    // and the same `step` write to separate places and need no lock.
    const auto evaluateAll = [&](std::vector<double>* out, std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < points.size(); i += step) {
            evaluateTexture(texture, points[i].data(), 3, &(*out)[3 * i]);
        }
    };
    // Both vectors get their full size before a thread starts, since growing one during the run
    // would move elements that others are writing.
    std::vector<double> alone(3 * points.size()), shared(3 * points.size());
    evaluateAll(&alone, 0, 1);
    std::vector<std::thread> threads;
    // Thread t takes the points t, t + 8, t + 16 and so on: 500 each, with every point evaluated
    // once.
    for (std::size_t t = 0; t < 8; ++t) threads.emplace_back(evaluateAll, &shared, t, 8);
    // Joining has to come before the comparison, which would otherwise race with the writes;
    // destroying a thread still joinable would also end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(alone, shared);
}

TEST(ProceduralTexture, ParsesKindsAndParameters) {
    ProceduralTexture t;
    std::string error;
    ASSERT_TRUE(parseProceduralTexture(
        "noise:scale=4, octaves=3,gain=0.25,lacunarity=3,seed=4294967295,low=-1,high=2", &t,
        &error))
        << error;
    EXPECT_EQ(t.kind, ProceduralTexture::Kind::Noise);
    EXPECT_EQ(t.noise.scale, 4.0);
    EXPECT_EQ(t.noise.octaves, 3);
    EXPECT_EQ(t.noise.gain, 0.25);
    EXPECT_EQ(t.noise.lacunarity, 3.0);
    EXPECT_EQ(t.noise.seed, 4294967295u);
    EXPECT_EQ(t.noise.low, -1.0);
    EXPECT_EQ(t.noise.high, 2.0);
    // t still holds octaves = 3 from the parse above, so this shows that parsing starts from the
    // defaults and not from what the caller's texture contained.
    ASSERT_TRUE(parseProceduralTexture("noise", &t, &error)) << error;
    EXPECT_EQ(t.noise.octaves, NoiseParameters{}.octaves);
    // Parameters apply from left to right: value sets the three channels to 0.5, then b replaces
    // the last one.
    ASSERT_TRUE(parseProceduralTexture("constant:value=0.5,b=0.25", &t, &error)) << error;
    EXPECT_EQ(t.kind, ProceduralTexture::Kind::Constant);
    EXPECT_EQ(t.constant, (std::array<double, 3>{0.5, 0.5, 0.25}));
}

TEST(ProceduralTexture, RefusesBadTextWithOneLineNamingTheFault) {
    // The rows cover an unknown kind, an unknown name, a missing '=', values out of range or not
    // finite (1e400 overflows a double), a reversed range, a trailing comma, which counts as an
    // empty parameter, and percentages, which scale alone accepts.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"wood", "unknown texture 'wood': expected noise or constant"},
        {"", "unknown texture '': expected noise or constant"},
        {"noise:scal=2",
         "unknown noise parameter 'scal': expected one of scale, octaves, gain, lacunarity, "
         "seed, low, high"},
        {"noise:scale",
         "bad noise parameter 'scale': expected PARAM=VALUE with PARAM one of scale, octaves, "
         "gain, lacunarity, seed, low, high"},
        {"noise:scale=0", "bad value '0' for noise parameter scale: expected a positive number"},
        {"noise:octaves=2.5",
         "bad value '2.5' for noise parameter octaves: expected a whole number 1 to 16"},
        {"noise:octaves=17",
         "bad value '17' for noise parameter octaves: expected a whole number 1 to 16"},
        {"noise:seed=-1",
         "bad value '-1' for noise parameter seed: expected a whole number 0 to 4294967295"},
        {"noise:gain=nan", "bad value 'nan' for noise parameter gain: expected a number 0 or more"},
        {"noise:low=1e400", "bad value '1e400' for noise parameter low: expected a finite number"},
        {"noise:low=2,high=1", "bad noise range: low 2 is above high 1"},
        {"noise:scale=2,",
         "bad noise parameter '': expected PARAM=VALUE with PARAM one of "
         "scale, octaves, gain, lacunarity, seed, low, high"},
        {"constant:alpha=1", "unknown constant parameter 'alpha': expected one of value, r, g, b"},
        {"constant:r=inf", "bad value 'inf' for constant parameter r: expected a finite number"},
        {"noise:scale=0%",
         "bad value '0%' for noise parameter scale: expected a positive share of the object's "
         "diagonal"},
        {"noise:scale=%",
         "bad value '%' for noise parameter scale: expected a positive share of the object's "
         "diagonal"},
        {"noise:lacunarity=50%",
         "bad value '50%' for noise parameter lacunarity: expected a positive number"},
    };
    // EXPECT instead of ASSERT lets the remaining rows run after one fails, and the streamed text
    // tells which row it was.
    for (const auto& c : cases) {
        ProceduralTexture t;
        std::string error;
        EXPECT_FALSE(parseProceduralTexture(c.text, &t, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(ProceduralTexture, AScaleShareIsResolvedToFeaturesOfThatShareOfADiagonal) {
    // The second row has spaces around the number and the percent sign; the third gives a plain
    // scale first, which the later share has to override.
    const struct {
        const char* text;
        double share, diagonal;
    } cases[] = {
        {"noise:scale=10%", 0.1, 4.25},
        {"noise:scale= 2.5 % ,octaves=2", 0.025, 0.0866},
        {"noise:scale=3,scale=150%", 1.5, 1e6},
    };
    for (const auto& c : cases) {
        ProceduralTexture t;
        std::string error;
        ASSERT_TRUE(parseProceduralTexture(c.text, &t, &error)) << c.text << ": " << error;
        EXPECT_EQ(t.noise.sizeShare, c.share) << c.text;
        ASSERT_TRUE(resolveSizeShare(&t, c.diagonal, &error)) << c.text << ": " << error;
        // For the first row this is 1 / (0.1 * 4.25), about 2.35 cells per unit, so features are
        // about 0.425 across, a tenth of the diagonal.
        EXPECT_EQ(t.noise.scale, 1.0 / (c.share * c.diagonal)) << c.text;
        // The share goes back to 0 once it is used; connectTexture refuses a texture whose share
        // is still set.
        EXPECT_EQ(t.noise.sizeShare, 0.0) << c.text;
    }
    // A later plain scale replaces a share; a plain scale stays as it is.
    ProceduralTexture t;
    std::string error;
    ASSERT_TRUE(parseProceduralTexture("noise:scale=10%,scale=3", &t, &error)) << error;
    EXPECT_EQ(t.noise.sizeShare, 0.0);
    // Without a share the call succeeds and ignores the diagonal, so a caller need not ask first
    // which form of scale was given.
    ASSERT_TRUE(resolveSizeShare(&t, 2.0, &error)) << error;
    EXPECT_EQ(t.noise.scale, 3.0);
    // An object of no size has no frequency; an unresolved share connects nothing.
    ASSERT_TRUE(parseProceduralTexture("noise:scale=10%", &t, &error)) << error;
    // 0.1 * 0 is 0 and its reciprocal is not finite. The failed call leaves the share set, which
    // the connection attempt below depends on.
    EXPECT_FALSE(resolveSizeShare(&t, 0.0, &error));
    EXPECT_EQ(error, "noise scale=10% of a diagonal of 0 is no finite frequency");
    Host host;
    const HostInput input =
        host.nodeInputFuncs()->create(host.createNode("Node"), HOST_NODE_SCALAR, "Noise", nullptr);
    EXPECT_FALSE(connectTexture(host, input, t, &error));
    EXPECT_EQ(error,
              "input \"Noise\": a noise scale given as a share of the object's diagonal needs "
              "the object");
    // A refusal must leave the input as it was, not connected halfway.
    EXPECT_FALSE(host.isConnected(input));
}

TEST(ProceduralTexture, ConnectsAnInputAsItsSpotFunction) {
    Host host;
    const HostNode node = host.createNode("Node");
    const HostInput colour = host.nodeInputFuncs()->create(node, HOST_NODE_COLOR, "Color", nullptr);
    const HostInput scalar =
        host.nodeInputFuncs()->create(node, HOST_NODE_SCALAR, "Noise", nullptr);
    const HostInput integer =
        host.nodeInputFuncs()->create(node, HOST_NODE_INTEGER, "Invert", nullptr);
    ProceduralTexture texture;
    std::string error;
    ASSERT_TRUE(connectTexture(host, colour, texture, &error)) << error;
    ASSERT_TRUE(connectTexture(host, scalar, texture, &error)) << error;
    EXPECT_FALSE(connectTexture(host, integer, texture, &error));
    EXPECT_EQ(error, "input \"Invert\" takes whole numbers: a texture cannot drive it");
    EXPECT_FALSE(host.isConnected(integer));

    HostSpot spot{0, {0.3, -1.2, 2.5}};
    double expected[3];
    evaluateTexture(texture, spot.position, 3, expected);
    // -1 lies outside the default range 0 to 1, so a channel the host did not write cannot pass
    // for a noise value.
    double got[3] = {-1.0, -1.0, -1.0};
    host.nodeInputFuncs()->evaluate(colour, &spot, got);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    EXPECT_EQ(got[2], expected[2]);
    double one[3] = {-1.0, -1.0, -1.0};
    host.nodeInputFuncs()->evaluate(scalar, &spot, one);
    // The scalar input takes channel 0, so it has to equal the first value of the colour input bit
    // for bit.
    EXPECT_EQ(one[0], expected[0]);
    EXPECT_EQ(one[1], -1.0);  // a scalar input writes one value
}

}  // namespace
}  // namespace standin
