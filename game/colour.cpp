/*
 * Turns a 0-255 colour into fractions and sets it as fill.
 */
#include "game/colour.h"

#include "engine/display/display.h"

namespace quillow {

void tint(engine::DisplayObject& o, const Rgb& c) { o.setFillColour(col(c.r), col(c.g), col(c.b)); }

}  // namespace quillow
