#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/display.h"

namespace engine {

class Clock;
class Engine;
class Random;

// Where the particles of an emitter are born.
enum class EmissionShape { Point = 0, Line = 1, Ring = 2, Disc = 3 };

// A particle type of the celebration kit, defined once by its parameters and used by name.
// Speeds are per second; an alpha speed moves the alpha by that much each second.
struct ParticleType {
    std::string image = "particle.png";
    double imageWidth = 40, imageHeight = 40;
    double velocityStart = 0, velocityVariation = 0;  // content units per second (negative: backwards)
    double directionVariation = 0;                    // degrees, spread evenly around the emitter's direction
    bool autoOrientation = false;                     // turned along its path
    bool useEmitterRotation = false;                  // direction measured from the emitter's rotation
    double alphaStart = 1, alphaMax = 1;
    double fadeInSpeed = 0;                       // alpha per second, until alphaMax
    double fadeOutSpeed = 0, fadeOutDelayMs = 0;  // negative speed: fading, after the delay
    double scaleStart = 1, scaleVariation = 0, scaleInSpeed = 0;
    EmissionShape emissionShape = EmissionShape::Point;
    double emissionRadius = 0;
    bool killOutsideScreen = false;
    double lifeMs = 1000;
    double weight = 0;  // times the kit's gravity, downwards
};

// One emitter of the kit. It may follow a display object (taking its position and, with
// autoRotation, its rotation plus an angle offset), emits `emissionRate` particles a second for
// `durationMs` after `delayMs`, and with autoDestroy removes itself once its last particle is gone.
class KitEmitter {
public:
    std::string name;
    std::string type;  // a defined particle type
    double x = 0, y = 0, rotation = 0;
    bool isVisible = true;  // false hides every particle it made
    bool showEmitter = false;
    bool loop = false;
    bool autoDestroy = true;
    double emissionRate = 10, durationMs = 1000, delayMs = 0;
    Colour startColour;

    std::weak_ptr<DisplayObject> follow;
    bool autoRotation = false;
    double angleOffset = 0, followOffsetX = 0, followOffsetY = 0;

    bool started() const { return started_; }
    bool emitting() const;  // started and still owing particles
    bool finished() const { return finished_; }
    size_t liveParticles() const { return particles_.size(); }
    const Group* layer() const { return layer_.get(); }  // the particles' own group

    struct Particle {
        std::shared_ptr<Image> image;
        double vx, vy, born, scale, alpha;
    };
    const std::vector<Particle>& particles() const { return particles_; }

private:
    friend class ParticleKit;
    bool started_ = false, finished_ = false;
    double startedAt_ = 0, emitted_ = 0;
    GroupRef layer_;
    std::vector<Particle> particles_;
};
using KitEmitterRef = std::shared_ptr<KitEmitter>;

// The celebration particle kit. Particles are ordinary images inside a group of the emitter's
// parent, so they draw, scale and hide with the scene they belong to.
class ParticleKit {
public:
    ParticleKit(const Clock& clock, Random& rnd) : clock_(clock), rnd_(rnd) {}
    ~ParticleKit();
    ParticleKit(const ParticleKit&) = delete;
    ParticleKit& operator=(const ParticleKit&) = delete;

    static constexpr double kGravity = 98;  // content units per second squared, per unit of weight

    void defineType(const std::string& name, const ParticleType& type);
    const ParticleType* type(const std::string& name) const;

    // A new emitter drawing into parent (null: nowhere, still simulated).
    KitEmitterRef newEmitter(const std::string& name, const GroupRef& parent);
    KitEmitterRef emitter(const std::string& name) const;  // null when none (or removed)
    void start(const std::string& name);                   // starts its delay and emission
    void stopAll();                                        // ends every emission; live particles finish
    void cleanUp();                                        // removes every emitter and particle now
    size_t emitterCount() const { return emitters_.size(); }
    size_t liveParticleCount() const;

    // One step at the clock's time; `enableAutoUpdate` runs it every frame on the engine until
    // `disableAutoUpdate` (or, as a no-op, after the kit is gone).
    void update();
    void enableAutoUpdate(Engine& eng);
    void disableAutoUpdate();

private:
    void stepEmitter(KitEmitter& e, double now, double dt);
    void emit(KitEmitter& e, const ParticleType& t, double now);
    void moveParticles(KitEmitter& e, const ParticleType& t, double now, double dt);
    const Clock& clock_;
    Random& rnd_;
    std::map<std::string, ParticleType> types_;
    std::vector<KitEmitterRef> emitters_;
    double lastUpdate_ = -1;
    Engine* autoEngine_ = nullptr;
    int enterFrameId_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace engine
