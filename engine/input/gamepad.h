#pragma once
#include <map>
#include <memory>
#include <vector>

#include "engine/display/display.h"

union SDL_Event;
typedef struct _SDL_GameController SDL_GameController;

namespace engine {

class Input;
class Stage;

// Game controllers (SDL GameController), plugged in and out while the game runs. They play like
// the keyboard and the touch screen:
//   left stick or left trigger held   the "left" key held (the left finger)
//   right stick or right trigger held the "right" key held (the right finger)
//   A                                 a tap: on the chosen button, else where the screen takes a
//                                     tap anywhere (the start overlay), else on the screen's
//                                     default button (its first one if it names none)
//   B                                 the "back" key
//   d-pad                             chooses a button in that direction, shown by a frame
// Buttons are the visible objects with touch or tap listeners above the top-most full-screen one
// (an alert's backdrop leaves only its own buttons). During play (keyboard fingers on) A does
// nothing, as a tap in the field would move a finger.
class Gamepads {
public:
    Gamepads(Input& input, Stage& stage) : input_(input), stage_(stage) {}
    ~Gamepads();
    // Starts SDL's controller support and opens the controllers already there. A window starts it;
    // a headless run only when asked (a test's virtual controller), so bot runs stay repeatable.
    bool start();
    void stop();
    bool started() const { return started_; }
    // Window events go through here first; true when it was a controller's.
    bool handle(const SDL_Event& ev);
    // Frame step: headless, collects the controllers' events itself; keeps the frame on its button.
    void update(bool pollEvents);

    // The button A presses and the d-pad starts from when none is chosen (once it listens).
    void setDefaultButton(const ObjectRef& o) { default_ = o; }

    size_t connected() const { return pads_.size(); }
    ObjectRef chosen() const { return chosen_.lock(); }
    // The buttons the d-pad moves between now, back to front.
    std::vector<ObjectRef> buttons() const;

private:
    struct Pad {
        SDL_GameController* controller = nullptr;
        double axes[6] = {};  // SDL_GameControllerAxis order, -1..1 (triggers 0..1)
        bool left = false, right = false;
    };
    void opened(int deviceIndex);
    void removed(int instanceId);
    void axisMoved(int instanceId, int axis, int value);
    void button(int instanceId, int button, bool down);
    void holdSides();  // sends the key changes of the combined hold of every pad
    void pressA();
    void move(double dx, double dy);
    bool catchesTapsAnywhere(const ObjectRef& o) const;
    void showFrame();

    Input& input_;
    Stage& stage_;
    bool started_ = false;
    std::map<int, Pad> pads_;  // by joystick instance id
    bool leftHeld_ = false, rightHeld_ = false;
    ObjectRef firstChoice(const std::vector<ObjectRef>& choices) const;
    std::weak_ptr<DisplayObject> chosen_, default_;
    GroupRef frame_;
};

}  // namespace engine
