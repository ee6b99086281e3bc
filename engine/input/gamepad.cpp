/*
 * Turns SDL controller events into queued key events and moves of the buttons' frame. Events reach
 * handle() from the window loop, or from update() when it polls, and go on to the pad with their
 * joystick instance id. Each pad keeps its own stick and trigger state; holdSides() merges them
 * all and queues a key only when the merged hold changes. Nothing is taken until start() has
 * succeeded.
 */
#include "engine/input/gamepad.h"

#include <SDL.h>

#include <cmath>

#include "engine/core/det_math.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/input/navigation.h"

namespace engine {

namespace {
constexpr double kHeld = 0.5;  // a stick or trigger past half way holds its finger
}  // namespace

Gamepads::~Gamepads() { stop(); }

bool Gamepads::start() {
    if (started_) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        logWarn(std::string("gamepads: ") + SDL_GetError());
        return false;
    }
    started_ = true;
    // The controllers already plugged in also arrive as "added" events; opening twice is harmless.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) opened(i);
    return true;
}

void Gamepads::stop() {
    if (!started_) return;
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad.controller);
    pads_.clear();
    // With no pads left both sides merge to released, so a key still held gets its "up" here. The
    // destructor comes this way too, so the Input must outlive this object.
    holdSides();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started_ = false;
}

void Gamepads::opened(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    const int id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // A controller reported both by start() and by an "added" event stops here the second time.
    // SDL counts opens, so one open per pad matches its one close.
    if (pads_.count(id)) return;
    SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
    if (!c) {
        logWarn(std::string("gamepads: cannot open a controller: ") + SDL_GetError());
        return;
    }
    pads_[id].controller = c;
    logInfo(std::string("gamepad connected: ") + (SDL_GameControllerName(c) ? SDL_GameControllerName(c) : "unnamed"));
}

void Gamepads::removed(int instanceId) {
    auto it = pads_.find(instanceId);
    if (it == pads_.end()) return;
    SDL_GameControllerClose(it->second.controller);
    pads_.erase(it);
    holdSides();  // a finger held by the unplugged pad lets go
    logInfo("gamepad disconnected");
}

bool Gamepads::handle(const SDL_Event& ev) {
    if (!started_) return false;
    switch (ev.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // Here "which" is a device index; in the other controller events it is an instance id.
            opened(ev.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            removed(ev.cdevice.which);
            return true;
        case SDL_CONTROLLERAXISMOTION:
            axisMoved(ev.caxis.which, ev.caxis.axis, ev.caxis.value);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            button(ev.cbutton.which, ev.cbutton.button, ev.type == SDL_CONTROLLERBUTTONDOWN);
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
        case SDL_JOYAXISMOTION:
        case SDL_JOYBALLMOTION:
        case SDL_JOYHATMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            return true;  // the same devices, seen as raw joysticks
        default:
            return false;
    }
}

void Gamepads::update(bool pollEvents) {
    if (!started_) return;
    if (pollEvents) {
        // Headless there is no window loop: take the controllers' events from SDL's queue here.
        SDL_PumpEvents();
        // Only joystick and controller event types are taken out; other events stay in the queue.
        SDL_Event ev;
        while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE) > 0) handle(ev);
    }
}

void Gamepads::axisMoved(int instanceId, int axis, int value) {
    auto it = pads_.find(instanceId);
    if (it == pads_.end() || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return;
    Pad& pad = it->second;
    pad.axes[axis] = value / 32767.0;
    // Distance from the centre counts, not direction: 0.4 on both axes gives about 0.57 and holds,
    // though neither axis reaches 0.5 alone.
    auto stick = [&pad](int x, int y) { return det::hypot(pad.axes[x], pad.axes[y]) >= kHeld; };
    pad.left = stick(SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY) ||
               pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] >= kHeld;
    pad.right = stick(SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY) ||
                pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] >= kHeld;
    holdSides();
}

void Gamepads::holdSides() {
    // Two pads share one finger: if both hold left and one lets go, the merged state stays true
    // and no "up" is sent until the other lets go.
    bool left = false, right = false;
    for (const auto& [id, pad] : pads_) {
        left = left || pad.left;
        right = right || pad.right;
    }
    // The same keys as the keyboard's fingers.
    if (left != leftHeld_) input_.queueKey({"left", left ? "down" : "up"});
    if (right != rightHeld_) input_.queueKey({"right", right ? "down" : "up"});
    leftHeld_ = left;
    rightHeld_ = right;
}

void Gamepads::button(int instanceId, int b, bool down) {
    if (!pads_.count(instanceId)) return;
    // B sends both press and release, as a key does; the buttons below act once, on the press.
    if (b == SDL_CONTROLLER_BUTTON_B) {
        input_.queueKey({"back", down ? "down" : "up"});
        return;
    }
    if (!down) return;
    switch (b) {
        case SDL_CONTROLLER_BUTTON_A:
            navigation_.press();
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            navigation_.move(-1, 0);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            navigation_.move(1, 0);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            // Up is negative y.
            navigation_.move(0, -1);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            navigation_.move(0, 1);
            break;
        default:
            break;
    }
}

}  // namespace engine
