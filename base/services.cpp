// SPDX-License-Identifier: Apache-2.0
#include "base/services.h"

namespace tarnix {

HostServices services;

}  // namespace tarnix
