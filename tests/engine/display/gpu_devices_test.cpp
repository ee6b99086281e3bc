/*
 * Builds a throwaway folder of empty files for each case and hands its path to hasGpuDevice, so
 * the answer depends on which names exist and not on the machine running the test.
 */
#include "engine/display/gpu_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(GpuDevices, FoundByTheirDeviceNodes) {
    struct Case {
        std::vector<std::string> nodes;  // under the device folder
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"null", "snd/controlC0"}, false},
        {{"dri/by-path/pci-0000:00:02.0-render"}, false},  // a link folder alone names no device
        {{"dri/renderD128"}, true},
        {{"dri/card0"}, true},
        {{"nvidiactl"}, true},
        {{"dxg"}, true},
    };
    for (const Case& c : cases) {
        std::string pattern = (fs::temp_directory_path() / "quillow-dev-XXXXXX").string();
        // mkdtemp fills in the X's in place, so from here on pattern is the real folder's path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        std::string listed;
        for (const auto& n : c.nodes) {
            // Names such as dri/card0 need their parent first: ofstream creates no folders.
            fs::create_directories((fs::path(pattern) / n).parent_path());
            std::ofstream(fs::path(pattern) / n) << "";
            listed += n + " ";
        }
        EXPECT_EQ(engine::hasGpuDevice(pattern), c.gpu) << listed;
        fs::remove_all(pattern);
    }
    EXPECT_FALSE(engine::hasGpuDevice("/nonexistent-quillow-dev")) << "a missing folder holds no device";
}

}  // namespace
