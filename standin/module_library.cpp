#include "standin/module_library.h"

#include <dlfcn.h>

namespace standin {

// RTLD_LOCAL keeps the module's symbols out of the process's global scope, as a host
// loading several plug-ins must; RTLD_NOW reports a missing symbol at open. RTLD_NODELETE
// keeps a closed module mapped: a module with its own static C++ runtime allocates runtime
// buffers at load that nothing frees, and unmapping it would strand them.
void* openLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* findSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

std::string lastLibraryError() {
    const char* error = dlerror();
    return error != nullptr ? error : "";
}

void closeLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace standin
