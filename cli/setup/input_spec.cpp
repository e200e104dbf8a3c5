#include "cli/setup/input_spec.h"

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
    const std::string wanted = lowerCase(name);
    for (const LabelledInput& input : LABELLED_INPUTS) {
        if (lowerCase(input.label) == wanted) return lowerCase(input.name);
    }
    return wanted;
}

HostInput findInputByName(const standin::Host& host, HostNode node, const std::string& name) {
    const std::string wanted = wantedInputName(name);
    std::string names;
    for (const standin::InputRecord& input : host.inputs(node)) {
        if (lowerCase(input.name) == wanted) return input.handle;
        names += (names.empty() ? "\"" : ", \"") + input.name + "\"";
    }
    throw CliError("unknown input \"" + name + "\": the node's inputs are " + names);
}

}  // namespace

InputConnection parseInputSpec(const std::string& text) {
    const std::size_t equals = text.find('=');
    InputConnection connection;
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

void connectInputs(standin::Host& host, HostNode node, const std::vector<std::string>& inputTexts,
                   const ObjectSize& object) {
    std::vector<std::pair<HostInput, standin::ProceduralTexture>> connections;
    for (const std::string& text : inputTexts) {
        InputConnection connection = parseInputSpec(text);
        if (connection.texture.noise.sizeShare > 0.0) {
            requireObjectSize(object, "bad --input '" + text + "'");
            std::string error;
            if (!standin::resolveSizeShare(&connection.texture, object.diagonal, &error)) {
                throw CliError("bad --input '" + text + "': " + error);
            }
        }
        const HostInput input = findInputByName(host, node, connection.name);
        if (host.inputRecord(input).type == HOST_NODE_INTEGER) {
            throw CliError("bad --input '" + text + "': input \"" + host.inputRecord(input).name +
                           "\" takes whole numbers, which a texture cannot give");
        }
        connections.emplace_back(input, connection.texture);
    }
    for (const auto& [input, texture] : connections) {
        std::string error;
        if (!standin::connectTexture(host, input, texture, &error)) throw CliError(error);
    }
}

}  // namespace tarnixcli
