// Box2D 2.4.1 world bound to display objects.
//
// Units: 30 content units per metre, y down (Box2D does not care which way y points, and a
// positive Box2D angle turns clockwise on a y-down screen, which is how display rotation turns).
// Forces, impulses and torques are handed to Box2D unchanged: the game's force values were tuned
// for an engine that passed them straight through as newtons, on bodies of mass 1.
//
// Collision reports: Box2D's begin/end callbacks only queue a report (one per fixture pair);
// deliverCollisions() hands the queue to the listeners after the step. Removing a body queues the
// "ended" report of every fixture pair it is touching itself, then mutes Box2D's callbacks while
// it destroys: Box2D 2.4.1 calls EndContact from inside DestroyBody but says nothing when a whole
// world goes, so our own reports are the one source either way and never come twice.
// A body removed from inside a listener has its "ended" reports delivered later in the same
// deliverCollisions() call, after the reports already queued.
#include "engine/physics/physics.h"

#include <box2d/box2d.h>

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "engine/core/det_math.h"

namespace engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadPerDeg = kPi / 180.0;

double toMetres(double content) { return content / kPixelsPerMetre; }
double toContent(double metres) { return metres * kPixelsPerMetre; }

// The middle of the object's untransformed rectangle, relative to its anchor point, before
// rotation (content units).
void centreFromAnchor(const DisplayObject& obj, double& cx, double& cy) {
    cx = (0.5 - obj.anchorX) * obj.width() * obj.xScale;
    cy = (0.5 - obj.anchorY) * obj.height() * obj.yScale;
}

// Per-body bookkeeping, reachable from the b2Body's user data.
struct BodyRec {
    Physics* physics = nullptr;
    std::shared_ptr<Body> body;
    double offX = 0, offY = 0;  // object anchor relative to the body origin, body frame (content)
};

BodyRec* recOf(b2Body* b) { return reinterpret_cast<BodyRec*>(b->GetUserData().pointer); }

// Body transform that puts the object's anchor at (x, y) with the given rotation.
void bodyPoseFor(const BodyRec& rec, double x, double y, double rotDeg, b2Vec2& pos, float& angle) {
    double a = rotDeg * kRadPerDeg, c = det::cos(a), s = det::sin(a);
    double px = x - (c * rec.offX - s * rec.offY);
    double py = y - (s * rec.offX + c * rec.offY);
    pos.Set(float(toMetres(px)), float(toMetres(py)));
    angle = float(a);
}

// Bodies asleep next to a static body that the game moves into them would never be pushed:
// wake every dynamic body whose fixtures overlap the moved body's new bounds.
class WakeOverlapping : public b2QueryCallback {
public:
    explicit WakeOverlapping(const b2Body* mover) : mover_(mover) {}
    bool ReportFixture(b2Fixture* f) override {
        b2Body* b = f->GetBody();
        if (b != mover_ && b->GetType() == b2_dynamicBody) found.push_back(b);
        return true;
    }
    std::vector<b2Body*> found;

private:
    const b2Body* mover_;
};

void wakeBodiesUnder(b2Body* mover) {
    // Rising blocks are always awake: with nobody asleep the tree need not be searched.
    bool anyAsleep = false;
    for (b2Body* b = mover->GetWorld()->GetBodyList(); b && !anyAsleep; b = b->GetNext())
        anyAsleep = b->GetType() == b2_dynamicBody && !b->IsAwake();
    if (!anyAsleep) return;
    WakeOverlapping q(mover);
    for (b2Fixture* f = mover->GetFixtureList(); f; f = f->GetNext()) {
        for (int i = 0; i < f->GetShape()->GetChildCount(); ++i) mover->GetWorld()->QueryAABB(&q, f->GetAABB(i));
    }
    for (b2Body* b : q.found) b->SetAwake(true);
}

// Moves a body to follow its object: keeps velocity, wakes what it may now overlap.
void placeBody(b2Body* b, const BodyRec& rec, const DisplayObject& obj) {
    b2Vec2 pos;
    float angle;
    bodyPoseFor(rec, obj.x(), obj.y(), obj.rotation, pos, angle);
    const b2Transform& t = b->GetTransform();
    if (pos == t.p && angle == b->GetAngle()) return;
    b->SetTransform(pos, angle);
    if (b->GetType() == b2_dynamicBody)
        b->SetAwake(true);
    else
        wakeBodiesUnder(b);
}

// A dynamic body without density would be massless in Box2D 2.4: static bodies pass through it
// and forces do nothing. Such a body gets mass 1 at its origin; the inertia is that of its
// fixtures' area at uniform density, so it turns sensibly if rotation is allowed.
void giveUnitMassIfMassless(b2Body* b) {
    if (b->GetType() != b2_dynamicBody || b->GetMass() > 0) return;
    double area = 0, inertia = 0;
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
        b2MassData md;
        f->GetShape()->ComputeMass(&md, 1.0f);
        area += md.mass;
        inertia += md.I;
    }
    b2MassData unit;
    unit.mass = 1.0f;
    unit.center.SetZero();
    unit.I = area > 0 ? float(inertia / area) : 1.0f;
    b->SetMassData(&unit);
}

// Signed area of a polygon (content units squared) and whether it turns one way only.
bool convexWithArea(const std::vector<std::pair<double, double>>& v, double& area) {
    size_t n = v.size();
    area = 0;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& a = v[i];
        const auto& b = v[(i + 1) % n];
        const auto& c = v[(i + 2) % n];
        area += a.first * b.second - b.first * a.second;
        double cross = (b.first - a.first) * (c.second - b.second) - (b.second - a.second) * (c.first - b.first);
        int s = cross > 1e-9 ? 1 : (cross < -1e-9 ? -1 : 0);
        if (s != 0) {
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
    }
    area *= 0.5;
    return true;
}

b2PolygonShape makeShape(const FixtureDef& fd, const DisplayObject& obj) {
    b2PolygonShape shape;
    if (fd.vertices.empty()) {
        double w = std::abs(obj.width() * obj.xScale), h = std::abs(obj.height() * obj.yScale);
        // Box2D needs some size; anything under a tenth of a unit is a mistake, not a shape.
        if (!(w >= 0.1 && h >= 0.1))
            throw std::invalid_argument("physics: object '" + obj.name + "' is too small for a rectangle body");
        shape.SetAsBox(float(toMetres(w / 2)), float(toMetres(h / 2)));
        return shape;
    }
    size_t n = fd.vertices.size();
    if (n < 3 || n > size_t(b2_maxPolygonVertices))
        throw std::invalid_argument("physics: fixture '" + fd.name + "' needs 3 to 8 vertices, has " +
                                    std::to_string(n));
    double area = 0;
    if (!convexWithArea(fd.vertices, area))
        throw std::invalid_argument("physics: fixture '" + fd.name + "' is not convex");
    if (std::abs(area) < 0.1) throw std::invalid_argument("physics: fixture '" + fd.name + "' has no area");
    std::vector<b2Vec2> pts;
    for (const auto& [x, y] : fd.vertices) pts.emplace_back(float(toMetres(x)), float(toMetres(y)));
    shape.Set(pts.data(), int(pts.size()));
    return shape;
}

b2BodyType b2TypeOf(BodyType t) {
    switch (t) {
        case BodyType::Static:
            return b2_staticBody;
        case BodyType::Kinematic:
            return b2_kinematicBody;
        case BodyType::Dynamic:
            break;
    }
    return b2_dynamicBody;
}

}  // namespace

struct Physics::Impl : public b2ContactListener {
    struct Listener {
        int id;
        CollisionListener fn;
        bool removed = false;
    };

    std::unordered_map<const Body*, std::unique_ptr<BodyRec>> recs;
    std::vector<CollisionEvent> queue;
    std::vector<std::shared_ptr<Listener>> listeners;
    // Bodies taken out of the world stay allocated until the next step, so a Body* the game
    // holds inside a listener or timer stays valid while it finishes.
    std::vector<std::shared_ptr<Body>> retired;
    int nextListenerId = 1;
    unsigned epoch = 0;  // bumped by stop(): reports from before it are dropped
    bool muted = false;  // ignore Box2D's callbacks while we destroy bodies ourselves
    bool delivering = false;

    void BeginContact(b2Contact* c) override {
        if (!muted) enqueue(c->GetFixtureA(), c->GetFixtureB(), Phase::Began);
    }
    void EndContact(b2Contact* c) override {
        if (!muted) enqueue(c->GetFixtureA(), c->GetFixtureB(), Phase::Ended);
    }

    // Reports need both objects; a body whose object has already gone reports nothing.
    void enqueue(b2Fixture* fa, b2Fixture* fb, Phase phase) {
        CollisionEvent ev;
        ev.phase = phase;
        ev.object1 = recOf(fa->GetBody())->body->object.lock();
        ev.object2 = recOf(fb->GetBody())->body->object.lock();
        if (!ev.object1 || !ev.object2) return;
        ev.fixtureIndex1 = int(fa->GetUserData().pointer);
        ev.fixtureIndex2 = int(fb->GetUserData().pointer);
        queue.push_back(std::move(ev));
    }

    // Takes a body out of the world: "ended" for each fixture pair it touches, then destroy.
    void destroy(b2World* world, const Body* body) {
        auto it = recs.find(body);
        if (it == recs.end()) return;
        std::unique_ptr<BodyRec> rec = std::move(it->second);
        recs.erase(it);
        Body& b = *rec->body;
        for (b2ContactEdge* e = b.body_->GetContactList(); e; e = e->next) {
            if (e->contact->IsTouching()) enqueue(e->contact->GetFixtureA(), e->contact->GetFixtureB(), Phase::Ended);
        }
        muted = true;
        world->DestroyBody(b.body_);
        muted = false;
        detach(b);
        retired.push_back(rec->body);
    }

    static void detach(Body& b) {
        if (auto obj = b.object.lock(); obj && obj->body_.get() == &b) {
            obj->body_.reset();
            obj->bodyHooks_ = nullptr;
        }
        b.body_ = nullptr;
        b.world_ = nullptr;
    }
};

// ---- Body -----------------------------------------------------------------------------------

void Body::applyForce(double fx, double fy) {
    if (body_) body_->ApplyForceToCenter(b2Vec2(float(fx), float(fy)), true);
}

void Body::applyLinearImpulse(double ix, double iy) {
    if (body_) body_->ApplyLinearImpulseToCenter(b2Vec2(float(ix), float(iy)), true);
}

void Body::setLinearVelocity(double vx, double vy) {
    if (body_) body_->SetLinearVelocity(b2Vec2(float(toMetres(vx)), float(toMetres(vy))));
}

void Body::getLinearVelocity(double& vx, double& vy) const {
    vx = vy = 0;
    if (!body_) return;
    b2Vec2 v = body_->GetLinearVelocity();
    vx = toContent(v.x);
    vy = toContent(v.y);
}

void Body::setAngularVelocity(double degPerSec) {
    if (body_) body_->SetAngularVelocity(float(degPerSec * kRadPerDeg));
}

double Body::angularVelocity() const { return body_ ? body_->GetAngularVelocity() / kRadPerDeg : 0; }

void Body::applyTorque(double t) {
    if (body_) body_->ApplyTorque(float(t), true);
}

void Body::setGravityScale(double s) {
    if (body_) body_->SetGravityScale(float(s));
}

void Body::setFixedRotation(bool on) {
    if (!body_) return;
    body_->SetFixedRotation(on);  // recomputes mass from density, so restore the unit mass
    giveUnitMassIfMassless(body_);
}

void Body::setLinearDamping(double d) {
    if (body_) body_->SetLinearDamping(float(d));
}

void Body::setAngularDamping(double d) {
    if (body_) body_->SetAngularDamping(float(d));
}

void Body::setAwake(bool on) {
    if (body_) body_->SetAwake(on);
}

void Body::setSensor(bool on) {
    if (!body_) return;
    for (b2Fixture* f = body_->GetFixtureList(); f; f = f->GetNext()) f->SetSensor(on);
}

bool Body::isActive() const { return body_ && body_->IsEnabled(); }

// ---- Physics --------------------------------------------------------------------------------

Physics::Physics() : impl_(std::make_unique<Impl>()) {}

Physics::~Physics() { stop(); }

void Physics::start() {
    if (world_) return;
    world_ = new b2World(b2Vec2(float(toMetres(gx_)), float(toMetres(gy_))));
    world_->SetContactListener(impl_.get());
}

void Physics::startFor(const void* owner) {
    if (world_ && owner_ != owner) stop();
    start();
    owner_ = owner;
}

void Physics::stopFor(const void* owner) {
    if (runsFor(owner)) stop();
}

void Physics::stop() {
    owner_ = nullptr;
    if (!world_) return;
    ++impl_->epoch;
    impl_->queue.clear();
    for (auto& [key, rec] : impl_->recs) {
        Impl::detach(*rec->body);
        impl_->retired.push_back(rec->body);
    }
    impl_->recs.clear();
    impl_->muted = true;
    delete world_;
    world_ = nullptr;
    impl_->muted = false;
}

void Physics::setGravity(double gx, double gy) {
    gx_ = gx;
    gy_ = gy;
    if (world_) world_->SetGravity(b2Vec2(float(toMetres(gx)), float(toMetres(gy))));
}

void Physics::setIterations(int velocity, int position) {
    velIt_ = velocity;
    posIt_ = position;
}

Body* Physics::addBody(const ObjectRef& obj, BodyType type, const std::vector<FixtureDef>& fixtures) {
    if (!obj) throw std::invalid_argument("physics: addBody without a display object");
    std::vector<b2PolygonShape> shapes;
    shapes.reserve(fixtures.size());
    for (const FixtureDef& fd : fixtures) shapes.push_back(makeShape(fd, *obj));  // throws before any change
    start();
    if (obj->body_) removeBody(obj.get());

    auto body = std::make_shared<Body>();
    body->object = obj;
    body->type = type;
    body->world_ = this;
    auto rec = std::make_unique<BodyRec>();
    rec->physics = this;
    rec->body = body;
    double cx, cy;
    centreFromAnchor(*obj, cx, cy);
    rec->offX = body->offX_ = -cx;
    rec->offY = body->offY_ = -cy;

    b2BodyDef def;
    def.type = b2TypeOf(type);
    bodyPoseFor(*rec, obj->x(), obj->y(), obj->rotation, def.position, def.angle);
    def.userData.pointer = reinterpret_cast<uintptr_t>(rec.get());
    b2Body* b = world_->CreateBody(&def);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const FixtureDef& fd = fixtures[i];
        b2FixtureDef f;
        f.shape = &shapes[i];
        f.density = float(fd.density);
        f.friction = float(fd.friction);
        f.restitution = float(fd.bounce);
        f.isSensor = fd.isSensor;
        f.filter.categoryBits = fd.filter.categoryBits;
        f.filter.maskBits = fd.filter.maskBits;
        f.filter.groupIndex = fd.filter.groupIndex;
        f.userData.pointer = i;
        b->CreateFixture(&f);
    }
    giveUnitMassIfMassless(b);
    body->body_ = b;
    obj->body_ = body;
    obj->bodyHooks_ = this;
    impl_->recs.emplace(body.get(), std::move(rec));
    return body.get();
}

void Physics::removeBody(DisplayObject* obj) {
    if (!obj || !obj->body_) return;
    Body* body = obj->body_.get();
    if (body->world_ && body->world_ != this) {
        body->world_->removeBody(obj);
        return;
    }
    if (!world_ || !body->body_) {
        obj->body_.reset();
        return;
    }
    impl_->destroy(world_, body);
}

int Physics::addCollisionListener(CollisionListener fn) {
    int id = impl_->nextListenerId++;
    impl_->listeners.push_back(std::make_shared<Impl::Listener>(Impl::Listener{id, std::move(fn)}));
    return id;
}

void Physics::removeCollisionListener(int id) {
    auto& ls = impl_->listeners;
    for (size_t i = 0; i < ls.size(); ++i) {
        if (ls[i]->id == id) {
            ls[i]->removed = true;  // a delivery in progress holds its own copy of the list
            ls.erase(ls.begin() + long(i));
            return;
        }
    }
}

void Physics::step(double dtSeconds) {
    impl_->retired.clear();
    if (!world_ || paused_) return;
    world_->Step(float(dtSeconds), velIt_, posIt_);
}

void Physics::syncObjects() {
    if (!world_) return;
    std::vector<const Body*> orphans;
    for (b2Body* b = world_->GetBodyList(); b; b = b->GetNext()) {
        BodyRec& rec = *recOf(b);
        ObjectRef obj = rec.body->object.lock();
        if (!obj) {
            orphans.push_back(rec.body.get());
            continue;
        }
        if (b->GetType() != b2_dynamicBody) {
            placeBody(b, rec, *obj);
            continue;
        }
        double a = b->GetAngle();
        if (!b->IsFixedRotation()) obj->rotation = a / kRadPerDeg;
        double c = det::cos(a), s = det::sin(a);
        b2Vec2 p = b->GetPosition();
        obj->x_ = toContent(p.x) + c * rec.offX - s * rec.offY;
        obj->y_ = toContent(p.y) + s * rec.offX + c * rec.offY;
    }
    for (const Body* body : orphans) impl_->destroy(world_, body);
}

void Physics::deliverCollisions() {
    Impl& im = *impl_;
    if (im.delivering) return;
    im.delivering = true;
    unsigned epoch = im.epoch;
    size_t i = 0;
    struct Done {
        Impl& im;
        size_t& i;
        unsigned epoch;
        ~Done() {
            if (im.epoch == epoch)
                im.queue.erase(im.queue.begin(), im.queue.begin() + long(std::min(i, im.queue.size())));
            im.delivering = false;
        }
    } done{im, i, epoch};
    // Reports queued by listeners (a body removed mid-delivery) join the end of this pass.
    for (; i < im.queue.size() && im.epoch == epoch; ++i) {
        CollisionEvent ev = im.queue[i];
        auto listeners = im.listeners;
        for (const auto& l : listeners) {
            if (im.epoch != epoch) break;
            if (!l->removed) l->fn(ev);
        }
    }
}

size_t Physics::bodyCount() const { return impl_->recs.size(); }

// ---- Hooks the display layer calls ----------------------------------------------------------

// An object with a body was moved by the game (setX/setY/rotation): the body follows.
void Physics::bodyFollowObject(DisplayObject& obj) {
    Body* body = obj.body();
    if (!body || !body->b2()) return;
    b2Body* b = body->b2();
    placeBody(b, *recOf(b), obj);
}

// The object is being removed: its body is destroyed and its contacts end.
void Physics::destroyBodyOf(DisplayObject& obj) {
    Body* body = obj.body();
    if (body && body->b2()) removeBody(&obj);
}

}  // namespace engine
