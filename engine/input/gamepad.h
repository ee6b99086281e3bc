#pragma once
#include <map>
#include <memory>
#include <vector>

union SDL_Event;
typedef struct _SDL_GameController SDL_GameController;

namespace engine {

class ButtonNavigation;
class Input;

// Game controllers (SDL GameController), plugged in and out while the game runs. They play like
// the keyboard and the touch screen:
//   left stick or left trigger held   the "left" key held (the left finger)
//   right stick or right trigger held the "right" key held (the right finger)
//   A                                 presses, as Return does (ButtonNavigation)
//   B                                 the "back" key
//   d-pad                             moves the buttons' frame, as the arrow keys do
class Gamepads {
public:
    Gamepads(Input& input, ButtonNavigation& navigation) : input_(input), navigation_(navigation) {}
    ~Gamepads();
    // Starts SDL's controller support and opens the controllers already there. A window starts it;
    // a headless run only when asked (a test's virtual controller), so bot runs stay repeatable.
    bool start();
    void stop();
    bool started() const { return started_; }
    // Window events go through here first; true when it was a controller's.
    bool handle(const SDL_Event& ev);
    // Frame step: headless, collects the controllers' events itself.
    void update(bool pollEvents);

    size_t connected() const { return pads_.size(); }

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

    Input& input_;
    ButtonNavigation& navigation_;
    bool started_ = false;
    std::map<int, Pad> pads_;  // by joystick instance id
    bool leftHeld_ = false, rightHeld_ = false;
};

}  // namespace engine
