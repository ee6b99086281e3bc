#pragma once
#include <string>

namespace engine {

// Whether the machine has a device a GPU driver could draw with (a DRM card or render node, an
// NVIDIA device, WSL's GPU). Without one, an accelerated renderer can only be a software
// rasteriser behind OpenGL, and creating one just to find that out costs most of a window's cold
// start (Mesa loads and starts its LLVM rasteriser).
bool hasGpuDevice(const std::string& devFolder = "/dev");

}  // namespace engine
