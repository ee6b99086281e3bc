#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/core/timers.h"
#include "engine/display/stage.h"

namespace engine {

class Input;
class Trace;

// One event of a rewarded-video network: "adStart", "adView" or "adEnd"; isError marks a failure
// (an "adStart" error means no video could be had).
struct VideoEvent {
    std::string type;
    bool isError = false;
};

// A rewarded-video network. Every event reaches the listener given to init(), always from the
// game loop, never from inside show().
class VideoNetwork {
public:
    using Listener = std::function<void(const VideoEvent&)>;
    virtual ~VideoNetwork() = default;
    virtual void init(const std::string& appId, Listener listener) = 0;
    // Asks for a video; with disableBackKey the device's back key does nothing while it shows.
    virtual void show(bool disableBackKey) = 0;
    virtual bool isShowing() const = 0;
};

// The desktop's own advert: a full-screen panel in the stage overlay with a countdown and a close
// button. It fires what a real network fires: "adStart" when it appears, "adView" and "adEnd"
// when it is closed (by the button or when the countdown runs out). Without an app id, or while
// one already shows, the request fails with an "adStart" error. Runs on the engine's timers, so
// headless runs see the same events at the same game time.
class DesktopVideoNetwork : public VideoNetwork {
public:
    DesktopVideoNetwork(Stage& stage, Timers& timers, Input& input, Trace& trace)
        : stage_(stage), timers_(timers), input_(input), trace_(trace) {}
    ~DesktopVideoNetwork() override;
    void init(const std::string& appId, Listener listener) override;
    void show(bool disableBackKey) override;
    bool isShowing() const override { return view_ != nullptr; }
    // Presses the close button (the window's mouse does the same); false when nothing shows.
    bool close();

    static constexpr double kLoadMs = 600;  // the "download" before the advert appears
    static constexpr int kCountdownSeconds = 5;

private:
    void appear(bool disableBackKey);
    void tick();
    void fire(const std::string& type, bool isError);
    void later(double ms, std::function<void()> fn, int iterations = 1);
    Stage& stage_;
    Timers& timers_;
    Input& input_;
    Trace& trace_;
    std::string appId_;
    Listener listener_;
    bool requested_ = false;
    GroupRef view_;
    std::shared_ptr<Text> countdown_;
    int secondsLeft_ = 0;
    std::vector<TimerRef> pending_;
};

// Tests: requests are counted and events are fired by the test itself.
class ScriptedVideoNetwork : public VideoNetwork {
public:
    void init(const std::string& id, Listener listener) override {
        appId = id;
        listener_ = std::move(listener);
    }
    void show(bool disableBackKey) override {
        ++requests;
        backKeyDisabled = disableBackKey;
    }
    bool isShowing() const override { return false; }
    // Delivers one event to the listener; false before init().
    bool fire(const std::string& type, bool isError = false);

    std::string appId;
    int requests = 0;
    bool backKeyDisabled = false;

private:
    Listener listener_;
};

}  // namespace engine
