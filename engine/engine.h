#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/system_events.h"
#include "engine/core/timers.h"
#include "engine/core/trace.h"
#include "engine/core/transition.h"
#include "engine/display/display.h"
#include "engine/display/image_folder.h"
#include "engine/display/renderer.h"
#include "engine/display/stage.h"
#include "engine/display/text_measure.h"
#include "engine/input/gamepad.h"
#include "engine/input/input.h"
#include "engine/input/navigation.h"
#include "engine/net/http.h"
#include "engine/particles/emitter.h"
#include "engine/physics/physics.h"
#include "engine/platform/desktop_window.h"
#include "engine/platform/platform.h"
#include "engine/platform/share_sheet.h"
#include "engine/platform/video_network.h"
#include "engine/scene/composer.h"

namespace engine {

struct EngineConfig {
    bool headless = true;          // virtual clock, software renderer into memory, no audio device
    bool render = true;            // headless runs may skip drawing unless a screenshot is due
    int64_t wallStartSeconds = 0;  // Unix seconds at start (0 = now)
    PlatformInfo platform;
    std::string assetRoot = "assets";
    std::string title = "Quillow";
    // In a window: the window's size in screen pixels (0 = the device's pixel size). The content
    // area is still laid out for the device; the window only changes the letterbox.
    int windowWidth = 0, windowHeight = 0;
    // Headless: each frame waits (in real time) until the network requests in flight have their
    // answers, so no game time passes while one is on its way and the same answers give the same
    // trace. A request still ends at its own time-out.
    bool holdClockForNetwork = false;
};

// The engine as the game sees it: one object owning every service, and the frame loop
// (frame() lists the order of one frame).
class Engine {
public:
    explicit Engine(EngineConfig cfg);
    ~Engine();

    EngineConfig config;
    Clock clock;
    Trace trace;
    Random random;
    Timers timers;
    Transitions transition;
    Stage stage;
    Input input;
    SystemEvents systemEvents{trace};           // suspend and resume (the window queues them; tests may too)
    ButtonNavigation navigation{input, stage};  // the buttons' frame: keyboard and gamepad
    Gamepads gamepads{input, navigation};       // started in a window; headless only when asked
    Physics physics;
    Audio audio;
    Particles particles;
    Composer composer;
    HttpClient http;
    FontMeasurer fonts;  // measures the stage's texts with the real fonts, drawn or not
    ImageFolder images;  // the pictures' folder and their natural sizes (newImage)
    PlatformInfo& platform() { return config.platform; }
    std::unique_ptr<Alerts> alerts;  // desktop or scripted
    std::unique_ptr<UrlOpener> urls;
    std::unique_ptr<VideoNetwork> video;  // the desktop advert; tests put a scripted one in
    std::unique_ptr<ShareSheet> shareSheet;
    std::unique_ptr<Renderer> renderer;  // null when not rendering
    DesktopWindow desktopWindow;         // full screen and the window's place (window runs only)

    static constexpr double kFrameMs = 1000.0 / 60.0;
    double contentWidth() const { return stage.area.width; }
    double contentHeight() const { return stage.area.height; }

    int addEnterFrameListener(std::function<void()> fn);
    void removeEnterFrameListener(int id);

    // The phones' idle timer: while on, the screen never dims or locks while the window shows
    // (the screen saver is inhibited); a minimised window, or the end of the run, lets it go again.
    void keepScreenAwake(bool on);
    bool keepsScreenAwake() const { return keepAwake_; }

    // Before the next frame's input step, runs fn (scripted input feeds through this).
    void atTime(double gameMs, std::function<void()> fn);

    void frame();                // one frame at the current clock, then advances it by kFrameMs
    void runFor(double gameMs);  // headless: frames until the clock reaches now + gameMs
    // Window: real-time loop until quit or until gameMs of game time (<0 = no limit). Catches up at
    // most a few frames after a stall; pauses timers, tweens and physics while minimised or while
    // another window has the focus.
    void runWindow(double gameMs = -1);
    // The browser's page: hidden, or the game covered by the page's own cover; either suspends the
    // game as minimising does (web_loop.cpp).
    void suspendForPage(bool hidden, bool covered);
    void quit() { quit_ = true; }
    bool quitRequested() const { return quit_; }
    uint64_t frameCount() const { return frames_; }
    // Runs after each frame has been drawn (start-up timing, tools).
    std::function<void()> onFrameDrawn;
    // With holdClockForNetwork: waits for the game's other network services (the connectivity
    // probe), up to the given real milliseconds.
    std::function<void(double maxMs)> settleNetwork;

private:
    void pollWindowEvents();
    struct EF {
        int id;
        std::function<void()> fn;
    };
    std::vector<EF> enterFrame_;
    int nextEf_ = 1;
    // By game time; equal times keep the order they were given (a multimap inserts after its equals).
    std::multimap<double, std::function<void()>> scheduled_;
    bool quit_ = false;
    uint64_t frames_ = 0;
    bool minimised_ = false;  // suspended: hidden, minimised or out of focus
    bool hidden_ = false, unfocused_ = false;
    bool covered_ = false;  // under a cover of the platform's own (the page's "turn your phone")
    bool redrawWhileSuspended_ = false;
    bool mouseDown_ = false;
    double mouseX_ = 0, mouseY_ = 0;      // content point of the last mouse event
    std::map<long long, int> fingerIds_;  // SDL finger -> touch id
    std::vector<int> pausedChannels_;     // channels the minimised window paused
    bool keepAwake_ = false;
    void applyScreenSaver() const;
    void setMinimised(bool on);
    void cancelMouseTouch();
    void runScheduled();
    void contentPoint(double px, double py, double& cx, double& cy) const;
};

}  // namespace engine
