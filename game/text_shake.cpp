#include "game/text_shake.h"

#include <memory>

namespace quillow {

namespace {

struct ShakeRun {
    engine::Transitions* transitions;
    std::weak_ptr<engine::DisplayObject> target;
    double startX;
    std::function<void(const engine::TweenRef&)> track;
};

double moveTime(int move) { return kShakeFirstMoveMs + move * kShakeMoveGrowthMs; }

void shakeMove(const std::shared_ptr<ShakeRun>& run, int move) {
    auto text = run->target.lock();
    if (!text || text->removed()) return;
    engine::TweenParams p;
    p.time = moveTime(move);
    if (move == kShakeMoves) {
        p.rotation = 0;
        p.x = run->startX;
        p.transition = engine::easing::inSine;
    } else {
        const bool left = move % 2 == 0;
        p.rotation = left ? -kShakeAngle : kShakeAngle;
        p.x = text->x() + (left ? -kShakeStep : kShakeStep);
        p.transition = engine::easing::outSine;
        p.onComplete = [run, move] { shakeMove(run, move + 1); };
    }
    auto tween = run->transitions->to(text, p);
    if (run->track) run->track(tween);
}

}  // namespace

void shakeText(engine::Transitions& transitions, const engine::ObjectRef& text,
               std::function<void(const engine::TweenRef&)> track) {
    if (!text) return;
    auto run = std::make_shared<ShakeRun>(ShakeRun{&transitions, text, text->x(), std::move(track)});
    shakeMove(run, 0);
}

}  // namespace quillow
