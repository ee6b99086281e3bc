#include "engine/input/gamepad.h"

#include <SDL.h>

#include <cmath>
#include <limits>

#include "engine/core/det_math.h"
#include "engine/core/log.h"
#include "engine/display/stage.h"
#include "engine/input/input.h"

namespace engine {

namespace {
constexpr double kHeld = 0.5;             // a stick or trigger past half way holds its finger
constexpr double kFullScreenShare = 0.9;  // an object this much of the screen takes taps anywhere
constexpr double kFramePad = 10, kFrameWidth = 6;

// Shown to the player: visible, not transparent, and so is every group it is in.
bool shown(const DisplayObject& o) {
    double alpha = 1;
    for (const DisplayObject* p = &o; p; p = p->parent()) {
        if (p->removed() || !p->isVisible) return false;
        alpha *= p->alpha;
    }
    return alpha > 0.01;
}

// Takes touches (a hidden but hit-testable object does), and so does every group it is in.
bool takesTouches(const DisplayObject& o) {
    for (const DisplayObject* p = &o; p; p = p->parent())
        if (p->removed() || !(p->isVisible || p->isHitTestable)) return false;
    return true;
}

double share(const Bounds& b, const ContentArea& a) {
    const double w = std::max(0.0, std::min(b.xMax, a.width) - std::max(b.xMin, 0.0));
    const double h = std::max(0.0, std::min(b.yMax, a.height) - std::max(b.yMin, 0.0));
    return w * h / std::max(1.0, a.width * a.height);
}

void centre(const DisplayObject& o, double& x, double& y) {
    const Bounds b = o.contentBounds();
    x = (b.xMin + b.xMax) / 2;
    y = (b.yMin + b.yMax) / 2;
}

// Back to front, the objects that listen, and the last full-screen one among them.
void collect(const ObjectRef& o, std::vector<ObjectRef>& out) {
    if (!o || o->removed()) return;
    if (o->hasTouchListeners()) out.push_back(o);
    if (o->kind == DisplayObject::Kind::Group)
        for (const auto& child : static_cast<const Group&>(*o).children()) collect(child, out);
}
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
    holdSides();
    if (frame_) frame_->removeSelf();
    frame_.reset();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started_ = false;
}

void Gamepads::opened(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    const int id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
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
        SDL_Event ev;
        while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE) > 0) handle(ev);
    }
    showFrame();
}

void Gamepads::axisMoved(int instanceId, int axis, int value) {
    auto it = pads_.find(instanceId);
    if (it == pads_.end() || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return;
    Pad& pad = it->second;
    pad.axes[axis] = value / 32767.0;
    auto stick = [&pad](int x, int y) { return det::hypot(pad.axes[x], pad.axes[y]) >= kHeld; };
    pad.left = stick(SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY) ||
               pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] >= kHeld;
    pad.right = stick(SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY) ||
                pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] >= kHeld;
    holdSides();
}

void Gamepads::holdSides() {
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
    if (b == SDL_CONTROLLER_BUTTON_B) {
        input_.queueKey({"back", down ? "down" : "up"});
        return;
    }
    if (!down) return;
    switch (b) {
        case SDL_CONTROLLER_BUTTON_A:
            pressA();
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            move(-1, 0);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            move(1, 0);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            move(0, -1);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            move(0, 1);
            break;
        default:
            break;
    }
}

bool Gamepads::catchesTapsAnywhere(const ObjectRef& o) const {
    return takesTouches(*o) && share(o->contentBounds(), stage_.area) >= kFullScreenShare;
}

std::vector<ObjectRef> Gamepads::buttons() const {
    std::vector<ObjectRef> listening, out;
    collect(stage_.root, listening);
    for (const auto& o : listening) {
        if (catchesTapsAnywhere(o))
            out.clear();  // whatever lies behind a full-screen object cannot be reached
        else if (shown(*o))
            out.push_back(o);
    }
    return out;
}

void Gamepads::pressA() {
    if (input_.keyTouchesOn()) return;  // in play: the fingers are the sticks' and triggers'
    const auto choices = buttons();
    auto chosen = chosen_.lock();
    if (!chosen || std::find(choices.begin(), choices.end(), chosen) == choices.end()) chosen = nullptr;
    double x = stage_.area.width / 2, y = stage_.area.height * 0.75;
    if (chosen) {
        centre(*chosen, x, y);
    } else {
        std::vector<ObjectRef> listening;
        collect(stage_.root, listening);
        bool anywhere = false;
        for (const auto& o : listening) anywhere = anywhere || catchesTapsAnywhere(o);
        if (!anywhere) {
            const auto first = firstChoice(choices);
            if (!first) return;
            centre(*first, x, y);
        }
    }
    input_.queueTap(x, y);
}

ObjectRef Gamepads::firstChoice(const std::vector<ObjectRef>& choices) const {
    // A default button on screen that does not listen yet (the results screen's waits a moment)
    // is waited for; one of a screen that has gone counts for nothing.
    auto preferred = default_.lock();
    if (preferred && shown(*preferred))
        return std::find(choices.begin(), choices.end(), preferred) != choices.end() ? preferred : nullptr;
    return choices.empty() ? nullptr : choices.front();
}

void Gamepads::move(double dx, double dy) {
    const auto choices = buttons();
    auto current = chosen_.lock();
    if (!current || std::find(choices.begin(), choices.end(), current) == choices.end()) {
        chosen_ = firstChoice(choices);  // the first press shows where the frame starts
        return;
    }
    double cx, cy;
    centre(*current, cx, cy);
    ObjectRef best;
    double bestScore = std::numeric_limits<double>::max();
    for (const auto& o : choices) {
        if (o == current) continue;
        double x, y;
        centre(*o, x, y);
        const double along = (x - cx) * dx + (y - cy) * dy;
        const double across = std::abs((x - cx) * dy - (y - cy) * dx);
        if (along <= 1) continue;  // not in that direction
        const double score = along + 2 * across;
        if (score < bestScore) {
            bestScore = score;
            best = o;
        }
    }
    if (best) chosen_ = best;
}

void Gamepads::showFrame() {
    auto chosen = chosen_.lock();
    const auto choices = chosen ? buttons() : std::vector<ObjectRef>{};
    const bool show = chosen && std::find(choices.begin(), choices.end(), chosen) != choices.end();
    if (!show) {
        if (frame_) frame_->isVisible = false;
        return;
    }
    if (!frame_ || frame_->removed()) {
        frame_ = newGroup(stage_.overlay.get());
        for (int i = 0; i < 4; ++i) newRect(frame_.get(), 0, 0, 1, 1)->setFillColor(0.26, 0.26, 0.26, 0.9);
    }
    frame_->toFront();
    frame_->isVisible = true;
    const Bounds b = chosen->contentBounds();
    const double x0 = b.xMin - kFramePad, y0 = b.yMin - kFramePad, x1 = b.xMax + kFramePad, y1 = b.yMax + kFramePad;
    const double w = x1 - x0, h = y1 - y0, t = kFrameWidth;
    const double sides[4][4] = {
        {x0 + w / 2, y0, w + t, t}, {x0 + w / 2, y1, w + t, t}, {x0, y0 + h / 2, t, h + t}, {x1, y0 + h / 2, t, h + t}};
    const auto& parts = frame_->children();
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        parts[i]->setPosition(sides[i][0], sides[i][1]);
        parts[i]->setWidth(sides[i][2]);
        parts[i]->setHeight(sides[i][3]);
    }
}

}  // namespace engine
