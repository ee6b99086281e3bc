#pragma once
#include <array>
#include <string_view>

#include "game/colour.h"

namespace quillow {

// The standard mode's palettes: colours 1 and 2 for blocks, 3 for tutorial blocks, 4 for the line.
using Palette = std::array<Rgb, 4>;
extern const std::array<Palette, 2> palettes;

// Boost bar colour by boost level 1..4 (index 0 = level 1).
extern const std::array<Rgb, 4> boostLineColour;

namespace colour_mode {

// The colour mode's palettes: the colours of bars 1, 2 and 3 (which are also the three block
// colours) and the name shown at the start of a game. The names keep their blanks: one on each
// side, two at the end for a few, and they are drawn exactly so.
struct NamedPalette {
    std::array<Rgb, 3> colours;
    std::string_view name;
};
extern const std::array<NamedPalette, 57> palettes;

}  // namespace colour_mode

}  // namespace quillow
