/*
 * Runs named emitters whose particles are display images, each emitter with a group of its own. An
 * emitter looks up its particle type by name on each step, so a type can be defined or replaced
 * after the emitter is made. update() turns clock time into a step in seconds and, for each
 * emitter, follows the target, moves the live particles, then emits what is owed. An emitter that
 * is done is marked finished and dropped from the list after the pass. Clock times, delays and
 * lifetimes are in milliseconds, while speeds are per second.
 */
#include "engine/particles/particle_kit.h"

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/core/det_math.h"
#include "engine/core/random.h"
#include "engine/engine.h"

namespace engine {

namespace {
constexpr double kDegToRad = M_PI / 180.0;
// After a stall an emitter makes at most this many particles in one step, not a burst of hundreds.
constexpr int kMaxPerStep = 30;
}  // namespace

bool KitEmitter::emitting() const {
    // Uses the same rounding as stepEmitter(): 250 ms at 10 per second is 2.5, so two particles in
    // all. It is already true during the delay, and a looping emitter never runs out.
    return started_ && !finished_ && (loop || emitted_ < std::floor(durationMs * emissionRate / 1000.0));
}

ParticleKit::~ParticleKit() {
    // The engine may be going too, so its listener list is not touched here: the listener just
    // stops working. Call disableAutoUpdate() first to take it off while the engine lives.
    *alive_ = false;
    cleanUp();
}

void ParticleKit::defineType(const std::string& name, const ParticleType& type) { types_[name] = type; }

const ParticleType* ParticleKit::type(const std::string& name) const {
    const auto it = types_.find(name);
    return it == types_.end() ? nullptr : &it->second;
}

KitEmitterRef ParticleKit::newEmitter(const std::string& name, const GroupRef& parent) {
    // Names are not checked for duplicates; emitter() and start() act on the oldest listed emitter
    // with the name.
    auto e = std::make_shared<KitEmitter>();
    e->name = name;
    e->layer_ = newGroup(parent.get());
    emitters_.push_back(e);
    return e;
}

KitEmitterRef ParticleKit::emitter(const std::string& name) const {
    for (const auto& e : emitters_)
        if (e->name == name) return e;
    return nullptr;
}

void ParticleKit::start(const std::string& name) {
    auto e = emitter(name);
    // An emitter starts once: a second call does not reset its delay or count.
    if (!e || e->started_) return;
    e->started_ = true;
    e->startedAt_ = clock_.now();
    e->emitted_ = 0;
}

void ParticleKit::stopAll() {
    for (auto& e : emitters_) {
        e->loop = false;
        // With no duration nothing more is owed. Marking even unstarted emitters as started lets
        // stepEmitter() get past its early return and retire those with autoDestroy.
        e->durationMs = 0;
        e->started_ = true;
    }
}

void ParticleKit::cleanUp() {
    for (auto& e : emitters_) {
        e->particles_.clear();
        if (e->layer_) e->layer_->removeSelf();
        e->layer_.reset();
        // Callers may still hold the emitter, so the flag tells them it is over.
        e->finished_ = true;
    }
    emitters_.clear();
}

size_t ParticleKit::liveParticleCount() const {
    size_t n = 0;
    for (const auto& e : emitters_) n += e->particles_.size();
    return n;
}

void ParticleKit::update() {
    const double now = clock_.now();
    // The first step has no earlier time to measure from, so it moves nothing; a clock that went
    // back counts as no time.
    const double dt = lastUpdate_ < 0 ? 0 : std::max(0.0, now - lastUpdate_) / 1000.0;
    lastUpdate_ = now;
    auto list = emitters_;  // an emitter may remove itself
    for (auto& e : list) stepEmitter(*e, now, dt);
    std::erase_if(emitters_, [](const KitEmitterRef& e) { return e->finished_; });
}

void ParticleKit::enableAutoUpdate(Engine& eng) {
    if (autoEngine_) return;
    autoEngine_ = &eng;
    // The weak pointer and flag are tested before update() touches the kit, so a listener that
    // outlives the kit does nothing.
    enterFrameId_ = eng.addEnterFrameListener([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); a && *a) update();
    });
}

void ParticleKit::disableAutoUpdate() {
    if (!autoEngine_) return;
    // The engine must still exist here, as the kit keeps only a plain pointer to it.
    autoEngine_->removeEnterFrameListener(enterFrameId_);
    autoEngine_ = nullptr;
}

void ParticleKit::stepEmitter(KitEmitter& e, double now, double dt) {
    if (auto target = e.follow.lock(); target && !target->removed()) {
        e.x = target->x() + e.followOffsetX;
        e.y = target->y() + e.followOffsetY;
        if (e.autoRotation) e.rotation = target->rotation + e.angleOffset;
    }
    if (e.layer_) e.layer_->isVisible = e.isVisible;
    const ParticleType* t = type(e.type);
    // With an undefined type the emitter stands still: its particles neither move nor age, and it
    // is not retired.
    if (!t) return;
    moveParticles(e, *t, now, dt);
    if (!e.started_) return;
    // Negative during the delay: started at 1000 with a 200 ms delay, an emitter has -100 at 1100
    // and 300 at 1500.
    const double since = now - e.startedAt_ - e.delayMs;
    const bool windowOver = !e.loop && since >= e.durationMs;
    if (since >= 0) {
        // Particles owed by now, at the rate, counted from the end of the delay.
        const double until = e.loop ? since : std::min(since, e.durationMs);
        // Working from the running total avoids losing fractions between steps: at 10 per second,
        // 250 ms makes two due, and with one already counted, one is owed. Lowering the rate or
        // calling stopAll() can make this negative, hence the clamps below.
        const double owed = std::floor(until * e.emissionRate / 1000.0) - e.emitted_;
        const int n = std::min(kMaxPerStep, static_cast<int>(std::max(0.0, owed)));
        for (int i = 0; i < n; ++i) emit(e, *t, now);
        // Counts all that was owed, not just those made: of 100 owed, 30 appear and 70 are skipped
        // for good.
        e.emitted_ += std::max(0.0, owed);
    }
    // Checked after emission, so particles born in this very step keep the emitter until they die.
    if (windowOver && e.particles_.empty() && e.autoDestroy) {
        if (e.layer_) e.layer_->removeSelf();
        e.layer_.reset();
        e.finished_ = true;
    }
}

void ParticleKit::emit(KitEmitter& e, const ParticleType& t, double now) {
    if (!e.layer_) return;
    double ox = 0, oy = 0;
    const double at = 2 * M_PI * rnd_.fraction();
    switch (t.emissionShape) {
        case EmissionShape::Point:
            break;
        case EmissionShape::Line:
            ox = (2 * rnd_.fraction() - 1) * t.emissionRadius;
            break;
        case EmissionShape::Ring:
            ox = det::cos(at) * t.emissionRadius;
            oy = det::sin(at) * t.emissionRadius;
            break;
        case EmissionShape::Disc: {
            // The square root keeps the density even across the disc instead of crowding the
            // centre.
            const double r = t.emissionRadius * std::sqrt(rnd_.fraction());
            ox = det::cos(at) * r;
            oy = det::sin(at) * r;
            break;
        }
    }
    const double base = t.useEmitterRotation ? e.rotation : 0;
    // The draw is centred on the base direction: a variation of 60 and a draw of 0.25 turn it by
    // -15 degrees.
    const double dir = (base + (rnd_.fraction() - 0.5) * t.directionVariation) * kDegToRad;
    const double speed = t.velocityStart + rnd_.fraction() * t.velocityVariation;
    KitEmitter::Particle p;
    p.vx = det::cos(dir) * speed;
    p.vy = det::sin(dir) * speed;
    p.born = now;
    p.scale = t.scaleStart + rnd_.fraction() * t.scaleVariation;
    p.alpha = std::min(t.alphaStart, t.alphaMax);
    p.image = newImageRect(e.layer_.get(), t.image, t.imageWidth, t.imageHeight);
    // The emitter's position is used only at birth; moving the emitter later does not drag its
    // particles along.
    p.image->setPosition(e.x + ox, e.y + oy);
    p.image->fill = e.startColour;
    p.image->alpha = p.alpha;
    p.image->xScale = p.image->yScale = p.scale;
    if (t.autoOrientation) p.image->rotation = det::atan2(p.vy, p.vx) / kDegToRad;
    e.particles_.push_back(p);
}

void ParticleKit::moveParticles(KitEmitter& e, const ParticleType& t, double now, double dt) {
    for (auto& p : e.particles_) {
        p.vy += t.weight * kGravity * dt;
        auto& img = *p.image;
        // The image itself holds the particle's position, so anything else that moves the image
        // shifts its path too.
        img.setPosition(img.x() + p.vx * dt, img.y() + p.vy * dt);
        if (t.fadeInSpeed > 0 && now - p.born > 0) p.alpha = std::min(t.alphaMax, p.alpha + t.fadeInSpeed * dt);
        // Past the delay both fades apply: speeds of 1 and -2 lose one unit of alpha per second.
        if (now - p.born > t.fadeOutDelayMs) p.alpha = std::max(0.0, p.alpha + t.fadeOutSpeed * dt);
        p.scale = std::max(0.0, p.scale + t.scaleInSpeed * dt);
        img.alpha = p.alpha;
        img.xScale = img.yScale = p.scale;
        if (t.autoOrientation && (p.vx != 0 || p.vy != 0)) img.rotation = det::atan2(p.vy, p.vx) / kDegToRad;
    }
    const auto dead = [&](const KitEmitter::Particle& p) {
        if (now - p.born >= t.lifeMs) return true;
        // The screen size comes from the engine, so this test works only while auto update is
        // enabled.
        if (!t.killOutsideScreen || !autoEngine_) return false;
        const double px = p.image->x(), py = p.image->y();
        return px < 0 || py < 0 || px > autoEngine_->contentWidth() || py > autoEngine_->contentHeight();
    };
    // Images leave the display before their records go, because the records hold the kit's only
    // pointers to them.
    for (auto& p : e.particles_)
        if (dead(p)) p.image->removeSelf();
    std::erase_if(e.particles_, dead);
}

}  // namespace engine
