/*
 * Starts timers, tweens, listeners, sounds and the physics world in the engine's services and
 * keeps a handle to what it started, so that one cancel() can end it all. The services run these
 * things; the lists here only say what belongs to this scope. trim() drops finished timers and
 * tweens now and then, so code that reads the lists must expect entries that are already over.
 */
#include "engine/scene/scope.h"

#include <algorithm>

#include "engine/core/assert.h"
#include "engine/engine.h"

namespace engine {

namespace {
// Iterations of 0 means no limit, so only a cancel ends such a timer; one made by after() is over
// once fired reaches 1.
bool timerOver(const TimerRef& t) { return t->cancelled || (t->iterations > 0 && t->fired >= t->iterations); }
bool tweenOver(const TweenRef& t) { return t->cancelled || t->done; }
}  // namespace

TimerRef Scope::after(double ms, std::function<void()> fn) { return every(ms, std::move(fn), 1); }

TimerRef Scope::every(double ms, std::function<void()> fn, int iterations) {
    QUILLOW_ASSERT(fn);  // a timer of a scope is there for what it runs
    auto t = eng_.timers.performWithDelay(ms, std::move(fn), iterations);
    timers_.push_back(t);
    trim();
    return t;
}

TweenRef Scope::tween(const ObjectRef& obj, TweenParams p) {
    QUILLOW_ASSERT(obj);
    auto t = eng_.transition.to(obj, std::move(p));
    tweens_.push_back(t);
    trim();
    return t;
}

TweenRef Scope::tweenValue(std::function<double()> get, std::function<void(double)> set, double target, TweenParams p,
                           std::weak_ptr<void> owner) {
    auto t = eng_.transition.toValue(std::move(get), std::move(set), target, std::move(p), std::move(owner));
    tweens_.push_back(t);
    trim();
    return t;
}

void Scope::cancel(const TimerRef& t) { eng_.timers.cancel(t); }
void Scope::cancel(const TweenRef& t) { eng_.transition.cancel(t); }

void Scope::cancelObject(const DisplayObject* obj) {
    for (const auto& t : tweens_) {
        // Without the hasTarget check, a tween that has no target could match a null obj.
        if (t->hasTarget && t->target.lock().get() == obj) eng_.transition.cancel(t);
    }
}

int Scope::onEnterFrame(std::function<void()> fn) {
    // One counter serves all five kinds, so removeListener() needs only the id: a touch and then a
    // key listener get 1 and 2, whatever ids their services gave. Ids are not used again, even
    // after cancel().
    listeners_.push_back({Kind::EnterFrame, eng_.addEnterFrameListener(std::move(fn)), nextListenerId_});
    return nextListenerId_++;
}

int Scope::onTouch(std::function<bool(const TouchEvent&)> fn) {
    listeners_.push_back({Kind::Touch, eng_.input.addTouchListener(std::move(fn)), nextListenerId_});
    return nextListenerId_++;
}

int Scope::onKey(std::function<bool(const KeyEvent&)> fn) {
    listeners_.push_back({Kind::Key, eng_.input.addKeyListener(std::move(fn)), nextListenerId_});
    return nextListenerId_++;
}

int Scope::onCollision(std::function<void(const CollisionEvent&)> fn) {
    listeners_.push_back({Kind::Collision, eng_.physics.addCollisionListener(std::move(fn)), nextListenerId_});
    return nextListenerId_++;
}

int Scope::onSystem(std::function<void(const std::string& type)> fn) {
    listeners_.push_back({Kind::System, eng_.systemEvents.addListener(std::move(fn)), nextListenerId_});
    return nextListenerId_++;
}

void Scope::removeFromService(const Listener& l) {
    switch (l.kind) {
        case Kind::EnterFrame:
            eng_.removeEnterFrameListener(l.serviceId);
            break;
        case Kind::Touch:
            eng_.input.removeTouchListener(l.serviceId);
            break;
        case Kind::Key:
            eng_.input.removeKeyListener(l.serviceId);
            break;
        case Kind::Collision:
            eng_.physics.removeCollisionListener(l.serviceId);
            break;
        case Kind::System:
            eng_.systemEvents.removeListener(l.serviceId);
            break;
    }
}

void Scope::removeListener(int id) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; });
    if (it == listeners_.end()) return;
    // Copied because erase() ends the entry, while the service still needs its kind and serviceId.
    const Listener l = *it;
    listeners_.erase(it);
    removeFromService(l);
}

void Scope::useWorld() { eng_.physics.startFor(this); }
void Scope::stopWorld() { eng_.physics.stopFor(this); }

SoundRef Scope::loadSound(const std::string& file) {
    auto s = eng_.audio.loadSound(file);
    // A null sound goes back to the caller but is not listed, so cancel() has nothing to release
    // for it.
    if (s) sounds_.push_back(s);
    return s;
}

SoundRef Scope::loadStream(const std::string& file) {
    auto s = eng_.audio.loadStream(file);
    if (s) sounds_.push_back(s);
    return s;
}

void Scope::silenceAtEnd(const SoundRef& s) {
    if (s) silenced_.push_back(s);
}

void Scope::setKeyTouches(std::vector<std::pair<std::string, bool>> keyToLeftHalf) {
    // Read before the list is moved away. The flag lets cancel() reset the input's keys only when
    // this scope has set some.
    keyTouches_ = !keyToLeftHalf.empty();
    eng_.input.setKeyTouches(std::move(keyToLeftHalf));
}

void Scope::cancel() {
    // Take the lists first: a service may call back into this scope while it lets go.
    auto timers = std::move(timers_);
    auto tweens = std::move(tweens_);
    auto listeners = std::move(listeners_);
    auto sounds = std::move(sounds_);
    auto silenced = std::move(silenced_);
    // A moved-from vector is valid but its contents are unspecified, so each list is emptied
    // explicitly.
    timers_.clear();
    tweens_.clear();
    listeners_.clear();
    sounds_.clear();
    silenced_.clear();
    for (const auto& t : timers) eng_.timers.cancel(t);
    for (const auto& t : tweens) eng_.transition.cancel(t);
    for (const auto& l : listeners) removeFromService(l);
    for (const auto& s : silenced) eng_.audio.stopSound(s);
    for (const auto& s : sounds) eng_.audio.release(s);
    // The empty list also clears keyTouches_, so a second cancel(), such as the destructor's, does
    // not reset keys another scope has set since.
    if (keyTouches_) setKeyTouches({});
    stopWorld();
}

size_t Scope::activeCount() const {
    // Entries that are over may stay listed until the next trim, so they are filtered out here;
    // listeners leave their list when removed, so each one counts.
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](auto& t) { return !timerOver(t); }) +
                               std::count_if(tweens_.begin(), tweens_.end(), [](auto& t) { return !tweenOver(t); })) +
           listeners_.size();
}

void Scope::trim() {
    if (timers_.size() + tweens_.size() < trimAt_) return;
    std::erase_if(timers_, timerOver);
    std::erase_if(tweens_, tweenOver);
    // Twice what is still running: dropping the finished ones stays a small share of the work.
    trimAt_ = std::max(kTrimFloor, 2 * (timers_.size() + tweens_.size()));
}

}  // namespace engine
