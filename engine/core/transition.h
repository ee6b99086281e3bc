#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/easing.h"
#include "engine/display/display.h"

namespace engine {

class Clock;

// Target values of a tween (transition.to). Unset fields are left alone.
struct TweenParams {
    std::optional<double> x, y, width, height, xScale, yScale, rotation, alpha;
    double time = 500;  // ms
    double delay = 0;   // ms
    Easing transition = easing::linear;
    std::function<void()> onComplete;
};

// Parameter builders for the common tweens; set the rest (onComplete, more targets) on the result.
inline TweenParams fadeTo(double alpha, double timeMs, double delayMs = 0, Easing ease = easing::linear) {
    TweenParams p;
    p.alpha = alpha;
    p.time = timeMs;
    p.delay = delayMs;
    p.transition = ease;
    return p;
}
inline TweenParams scaleTo(double scale, double timeMs, Easing ease = easing::linear, double delayMs = 0) {
    TweenParams p;
    p.xScale = p.yScale = scale;
    p.time = timeMs;
    p.delay = delayMs;
    p.transition = ease;
    return p;
}
inline TweenParams timed(double timeMs, double delayMs = 0, Easing ease = easing::linear) {
    TweenParams p;
    p.time = timeMs;
    p.delay = delayMs;
    p.transition = ease;
    return p;
}

struct Tween {
    std::weak_ptr<DisplayObject> target;  // empty for value tweens
    bool hasTarget = false;
    TweenParams params;
    double startTime = 0;  // game ms when the delay ends
    bool started = false;  // start values taken
    bool paused = false;
    bool cancelled = false;
    bool done = false;
    double pausedAt = 0;
    struct Channel {
        Prop prop;
        double from, to;
    };
    std::vector<Channel> channels;
    // value tween
    std::function<double()> getValue;
    std::function<void(double)> setValue;
    double valueFrom = 0, valueTo = 0;
    std::weak_ptr<void> owner;
    bool hasOwner = false;
};
using TweenRef = std::shared_ptr<Tween>;

// The tween engine. A tween takes its start values when its delay ends. Cancelling never runs
// onComplete; a tween whose object was removed stops silently.
class Transitions {
public:
    explicit Transitions(const Clock& clock) : clock_(clock) {}

    TweenRef to(const ObjectRef& obj, TweenParams p);
    // A free numeric value: get/set are called while it runs. `owner`, when given, stops the
    // tween silently once it has expired.
    TweenRef toValue(std::function<double()> get, std::function<void(double)> set, double target, TweenParams p,
                     std::weak_ptr<void> owner = {});
    void cancel(const TweenRef& t);
    void cancelAll();
    void cancelObject(const DisplayObject* obj);
    void pauseAll();
    void resumeAll();
    size_t activeCount() const;

    void update();  // frame step

private:
    const Clock& clock_;
    std::vector<TweenRef> tweens_;
    bool allPaused_ = false;
    double allPausedAt_ = 0;
    bool updating_ = false;
    bool step(Tween& t, double now);  // true when it has just completed
    void compact();
};

}  // namespace engine
