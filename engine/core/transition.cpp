/*
 * Advances property and value tweens against the game clock. to() and toValue() only queue a
 * tween; update() walks the queue, flags tweens whose target or owner has gone, and has step()
 * read start values, write the eased value and report completion. Cancelling and finishing set
 * flags, and compact() erases flagged tweens later, so a callback can cancel or add tweens during
 * the walk. While paused, update() does nothing, and resumeAll() moves start times on by the
 * length of the pause.
 */
#include "engine/core/transition.h"

#include <algorithm>

#include "engine/core/clock.h"

namespace engine {

namespace {
constexpr double kDueSlack = 1e-6;

bool over(const Tween& t) { return t.cancelled || t.done; }

// The object is gone (expired or removed from the stage): the tween ends without a word.
bool targetGone(const Tween& t) {
    if (t.hasTarget) {
        auto obj = t.target.lock();
        if (!obj || obj->removed()) return true;
    }
    return t.hasOwner && t.owner.expired();
}

void addChannel(Tween& t, const DisplayObject& obj, Prop prop, const std::optional<double>& to) {
    // An unset target gets no channel, so the tween never writes that property.
    if (to) t.channels.push_back({prop, obj.get(prop), *to});
}
}  // namespace

TweenRef Transitions::to(const ObjectRef& obj, TweenParams p) {
    auto t = std::make_shared<Tween>();
    t->target = obj;
    t->hasTarget = true;
    t->params = std::move(p);
    if (!t->params.transition) t->params.transition = easing::linear;
    // While paused, the start counts from the moment of the pause because resumeAll() adds the
    // whole pause later. Paused at 1000, created at 1400 with a delay of 100, the tween starts at
    // 1100; resuming at 1600 shifts it by 600 to 1700, 100 ms after the resume.
    t->startTime = (allPaused_ ? allPausedAt_ : clock_.now()) + std::max(0.0, t->params.delay);
    // A null object still yields a usable handle, but the tween is already over: it never steps
    // and never runs onComplete.
    if (!obj) t->done = true;
    tweens_.push_back(t);
    return t;
}

TweenRef Transitions::toValue(std::function<double()> get, std::function<void(double)> set, double target,
                              TweenParams p, std::weak_ptr<void> owner) {
    auto t = std::make_shared<Tween>();
    t->getValue = std::move(get);
    t->setValue = std::move(set);
    t->valueTo = target;
    t->params = std::move(p);
    if (!t->params.transition) t->params.transition = easing::linear;
    t->startTime = (allPaused_ ? allPausedAt_ : clock_.now()) + std::max(0.0, t->params.delay);
    t->hasOwner = !owner.expired();  // an empty owner means none
    t->owner = std::move(owner);
    tweens_.push_back(t);
    return t;
}

void Transitions::cancel(const TweenRef& t) {
    if (t) t->cancelled = true;
}

void Transitions::cancelAll() {
    for (auto& t : tweens_) t->cancelled = true;
    // During update() the entries must stay in place for its index loop; the outermost update()
    // erases them.
    if (!updating_) tweens_.clear();
}

void Transitions::cancelObject(const DisplayObject* obj) {
    for (auto& t : tweens_) {
        if (t->hasTarget && t->target.lock().get() == obj) t->cancelled = true;
    }
}

void Transitions::pauseAll() {
    if (allPaused_) return;
    allPaused_ = true;
    allPausedAt_ = clock_.now();
}

void Transitions::resumeAll() {
    if (!allPaused_) return;
    allPaused_ = false;
    const double shift = clock_.now() - allPausedAt_;
    for (auto& t : tweens_) t->startTime += shift;
}

size_t Transitions::activeCount() const {
    return static_cast<size_t>(
        std::count_if(tweens_.begin(), tweens_.end(), [](const TweenRef& t) { return !over(*t) && !targetGone(*t); }));
}

bool Transitions::step(Tween& t, double now) {
    if (now + kDueSlack < t.startTime) return false;
    auto obj = t.target.lock();
    if (!t.started) {
        // Start values are those the properties hold when the delay ends, not at creation.
        t.started = true;
        if (obj) {
            const auto& p = t.params;
            addChannel(t, *obj, Prop::X, p.x);
            addChannel(t, *obj, Prop::Y, p.y);
            addChannel(t, *obj, Prop::Width, p.width);
            addChannel(t, *obj, Prop::Height, p.height);
            addChannel(t, *obj, Prop::XScale, p.xScale);
            addChannel(t, *obj, Prop::YScale, p.yScale);
            addChannel(t, *obj, Prop::Rotation, p.rotation);
            addChannel(t, *obj, Prop::Alpha, p.alpha);
        } else if (t.getValue) {
            t.valueFrom = t.getValue();
        }
    }
    const double time = t.params.time;
    const double progress = time <= 0 ? 1.0 : std::clamp((now - t.startTime) / time, 0.0, 1.0);
    const bool complete = time <= 0 || now + kDueSlack >= t.startTime + time;
    // The last step uses exactly 1, whatever the easing returns, so the tween lands on its target.
    // For a linear tween from 10 to 30 that starts at 1000 and lasts 500, now = 1250 gives
    // progress 0.5 and the value 20.
    const double e = complete ? 1.0 : t.params.transition(progress);
    if (obj) {
        for (const auto& c : t.channels) obj->set(c.prop, c.from + (c.to - c.from) * e);
    } else if (t.setValue) {
        t.setValue(t.valueFrom + (t.valueTo - t.valueFrom) * e);
    }
    if (complete) t.done = true;
    return complete;
}

void Transitions::update() {
    if (allPaused_) return;
    const double now = clock_.now();
    const bool outermost = !updating_;
    updating_ = true;
    // Tweens that callbacks append lie beyond n, so this walk does not step them.
    const size_t n = tweens_.size();
    for (size_t i = 0; i < n && i < tweens_.size(); ++i) {
        // A copied handle, since a callback may append to tweens_ and move its storage.
        TweenRef t = tweens_[i];
        if (over(*t)) continue;
        if (targetGone(*t)) {
            t->cancelled = true;
            continue;
        }
        // Completions run in creation order within the frame; one may cancel a later tween.
        if (step(*t, now) && t->params.onComplete) {
            auto done = t->params.onComplete;
            done();
        }
    }
    if (!outermost) return;  // the outer step compacts, once no callback is running
    updating_ = false;
    compact();
}

void Transitions::compact() {
    std::erase_if(tweens_, [](const TweenRef& t) {
        if (!over(*t)) return false;
        // What the callbacks hold goes now, not when the last holder of the handle lets go: a
        // scope or a game keeps handles of ended tweens for a while.
        t->params.onComplete = nullptr;
        t->getValue = nullptr;
        t->setValue = nullptr;
        return true;
    });
}

}  // namespace engine
