# SPDX-License-Identifier: Apache-2.0
# The example's look as tarnix options, in the array `settings`: the settings file
# examples/panel_block.settings (`--settings FILE`). Sourced from the repository's root.
settings=(--settings examples/panel_block.settings)
