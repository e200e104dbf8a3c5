// SPDX-License-Identifier: Apache-2.0
// The operating system's loader, in one place: open a module file, find a symbol, read
// the last error, close.
#pragma once

#include <string>

namespace standin {

/// Opens a shared library (local symbols, bound now); null on failure. A 64-bit ELF file
/// whose program headers or loadable segments reach past its end is refused before the
/// system loader maps it.
void* openLibrary(const std::string& path);
/// The address of a symbol of an open library, or null.
void* findSymbol(void* library, const char* name);
/// The loader's last error text ("" when there is none); reading it clears it.
std::string lastLibraryError();
/// Closes a library opened by openLibrary; null is ignored.
void closeLibrary(void* library);

}  // namespace standin
