#pragma once
#include "game/play_field.h"

namespace quillow {

struct GameServices;

constexpr double kFingerRestInset = 130;  // at rest only this much of a finger shows
constexpr double kFingerSlideMs = 2600;   // `tm`: the slide in
constexpr double kFingerBackMs = 200;     // the way back

// Each finger's running slide, so that a new touch can cancel it.
struct FingerTweens {
    engine::TweenRef leftFingerTrans, rightFingerTrans;
};

// Gives both fingers their static bodies (shapes "fingerLeft13" and "fingerRight13").
void addFingerBodies(GameServices& ctx, const PlayField& field);

// The touch listener of a running game: a touch on a half slides that half's finger in; its end
// sends a finger back. A touch that crossed the middle sends back the finger of the side where it
// began and stops the one of the side where it ended. Always handles the touch.
bool fingerMove(const PlayField& field, FingerTweens& fingers, const engine::TouchEvent& event);

// Rest positions of the fingers' tips.
inline double leftFingerRest() { return kFingerRestInset; }
inline double rightFingerRest(const PlayField& field) { return field.width - kFingerRestInset; }

}  // namespace quillow
