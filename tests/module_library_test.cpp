// SPDX-License-Identifier: Apache-2.0
// The one-place loader refuses a truncated module file before the system loader maps it.
#include "standin/module_library.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/session.h"
#include "standin/standin.h"

namespace {

const char MODULE_PATH[] = TARNIX_MODULE_PATH;

std::vector<char> moduleBytes() {
    std::ifstream file(MODULE_PATH, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

// Where the last loadable segment's file bytes end, read straight from the built module.
std::uint64_t loadableEnd(const std::vector<char>& bytes) {
    // The bytes are copied into a local struct because a char buffer promises no alignment for
    // Elf64_Ehdr. The copy is unchecked, so the caller must supply at least a full header.
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    std::uint64_t end = 0;
    for (std::uint32_t k = 0; k < header.e_phnum; ++k) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + k * sizeof segment, sizeof segment);
        // The end uses p_filesz, not p_memsz, because zero-filled memory such as .bss takes no
        // bytes in the file. Segments at offset 0 with 4096 bytes and at 8192 with 1000 bytes give
        // 9192.
        if (segment.p_type == PT_LOAD) end = std::max(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// Writes the first size bytes, so size must not exceed bytes.size(). The size in the name
// separates the copies, and the caller removes each one.
std::string writeCopy(const std::vector<char>& bytes, std::uint64_t size) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tarnix-truncated-" + std::to_string(size) + ".so"))
                                 .string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone loads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
}

TEST(ModuleLibraryTest, TruncatedModuleIsRefusedWithOneLine) {
    const std::vector<char> bytes = moduleBytes();
    // An unreadable module gives an empty vector, and this stops the test before loadableEnd reads
    // past it.
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    const std::uint64_t end = loadableEnd(bytes);
    ASSERT_GT(end, 0u);
    ASSERT_LE(end, bytes.size());
    // The cut falls right after a third program header, at 64 + 3 * 56 = 232 bytes.
    const std::uint64_t tableEnd = sizeof(Elf64_Ehdr) + 3 * sizeof(Elf64_Phdr);
    // Inside the ELF header, inside the program headers, then fractions of the loaded bytes.
    for (std::uint64_t size : {std::uint64_t{10}, std::uint64_t{63}, tableEnd, end / 10, end / 4,
                               end / 2, end * 3 / 4, end * 9 / 10, end - 1}) {
        const std::string path = writeCopy(bytes, size);
        void* library = standin::openLibrary(path);
        // Kept in a local because reading the error clears it, as the later check for an empty
        // string confirms.
        const std::string error = standin::lastLibraryError();
        EXPECT_EQ(library, nullptr) << size;
        EXPECT_NE(error.find("truncated module file"), std::string::npos) << size << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(standin::lastLibraryError(), "") << "the refusal is read once";

        // The same file must also be refused through a session, which reports the reason in its
        // own error().
        standin::Host host;
        standin::ModuleSession session(host);
        EXPECT_FALSE(session.load(path)) << size;
        EXPECT_NE(session.error().find("truncated module file"), std::string::npos)
            << session.error();
        std::remove(path.c_str());
    }
}

TEST(ModuleLibraryTest, ModuleCutAfterItsLoadableBytesStillLoads) {
    const std::vector<char> bytes = moduleBytes();
    const std::uint64_t end = loadableEnd(bytes);
    // Size end is one byte more than the largest size refused above, so together the tests pin the
    // exact boundary.
    for (std::uint64_t size : {end, static_cast<std::uint64_t>(bytes.size())}) {
        const std::string path = writeCopy(bytes, size);
        void* library = standin::openLibrary(path);
        EXPECT_NE(library, nullptr) << size << ": " << standin::lastLibraryError();
        EXPECT_NE(standin::findSymbol(library, "_mod_descrip"), nullptr) << size;
        standin::closeLibrary(library);
        std::remove(path.c_str());
    }
}

}  // namespace
