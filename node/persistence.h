// Saving and loading a node instance with the scene.
#pragma once

#include "host/host_scene.h"

namespace tarnix {

inline constexpr int SETTING_COUNT = 32;

/// The 32 setting labels; inputs and vparms are named from it.
extern const char* const settingLabels[SETTING_COUNT];
/// The same labels with their block identifiers, ended by {0, null}.
extern const HostBlockIdent blockIdents[SETTING_COUNT + 1];

const char* saveInstance(void* instance, const HostSaveState* state) noexcept;
const char* loadInstance(void* instance, const HostLoadState* state) noexcept;

}  // namespace tarnix
