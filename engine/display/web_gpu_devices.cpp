#include "engine/display/gpu_devices.h"

namespace engine {

// A page draws through the browser's WebGL, which has the browser's GPU (or its own rasteriser,
// which the renderer then tells by its name) behind it.
bool hasGpuDevice(const std::string&) { return true; }

}  // namespace engine
