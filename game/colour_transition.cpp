/*
 * Fades a colour by tweening a single number from 0 to 1; each step blends the channels from that
 * number and paints the object. The fill's alpha is left as it is.
 */
#include "game/colour_transition.h"

#include <memory>

namespace quillow {

namespace {

bool canBeFilled(const engine::DisplayObject& o) { return o.kind != engine::DisplayObject::Kind::Group; }

void paint(engine::DisplayObject& o, const ColourFractions& c) {
    o.setFillColour(c[0], c[1], c[2], o.fill.a);
    o.tags["rCol"] = c[0];
    o.tags["gCol"] = c[1];
    o.tags["bCol"] = c[2];
}

}  // namespace

engine::TweenRef colorTransition(engine::Scope& scope, const engine::ObjectRef& obj, ColourFractions colourFrom,
                                 ColourFractions colourTo, double time, ColourTweenParams params) {
    ColourFractions diff{};
    for (size_t i = 0; i < 3; ++i) diff[i] = colourTo[i] - colourFrom[i];

    auto progress = std::make_shared<double>(0);
    // The setter holds the object weakly, so it does not keep it alive by itself and simply paints
    // nothing once it is gone.
    std::weak_ptr<engine::DisplayObject> target = obj;
    auto set = [progress, target, colourFrom, diff](double v) {
        *progress = v;
        auto o = target.lock();
        if (!o || o->removed() || !canBeFilled(*o)) return;
        ColourFractions now{};
        // From 0.2 to 1.0, v = 0.5 gives 0.6; an ease that overshoots 1 also overshoots colourTo.
        for (size_t i = 0; i < 3; ++i) now[i] = colourFrom[i] + v * diff[i];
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
