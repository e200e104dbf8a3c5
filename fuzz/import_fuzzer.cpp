// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry: a broken promise aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "testkit/import_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = tarnix::fuzz::runImportCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "import case failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
