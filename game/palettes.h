#pragma once
#include <array>

namespace quillow {

// Colours as 0-255 triples; `col` turns a channel into the 0-1 fraction the renderer takes.
struct Rgb {
    int r = 255, g = 255, b = 255;
};
inline double col(int channel) { return channel / 255.0; }

// The standard mode's palettes: colours 1 and 2 for blocks, 3 for tutorial blocks, 4 for the line.
using Palette = std::array<Rgb, 4>;
extern const std::array<Palette, 2> colorTable;

// Boost bar colour by boost level 1..4 (index 0 = level 1).
extern const std::array<Rgb, 4> boostLineColor;

}  // namespace quillow
