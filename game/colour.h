#pragma once

namespace engine {
class DisplayObject;
}

namespace quillow {

// Colours as 0-255 triples; `col` turns a channel into the 0-1 fraction the renderer takes.
struct Rgb {
    int r = 255, g = 255, b = 255;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr double col(int channel) { return channel / 255.0; }

// Fills a shape, or tints an image or a text, with the colour.
void tint(engine::DisplayObject& o, const Rgb& c);

}  // namespace quillow
