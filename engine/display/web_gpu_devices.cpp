// A page draws through the browser's WebGL, which has the browser's GPU behind it unless the page
// found it to be a software rasteriser (window.quillowNoGpu): the engine then draws in memory
// itself, as on a desktop computer without a GPU.
#include <emscripten.h>

#include "engine/display/gpu_devices.h"

// clang-format off
EM_JS(int, quillow_no_gpu, (), { return window.quillowNoGpu ? 1 : 0; });
// clang-format on

namespace engine {

bool hasGpuDevice(const std::string&) { return quillow_no_gpu() == 0; }

}  // namespace engine
