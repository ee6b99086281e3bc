#include "game/colour_transition.h"

#include <memory>

namespace quillow {

namespace {

bool canBeFilled(const engine::DisplayObject& o) { return o.kind != engine::DisplayObject::Kind::Group; }

void paint(engine::DisplayObject& o, const ColorFractions& c) {
    o.setFillColor(c[0], c[1], c[2], o.fill.a);
    o.tags["rCol"] = c[0];
    o.tags["gCol"] = c[1];
    o.tags["bCol"] = c[2];
}

}  // namespace

engine::TweenRef colorTransition(engine::Scope& scope, const engine::ObjectRef& obj, ColorFractions colorFrom,
                                 ColorFractions colorTo, double time, ColorTweenParams params) {
    ColorFractions diff{};
    for (size_t i = 0; i < 3; ++i) diff[i] = colorTo[i] - colorFrom[i];

    auto progress = std::make_shared<double>(0);
    std::weak_ptr<engine::DisplayObject> target = obj;
    auto set = [progress, target, colorFrom, diff](double v) {
        *progress = v;
        auto o = target.lock();
        if (!o || o->removed() || !canBeFilled(*o)) return;
        ColorFractions now{};
        for (size_t i = 0; i < 3; ++i) now[i] = colorFrom[i] + v * diff[i];
        paint(*o, now);
    };
    engine::TweenParams p;
    p.time = time;
    p.delay = params.delay;
    p.transition = params.ease ? params.ease : engine::easing::linear;
    p.onComplete = std::move(params.onComplete);
    return scope.tweenValue([progress] { return *progress; }, set, 1, std::move(p), obj);
}

}  // namespace quillow
