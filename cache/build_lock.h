// SPDX-License-Identifier: Apache-2.0
// Serialises the building of edge sets of one instance, through its host lock handle.
#pragma once

#include "host/host_types.h"

namespace tarnix {

/// Takes lock 0 of the instance's host lock handle `mtUtil`, or a module-wide lock when the
/// host gave no lock service or no handle, so that builds stay serialised either way.
/// Answers which of the two it took, for the matching unlock.
bool lockEdgeSetBuilds(HostMtUtil mtUtil) noexcept;
void unlockEdgeSetBuilds(HostMtUtil mtUtil, bool hostLock) noexcept;

}  // namespace tarnix
