#include "engine/input/input.h"

#include <cmath>

#include "engine/core/det_math.h"
#include "engine/display/stage.h"

namespace engine {

namespace {
constexpr int kKeyTouchBase = 1000;  // ids of the keyboard's fingers, clear of mouse and SDL ids
constexpr double kTapSlop = 10;      // content units a touch may wander and still be a tap
}  // namespace

double Input::onTouchGrid(double v) { return std::isfinite(v) ? std::round(v * kTouchGrid) / kTouchGrid : v; }

void Input::queueTouch(const TouchEvent& e) {
    if (replaying_ || (e.phase == Phase::Moved && !movesWanted_)) return;
    // A pointer reports every motion it sees, often several a frame; the game looks at one point a
    // frame, so the moves of a touch queued one after another become the last of them, and a move
    // to where the touch already is comes to nothing.
    if (e.phase == Phase::Moved && !queue_.empty() && queue_.back().kind == kTouchItem &&
        queue_.back().touch.id == e.id) {
        TouchEvent& last = queue_.back().touch;
        if (last.phase == Phase::Moved) {
            last.x = e.x;
            last.y = e.y;
            return;
        }
        if (last.x == e.x && last.y == e.y) return;
    }
    queue_.push_back({kTouchItem, e, {}});
}

void Input::forgetTouches() {
    for (const auto& [id, began] : active_) stage_.clearFocus(id);
    active_.clear();
    movesWanted_ = true;
}

void Input::queueTap(double x, double y) {
    // A free id, so a scripted tap never ends a finger the script is holding.
    int id = 900;
    while (active_.count(id)) ++id;
    TouchEvent e{id, Phase::Began, x, y, x, y};
    queueTouch(e);
    e.phase = Phase::Ended;
    queueTouch(e);
}

void Input::queueKey(const KeyEvent& e) {
    if (replaying_) {
        if (onLiveKey) onLiveKey(e);
        return;
    }
    queue_.push_back({kKeyItem, {}, e});
}

void Input::deliver() {
    // Only what was queued before this step; listeners that queue more wait for the next frame.
    for (size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) {
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        if (q.kind == kTouchItem) {
            deliverTouchNow(q.touch);
        } else {
            deliverKeyNow(q.key);
        }
    }
}

namespace {
template <class List>
void removeListener(List& list, int id) {
    std::erase_if(list, [id](const auto& l) {
        if (l->id != id) return false;
        l->removed = true;
        return true;
    });
}
}  // namespace

int Input::addTouchListener(std::function<bool(const TouchEvent&)> fn) {
    touchListeners_.push_back(std::make_shared<Listener<TouchEvent>>(Listener<TouchEvent>{nextId_, std::move(fn)}));
    return nextId_++;
}

void Input::removeTouchListener(int id) { removeListener(touchListeners_, id); }

int Input::addKeyListener(std::function<bool(const KeyEvent&)> fn) {
    keyListeners_.push_back(std::make_shared<Listener<KeyEvent>>(Listener<KeyEvent>{nextId_, std::move(fn)}));
    return nextId_++;
}

void Input::removeKeyListener(int id) { removeListener(keyListeners_, id); }

void Input::deliverTouchNow(const TouchEvent& in) {
    if (onTouchDelivered) onTouchDelivered(in);
    TouchEvent e = in;
    const auto began = active_.find(e.id);
    if (e.phase == Phase::Began) {
        e.xStart = e.x;
        e.yStart = e.y;
        active_[e.id] = e;
    } else if (began != active_.end()) {
        e.xStart = began->second.xStart;
        e.yStart = began->second.yStart;
    } else {
        return;  // moved or ended without a beginning (it began before a scene change cleared it)
    }
    const bool ends = e.phase == Phase::Ended || e.phase == Phase::Cancelled;

    bool handled = false;
    if (auto focus = stage_.focusOf(e.id)) {
        handled = focus->dispatchTouch(e);
    } else {
        handled = deliverTouch(*stage_.root, e);
    }
    if (!handled) {
        const auto listeners = touchListeners_;  // a listener may remove itself or others
        for (const auto& l : listeners) {
            if (!l->removed && l->fn(e)) break;
        }
    }
    if (!ends) return;
    active_.erase(e.id);
    stage_.clearFocus(e.id);
    const bool still = det::hypot(e.x - e.xStart, e.y - e.yStart) <= kTapSlop;
    if (e.phase == Phase::Ended && still && e.id < kKeyTouchBase) deliverTap(*stage_.root, TapEvent{e.x, e.y, 1});
}

void Input::deliverKeyNow(const KeyEvent& e) {
    if (onKeyDelivered) onKeyDelivered(e);
    lastKeyHandled_ = false;
    if (backKeyDisabled && e.keyName == "back") {
        lastKeyHandled_ = true;
        return;
    }
    const auto listeners = keyListeners_;
    for (const auto& l : listeners) {
        if (!l->removed && l->fn(e)) {
            lastKeyHandled_ = true;
            break;
        }
    }
    if (!lastKeyHandled_ && !replaying_ && onUnhandledKey) lastKeyHandled_ = onUnhandledKey(e);
    // Desktop fingers: a held key is one touch in the middle of its half of the screen.
    for (size_t i = 0; !replaying_ && i < keyTouches_.size(); ++i) {
        if (keyTouches_[i].first != e.keyName) continue;
        const int id = kKeyTouchBase + static_cast<int>(i);
        const bool held = active_.count(id) > 0;
        const double x = stage_.area.width * (keyTouches_[i].second ? 0.25 : 0.75), y = stage_.area.height / 2;
        if (e.phase == "down" && !held) deliverTouchNow({id, Phase::Began, x, y, x, y});
        if (e.phase == "up" && held) deliverTouchNow({id, Phase::Ended, x, y, x, y});
    }
}

}  // namespace engine
