// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry: a broken promise aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "testkit/mesh_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = tarnix::fuzz::runMeshCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "mesh case failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
