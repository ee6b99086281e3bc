#include "engine/engine.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "engine/platform/desktop_alerts.h"
#include "engine/platform/scripted_alerts.h"
#ifdef __EMSCRIPTEN__
#include "engine/platform/web_services.h"
#endif

namespace engine {

namespace {
constexpr int kMouseTouchId = 0;
constexpr int kFirstFingerId = 1;

uint64_t seedFrom(const Clock& c) { return static_cast<uint64_t>(c.wallSeconds()); }

std::string keyName(SDL_Keycode key, bool android) {
    if (key == SDLK_ESCAPE) return android ? "back" : "escape";
    if (key == SDLK_AC_BACK) return "back";
    std::string name = SDL_GetKeyName(key);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}
}  // namespace

Engine::Engine(EngineConfig cfg)
    : config(std::move(cfg)),
      clock(config.headless, config.wallStartSeconds),
      trace(clock),
      random(seedFrom(clock)),
      timers(clock),
      transition(clock),
      input(stage),
      audio(clock, trace),
      particles(clock, random),
      composer(*this),
      http(&trace),
      fonts(stage.area, config.assetRoot) {
    stage.area = computeContentArea(config.platform.pixelWidth, config.platform.pixelHeight);
    // Every handler call of the scene manager is one "scene" line.
    composer.observers.add([this](const SceneCallEvent& e) {
        const auto& from = e.params ? e.params->from_screen : std::nullopt;
        trace.emit("scene", {{"scene", e.scene},
                             {"call", sceneCallName(e.call)},
                             {"from_screen", from ? TraceValue(*from) : TraceValue(nullptr)}});
    });
    stage.root->textMeasurer = [this](const Text& t, double& w, double& h) { return fonts.measure(t, w, h); };
    stage.root->textInk = [this](const Text& t, Bounds& ink, double& boxW, double& boxH) {
        return fonts.ink(t, ink, boxW, boxH);
    };
    // The asset folder comes from the configuration alone. The shipped tree keeps pictures in
    // <root>/images; a bare folder of pictures works too (tests).
    const std::string imageRoot =
        std::filesystem::is_directory(config.assetRoot + "/images") ? config.assetRoot + "/images" : config.assetRoot;
    images.setRoot(imageRoot);
    audio.setAssetRoot(config.assetRoot + "/audio");
    // One finger is one touch: SDL would otherwise echo touches as mouse events and back.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // The screen saver is the game's to hold off (keepScreenAwake), not the window's by default.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (config.render) {
        renderer = std::make_unique<Renderer>();
        renderer->setAssetRoot(config.assetRoot);
        std::string error;
        const bool sized = !config.headless && config.windowWidth > 0 && config.windowHeight > 0;
        const int w = sized ? config.windowWidth : stage.area.pixelWidth;
        const int h = sized ? config.windowHeight : stage.area.pixelHeight;
        if (renderer->open(config.headless, w, h, config.title, &error)) {
            int ow = w, oh = h;  // a high-density window has more pixels than screen points
            if (renderer->window()) renderer->outputSize(ow, oh);
            renderer->resize(ow, oh, stage.area);
            if (renderer->window()) desktopWindow.attach(renderer->window());
        } else {
            logWarn("drawing is off: " + error);
            renderer.reset();
        }
    }
    if (!config.headless) audio.openDevice(22050);
    if (!config.headless) gamepads.start();
    if (config.headless)
        alerts = std::make_unique<ScriptedAlerts>(trace);
    else
        alerts = std::make_unique<DesktopAlerts>(stage, trace);  // drawn in the overlay, answered with the mouse
    if (config.headless) {
        urls = std::make_unique<HeadlessUrlOpener>(trace);
    } else {
        urls = std::make_unique<DesktopUrlOpener>(trace);
    }
    navigation.setAlerts([this] { return alerts.get(); });
    input.onUnhandledKey = [this](const KeyEvent& e) { return navigation.key(e); };
    video = std::make_unique<DesktopVideoNetwork>(stage, timers, input, trace);
    shareSheet = std::make_unique<DesktopShareSheet>(*urls, timers, trace);
#ifdef __EMSCRIPTEN__
    // A page in a browser: its tabs, its share sheet or clipboard, and no video network. A headless
    // run in the page keeps the services above, so that it traces as the native one does.
    if (!config.headless) {
        urls = makeWebUrlOpener(trace);
        video = makeWebVideoNetwork(timers, trace);
        shareSheet = makeWebShareSheet(timers, trace);
    }
#endif
}

Engine::~Engine() {
    // Scenes and callbacks first, while every service they may touch still exists.
    timers.cancelAll();
    transition.cancelAll();
    enterFrame_.clear();
    scheduled_.clear();
    stage.root->removeAll();
    physics.stop();
    particles.destroyAll();
    alerts.reset();
    shareSheet.reset();
    video.reset();
    gamepads.stop();
    keepScreenAwake(false);
    desktopWindow.attach(nullptr);
    if (renderer) renderer->close();
    renderer.reset();
}

int Engine::addEnterFrameListener(std::function<void()> fn) {
    enterFrame_.push_back({nextEf_, std::move(fn)});
    return nextEf_++;
}

void Engine::keepScreenAwake(bool on) {
    keepAwake_ = on;
    applyScreenSaver();
}

void Engine::applyScreenSaver() const {
    // Only a window has a screen to keep on; headless runs leave the machine's screen alone.
    if (config.headless) return;
    if (keepAwake_ && !minimised_)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

void Engine::removeEnterFrameListener(int id) {
    for (auto& l : enterFrame_) {
        if (l.id == id) l.fn = nullptr;  // erased after the listeners have run
    }
}

void Engine::atTime(double gameMs, std::function<void()> fn) {
    // A long script is hundreds of thousands of calls: each goes in and out in logarithmic time.
    scheduled_.emplace(gameMs, std::move(fn));
}

void Engine::runScheduled() {
    const double now = clock.now() + 1e-6;
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        auto fn = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        if (fn) fn();
    }
}

// One frame, always in this order. Everything before the scene changes is a callback of the
// game; a scene change asked for by any of them waits for step 10, so no scene goes while its own
// code still runs.
//    1. scripted calls due by now (scenario lines, tests)
//    2. input: touches, taps and keys, in arrival order; then system events (suspend, resume)
//    3. audio: sound and music completions
//    4. network: answers of the HTTP client
//    5. timers due, each at most once
//    6. tweens, then their completions
//    7. physics step, display objects pulled from dynamic bodies, collision reports
//    8. particles
//    9. enter-frame listeners
//   10. scene changes and removals asked for in steps 1 to 9
//   11. render, then onFrameDrawn; the clock advances by one frame
void Engine::frame() {
    composer.holdChanges();
    runScheduled();
    gamepads.update(config.headless);  // controllers' presses join the input
    navigation.update();               // the buttons' frame follows its button
    input.deliver();
    systemEvents.deliver();
    audio.update();
    if (config.headless && config.holdClockForNetwork) {
        // Longer than any request's own time-out, so each one ends by its time-out first.
        constexpr double kMaxNetworkHoldMs = 65000;
        http.settle(kMaxNetworkHoldMs);
        if (settleNetwork) settleNetwork(kMaxNetworkHoldMs);
    }
    http.poll();
    timers.update();
    transition.update();
    if (physics.running()) {
        physics.step(kFrameMs / 1000.0);
        physics.syncObjects();
        physics.deliverCollisions();
    }
    particles.update();
    const size_t n = enterFrame_.size();
    for (size_t i = 0; i < n && i < enterFrame_.size(); ++i) {
        auto fn = enterFrame_[i].fn;  // the listener may add or remove listeners
        if (fn) fn();
    }
    std::erase_if(enterFrame_, [](const EF& l) { return !l.fn; });
    composer.applyChanges();
    if (renderer) renderer->render(stage, &particles);
    if (onFrameDrawn) onFrameDrawn();
    ++frames_;
    clock.advance(kFrameMs);
}

void Engine::runFor(double gameMs) {
    const double end = clock.now() + gameMs - 1e-6;
    while (clock.now() < end && !quit_) frame();
}

void Engine::contentPoint(double px, double py, double& cx, double& cy) const {
    const auto& a = stage.area;  // the renderer keeps its letterbox here
    const double s = a.scale > 0 ? a.scale : 1;
    cx = (px - a.offsetX) / s;
    cy = (py - a.offsetY) / s;
}

void Engine::pollWindowEvents() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (desktopWindow.handle(ev)) continue;  // the full-screen keys are the window's own
        if (gamepads.handle(ev)) continue;
        switch (ev.type) {
            case SDL_QUIT:
                quit_ = true;
                break;
            case SDL_WINDOWEVENT:
                // Minimised, hidden or behind another window's focus, the game is in the background,
                // as a phone's app is: it stands until the player comes back to it.
                if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED || ev.window.event == SDL_WINDOWEVENT_HIDDEN)
                    hidden_ = true;
                if (ev.window.event == SDL_WINDOWEVENT_RESTORED || ev.window.event == SDL_WINDOWEVENT_SHOWN)
                    hidden_ = false;
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) unfocused_ = true;
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) unfocused_ = false;
                // A press that loses the window never sees its release: end it as cancelled.
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) cancelMouseTouch();
                // Still on screen while it stands (only the focus has gone): drawn again when uncovered.
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && minimised_) redrawWhileSuspended_ = true;
                setMinimised(hidden_ || unfocused_ || covered_);
                if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && renderer) {
                    int w = 0, h = 0;
                    renderer->outputSize(w, h);
                    renderer->resize(w, h, stage.area);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION: {
                // Touch screens echo fingers as mouse events; the fingers arrive on their own.
                if ((ev.type == SDL_MOUSEMOTION ? ev.motion.which : ev.button.which) == SDL_TOUCH_MOUSEID) break;
                if (ev.type == SDL_MOUSEMOTION && !mouseDown_) break;
                if (ev.type != SDL_MOUSEMOTION && ev.button.button != SDL_BUTTON_LEFT) break;
                const bool down = ev.type == SDL_MOUSEBUTTONDOWN, up = ev.type == SDL_MOUSEBUTTONUP;
                if (up && !mouseDown_) break;
                double px = ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x;
                double py = ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y;
                // Window points to output pixels (high-density displays).
                int ww = 1, wh = 1, ow = 1, oh = 1;
                if (renderer && renderer->window()) {
                    SDL_GetWindowSize(renderer->window(), &ww, &wh);
                    renderer->outputSize(ow, oh);
                    px *= static_cast<double>(ow) / std::max(1, ww);
                    py *= static_cast<double>(oh) / std::max(1, wh);
                }
                TouchEvent t;
                t.id = kMouseTouchId;
                t.phase = down ? Phase::Began : up ? Phase::Ended : Phase::Moved;
                contentPoint(px, py, t.x, t.y);
                t.x = Input::onTouchGrid(t.x);
                t.y = Input::onTouchGrid(t.y);
                mouseX_ = t.x;
                mouseY_ = t.y;
                mouseDown_ = down || (mouseDown_ && !up);
                input.queueTouch(t);
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                const long long finger = static_cast<long long>(ev.tfinger.fingerId);
                if (ev.type == SDL_FINGERDOWN) {
                    int id = kFirstFingerId;
                    for (bool taken = true; taken;) {
                        taken = std::any_of(fingerIds_.begin(), fingerIds_.end(),
                                            [id](const auto& f) { return f.second == id; });
                        if (taken) ++id;
                    }
                    fingerIds_[finger] = id;
                }
                const auto it = fingerIds_.find(finger);
                if (it == fingerIds_.end()) break;
                int ow = stage.area.pixelWidth, oh = stage.area.pixelHeight;
                if (renderer && renderer->window()) renderer->outputSize(ow, oh);
                TouchEvent t;
                t.id = it->second;
                t.phase = ev.type == SDL_FINGERDOWN ? Phase::Began
                          : ev.type == SDL_FINGERUP ? Phase::Ended
                                                    : Phase::Moved;
                contentPoint(ev.tfinger.x * static_cast<float>(ow), ev.tfinger.y * static_cast<float>(oh), t.x, t.y);
                t.x = Input::onTouchGrid(t.x);
                t.y = Input::onTouchGrid(t.y);
                if (ev.type == SDL_FINGERUP) fingerIds_.erase(it);
                input.queueTouch(t);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (ev.key.repeat) break;
                input.queueKey(
                    {keyName(ev.key.keysym.sym, config.platform.isAndroid()), ev.type == SDL_KEYDOWN ? "down" : "up"});
                break;
            default:
                break;
        }
    }
}

void Engine::setMinimised(bool on) {
    if (on == minimised_) return;
    minimised_ = on;
    // The game clock stands while minimised, so the sounds must stand with it: pause what is
    // playing, and later resume exactly those, leaving the game's own pauses alone.
    if (on) {
        pausedChannels_.clear();
        for (int c = 1; c <= Audio::kChannels; ++c) {
            if (audio.isChannelPlaying(c)) pausedChannels_.push_back(c);
        }
        for (int c : pausedChannels_) audio.pause(c);
    } else {
        for (int c : pausedChannels_) audio.resume(c);
        pausedChannels_.clear();
    }
    applyScreenSaver();
}

void Engine::cancelMouseTouch() {
    if (!mouseDown_) return;
    mouseDown_ = false;
    TouchEvent t;
    t.id = kMouseTouchId;
    t.phase = Phase::Cancelled;
    t.x = mouseX_;
    t.y = mouseY_;
    input.queueTouch(t);
}

}  // namespace engine
