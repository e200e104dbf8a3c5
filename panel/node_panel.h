// SPDX-License-Identifier: Apache-2.0
// The node's property panel.
#pragma once

#include <array>
#include <cstdint>

#include "host/host_services.h"
#include "node/node_instance.h"

namespace tarnix {

inline constexpr int PANEL_ROW_COUNT = 34;
/// Words of the hint list, its ending 0 included.
inline constexpr int PANEL_HINT_WORDS = 49;

/// The panel's controls and data, row by row in panel order, each ended by a row of id 0.
extern const std::array<HostPanelControl, PANEL_ROW_COUNT + 1> panelControls;
extern const std::array<HostPanelData, PANEL_ROW_COUNT + 1> panelData;

/// The popup entries, each at the code its setting stores, each list ended by null.
extern const std::array<const char*, FALLOFF_COUNT + 1> falloffEntries;
extern const std::array<const char*, HOST_BLEND_MODE_COUNT + 1> blendEntries;
extern const std::array<const char*, ALPHA_BLEND_COUNT + 1> includeAlphaBlendEntries;

/// Writes the panel's hint list with `name` as its title.
void fillPanelHints(HostPanelHint (&hints)[PANEL_HINT_WORDS], const char* name) noexcept;

/// The instance's panel, made on the first call that the host serves; none without one.
HostPanel buildNodePanel(NodeInstance* instance) noexcept;
/// A row's value: a vparm handle, the address of an integer setting or an info text;
/// none for unknown rows and for rows whose input is connected.
void* panelGet(void* instance, std::uint32_t id) noexcept;
/// 1 for the integer rows (stored) and the envelope rows (the host edits the vparm);
/// 0 for the info rows and unknown ids.
std::int32_t panelSet(void* instance, std::uint32_t id, void* value) noexcept;
void panelChangeNotify(HostPanel panel, std::uint32_t controlId, std::uint32_t valueId,
                       std::int32_t event) noexcept;

}  // namespace tarnix
