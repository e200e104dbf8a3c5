// SPDX-License-Identifier: Apache-2.0
// tarnix: renders objects with the Tarnixer node, renders its preview, evaluates its
// outputs at points, bakes them, and lists the selected edges and their distances.
#include "cli/command_line.h"

int main(int argc, char** argv) { return tarnixcli::runTarnix(argc, argv); }
