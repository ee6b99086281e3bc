#include "game/text_shake.h"

#include <memory>

namespace quillow {

namespace {

double moveTime(int move) { return kShakeFirstMoveMs + move * kShakeMoveGrowthMs; }

}  // namespace

void shakeText(engine::Scope& scope, const engine::ObjectRef& text) {
    if (!text) return;
    // Every move is laid out now, each starting when the one before ends, so the shake keeps its
    // length whatever the frame rate. The moves alternate, so "from where it is" is the start or
    // one step left of it.
    const double startX = text->x();
    double at = 0;
    for (int move = 0; move <= kShakeMoves; ++move) {
        engine::TweenParams p;
        p.delay = at;
        p.time = moveTime(move);
        const bool left = move % 2 == 0;
        if (move == kShakeMoves) {
            p.rotation = 0;
            p.x = startX;
            p.transition = engine::easing::inSine;
        } else {
            p.rotation = left ? -kShakeAngle : kShakeAngle;
            p.x = left ? startX - kShakeStep : startX;
            p.transition = engine::easing::outSine;
        }
        scope.tween(text, p);
        at += p.time;
    }
}

}  // namespace quillow
