#include <gtest/gtest.h>

#include "app/config.h"

namespace {

struct SizeCase {
    int deviceA, deviceB, usableW, usableH;
    int w, h;  // the window that should open
};

// An emulated device's window shrinks to 85% of the screen, keeps the device's aspect in landscape
// whatever order the size was given in, never grows past the device, and without a display
// opens at the device size.
TEST(WindowSize, EmulatedDeviceFitsTheScreen) {
    const SizeCase cases[] = {
        {1080, 1920, 1280, 720, 1088, 612},   // portrait order, wider than the screen
        {1536, 2048, 1920, 1080, 1224, 918},  // 4:3 tablet, limited by height
        {750, 1334, 1920, 1080, 1334, 750},   // already fits: kept at its own size
        {2048, 1536, 0, 0, 2048, 1536},       // no display to measure
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        quillow::deviceWindowSize(c.deviceA, c.deviceB, c.usableW, c.usableH, w, h);
        EXPECT_EQ(w, c.w) << c.deviceA << "x" << c.deviceB << " on " << c.usableW << "x" << c.usableH;
        EXPECT_EQ(h, c.h) << c.deviceA << "x" << c.deviceB << " on " << c.usableW << "x" << c.usableH;
    }
}

}  // namespace
