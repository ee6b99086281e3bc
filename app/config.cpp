/*
 * Works out content areas and window sizes by arithmetic alone and keeps no state. The two window
 * functions read a usable size of zero or less as no known display. A plain windowed run passes
 * the result of desktopWindowSize through deviceWindowSize.
 */
#include "app/config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillow {

engine::ContentArea contentAreaFor(int pixelsA, int pixelsB) { return engine::computeContentArea(pixelsA, pixelsB); }

bool isSmallerDevice(const engine::PlatformInfo& p) {
    const int longSide = std::max(p.pixelWidth, p.pixelHeight);
    return p.model == "iPad" || longSide <= 960 || longSide >= 2048;
}

void desktopWindowSize(int usableW, int usableH, int& w, int& h) {
    if (usableW <= 0 || usableH <= 0) {
        w = 1200;
        h = 800;
        return;
    }
    const double fitW = usableW * 0.85, fitH = usableH * 0.85;
    // A usable 1920x1080 gives min(1632, 918 * 1.5) = 1377, so the window is 1377x918.
    double width = std::min(fitW, fitH * 1.5);
    width = std::clamp(width, 600.0, 1800.0);
    w = static_cast<int>(width);
    h = static_cast<int>(width / 1.5);
}

void deviceWindowSize(int deviceW, int deviceH, int usableW, int usableH, int& w, int& h) {
    w = std::max(deviceW, deviceH);
    h = std::min(deviceW, deviceH);
    if (usableW <= 0 || usableH <= 0 || w <= 0 || h <= 0) return;
    // A 2048x1536 device on a usable 1920x1080 scales by 918/1536 to 1224x918.
    const double fit = std::min({1.0, usableW * 0.85 / w, usableH * 0.85 / h});
    w = std::max(1, static_cast<int>(std::lround(w * fit)));
    h = std::max(1, static_cast<int>(std::lround(h * fit)));
}

bool parseDeviceSize(const std::string& s, int& a, int& b) {
    const auto x = s.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= s.size()) return false;
    auto whole = [](const std::string& part, int& out) {
        // At most five digits keeps atoi within int; signs, spaces and a second x are refused.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::atoi(part.c_str());
        return out > 0;
    };
    // When only the second half is malformed, `a` has already been set.
    return whole(s.substr(0, x), a) && whole(s.substr(x + 1), b);
}

}  // namespace quillow
