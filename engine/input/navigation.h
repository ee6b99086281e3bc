#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "engine/display/display.h"

namespace engine {

class Alerts;
class Input;
class Stage;
struct KeyEvent;

// Playing the screens' buttons without a pointer: a frame is moved between them and pressed,
// by the gamepad's d-pad and A, and by the keyboard:
//   arrow keys           the frame to the nearest button in that direction
//   Tab, Shift+Tab       the frame to the next (previous) button in reading order
//   Return, Space        press the framed button; with none framed, the front alert's last
//                        choice, else a tap where the screen takes one anywhere (the start
//                        overlay), else the screen's default button (its first one if it names none)
//   Escape               answers the front alert with its first choice (the one that declines)
// Buttons are the visible objects with touch or tap listeners above the top-most full-screen one
// (an alert's backdrop leaves only its own buttons). During play (keyboard fingers on) nothing
// here acts: the arrows and A/D are the fingers, and a press would be a tap in the field.
class ButtonNavigation {
public:
    // The tag of an object that takes touches only to keep them from what lies behind it (a
    // panel's backdrop): never framed, though a full-screen one still hides what is behind.
    static constexpr const char* kBackdrop = "backdrop";
    ButtonNavigation(Input& input, Stage& stage) : input_(input), stage_(stage) {}

    // The alerts service (which may be replaced), for Escape and for a press with no button framed.
    void setAlerts(std::function<Alerts*()> alerts) { alerts_ = std::move(alerts); }
    // The button a press without a frame takes, and the frame's first place (once it listens).
    void setDefaultButton(const ObjectRef& o) { default_ = o; }

    // A key no listener of the game took; true when it was one of the keys above.
    bool key(const KeyEvent& e);
    void move(double dx, double dy);  // towards a direction (screen axes, y down)
    void step(bool forward);          // to the next or previous button in reading order
    void press();
    // Frame step: keeps the frame on its button, or hides it when the button has gone.
    void update();

    ObjectRef chosen() const { return chosen_.lock(); }
    // The buttons the frame moves between now, back to front.
    std::vector<ObjectRef> buttons() const;

private:
    bool catchesTapsAnywhere(const ObjectRef& o) const;
    ObjectRef firstChoice(const std::vector<ObjectRef>& choices) const;
    ObjectRef current(const std::vector<ObjectRef>& choices) const;  // the framed one, if still a choice

    Input& input_;
    Stage& stage_;
    Alerts* alertShowing() const;
    std::function<Alerts*()> alerts_;
    bool shiftHeld_[2] = {false, false};
    std::weak_ptr<DisplayObject> chosen_, default_;
    GroupRef frame_;
};

}  // namespace engine
