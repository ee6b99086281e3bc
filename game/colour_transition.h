#pragma once
#include <array>
#include <functional>

#include "engine/core/easing.h"
#include "engine/core/transition.h"
#include "engine/display/display.h"
#include "engine/scene/scope.h"

namespace quillow {

// A colour as three 0-1 fractions (what `col` gives).
using ColourFractions = std::array<double, 3>;

struct ColourTweenParams {
    engine::Easing ease = engine::easing::linear;
    double delay = 0;  // ms
    std::function<void()> onComplete;
};

// Tweens the fill of `obj` from `colourFrom` to `colourTo` over `time` ms. It always starts from
// `colourFrom`, whatever the object shows now. While it runs the current colour is also kept in
// the object's tags "rCol", "gCol", "bCol". An object that cannot be filled (a group) only
// advances the progress value. Returns the tween, for the caller to cancel.
engine::TweenRef colorTransition(engine::Scope& scope, const engine::ObjectRef& obj,
                                 ColourFractions colourFrom = {1, 1, 1}, ColourFractions colourTo = {0, 0, 0},
                                 double time = 1000, ColourTweenParams params = {});

}  // namespace quillow
