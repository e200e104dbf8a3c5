// SPDX-License-Identifier: Apache-2.0
// `--input LABEL=KIND[:PARAM=V,...]`: connects one of the node's inputs, by its name on the
// node, to a procedural texture of the spot's position (standin/procedural_texture.h), as a
// host user connects a texture node. The node then reads the connected value at every spot
// and its panel withholds the row of a connected input.
#pragma once

#include <string>
#include <vector>

#include "cli/setup/object_size.h"
#include "host/host_services.h"
#include "standin/procedural_texture.h"
#include "standin/standin.h"

namespace tarnixcli {

struct InputConnection {
    std::string name;  // the input's name on the node
    standin::ProceduralTexture texture;
};

/// Splits "LABEL=TEXTURE" at its first '=' and parses the texture; a one-line CliError.
InputConnection parseInputSpec(const std::string& text);

/// Connects the inputs (names matched without regard to case; BumpAmp also by its setting's
/// label, Bump Amplitude); every connection is checked before any input is connected. A
/// noise scale given as a share (`scale=10%`) becomes the frequency of features of that
/// share of `object`'s diagonal. A CliError names an unknown input (listing the node's
/// inputs), an integer input, a bad texture, or a share without a mesh. Answers what it
/// connected, in order: each input by its name on the node, its scale resolved.
std::vector<InputConnection> connectInputs(standin::Host& host, HostNode node,
                                           const std::vector<std::string>& inputTexts,
                                           const ObjectSize& object = {});

/// The connection as --input takes it, "NAME=KIND:PARAM=V,...", which parseInputSpec reads
/// back to exactly the same texture: the parameters that differ from their defaults, every
/// number in the fewest digits that give its bits.
std::string inputSpecText(const InputConnection& connection);

}  // namespace tarnixcli
