// SPDX-License-Identifier: Apache-2.0
// The library's import of a mesh file run in a child process within limits of time, memory
// and open files, so that a fault of the library ends the child, never the caller.
#pragma once

#include <cstdint>
#include <string>

#include "meshfile/assimp_import.h"
#include "meshfile/mesh.h"

namespace meshfile {

struct ImportContainment {
    bool contained = true;  // false: the import runs in this process, as it is
    // Seconds the import may take, on the clock and of processor time.
    unsigned seconds = 120;
    // Memory the import may take beyond what the process holds when it starts. Builds with
    // AddressSanitizer or ThreadSanitizer reserve far more address space than they use, so
    // there the limit is on the child's resident memory, watched by the caller, instead of
    // on its address space.
    std::uint64_t memoryBytes = std::uint64_t(8) << 30;
    unsigned openFiles = 64;  // descriptors the import may hold at once
};

/// importMeshFile in a child process: the same answer for every file the importer reads
/// and refuses. The child writes no byte to a file (and, where the kernel has Landlock,
/// opens none for writing and makes, removes or renames nothing), makes no core file and
/// holds no descriptor of this process but the one it answers through; its standard
/// streams are /dev/null. False with `error` set to one line naming the file and what
/// happened when the importer crashed, passed a limit of the containment or answered
/// malformed; `mesh` is then left as it was.
///
/// The child is a fork of this process that runs on without an exec, which is sound only
/// while this process runs one thread (no lock held by another thread is then copied held
/// into the child). The command imports before it starts any thread; a caller that imports
/// with threads running gets the import in this process instead (see canContainImport).
bool importContained(const std::string& path, ImportFormat format, const ImportLimits& limits,
                     const ImportContainment& containment, Mesh* mesh, ImportStats* stats,
                     std::string* error);

/// An import as importMeshFile makes it.
using ImportFunction = bool (*)(const std::string& path, ImportFormat format,
                                const ImportLimits& limits, Mesh* mesh, ImportStats* stats,
                                std::string* error);
/// importContained with `import` run in the child (or in this process) in place of
/// importMeshFile: for tests of the child's limits and of the checks on its answer.
bool importContained(ImportFunction import, const std::string& path, ImportFormat format,
                     const ImportLimits& limits, const ImportContainment& containment, Mesh* mesh,
                     ImportStats* stats, std::string* error);

/// Whether an import can run in a child now: this process runs one thread (counted in
/// /proc/self/task; false when that cannot be read).
bool canContainImport();

}  // namespace meshfile
