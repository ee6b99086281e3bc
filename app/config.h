#pragma once
#include <string>

#include "engine/display/stage.h"
#include "engine/platform/platform.h"

namespace quillow {

// Display configuration, fixed when the app starts.
constexpr int kFramesPerSecond = 60;
constexpr int kAudioFrequency = 22050;

// Landscape content area for a device of this pixel size (either order), letterboxed.
engine::ContentArea contentAreaFor(int pixelsA, int pixelsB);

// Small and very large screens get a thinner line and lighter damping.
bool isSmallerDevice(const engine::PlatformInfo& p);

// Desktop window: the largest 3:2 landscape window that fits in 85% of the usable screen,
// never below 600x400 and never above 1800x1200. Without a display: 1200x800.
void desktopWindowSize(int usableW, int usableH, int& w, int& h);

// Desktop window for an emulated device: its pixel size, scaled down (never up) to fit in 85% of
// the usable screen, keeping its aspect. Without a display: the device size itself.
void deviceWindowSize(int deviceW, int deviceH, int usableW, int usableH, int& w, int& h);

// "1334x750" or "750x1334" -> long side first is not required; false when malformed.
bool parseDeviceSize(const std::string& s, int& a, int& b);

}  // namespace quillow
