// SPDX-License-Identifier: Apache-2.0
// Binary glTF files checked before the importer sees them: chunks that do not fit.
#include <cstddef>

#include "meshfile/check.h"
#include "meshfile/scan.h"

namespace meshfile {

// Binary glTF 2 chunks, checked before the importer sees them: it allocates what a chunk's
// length asks for, however far that is beyond the file.
bool checkGlbChunks(std::string_view bytes, std::string* fault) {
    if (bytes.size() >= 8 && littleU32(bytes, 4) != 2) return true;  // the importer refuses it
    bool good = bytes.size() >= 12 && littleU32(bytes, 8) <= bytes.size();
    const std::size_t total = good ? littleU32(bytes, 8) : 0;
    for (std::size_t at = 12; good && at < total;) {
        good = total - at >= 8 && littleU32(bytes, at) <= total - at - 8;
        if (good) at += 8 + littleU32(bytes, at);
    }
    if (!good) *fault = "binary glTF chunks that do not fit in the file";
    return good;
}

}  // namespace meshfile
