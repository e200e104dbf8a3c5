// SPDX-License-Identifier: Apache-2.0
// The tarnix command line: its subcommands parsed and run, failures reported as the command
// reports them. `tarnix` is this alone (cli/main.cpp); the bake soak (tests/bake_soak.cpp) runs
// it again and again in one process.
#pragma once

namespace tarnixcli {

/// Runs one command line (argv[0] the program, argv[1] the subcommand): the command's output
/// on stdout, a failure as one line on stderr; answers the exit status.
int runTarnix(int argc, char** argv);

}  // namespace tarnixcli
