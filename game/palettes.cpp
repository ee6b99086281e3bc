/*
 * Defines the standard mode's palettes and the boost bar colours; choosePalette takes its index
 * range from the table's size.
 */
#include "game/palettes.h"

namespace quillow {

const std::array<Palette, 2> colorTable = {{
    {{{78, 205, 196}, {199, 244, 100}, {199, 244, 100}, {255, 107, 107}}},
    {{{187, 250, 226}, {255, 220, 171}, {255, 154, 145}, {130, 210, 224}}},
}};

const std::array<Rgb, 4> boostLineColor = {{{255, 236, 139}, {91, 200, 237}, {159, 245, 97}, {255, 80, 130}}};

}  // namespace quillow
