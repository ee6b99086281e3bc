#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/display.h"

class b2World;
class b2Body;
class b2Fixture;

namespace engine {

constexpr double kPixelsPerMetre = 30.0;

struct CollisionFilter {
    uint16_t categoryBits = 1, maskBits = 0xFFFF;
    int16_t groupIndex = 0;
};

// A convex polygon fixture. Vertices in content units relative to the object's centre
// (the middle of its untransformed rectangle); empty = the object's rectangle.
struct FixtureDef {
    std::vector<std::pair<double, double>> vertices;
    double density = 0, friction = 0, bounce = 0;
    CollisionFilter filter;
    bool isSensor = false;
    std::string name;  // shape part ("tip", "shaft")
};

enum class BodyType { Static, Dynamic, Kinematic };

class Physics;

// A body bound to a display object. Velocities in content units per second.
class Body {
public:
    std::weak_ptr<DisplayObject> object;
    BodyType type = BodyType::Dynamic;
    void applyForce(double fx, double fy);  // at the centre of mass
    void applyLinearImpulse(double ix, double iy);
    void setLinearVelocity(double vx, double vy);
    void getLinearVelocity(double& vx, double& vy) const;
    void setAngularVelocity(double degPerSec);
    double angularVelocity() const;
    void applyTorque(double t);
    void setGravityScale(double s);
    void setFixedRotation(bool on);
    void setLinearDamping(double d);
    void setAngularDamping(double d);
    void setAwake(bool on);
    void setSensor(bool on);  // every fixture of the body
    bool isActive() const;
    b2Body* b2() const { return body_; }

private:
    friend class Physics;
    b2Body* body_ = nullptr;
    Physics* world_ = nullptr;
    double offX_ = 0, offY_ = 0;  // object anchor point relative to body origin (content units)
};

struct CollisionEvent {
    Phase phase = Phase::Began;  // Began or Ended
    ObjectRef object1, object2;  // no fixed order
    int fixtureIndex1 = 0, fixtureIndex2 = 0;
};

// Box2D world at 30 content units per metre. One frame: step(), then syncObjects(), then
// deliverCollisions(). Contacts are queued during the step and delivered after it, one report
// per fixture pair. Nothing changes the world inside a Box2D callback.
class Physics final : private BodyHooks {
public:
    Physics();
    ~Physics();
    void start();  // creates the world (idempotent)
    void stop();   // destroys every body and the world; reports nothing further
    bool running() const { return world_ != nullptr; }
    // A world of `owner`'s own (a scene's scope): a running world of another owner is stopped
    // first, with its bodies, so no owner's bodies meet another's. stopFor stops it only while it
    // is still the owner's.
    void startFor(const void* owner);
    void stopFor(const void* owner);
    bool runsFor(const void* owner) const { return world_ && owner_ == owner; }
    void pause(bool on) { paused_ = on; }
    void setGravity(double gx, double gy);  // content units per s^2
    void setIterations(int velocity, int position);

    // A dynamic body whose fixtures have density 0 gets a mass of 1.
    Body* addBody(const ObjectRef& obj, BodyType type, const std::vector<FixtureDef>& fixtures = {FixtureDef{}});
    void removeBody(DisplayObject* obj);  // reports "ended" for every contact it had

    using CollisionListener = std::function<void(const CollisionEvent&)>;
    int addCollisionListener(CollisionListener fn);  // returns an id
    void removeCollisionListener(int id);

    void step(double dtSeconds);  // one fixed step (1/60)
    void syncObjects();           // statics/kinematics follow their objects; dynamics move their objects
    void deliverCollisions();
    size_t bodyCount() const;
    b2World* b2() const { return world_; }

private:
    friend class Body;
    // The display layer's calls for objects with a body of this world.
    void bodyFollowObject(DisplayObject& obj) override;
    void destroyBodyOf(DisplayObject& obj) override;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    b2World* world_ = nullptr;
    const void* owner_ = nullptr;  // who started the world (null: whoever needed one)
    bool paused_ = false;
    double gx_ = 0, gy_ = 9.8 * kPixelsPerMetre;
    int velIt_ = 8, posIt_ = 3;
};

}  // namespace engine
