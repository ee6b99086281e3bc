#include "engine/core/shared_library.h"

#include <dlfcn.h>

namespace engine {

SharedLibrary::SharedLibrary(std::string file) : file_(std::move(file)) {}

bool SharedLibrary::open() {
    if (tried_) return handle_ != nullptr;
    tried_ = true;
    // Every function bound now: a library too old to have one fails here, not at the call.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "cannot load " + file_ + (why ? std::string(": ") + why : std::string());
    }
    return handle_ != nullptr;
}

void* SharedLibrary::address(const char* name) {
    if (!open()) return nullptr;
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p && error_.empty()) error_ = file_ + " has no " + name;
    return p;
}

}  // namespace engine
