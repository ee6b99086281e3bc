/*
 * Simulates emitters whose particles are plain records for a renderer to read, with times in
 * milliseconds. Each update() follows the target object, runs the handler, ages the live particles
 * and then emits, so a newborn first moves on the next frame. Destroyed emitters are only marked
 * during the pass and leave the list at its end, which keeps the loop's indexes steady.
 */
#include "engine/particles/emitter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/core/det_math.h"
#include "engine/core/random.h"

namespace engine {

namespace {
// After a long stall an emitter catches up with at most this many emissions in one frame.
constexpr int kMaxCatchUpEmissions = 8;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

void Emitter::start() {
    if (destroyed_) return;
    // Only a change from stopped to running asks for an immediate emission; start() on a running
    // emitter leaves its rhythm alone.
    if (!running_) startPending_ = true;
    running_ = true;
}

void Emitter::stop() { running_ = false; }

void Emitter::destroy() {
    destroyed_ = true;
    running_ = false;
    particles_.clear();
    onUpdate = nullptr;  // drops whatever the handler captured
    follow.reset();
    layer_.reset();
}

EmitterRef Particles::newEmitter(const EmitterParams& p, const GroupRef& parent) {
    auto e = std::make_shared<Emitter>();
    e->params = p;
    e->layer_ = parent;
    emitters_.push_back(e);
    return e;
}

namespace {

void spawn(Emitter& e, Random& rnd, double now, std::vector<Emitter::Particle>& out) {
    const EmitterParams& p = e.params;
    // The square root spreads births evenly over the disc: a draw of 0.25 gives half the radius,
    // and that inner circle holds a quarter of the area.
    double at = kTwoPi * rnd.fraction(), dist = p.radius * std::sqrt(rnd.fraction());
    double dir = kTwoPi * rnd.fraction();
    // The draw is reused as a fraction of the arc: direction 90, spread 40 and a draw of 0.25 give
    // 90 + 40 * (0.25 - 0.5) = 80 degrees.
    if (p.spreadDeg < 360) dir = (p.directionDeg + p.spreadDeg * (dir / kTwoPi - 0.5)) * M_PI / 180.0;
    Emitter::Particle q;
    q.x = e.x + det::cos(at) * dist;
    q.y = e.y + det::sin(at) * dist;
    q.vx = det::cos(dir) * p.velocity;
    q.vy = det::sin(dir) * p.velocity;
    q.born = now;
    q.rotation = p.rotateToVelocity ? det::atan2(q.vy, q.vx) * 180.0 / M_PI : 0;
    q.sx = p.imageXScale * e.xScale;
    q.sy = p.imageYScale * e.yScale;
    q.colour = p.colour;
    q.alpha = p.particleAlpha;
    out.push_back(q);
}

// Moves, fades and ages the particles by dt ms; the dead ones go.
void advance(std::vector<Emitter::Particle>& ps, const EmitterParams& p, double now, double dt) {
    for (auto& q : ps) {
        q.vy += p.gravityY * dt;
        q.x += q.vx * dt;
        q.y += q.vy * dt;
        // Without gravity the direction never changes: the angle set at birth stands.
        if (p.rotateToVelocity && p.gravityY != 0 && (q.vx != 0 || q.vy != 0))
            q.rotation = det::atan2(q.vy, q.vx) * 180.0 / M_PI;
        double left = p.lifeMs - (now - q.born);
        // With lifeMs 600 and fadeOutMs 400, a particle aged 400 has 200 left and shows at half
        // its alpha.
        double fade = p.fadeOutMs > 0 ? std::clamp(left / p.fadeOutMs, 0.0, 1.0) : 1.0;
        q.alpha = p.particleAlpha * fade;
    }
    ps.erase(std::remove_if(ps.begin(), ps.end(), [&](const Emitter::Particle& q) { return now - q.born >= p.lifeMs; }),
             ps.end());
}

}  // namespace

void Particles::update() {
    double now = clock_.now();
    // Handlers may add emitters; those first update on the next frame.
    size_t count = emitters_.size();
    for (size_t i = 0; i < count; ++i) {
        // A copy, not a reference: a handler that adds emitters may reallocate the list.
        EmitterRef e = emitters_[i];
        if (e->destroyed_) continue;
        if (!e->layer_ || e->layer_->removed()) {  // its group went with its scene
            e->destroy();
            continue;
        }
        double dt = e->lastUpdate_ < 0 ? 0 : now - e->lastUpdate_;
        e->lastUpdate_ = now;
        if (auto obj = e->follow.lock(); obj && !obj->removed()) {
            e->x = obj->x() + e->followOffsetX;
            e->y = obj->y() + e->followOffsetY;
        }
        if (e->onUpdate) e->onUpdate(*e);
        if (e->destroyed_) continue;
        advance(e->particles_, e->params, now, dt);
        // A stopped emitter still ages its particles above, and stays listed until it is
        // destroyed.
        if (!e->running_) continue;
        double interval = std::max(e->params.emissionIntervalMs, 0.0);
        if (e->startPending_) {
            e->lastEmit_ = now - interval;  // the first emission comes at once
            e->startPending_ = false;
        }
        int emissions = 0;
        while (now - e->lastEmit_ >= interval && emissions < kMaxCatchUpEmissions) {
            // Stepping by whole intervals keeps the remainder: at 30 ms, a 100 ms gap gives three
            // emissions and leaves 10 ms. A zero interval emits once per frame.
            e->lastEmit_ = interval > 0 ? e->lastEmit_ + interval : now;
            e->carry_ += e->params.particlesPerEmission;
            // At 0.4 particles per emission the carry goes 0.4, 0.8, 1.2: the third emission makes
            // one particle and keeps 0.2.
            int n = int(std::floor(e->carry_));
            e->carry_ -= n;
            for (int k = 0; k < n; ++k) spawn(*e, rnd_, now, e->particles_);
            ++emissions;
            if (interval <= 0) break;
        }
        // Drops the rest of the backlog, which would otherwise keep later frames emitting at the
        // cap.
        if (emissions == kMaxCatchUpEmissions) e->lastEmit_ = now;
    }
    emitters_.erase(
        std::remove_if(emitters_.begin(), emitters_.end(), [](const EmitterRef& e) { return e->destroyed_; }),
        emitters_.end());
}

void Particles::destroyAll() {
    for (auto& e : emitters_) e->destroy();
    emitters_.clear();
}

size_t Particles::liveParticleCount() const {
    size_t n = 0;
    for (const auto& e : emitters_) n += e->particles_.size();
    return n;
}

}  // namespace engine
