/*
 * Derives the content area from the device's pixel size, and holds the stage's group tree and
 * touch focus. The area is plain arithmetic on two sizes, taken in either order; the stage keeps
 * the result for others to read. Focus is held weakly per touch id, so it does not keep an object
 * alive.
 */
#include "engine/display/stage.h"

#include <algorithm>
#include <cstdlib>

namespace engine {

ContentArea computeContentArea(int pixelsA, int pixelsB) {
    ContentArea a;
    const int64_t L = std::max(std::abs(pixelsA), std::abs(pixelsB));
    const int64_t S = std::min(std::abs(pixelsA), std::abs(pixelsB));
    if (S <= 0) return a;  // no device size: the 3:2 default
    // Integer arithmetic, so that 3:2 and 4:3 land exactly: r > 1.5 <=> 2L > 3S.
    const bool longer = 2 * L > 3 * S, shorter = 2 * L < 3 * S;
    // 2400 by 1080 is longer than 3:2, so height is 800 and width is 1920000 / 1080 rounded up,
    // 1778.
    const int64_t heightUp = (1200 * S + L - 1) / L, widthUp = (800 * L + S - 1) / S;  // rounded up
    a.height = longer ? 800.0 : static_cast<double>(heightUp);
    a.width = shorter ? 1200.0 : static_cast<double>(widthUp);
    a.pixelWidth = static_cast<int>(L);
    a.pixelHeight = static_cast<int>(S);
    // letterBox: uniform scale to fit, centred.
    a.scale = std::min(static_cast<double>(L) / a.width, static_cast<double>(S) / a.height);
    a.offsetX = (static_cast<double>(L) - a.width * a.scale) / 2;
    a.offsetY = (static_cast<double>(S) - a.height * a.scale) / 2;
    return a;
}

Stage::Stage()
    : root(std::make_shared<Group>()), overlay(std::make_shared<Group>()), scenes(std::make_shared<Group>()) {
    root->name = "stage";
    scenes->name = "scenes";
    overlay->name = "overlay";
    root->insert(scenes);
    root->insert(overlay);
}

void Stage::setFocus(const ObjectRef& obj, int touchId) {
    if (obj) {
        focus_[touchId] = obj;
    } else {
        focus_.erase(touchId);
    }
}

void Stage::clearFocus(int touchId) { focus_.erase(touchId); }

ObjectRef Stage::focusOf(int touchId) const {
    const auto it = focus_.find(touchId);
    if (it == focus_.end()) return nullptr;
    auto obj = it->second.lock();
    // A removed object counts as no focus, though its entry stays until cleared or replaced.
    return obj && !obj->removed() ? obj : nullptr;
}

}  // namespace engine
