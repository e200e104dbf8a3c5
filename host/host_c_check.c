// SPDX-License-Identifier: Apache-2.0
/* Compiled as C in every build, so that the host interface stays C-compatible. */
#include "host_module.h"
#include "host_scene.h"
#include "host_services.h"
#include "host_types.h"

int hostInterfaceIsC(void) { return (int)sizeof(HostModuleDescriptor); }
