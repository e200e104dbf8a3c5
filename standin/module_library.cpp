// SPDX-License-Identifier: Apache-2.0
#include "standin/module_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>  // std::exchange
#include <vector>

namespace standin {
namespace {

// The loader's own refusal, reported by lastLibraryError in place of dlerror's text.
thread_local std::string refusal;

std::string pastEnd(const char* what, std::uint64_t end, std::uint64_t size) {
    return std::string("truncated module file: ") + what + " end at byte " + std::to_string(end) +
           ", past its " + std::to_string(size) + " bytes";
}

// The first loadable segment whose file bytes reach past `size`, as a refusal; "" when none.
std::string segmentFault(std::ifstream& file, const Elf64_Ehdr& header, std::uint64_t size) {
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    file.read(reinterpret_cast<char*>(segments.data()),
              static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
    if (!file) return "truncated module file: its program headers cannot be read";
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
            return pastEnd("a loadable segment's bytes", segment.p_offset + segment.p_filesz, size);
        }
    }
    return "";
}

// A 64-bit ELF file whose program headers or loadable segments reach past its end: mapping
// such a segment leaves pages without file behind them, and the first touch of one kills
// the process. Other files are left to dlopen, which names their fault itself.
std::string truncationFault(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return "";
    const auto size = static_cast<std::uint64_t>(file.tellg());
    Elf64_Ehdr header{};
    file.seekg(0);
    const bool whole =
        static_cast<bool>(file.read(reinterpret_cast<char*>(&header), sizeof header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "";
    if (!whole) return pastEnd("its ELF header's bytes", sizeof header, size);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return "";
    }
    const std::uint64_t tableEnd =
        header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (header.e_phoff > size || tableEnd > size) {
        return pastEnd("its program headers", tableEnd, size);
    }
    return segmentFault(file, header, size);
}

}  // namespace

// RTLD_LOCAL keeps the module's symbols out of the process's global scope, as a host
// loading several plug-ins must; RTLD_NOW reports a missing symbol at open. RTLD_NODELETE
// keeps a closed module mapped: a module with its own static C++ runtime allocates runtime
// buffers at load that nothing frees, and unmapping it would strand them.
void* openLibrary(const std::string& path) {
    refusal = truncationFault(path);
    if (!refusal.empty()) return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* findSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

std::string lastLibraryError() {
    if (!refusal.empty()) return std::exchange(refusal, std::string());
    const char* error = dlerror();
    return error != nullptr ? error : "";
}

void closeLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace standin
