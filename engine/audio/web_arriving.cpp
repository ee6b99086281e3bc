/*
 * Looks the file name up in the page's Module.quillowArriving table; a missing table or entry
 * means not arriving.
 */
#include <emscripten.h>

#include "engine/audio/arriving.h"

// clang-format off
EM_JS(int, quillow_sound_arriving, (const char* file), {
    var a = Module.quillowArriving;
    return a && a[UTF8ToString(file)] ? 1 : 0;
});
// clang-format on

namespace engine {

bool soundFileArriving(const std::string& file) { return quillow_sound_arriving(file.c_str()) != 0; }

}  // namespace engine
