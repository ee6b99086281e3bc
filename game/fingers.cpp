#include "game/fingers.h"

#include "game/shapedefs_fingers2.h"

namespace quillow {

namespace {

struct Side {
    std::shared_ptr<engine::Image>& finger;
    engine::TweenRef& trans;
    double rest, fullyIn;
};

Side leftSide(GameState& g) { return {g.field.fingerL, g.leftFingerTrans, leftFingerRest(), g.field._w}; }
Side rightSide(GameState& g) { return {g.field.fingerR, g.rightFingerTrans, rightFingerRest(g.field), 0}; }

void slide(engine::Scope& tr, Side s, double x, double ms, engine::Easing ease) {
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
    if (s.finger->x() == s.rest) return;
    slide(tr, s, s.rest, kFingerBackMs, engine::easing::outSine);
}

}  // namespace

void addFingerBodies(AppContext& ctx, const PlayField& field) {
    ctx.engine.physics.addBody(field.fingerL, engine::BodyType::Static,
                               shapedefs_fingers2::physicsData("fingerLeft13"));
    ctx.engine.physics.addBody(field.fingerR, engine::BodyType::Static,
                               shapedefs_fingers2::physicsData("fingerRight13"));
}

bool fingerMove(GameState& g, const engine::TouchEvent& event) {
    auto& tr = *g.field.scope;
    const double middle = g.field._w / 2;
    const bool onLeft = event.x < middle, beganLeft = event.xStart < middle;
    Side here = onLeft ? leftSide(g) : rightSide(g);
    Side other = onLeft ? rightSide(g) : leftSide(g);
    switch (event.phase) {
        case engine::Phase::Began:
            slide(tr, here, here.fullyIn, kFingerSlideMs, engine::easing::outBack);
            break;
        case engine::Phase::Ended:
        case engine::Phase::Cancelled:
            stop(tr, here);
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
