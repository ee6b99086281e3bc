// The browser build links SDL_image and SDL_mixer in (a page cannot open libraries), and has no
// libcurl: the same seam hands out the linked functions by name, so the engine binds them as it
// does on the desktop.
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <cstring>

#include "engine/core/shared_library.h"

namespace engine {

namespace {

struct Linked {
    const char* name;
    void* address;
};

template <class F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

const Linked kImage[] = {
    {"IMG_Init", fn(&IMG_Init)},
    {"IMG_Load", fn(&IMG_Load)},
    {"IMG_SavePNG", fn(&IMG_SavePNG)},
};

const Linked kMixer[] = {
    {"Mix_Init", fn(&Mix_Init)},
    {"Mix_OpenAudio", fn(&Mix_OpenAudio)},
    {"Mix_AllocateChannels", fn(&Mix_AllocateChannels)},
    {"Mix_HaltChannel", fn(&Mix_HaltChannel)},
    {"Mix_CloseAudio", fn(&Mix_CloseAudio)},
    {"Mix_FreeChunk", fn(&Mix_FreeChunk)},
    {"Mix_LoadWAV", fn(&Mix_LoadWAV)},
    {"Mix_QuerySpec", fn(&Mix_QuerySpec)},
    {"Mix_Volume", fn(&Mix_Volume)},
    {"Mix_PlayChannel", fn(&Mix_PlayChannel)},
    {"Mix_Pause", fn(&Mix_Pause)},
    {"Mix_Resume", fn(&Mix_Resume)},
    {"Mix_MasterVolume", fn(&Mix_MasterVolume)},
    {"Mix_Playing", fn(&Mix_Playing)},
    {"Mix_QuickLoad_RAW", fn(&Mix_QuickLoad_RAW)},
};

template <size_t N>
void* find(const Linked (&table)[N], const char* name) {
    for (const auto& l : table) {
        if (std::strcmp(l.name, name) == 0) return l.address;
    }
    return nullptr;
}

}  // namespace

SharedLibrary::SharedLibrary(std::string file) : file_(std::move(file)) {}

bool SharedLibrary::open() {
    if (tried_) return handle_ != nullptr;
    tried_ = true;
    if (file_.rfind("libSDL2_image", 0) == 0 || file_.rfind("libSDL2_mixer", 0) == 0)
        handle_ = const_cast<char*>(file_.c_str());  // any non-null mark: the functions are linked in
    else
        error_ = file_ + " is not part of the browser build";
    return handle_ != nullptr;
}

void* SharedLibrary::address(const char* name) {
    if (!open()) return nullptr;
    void* p = file_.rfind("libSDL2_image", 0) == 0 ? find(kImage, name) : find(kMixer, name);
    if (!p && error_.empty()) error_ = file_ + " has no " + name + " in the browser build";
    return p;
}

}  // namespace engine
