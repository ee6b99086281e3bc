#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/display.h"

namespace engine {

class Clock;
class Random;

// Settings of a particle emitter (the trail and explosion library).
struct EmitterParams {
    double radius = 0;  // particles start within this distance of the emitter
    bool rotateToVelocity = false;
    double emissionIntervalMs = 30;
    double particlesPerEmission = 1;  // fractional counts accumulate
    double particleAlpha = 1;
    double fadeOutMs = 400;  // particles fade out over this time at the end of their life
    double lifeMs = 600;
    double velocity = 0.6;    // content units per ms
    double directionDeg = 0;  // the middle of the directions particles leave in (0: right, 90: down)
    double spreadDeg = 360;   // directions within this arc around directionDeg (360: any)
    double gravityY = 0.0;    // content units per ms^2
    Colour colour;
    std::string image = "trail.png";
    double imageWidth = 20, imageHeight = 20;  // 1x image size
    double imageXScale = 1, imageYScale = 1;
};

class Emitter {
public:
    EmitterParams params;
    double x = 0, y = 0;
    double xScale = 1, yScale = 1;
    std::weak_ptr<DisplayObject> follow;  // keeps its last position when the object is gone
    double followOffsetX = 0, followOffsetY = 0;
    std::function<void(Emitter&)> onUpdate;  // run once per particle update (per frame)
    void start();
    void stop();     // no new particles; live ones finish
    void destroy();  // removes everything now
    bool running() const { return running_; }
    bool destroyed() const { return destroyed_; }

    struct Particle {
        double x, y, vx, vy, born, rotation, sx, sy;
        Colour colour;
        double alpha;
    };
    const std::vector<Particle>& particles() const { return particles_; }
    size_t liveParticles() const { return particles_.size(); }
    const Group* layer() const { return layer_.get(); }  // the group the particles are drawn in

private:
    friend class Particles;
    bool running_ = false, destroyed_ = false;
    double lastEmit_ = 0, carry_ = 0, lastUpdate_ = -1;
    bool startPending_ = false;
    std::vector<Particle> particles_;
    GroupRef layer_;  // drawn in this group (the emitter's parent)
};
using EmitterRef = std::shared_ptr<Emitter>;

// All emitters; updated once per frame after physics. Particles are drawn in batches by the
// renderer, inside the display group the emitter was created in.
class Particles {
public:
    Particles(const Clock& clock, Random& rnd) : clock_(clock), rnd_(rnd) {}
    EmitterRef newEmitter(const EmitterParams& p, const GroupRef& parent);
    void update();
    void destroyAll();
    const std::vector<EmitterRef>& emitters() const { return emitters_; }
    size_t liveParticleCount() const;

private:
    const Clock& clock_;
    Random& rnd_;
    std::vector<EmitterRef> emitters_;
};

}  // namespace engine
