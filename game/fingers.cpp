/*
 * Slides the two fingers in and out in answer to touches. fingerMove picks the side under the
 * touch and the opposite one as Side values, and slide, stop and sendBack then work the same way
 * for either. The running tween of each finger lives in FingerTweens, which must outlast the touch
 * so that the next event can cancel it.
 */
#include "game/fingers.h"

#include "engine/engine.h"
#include "game/finger_shapes.h"
#include "game/services.h"

namespace quillow {

namespace {

// The finger and its tween are references, so a Side passed by value still updates FingerTweens.
struct Side {
    const std::shared_ptr<engine::Image>& finger;
    engine::TweenRef& trans;
    double rest, fullyIn;
};

Side leftSide(const PlayField& field, FingerTweens& fingers) {
    return {field.fingerL, fingers.leftFingerTrans, leftFingerRest(), field.width};
}
Side rightSide(const PlayField& field, FingerTweens& fingers) {
    return {field.fingerR, fingers.rightFingerTrans, rightFingerRest(field), 0};
}

void slide(engine::Scope& tr, Side s, double x, double ms, engine::Easing ease) {
    // Without this the old and the new tween would both drive x.
    if (s.trans) tr.cancel(s.trans);
    engine::TweenParams p;
    p.x = x;
    p.time = ms;
    p.transition = ease;
    s.trans = tr.tween(s.finger, p);
}

void stop(engine::Scope& tr, Side s) {
    if (s.trans) tr.cancel(s.trans);
    s.trans.reset();
}

void sendBack(engine::Scope& tr, Side s) {
    // A finger already at rest needs no tween.
    if (s.finger->x() == s.rest) return;
    slide(tr, s, s.rest, kFingerBackMs, engine::easing::outSine);
}

}  // namespace

void addFingerBodies(GameServices& ctx, const PlayField& field) {
    ctx.engine.physics.addBody(field.fingerL, engine::BodyType::Static, finger_shapes::physicsData("fingerLeft13"));
    ctx.engine.physics.addBody(field.fingerR, engine::BodyType::Static, finger_shapes::physicsData("fingerRight13"));
}

bool fingerMove(const PlayField& field, FingerTweens& fingers, const engine::TouchEvent& event) {
    auto& tr = *field.scope;
    const double middle = field.width / 2;
    const bool onLeft = event.x < middle, beganLeft = event.xStart < middle;
    Side here = onLeft ? leftSide(field, fingers) : rightSide(field, fingers);
    Side other = onLeft ? rightSide(field, fingers) : leftSide(field, fingers);
    switch (event.phase) {
        case engine::Phase::Began:
            slide(tr, here, here.fullyIn, kFingerSlideMs, engine::easing::outBack);
            break;
        case engine::Phase::Ended:
        case engine::Phase::Cancelled:
            stop(tr, here);
            // Example: on a field 640 wide, a touch that goes from x 100 to x 500 ends on the
            // right. The right finger halts where it is, and the left one returns to 130.
            if (beganLeft != onLeft) {
                slide(tr, other, other.rest, kFingerBackMs, engine::easing::outSine);
            } else {
                sendBack(tr, here);
            }
            break;
        case engine::Phase::Moved:
            break;  // a held finger keeps sliding whatever the touch does
    }
    return true;
}

}  // namespace quillow
