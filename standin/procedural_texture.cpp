// SPDX-License-Identifier: Apache-2.0
#include "standin/procedural_texture.h"

#include <charconv>
#include <cmath>
#include <cstdio>  // std::snprintf
#include <string_view>
#include <utility>

namespace standin {

namespace {

// Turns a text such as "noise:scale=2,octaves=3" into a texture and evaluates it at points in
// space. parseProceduralTexture looks the kind up in KINDS, whose setter checks and stores the
// parameters. A noise scale given in percent must then go through resolveSizeShare before
// connectTexture accepts the texture. connectTexture gives the host a function that calls
// evaluateTexture, which answers stored constants or sums octaves of gradient noise. Evaluation
// keeps no state, so the same parameters and position give the same value.
constexpr double GRADIENTS[12][3] = {
    {1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
    {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
};

// 2^52: from here on every double is a whole number and the lattice says nothing.
constexpr double LATTICE_LIMIT = 4503599627370496.0;

// Runs from 0 at t=0 through 0.5 at t=0.5 to 1 at t=1. Its first and second derivatives are 0 at
// both ends, so neighbouring cells join without a visible crease.
double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
double lerp(double a, double b, double t) { return a + t * (b - a); }

// Replaces NaN, infinities and huge values by 0, which keeps the conversion to int64 in
// gradientNoise defined. An axis replaced this way no longer varies; the others still do.
double latticeCoordinate(double q) {
    return std::isfinite(q) && std::abs(q) < LATTICE_LIMIT ? q : 0.0;
}

/// d(a,b,c) of the header: the corner's gradient against the offset from that corner.
double cornerDot(std::uint64_t key, std::int64_t i, std::int64_t j, std::int64_t k, double fx,
                 double fy, double fz) {
    // Mixing after each axis makes the order of the coordinates matter, so (1,0,0) and (0,1,0) are
    // not tied to one hash. Negative coordinates wrap to unsigned values, which is well defined.
    const std::uint64_t hash =
        textureMix(textureMix(textureMix(key ^ static_cast<std::uint64_t>(i)) ^
                              static_cast<std::uint64_t>(j)) ^
                   static_cast<std::uint64_t>(k));
    // The divisor must equal the number of rows in GRADIENTS.
    const double* g = GRADIENTS[hash % 12];
    return g[0] * fx + g[1] * fy + g[2] * fz;
}

// Parsing

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Succeeds only if the whole trimmed word is one finite number: "1.5x" and "inf" are refused. A
// leading plus is removed because from_chars does not accept one. The target may already be
// overwritten on failure, as with "1.5x", so check the result before using it.
bool parseNumber(std::string_view word, double* value) {
    word = trim(word);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), *value);
    return !word.empty() && status == std::errc() && end == word.data() + word.size() &&
           std::isfinite(*value);
}

/// One PARAM=V of a kind: false with a message when the name is not one of the kind's.
using ParameterSetter = bool (*)(ProceduralTexture*, std::string_view name, std::string_view value,
                                 std::string* problem);

// Both bounds are inclusive. Callers rely on them to make the later cast to an integer type fit.
// Forms such as "2.0" and "1e3" count as whole numbers.
bool wholeNumber(std::string_view text, double low, double high, double* value) {
    return parseNumber(text, value) && *value >= low && *value <= high &&
           *value == std::floor(*value);
}

// There are two ways to fail: false with an empty problem means the name is unknown, false with
// text means the value is bad. parseParameters picks its message by that difference.
bool setNoiseParameter(ProceduralTexture* t, std::string_view name, std::string_view text,
                       std::string* problem) {
    NoiseParameters& n = t->noise;
    double v = 0.0;
    if (name == "scale" && !trim(text).empty() && trim(text).back() == '%') {
        const std::string_view share = trim(text).substr(0, trim(text).size() - 1);
        if (!parseNumber(share, &v) || !(v > 0.0)) {
            // The comma operator stores the message first and then returns false.
            return *problem = "a positive share of the object's diagonal", false;
        }
        // "50%" is stored as 0.5. The scale itself is left alone until resolveSizeShare knows the
        // diagonal.
        n.sizeShare = v / 100.0;
    } else if (name == "scale" || name == "lacunarity") {
        if (!parseNumber(text, &v) || !(v > 0.0)) return *problem = "a positive number", false;
        (name == "scale" ? n.scale : n.lacunarity) = v;
        // A plain scale cancels an earlier percentage, so the last one given wins:
        // "scale=50%,scale=3" ends with scale 3 and no share.
        if (name == "scale") n.sizeShare = 0.0;
    } else if (name == "gain") {
        if (!parseNumber(text, &v) || v < 0.0) return *problem = "a number 0 or more", false;
        n.gain = v;
    } else if (name == "octaves") {
        if (!wholeNumber(text, 1.0, MAX_NOISE_OCTAVES, &v)) {
            return *problem = "a whole number 1 to " + std::to_string(MAX_NOISE_OCTAVES), false;
        }
        n.octaves = static_cast<std::int32_t>(v);
    } else if (name == "seed") {
        if (!wholeNumber(text, 0.0, 4294967295.0, &v)) {
            return *problem = "a whole number 0 to 4294967295", false;
        }
        n.seed = static_cast<std::uint32_t>(v);
    } else if (name == "low" || name == "high") {
        if (!parseNumber(text, &v)) return *problem = "a finite number", false;
        (name == "low" ? n.low : n.high) = v;
    } else {
        // Leaves the problem empty to mark an unknown name.
        return false;
    }
    return true;
}

// "value" sets all three channels and r, g or b a single one, in the order written: "value=1,g=0"
// gives (1, 0, 1).
bool setConstantParameter(ProceduralTexture* t, std::string_view name, std::string_view text,
                          std::string* problem) {
    const std::pair<const char*, int> channels[] = {{"r", 0}, {"g", 1}, {"b", 2}};
    double v = 0.0;
    bool known = name == "value";
    for (const auto& [channelName, index] : channels) known = known || name == channelName;
    // Tested before the number, so an unknown name is reported as such even when its value is
    // malformed too.
    if (!known) return false;
    if (!parseNumber(text, &v)) return *problem = "a finite number", false;
    for (const auto& [channelName, index] : channels) {
        if (name == "value" || name == channelName) t->constant[index] = v;
    }
    return true;
}

struct KindEntry {
    const char* name;
    ProceduralTexture::Kind kind;
    ParameterSetter set;
    const char* parameters;
};

// A new kind needs a row here, a branch in evaluateTexture, which treats whatever is not Constant
// as noise, and a mention in the unknown-texture message.
constexpr KindEntry KINDS[] = {
    {"noise", ProceduralTexture::Kind::Noise, setNoiseParameter,
     "scale, octaves, gain, lacunarity, seed, low, high"},
    {"constant", ProceduralTexture::Kind::Constant, setConstantParameter, "value, r, g, b"},
};

// Applies the items from left to right, so a repeated name overrides the earlier one. A failure
// leaves the items before it applied, which is why the caller passes a temporary. An empty item is
// an error, so "noise:" and a trailing comma are refused while plain "noise" is accepted.
bool parseParameters(const KindEntry& entry, std::string_view list, ProceduralTexture* texture,
                     std::string* error) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // For the last item comma is npos; the oversized count is cut by substr to the rest of the
        // list.
        const std::string_view item = trim(list.substr(start, comma - start));
        const std::size_t equals = item.find('=');
        const std::string_view name = trim(item.substr(0, equals));
        std::string problem;
        if (equals == std::string_view::npos || name.empty()) {
            *error = "bad " + std::string(entry.name) + " parameter '" + std::string(item) +
                     "': expected PARAM=VALUE with PARAM one of " + entry.parameters;
            return false;
        }
        if (!entry.set(texture, name, item.substr(equals + 1), &problem)) {
            *error = problem.empty()
                         ? "unknown " + std::string(entry.name) + " parameter '" +
                               std::string(name) + "': expected one of " + entry.parameters
                         : "bad value '" + std::string(trim(item.substr(equals + 1))) + "' for " +
                               entry.name + " parameter " + std::string(name) + ": expected " +
                               problem;
            return false;
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

// Each step can be undone (the multipliers are odd), so different inputs give different outputs.
// Overflow wraps, as defined for unsigned types. Changing a constant changes the pattern of all
// noise.
std::uint64_t textureMix(std::uint64_t z) noexcept {
    z = z + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Packs channel and octave into one number, for example channel 2 and octave 3 into 515. Pairs
// stay distinct as long as the octave is below 256.
std::uint64_t noiseKey(std::uint32_t seed, std::int32_t channel, std::int32_t octave) noexcept {
    return textureMix(textureMix(seed) ^ (static_cast<std::uint64_t>(channel) * 256 +
                                          static_cast<std::uint64_t>(octave)));
}

// Blends the contributions of the eight corners of the cell around the point. At a lattice point
// the result is 0, since the nearest corner's offset is zero and the other corners get no weight.
double gradientNoise(std::uint64_t key, double x, double y, double z) noexcept {
    x = latticeCoordinate(x);
    y = latticeCoordinate(y);
    z = latticeCoordinate(z);
    // floor, not truncation, so negative points get the right cell: -0.25 lies in cell -1 with
    // offset 0.75.
    const double x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
    const auto i = static_cast<std::int64_t>(x0), j = static_cast<std::int64_t>(y0),
               k = static_cast<std::int64_t>(z0);
    const double fx = x - x0, fy = y - y0, fz = z - z0;
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    const auto d = [&](int a, int b, int c) {
        return cornerDot(key, i + a, j + b, k + c, fx - a, fy - b, fz - c);
    };
    // Interpolates along x first, then y, then z. The digits in the names are the y and z steps of
    // the edge, so x10 is the edge at y+1, z+0.
    const double x00 = lerp(d(0, 0, 0), d(1, 0, 0), u), x10 = lerp(d(0, 1, 0), d(1, 1, 0), u);
    const double x01 = lerp(d(0, 0, 1), d(1, 0, 1), u), x11 = lerp(d(0, 1, 1), d(1, 1, 1), u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

double noiseValue(const NoiseParameters& p, std::int32_t channel,
                  const double position[3]) noexcept {
    double sum = 0.0, weight = 0.0, amplitude = 1.0, frequency = p.scale;
    for (std::int32_t octave = 0; octave < p.octaves; ++octave) {
        sum = sum + amplitude * gradientNoise(noiseKey(p.seed, channel, octave),
                                              frequency * position[0], frequency * position[1],
                                              frequency * position[2]);
        // Dividing by the summed amplitudes keeps the range independent of the octave count: with
        // gain 0.5, three octaves weigh 1 + 0.5 + 0.25 = 1.75.
        weight = weight + amplitude;
        amplitude = amplitude * p.gain;
        frequency = frequency * p.lacunarity;
    }
    // Without octaves the weight is 0, and the result falls midway between low and high.
    const double n = weight != 0.0 ? sum / weight : 0.0;
    // Maps -1..1 to 0..1, so 0.5 becomes 0.75, and clamps what lies outside. fmax drops a NaN
    // operand, so a NaN sum ends at 0 and gives low.
    const double t = std::fmin(std::fmax(0.5 + 0.5 * n, 0.0), 1.0);
    return p.low + (p.high - p.low) * t;
}

// The output needs room for the given number of channels. Noise uses a separate key per channel,
// so the channels show different patterns.
void evaluateTexture(const ProceduralTexture& texture, const double position[3],
                     std::int32_t channels, double* out) noexcept {
    for (std::int32_t c = 0; c < channels; ++c) {
        out[c] = texture.kind == ProceduralTexture::Kind::Constant
                     ? texture.constant[c]
                     : noiseValue(texture.noise, c, position);
    }
}

bool parseProceduralTexture(const std::string& text, ProceduralTexture* texture,
                            std::string* error) {
    const std::string_view whole = trim(text);
    const std::size_t colon = whole.find(':');
    const std::string_view kind = trim(whole.substr(0, colon));
    for (const KindEntry& entry : KINDS) {
        if (kind != entry.name) continue;
        // Parsing fills a local texture, so the caller's texture stays unchanged on failure.
        ProceduralTexture parsed;
        parsed.kind = entry.kind;
        if (colon != std::string_view::npos &&
            !parseParameters(entry, whole.substr(colon + 1), &parsed, error)) {
            return false;
        }
        // Checked after all parameters are read, so low and high may come in either order. Equal
        // bounds are allowed and give a flat value.
        if (parsed.noise.low > parsed.noise.high) {
            char range[96];
            std::snprintf(range, sizeof range, "bad noise range: low %.17g is above high %.17g",
                          parsed.noise.low, parsed.noise.high);
            *error = range;
            return false;
        }
        *texture = parsed;
        return true;
    }
    *error = "unknown texture '" + std::string(kind) + "': expected noise or constant";
    return false;
}

// Captures the texture by value, so the function stays usable after the caller's texture is gone.
SpotFunction textureSpotFunction(const ProceduralTexture& texture, std::int32_t channels) {
    return [texture, channels](const HostSpot& spot, double* out) {
        evaluateTexture(texture, spot.position, channels, out);
    };
}

bool resolveSizeShare(ProceduralTexture* texture, double diagonal, std::string* error) {
    NoiseParameters& n = texture->noise;
    // No share means the scale is already a frequency. This also makes a second call do nothing.
    if (!(n.sizeShare > 0.0)) return true;
    // A share of 0.5 with a diagonal of 4 makes a noise cell 2 units long, so the scale becomes
    // 0.5.
    const double scale = 1.0 / (n.sizeShare * diagonal);
    // Written as a negated comparison so that NaN fails too; a diagonal of 0 gives infinity and is
    // refused.
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "noise scale=%g%% of a diagonal of %g is no finite frequency",
                      100.0 * n.sizeShare, diagonal);
        *error = text;
        return false;
    }
    n.scale = scale;
    n.sizeShare = 0.0;
    return true;
}

bool connectTexture(Host& host, HostInput input, const ProceduralTexture& texture,
                    std::string* error) {
    const InputRecord& record = host.inputRecord(input);
    if (record.type == HOST_NODE_INTEGER) {
        *error = "input \"" + record.name + "\" takes whole numbers: a texture cannot drive it";
        return false;
    }
    // A share still present means resolveSizeShare has not run, and the scale does not yet reflect
    // the percentage asked for.
    if (texture.noise.sizeShare > 0.0) {
        *error = "input \"" + record.name +
                 "\": a noise scale given as a share of the object's diagonal needs the object";
        return false;
    }
    // A scalar input gets channel 0 alone, which for a constant is the r value; other accepted
    // types get three channels.
    host.connectFunction(input,
                         textureSpotFunction(texture, record.type == HOST_NODE_SCALAR ? 1 : 3));
    return true;
}

}  // namespace standin
