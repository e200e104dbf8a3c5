// Serialises the building of edge sets of one instance.
#pragma once

namespace tarnix {

struct NodeInstance;

/// Takes lock 0 of the instance's host lock handle, or a module-wide lock when the host
/// gave no lock service or no handle, so that builds stay serialised either way. Answers
/// which of the two it took, for the matching unlock.
bool lockEdgeSetBuilds(NodeInstance* instance) noexcept;
void unlockEdgeSetBuilds(NodeInstance* instance, bool hostLock) noexcept;

}  // namespace tarnix
