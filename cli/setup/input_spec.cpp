// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/input_spec.h"

#include <array>
#include <utility>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

namespace {

/// The inputs named otherwise than the setting they drive, by that setting's label, which a
/// user who knows the panel may give instead. Only the amplitude: Include Alpha has no
/// setting, and Include Alpha Blend, a plain setting, is how that input combines.
struct LabelledInput {
    const char* label;
    const char* name;
};
constexpr LabelledInput LABELLED_INPUTS[] = {{"Bump Amplitude", "BumpAmp"}};

/// The input's name on the node for a name or setting label, in lower case.
std::string wantedInputName(const std::string& name) {
    // A name that is not in the table passes through in lower case, so an input's own name works
    // as well: "Bump Amplitude" and "BumpAmp" both give "bumpamp".
    const std::string wanted = lowerCase(name);
    for (const LabelledInput& input : LABELLED_INPUTS) {
        if (lowerCase(input.label) == wanted) return lowerCase(input.name);
    }
    return wanted;
}

// The name arrives already trimmed by parseInputSpec. The list for the error grows during the
// search, so when nothing has matched it holds every input of the node.
HostInput findInputByName(const standin::Host& host, HostNode node, const std::string& name) {
    const std::string wanted = wantedInputName(name);
    std::string names;
    for (const standin::InputRecord& input : host.inputs(node)) {
        if (lowerCase(input.name) == wanted) return input.handle;
        names += (names.empty() ? "\"" : ", \"") + input.name + "\"";
    }
    throw CliError("unknown input \"" + name + "\": the node's inputs are " + names);
}

// Serves the read-back check in inputSpecText. For a constant only the three channels count and
// the noise fields are ignored. sizeShare is compared although inputSpecText never writes it, and
// that is what makes an unresolved share fail there.
bool sameTexture(const standin::ProceduralTexture& a, const standin::ProceduralTexture& b) {
    const standin::NoiseParameters &m = a.noise, &n = b.noise;
    if (a.kind != b.kind) return false;
    if (a.kind == standin::ProceduralTexture::Kind::Constant) {
        return sameBits(a.constant[0], b.constant[0]) && sameBits(a.constant[1], b.constant[1]) &&
               sameBits(a.constant[2], b.constant[2]);
    }
    return sameBits(m.scale, n.scale) && m.octaves == n.octaves && sameBits(m.gain, n.gain) &&
           sameBits(m.lacunarity, n.lacunarity) && m.seed == n.seed && sameBits(m.low, n.low) &&
           sameBits(m.high, n.high) && sameBits(m.sizeShare, n.sizeShare);
}

}  // namespace

InputConnection parseInputSpec(const std::string& text) {
    const std::size_t equals = text.find('=');
    InputConnection connection;
    // Without an '=' the name stays empty, so "noise" and "=noise" fail in the same check. Past
    // that check equals is a real position, which substr(equals + 1) relies on.
    if (equals != std::string::npos) {
        connection.name = std::string(trimBlanks(std::string_view(text).substr(0, equals)));
    }
    if (connection.name.empty()) {
        throw CliError("bad --input '" + text + "': expected LABEL=KIND[:PARAM=VALUE,...]");
    }
    std::string error;
    if (!standin::parseProceduralTexture(text.substr(equals + 1), &connection.texture, &error)) {
        throw CliError("bad --input '" + text + "': " + error);
    }
    return connection;
}

std::vector<InputConnection> connectInputs(standin::Host& host, HostNode node,
                                           const std::vector<std::string>& inputTexts,
                                           const ObjectSize& object) {
    // The first pass only reads the host while it turns each text into an input handle and a
    // finished texture; connecting waits for the second pass.
    std::vector<std::pair<HostInput, standin::ProceduralTexture>> connections;
    for (const std::string& text : inputTexts) {
        InputConnection connection = parseInputSpec(text);
        // The share has to be resolved here, where the object's diagonal is known. A share of 0.1
        // on a diagonal of 2 gives the scale 1 / (0.1 * 2) = 5. requireObjectSize comes first
        // because the diagonal is used right after it.
        if (connection.texture.noise.sizeShare > 0.0) {
            requireObjectSize(object, "bad --input '" + text + "'");
            std::string error;
            if (!standin::resolveSizeShare(&connection.texture, object.diagonal, &error)) {
                throw CliError("bad --input '" + text + "': " + error);
            }
        }
        const HostInput input = findInputByName(host, node, connection.name);
        // Checked in this pass, so that an integer input late in the list still stops the earlier
        // ones from being connected.
        if (host.inputRecord(input).type == HOST_NODE_INTEGER) {
            throw CliError("bad --input '" + text + "': input \"" + host.inputRecord(input).name +
                           "\" takes whole numbers, which a texture cannot give");
        }
        connections.emplace_back(input, connection.texture);
    }
    std::vector<InputConnection> connected;
    for (const auto& [input, texture] : connections) {
        std::string error;
        if (!standin::connectTexture(host, input, texture, &error)) throw CliError(error);
        // Records the node's own spelling, so "bump amplitude" comes back as "BumpAmp".
        connected.push_back({host.inputRecord(input).name, texture});
    }
    return connected;
}

std::string inputSpecText(const InputConnection& connection) {
    using standin::ProceduralTexture;
    std::string parameters;
    const auto add = [&](const char* name, const std::string& value) {
        // The first parameter follows ':' and later ones ',', so gain 0.6 and high 1.9 give
        // ":gain=0.6,high=1.9". With nothing to add the text ends at the kind, without a ':'.
        parameters += parameters.empty() ? ':' : ',';
        parameters.append(name).append("=").append(value);
    };
    const ProceduralTexture& texture = connection.texture;
    if (texture.kind == ProceduralTexture::Kind::Noise) {
        const standin::NoiseParameters& n = texture.noise;
        // Leaving out a default works only while parseProceduralTexture starts from these same
        // values; the read-back at the end catches a difference.
        const standin::NoiseParameters defaults;
        const auto number = [&](const char* name, double value, double byDefault) {
            // Compared by bits, so a -0.0 is still written where the default is 0.0.
            if (!sameBits(value, byDefault)) add(name, formatShortest(value));
        };
        number("scale", n.scale, defaults.scale);
        if (n.octaves != defaults.octaves) add("octaves", std::to_string(n.octaves));
        number("gain", n.gain, defaults.gain);
        number("lacunarity", n.lacunarity, defaults.lacunarity);
        if (n.seed != defaults.seed) add("seed", std::to_string(n.seed));
        number("low", n.low, defaults.low);
        number("high", n.high, defaults.high);
    } else {
        const std::array<double, 3>& c = texture.constant;
        // One value stands for three equal channels: {0.3, 0.3, 0.3} becomes value=0.3, while {1,
        // 0.5, 0} becomes r=1,g=0.5,b=0. Unlike noise parameters, channels are written even when
        // they are 0.
        if (sameBits(c[0], c[1]) && sameBits(c[1], c[2])) {
            add("value", formatShortest(c[0]));
        } else {
            add("r", formatShortest(c[0]));
            add("g", formatShortest(c[1]));
            add("b", formatShortest(c[2]));
        }
    }
    // Every kind but Noise is written as constant, in step with the branch above. A further kind
    // would need a case in both places and in sameTexture.
    const std::string text =
        connection.name + "=" +
        (texture.kind == ProceduralTexture::Kind::Noise ? "noise" : "constant") + parameters;
    // The text is what the texture reads back from, or it is no text for it.
    if (!sameTexture(parseInputSpec(text).texture, texture)) {
        throw CliError("input \"" + connection.name + "\" has a texture --input cannot give it");
    }
    return text;
}

}  // namespace tarnixcli
