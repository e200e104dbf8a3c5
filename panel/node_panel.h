// The node's property panel.
#pragma once

#include <cstdint>

#include "host/host_services.h"

namespace tarnix {

struct NodeInstance;

HostPanel buildNodePanel(NodeInstance* instance) noexcept;
void* panelGet(void* instance, std::uint32_t id) noexcept;
std::int32_t panelSet(void* instance, std::uint32_t id, void* value) noexcept;
void panelChangeNotify(HostPanel panel, std::uint32_t controlId, std::uint32_t valueId,
                       std::int32_t event) noexcept;

}  // namespace tarnix
