#pragma once
#include "engine/display/display.h"

namespace engine {

// Content area and stage root, fixed at start from the device's pixel size.
struct ContentArea {
    double width = 1200, height = 800;         // content units (landscape: width is the long side)
    double scale = 1;                          // device pixels per content unit
    double offsetX = 0, offsetY = 0;           // letterbox offset in device pixels
    int pixelWidth = 1200, pixelHeight = 800;  // the device (landscape)
    bool use2x() const { return scale >= 1.5; }
};

// The content-area rule: long side L, short side S in pixels, r = L / S.
// height = 800 if r > 1.5 else ceil(1200 / r); width = 1200 if r < 1.5 else ceil(800 * r).
// Then letterBox: uniform scale to fit, centred.
ContentArea computeContentArea(int pixelsA, int pixelsB);

// The movable stage root: scenes live in it, overlays go on top.
class Stage {
public:
    Stage();
    GroupRef root;     // everything drawn; can be moved as a whole (shake)
    GroupRef overlay;  // above every scene (transition overlays, alerts); inside root
    GroupRef scenes;   // scene views; inside root, below overlay
    ContentArea area;
    // Touch focus: while set for a touch id, that touch goes to this object only.
    void setFocus(const ObjectRef& obj, int touchId);
    void clearFocus(int touchId);
    ObjectRef focusOf(int touchId) const;

private:
    std::map<int, std::weak_ptr<DisplayObject>> focus_;
};

}  // namespace engine
