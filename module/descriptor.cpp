// SPDX-License-Identifier: Apache-2.0
// The module descriptor: the one symbol the module exports.
#include "module/module.h"

extern "C" {

__attribute__((visibility("default"))) HostModuleDescriptor _mod_descrip = {
    HOST_MODULE_SYNC,      HOST_MODULE_VERSION,    HOST_MODULE_MACHINE,
    tarnix::moduleStartup, tarnix::moduleShutdown, tarnix::serverRecords,
};

}  // extern "C"
