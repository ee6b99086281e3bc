#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/display.h"

namespace engine {

class Stage;

struct KeyEvent {
    std::string keyName;  // "back", "left", "right", "a", "d", "escape", ...
    std::string phase;    // "down" or "up"
};

// Input service. Window events (mouse, SDL fingers, keys) and scripted events are queued and
// delivered at the start of a frame, in arrival order. Touches go to the object under the point
// (front-most first), then to the runtime touch listeners. A touch that begins and ends at the
// same place within a short time is also delivered as a tap.
class Input {
public:
    explicit Input(Stage& stage) : stage_(stage) {}

    // A live touch. Moves of one touch queued in a row are merged into the last (one a frame).
    void queueTouch(const TouchEvent& e);
    // Points where a pointer becomes touches lie on a grid of 1/kTouchGrid content unit: finer than
    // any screen's pixel, and what a recording stores in a few bytes.
    static constexpr double kTouchGrid = 16;
    static double onTouchGrid(double v);
    // A new screen starts with no touch held: a finger already down when it comes belongs to the
    // screen it went down on, so its moves and its release reach nobody (the composer calls this
    // when it builds a scene).
    void forgetTouches();
    // A screen that reads no moves (the game: a held finger keeps sliding whatever the touch
    // does) turns them off: live moves are then not queued at all, since they would reach nothing
    // and only fill the recording. Each scene's creation turns them on again.
    void wantMoves(bool on) { movesWanted_ = on; }
    void queueTap(double x, double y);  // a touch that begins and ends there, plus a tap
    void queueKey(const KeyEvent& e);
    void deliver();  // frame step: drains the queue

    // Runtime listeners; return true when handled. Removal by id.
    int addTouchListener(std::function<bool(const TouchEvent&)> fn);
    void removeTouchListener(int id);
    int addKeyListener(std::function<bool(const KeyEvent&)> fn);
    void removeKeyListener(int id);
    // Last key result: whether any listener handled it (the platform's own action runs otherwise).
    bool lastKeyHandled() const { return lastKeyHandled_; }
    // While set, the back key reaches no listener and counts as handled (a full-screen video).
    bool backKeyDisabled = false;

    // The desktop build's keyboard fingers: each held key acts as one touch on its half.
    // Off by default; the game switches it on.
    void setKeyTouches(std::vector<std::pair<std::string, bool>> keyToLeftHalf) {
        keyTouches_ = std::move(keyToLeftHalf);
    }
    bool keyTouchesOn() const { return !keyTouches_.empty(); }  // in play

    // Recording: every touch (keyboard fingers included) and every key, as the game receives
    // them, in delivery order.
    std::function<void(const TouchEvent&)> onTouchDelivered;
    std::function<void(const KeyEvent&)> onKeyDelivered;
    // Built-in players giving input now (the game's bot): a recording made meanwhile says so.
    int automatedPlayers = 0;
    // Replay: live input (window, script, bot) is dropped and only replayed events reach the
    // game; held keys no longer make touches, since the recording holds the touches they made.
    // A dropped key is still shown to `onLiveKey` (the viewer's Escape).
    void setReplaying(bool on) { replaying_ = on; }
    bool replaying() const { return replaying_; }
    void queueReplayedTouch(const TouchEvent& e) { queue_.push_back({kTouchItem, e, {}}); }
    void queueReplayedKey(const KeyEvent& e) { queue_.push_back({kKeyItem, {}, e}); }
    std::function<void(const KeyEvent&)> onLiveKey;
    // A live key that no listener took (the buttons' keyboard navigation); true when it took it.
    std::function<bool(const KeyEvent&)> onUnhandledKey;

private:
    static constexpr int kTouchItem = 0, kKeyItem = 1;
    struct Queued {
        int kind;
        TouchEvent touch;
        KeyEvent key;
    };
    void deliverTouchNow(const TouchEvent& e);
    void deliverKeyNow(const KeyEvent& e);
    Stage& stage_;
    std::deque<Queued> queue_;
    // Shared, so that a delivery in progress (which walks its own copy of the list) sees a
    // listener removed by an earlier one and skips it.
    template <class Event>
    struct Listener {
        int id;
        std::function<bool(const Event&)> fn;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Listener<TouchEvent>>> touchListeners_;
    std::vector<std::shared_ptr<Listener<KeyEvent>>> keyListeners_;
    int nextId_ = 1;
    bool lastKeyHandled_ = false;
    std::vector<std::pair<std::string, bool>> keyTouches_;
    std::map<int, TouchEvent> active_;  // touch id -> began event
    bool replaying_ = false;
    bool movesWanted_ = true;
};

}  // namespace engine
