#include "game/push.h"

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "game/services.h"

namespace quillow {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kSlideOffForce = 20;  // a block that slid off a finger gets -20..20
constexpr int kNudge = 130;

// Distance moved since spawn -> force: the first row whose upper bound d stays under.
struct ForceRow {
    double upTo;
    bool inclusive;  // d <= upTo rather than d < upTo
    double factor;   // force = d * factor ...
    double fixed;    // ... or this, when set
};
const ForceRow kForceRows[] = {
    {20, false, 3.5, 0}, {60, false, 2.5, 0}, {120, false, 1.5, 0}, {400, true, 1, 0}, {kInf, true, 0, 400},
};

// Spawn distance from the line -> divisor, first matching row; no reduction outside them.
struct ReductionRow {
    double from;
    bool fromInclusive;
    double upTo;  // inclusive
    double divisor;
};
const ReductionRow kReductionRows[] = {
    {70, true, 75, 2},
    {75, false, 80, 1.7},
    {80, false, 85, 1.5},
    {85, false, 90, 1.3},
};

double shapedByDistance(double d) {
    for (const ForceRow& r : kForceRows) {
        if (d < r.upTo || (r.inclusive && d == r.upTo)) return r.fixed > 0 ? r.fixed : d * r.factor;
    }
    return 400;
}

double reduced(double force, double L) {
    for (const ReductionRow& r : kReductionRows) {
        const bool above = r.fromInclusive ? L >= r.from : L > r.from;
        if (above && L <= r.upTo) return force / r.divisor;
    }
    return force;
}

bool isBlock(const engine::DisplayObject* o) { return o && o->name == "brick"; }
bool isFinger(const engine::DisplayObject* o) { return o && (o->name == "leftFinger" || o->name == "rightFinger"); }

// The vertical test on screen bounds: the two no longer overlap vertically.
bool slidOffVertically(const engine::DisplayObject& a, const engine::DisplayObject& b) {
    const engine::Bounds A = a.contentBounds(), B = b.contentBounds();
    return A.yMin > B.yMax || A.yMax <= B.yMin;
}

double endOfPushForce(GameServices& ctx, const GameState& g, const engine::CollisionEvent& e, const Block& b) {
    if (slidOffVertically(*e.object1, *e.object2))
        return static_cast<double>(ctx.engine.random.range(-kSlideOffForce, kSlideOffForce));
    const double d = std::abs(b.obj->x() - b.initialX);
    const double L = std::abs(g.line.line->x() - b.initialX);
    return pushForce(d, L);
}

void push(Block& b, double fx) {
    if (auto* body = b.obj->body()) body->applyForce(fx, 0);
}

// A block held by both fingers and standing above the left one gets a random sideways nudge.
void twoSidedNudge(GameServices& ctx, GameState& g, const engine::CollisionEvent& e) {
    const double nudge = ctx.engine.random.range(1, 2) == 1 ? -kNudge : kNudge;
    auto heldByBoth = [&g](const engine::DisplayObject* o) {
        BlockRef b = isBlock(o) ? blockOf(g.blocks, o) : nullptr;
        return b && b->isPushedLeft && b->isPushedRight ? b : nullptr;
    };
    auto aboveLeftFinger = [&g](const Block& b) {
        return b.obj->contentBounds().yMax <= g.field.fingerL->contentBounds().yMin;
    };
    if (BlockRef first = heldByBoth(e.object1.get())) {
        if (aboveLeftFinger(*first)) push(*first, nudge);
    } else if (BlockRef second = heldByBoth(e.object2.get()); second && aboveLeftFinger(*second)) {
        push(*second, nudge);
    }
}

void contactBegan(Block& b, const engine::DisplayObject& finger) {
    b.isPushed = true;
    (finger.name == "leftFinger" ? b.isPushedLeft : b.isPushedRight) = true;
}

void letGo(Block& b, bool left) {
    b.isPushed = false;
    (left ? b.isPushedLeft : b.isPushedRight) = false;
    b.playedSound = false;
}

void contactEnded(GameServices& ctx, GameState& g, const engine::CollisionEvent& e, Block& b,
                  const engine::DisplayObject& finger) {
    const bool left = finger.name == "leftFinger";
    // Once the game is lost the fingers' bodies are gone and the blocks fall as they are.
    if (g.lives.lost) {
        letGo(b, left);
        return;
    }
    const double force = endOfPushForce(ctx, g, e, b);
    twoSidedNudge(ctx, g, e);
    push(b, left ? force : -force);
    letGo(b, left);
    ctx.engine.trace.emit("push", {{"side", left ? "left" : "right"}, {"force", force}});
}

}  // namespace

double pushForce(double d, double L) { return reduced(shapedByDistance(d), L); }

BlockRef blockOf(const Blocks& blocks, const engine::DisplayObject* obj) {
    for (const BlockRef& b : blocks.onField) {
        if (b->obj.get() == obj) return b;
    }
    return nullptr;
}

void onCollision(GameServices& ctx, GameState& g, const engine::CollisionEvent& e) {
    if (!e.object1 || !e.object2) return;
    const engine::DisplayObject* a = e.object1.get();
    const engine::DisplayObject* c = e.object2.get();
    const engine::DisplayObject* finger = isFinger(a) ? a : (isFinger(c) ? c : nullptr);
    const engine::DisplayObject* block = isBlock(a) ? a : (isBlock(c) ? c : nullptr);
    BlockRef b = blockOf(g.blocks, block);
    if (e.phase == engine::Phase::Began) {
        if (b && finger) contactBegan(*b, *finger);
        return;
    }
    if (b && finger) {
        contactEnded(ctx, g, e, *b, *finger);
    } else if (!g.lives.lost) {
        twoSidedNudge(ctx, g, e);  // block against block: only the nudge
    }
}

void exploitOne(Blocks& blocks, const std::function<void()>& onLose) {
    for (size_t i = blocks.onField.size(); i-- > 0;) {
        Block& b = *blocks.onField[i];
        if (!b.isPushed) continue;
        if (!b.oldPositionX) {
            b.oldPositionX = b.obj->x();
        } else if (b.obj->x() == *b.oldPositionX) {
            blocks.score = 0;
            if (onLose) onLose();
            return;
        }
    }
}

}  // namespace quillow
