#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/timers.h"
#include "engine/core/transition.h"
#include "engine/display/display.h"

namespace engine {

class Engine;
struct Sound;
using SoundRef = std::shared_ptr<Sound>;  // engine/audio/audio.h
struct KeyEvent;
struct CollisionEvent;

// The owner of everything one part of the game starts: timers, tweens and the enter-frame, touch,
// key and collision listeners. cancel() (and the destructor) ends exactly those, never anything
// another scope started, and never runs an onComplete. It only marks them ended, so it is safe to
// call from inside one of the scope's own callbacks: the callback finishes, nothing of the scope
// runs after it. The scope stays usable after cancel(); what is started later runs as usual.
class Scope {
public:
    explicit Scope(Engine& eng) : eng_(eng) {}
    ~Scope() { cancel(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    TimerRef after(double ms, std::function<void()> fn);
    TimerRef every(double ms, std::function<void()> fn, int iterations = 0);  // 0 = forever
    TweenRef tween(const ObjectRef& obj, TweenParams p);
    // A free value; `owner`, when given, ends the tween silently once it has expired.
    TweenRef tweenValue(std::function<double()> get, std::function<void(double)> set, double target, TweenParams p,
                        std::weak_ptr<void> owner = {});
    void cancel(const TimerRef& t);
    void cancel(const TweenRef& t);
    void cancelObject(const DisplayObject* obj);  // this scope's tweens of obj

    // Listeners; the id they return is the scope's own, for removeListener.
    int onEnterFrame(std::function<void()> fn);
    int onTouch(std::function<bool(const TouchEvent&)> fn);
    int onKey(std::function<bool(const KeyEvent&)> fn);
    int onCollision(std::function<void(const CollisionEvent&)> fn);
    int onSystem(std::function<void(const std::string& type)> fn);  // suspend and resume (SystemEvents)
    void removeListener(int id);

    // The physics world for the bodies of this scope's objects, its own (Physics::startFor): it
    // stops with stopWorld() or when the scope ends.
    void useWorld();
    void stopWorld();
    // Sounds this scope loads are stopped and released when it ends; shared sounds it plays are
    // handed to silenceAtEnd, to be stopped then.
    SoundRef loadSound(const std::string& file);
    SoundRef loadStream(const std::string& file);
    void silenceAtEnd(const SoundRef& s);
    // Keys that are fingers (Input::setKeyTouches) while this scope wants them; none after it ends.
    void setKeyTouches(std::vector<std::pair<std::string, bool>> keyToLeftHalf);

    // Ends everything above and every timer, tween and listener.
    void cancel();
    // Timers, tweens and listeners of this scope still running.
    size_t activeCount() const;
    Engine& engine() const { return eng_; }

private:
    enum class Kind { EnterFrame, Touch, Key, Collision, System };
    struct Listener {
        Kind kind;
        int serviceId;
        int id;
    };
    void removeFromService(const Listener& l);
    void trim();

    Engine& eng_;
    std::vector<TimerRef> timers_;
    std::vector<TweenRef> tweens_;
    std::vector<Listener> listeners_;
    std::vector<SoundRef> sounds_, silenced_;
    bool keyTouches_ = false;
    int nextListenerId_ = 1;
    size_t trimAt_ = kTrimFloor;  // finished timers and tweens are dropped when the lists reach this
    static constexpr size_t kTrimFloor = 16;
};

}  // namespace engine
