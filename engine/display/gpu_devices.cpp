/*
 * Decides whether a GPU is present from the names under the device folder alone, without opening a
 * device; the first match is enough.
 */
#include "engine/display/gpu_devices.h"

#include <filesystem>
#include <system_error>

namespace engine {

bool hasGpuDevice(const std::string& devFolder) {
#ifndef __linux__
    return true;  // no device folder to look in: ask the renderer itself
#endif
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dev(devFolder);
    for (const char* node : {"nvidiactl", "nvidia0", "dxg"})
        if (fs::exists(dev / node, ec)) return true;
    // A missing or unreadable dri folder sets ec, which ends the loop instead of throwing.
    for (fs::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
    }
    return false;
}

}  // namespace engine
