#include "game/autoplay.h"

#include <cmath>

#include "engine/core/random.h"
#include "engine/engine.h"
#include "game/fingers.h"
#include "game/landing.h"

namespace quillow {

namespace {

constexpr double kTapEveryMs = 500;              // until the start overlay takes the tap
constexpr double kMaxHoldMs = 700;               // longer holds risk trapping blocks under the arm
constexpr double kReleaseLead = 35;              // let go this far before the block's centre meets its bar
constexpr double kBandHigh = 30, kBandLow = 40;  // wanted block centre around the finger at arrival
constexpr double kRiseFramesPerMs = 60.0 / 1000.0;

double blockCentreY(const engine::DisplayObject& b) { return b.y() + kBlockHeight / 2; }

bool inPlay(const Block& b) { return !b.win && !b.lost && b.obj->isVisible; }

// The centre of the bar a block can land on (the line itself in the standard mode), and that
// bar's width; a block with no bar of its colour has nowhere to go.
bool landingSpot(const PlayField& field, const LineState& line, const Block& b, double& centre, double& width) {
    const Bar* bar = targetBar(field, line, b);
    if (!bar) return false;
    const engine::DisplayObject& o = *bar->obj;
    width = o.width();
    centre = o.x() + (0.5 - o.anchorX) * width;
    return true;
}

}  // namespace

Autoplay::Autoplay(engine::Engine& eng, std::function<GameState*()> game, Options options)
    : eng_(eng), game_(std::move(game)), options_(options), rng_(options.seed) {
    listener_ = eng_.addEnterFrameListener([this] { onFrame(); });
    ++eng_.input.automatedPlayers;  // the games it plays are recorded as the bot's
}

Autoplay::~Autoplay() {
    eng_.removeEnterFrameListener(listener_);
    if (eng_.input.automatedPlayers > 0) --eng_.input.automatedPlayers;
}

void Autoplay::onFrame() {
    GameState* g = game_();
    if (g != seen_) {  // a new scene: whatever we held ended with the old one
        seen_ = g;
        left_.held = right_.held = false;
        left_.target = right_.target = nullptr;
        passing_.clear();
    }
    if (!g || g->lives.lost) return;
    const double now = eng_.clock.now();
    if (!g->overlay.gameStarted) {
        if (now - lastTap_ >= kTapEveryMs) {
            eng_.input.queueTap(g->field.centerX, g->field.centerY);
            lastTap_ = now;
        }
        return;
    }
    playSide(*g, left_);
    playSide(*g, right_);
}

void Autoplay::playSide(GameState& g, Hand& h) {
    if (h.held) {
        if (shouldRelease(g, h)) release(g, h);
        return;
    }
    const auto& finger = h.left ? g.field.fingerL : g.field.fingerR;
    const double rest = h.left ? leftFingerRest() : rightFingerRest(g.field);
    if (std::abs(finger->x() - rest) > 1) return;  // still on its way back
    const auto* target = pickTarget(g, h);
    if (target && !letsPass(g, target)) press(g, h, target);
}

bool Autoplay::letsPass(const GameState& g, const engine::DisplayObject* block) {
    if (options_.letPass <= 0) return false;
    std::shared_ptr<const engine::DisplayObject> ref;
    for (const BlockRef& b : g.blocks.onField)
        if (b->obj.get() == block) ref = b->obj;
    if (!ref) return false;
    std::erase_if(passing_, [&g](const auto& entry) {  // forget blocks that have gone
        const auto obj = entry.first.lock();
        for (const BlockRef& b : g.blocks.onField)
            if (obj && b->obj == obj) return false;
        return true;
    });
    auto [it, fresh] = passing_.try_emplace(ref, false);
    if (fresh) it->second = engine::fractionAsLibstdcxx(rng_()) < options_.letPass;
    return it->second;
}

// How long the fingertip takes from rest to the near edge of a block at `blockX`.
double Autoplay::reachMs(const GameState& g, const Hand& h, double blockX) const {
    const double from = h.left ? leftFingerRest() : rightFingerRest(g.field);
    const double to = h.left ? g.field.width : 0;
    const double edge = h.left ? blockX - kBlockHalfWidth : blockX + kBlockHalfWidth;
    for (double t = 0; t <= kFingerSlideMs; t += engine::Engine::kFrameMs) {
        const double tip = from + (to - from) * engine::easing::outBack(t / kFingerSlideMs);
        if (h.left ? tip >= edge : tip <= edge) return t;
    }
    return kFingerSlideMs;
}

const engine::DisplayObject* Autoplay::pickTarget(const GameState& g, const Hand& h) const {
    const engine::DisplayObject* best = nullptr;
    double bestY = 1e9;
    for (const BlockRef& b : g.blocks.onField) {
        if (!inPlay(*b)) continue;
        double barX = 0, barWidth = 0;
        if (!landingSpot(g.field, g.line, *b, barX, barWidth)) continue;
        const double reach = kBlockHalfWidth * b->obj->xScale + barWidth / 2;
        const double x = b->obj->x();
        const bool onMySide = h.left ? x < barX - reach : x > barX + reach;
        if (!onMySide) continue;
        // Where its centre will be when the fingertip gets there.
        const double arrivalY = blockCentreY(*b->obj) - b->speed * kRiseFramesPerMs * reachMs(g, h, x);
        if (arrivalY < g.field.centerY - kBandHigh || arrivalY > g.field.centerY + kBandLow) continue;
        if (b->obj->y() < bestY) {  // the highest one is the most urgent
            bestY = b->obj->y();
            best = b->obj.get();
        }
    }
    return best;
}

bool Autoplay::shouldRelease(const GameState& g, const Hand& h) const {
    if (eng_.clock.now() - h.heldSince > kMaxHoldMs) return true;
    const auto& finger = h.left ? g.field.fingerL : g.field.fingerR;
    const double tip = finger->x();
    const engine::Bounds arm = finger->contentBounds();
    for (const BlockRef& b : g.blocks.onField) {
        const engine::DisplayObject& o = *b->obj;
        if (&o == h.target) {
            double barX = 0, barWidth = 0;
            if (!inPlay(*b) || !landingSpot(g.field, g.line, *b, barX, barWidth)) return true;
            const double x = o.x();
            if (h.left ? x >= barX - kReleaseLead : x <= barX + kReleaseLead) return true;
            continue;
        }
        // Another block rising into the arm from below would be held there: let go.
        const engine::Bounds bb = o.contentBounds();
        const bool behindTip = h.left ? bb.xMax < tip - 10 : bb.xMin > tip + 10;
        if (behindTip && bb.yMin <= arm.yMax + 4 && bb.yMax > arm.yMax) return true;
    }
    if (!h.target) return true;
    // The target is gone from the table, or the tip has passed it.
    for (const BlockRef& b : g.blocks.onField) {
        if (b->obj.get() != h.target) continue;
        const double x = b->obj->x();
        return h.left ? tip > x + kBlockHalfWidth + 20 : tip < x - kBlockHalfWidth - 20;
    }
    return true;
}

void Autoplay::press(GameState& g, Hand& h, const engine::DisplayObject* target) {
    const double x = h.left ? g.field.width * 0.25 : g.field.width * 0.75;
    eng_.input.queueTouch({h.touchId, engine::Phase::Began, x, g.field.centerY, x, g.field.centerY});
    h.held = true;
    h.heldSince = eng_.clock.now();
    h.target = target;
}

void Autoplay::release(GameState& g, Hand& h) {
    const double x = h.left ? g.field.width * 0.25 : g.field.width * 0.75;
    eng_.input.queueTouch({h.touchId, engine::Phase::Ended, x, g.field.centerY, x, g.field.centerY});
    h.held = false;
    h.target = nullptr;
}

}  // namespace quillow
