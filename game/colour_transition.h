#pragma once
#include <array>
#include <functional>

#include "engine/core/easing.h"
#include "engine/core/transition.h"
#include "engine/display/display.h"
#include "engine/scene/scope.h"

namespace quillow {

// A colour as three 0-1 fractions (what `col` gives).
using ColorFractions = std::array<double, 3>;

struct ColorTweenParams {
    engine::Easing ease = engine::easing::linear;
    double delay = 0;  // ms
    std::function<void()> onComplete;
};

// Tweens the fill of `obj` from `colorFrom` to `colorTo` over `time` ms. It always starts from
// `colorFrom`, whatever the object shows now. While it runs the current colour is also kept in
// the object's tags "rCol", "gCol", "bCol". An object that cannot be filled (a group) only
// advances the progress value. Returns the tween, for the caller to cancel.
engine::TweenRef colorTransition(engine::Scope& scope, const engine::ObjectRef& obj,
                                 ColorFractions colorFrom = {1, 1, 1}, ColorFractions colorTo = {0, 0, 0},
                                 double time = 1000, ColorTweenParams params = {});

}  // namespace quillow
