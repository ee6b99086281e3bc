/*
 * Plays a rewarded advert on timers. show() only schedules; appear() builds the panel after the
 * load time, tick() counts down once a second, and the close button or the last tick ends in
 * close(), which clears the state and reports to the listener. requested_ spans loading and
 * showing, while view_ is set only when the panel is up. Timers are kept in pending_ because their
 * functions use this object.
 */
#include "engine/platform/video_network.h"

#include "engine/core/trace.h"
#include "engine/input/input.h"
#include "engine/platform/desktop_alerts.h"

namespace engine {

namespace {

constexpr double kCloseSize = 72, kCloseMargin = 24;

std::shared_ptr<Text> label(Group* g, const std::string& s, double x, double y, double size) {
    auto t = newText(g, s, x, y, DesktopAlerts::kFont, size);
    t->align = Align::Center;
    t->setFillColour(1, 1, 1);
    return t;
}

std::string countdownText(int seconds) { return "Reward in " + std::to_string(seconds); }

}  // namespace

DesktopVideoNetwork::~DesktopVideoNetwork() {
    // Without this a waiting timer would call into a destroyed object.
    for (auto& t : pending_) timers_.cancel(t);
    if (view_) view_->removeSelf();
    if (view_) input_.backKeyDisabled = false;
}

void DesktopVideoNetwork::init(const std::string& appId, Listener listener) {
    appId_ = appId;
    listener_ = std::move(listener);
}

void DesktopVideoNetwork::show(bool disableBackKey) {
    trace_.emit("video-request");
    // requested_ stays set until close(), so a second request during the load fails as well. The
    // error is delayed because no event may come from inside show().
    if (appId_.empty() || requested_) {  // no video to be had
        later(kLoadMs, [this] { fire("adStart", true); });
        return;
    }
    requested_ = true;
    later(kLoadMs, [this, disableBackKey] { appear(disableBackKey); });
}

void DesktopVideoNetwork::appear(bool disableBackKey) {
    const double w = stage_.area.width, h = stage_.area.height;
    view_ = newGroup(stage_.overlay.get());
    view_->name = "advert";
    auto back = newRect(view_.get(), w / 2, h / 2, w, h);
    back->setFillColour(0.09, 0.09, 0.14);
    // The advert takes every touch: nothing reaches the game below while it shows.
    back->addTouchListener([](const TouchEvent&) { return true; });
    back->addTapListener([](const TapEvent&) { return true; });
    label(view_.get(), "Quillow", w / 2, h / 2 - 120, 90);
    label(view_.get(), "Push the blocks onto the line!", w / 2, h / 2, 40);
    secondsLeft_ = kCountdownSeconds;
    countdown_ = label(view_.get(), countdownText(secondsLeft_), w / 2, h / 2 + 120, 34);

    // Positions are centres: on a stage 1200 wide the button sits at x 1140, y 60, and its right
    // edge at 1176 leaves the margin of 24.
    auto closeButton =
        newRect(view_.get(), w - kCloseMargin - kCloseSize / 2, kCloseMargin + kCloseSize / 2, kCloseSize, kCloseSize);
    closeButton->setFillColour(0.85, 0.85, 0.85);
    closeButton->name = "advertClose";
    closeButton->addTapListener([this](const TapEvent&) {
        close();
        return true;
    });
    auto x = label(view_.get(), "X", closeButton->x(), closeButton->y(), 40);
    x->setFillColour(0.1, 0.1, 0.1);

    input_.backKeyDisabled = disableBackKey;
    fire("adStart", false);
    later(
        1000, [this] { tick(); }, kCountdownSeconds);
}

void DesktopVideoNetwork::tick() {
    // The listener may have closed the advert during "adStart", before the countdown timer was
    // started.
    if (!view_) return;
    --secondsLeft_;
    countdown_->setText(countdownText(secondsLeft_));
    if (secondsLeft_ <= 0) close();
}

bool DesktopVideoNetwork::close() {
    if (!view_) return false;
    for (auto& t : pending_) timers_.cancel(t);
    pending_.clear();
    view_->removeSelf();
    view_.reset();
    countdown_.reset();
    input_.backKeyDisabled = false;
    // State is reset before the events fire, so a listener that calls show() on "adEnd" starts a
    // fresh request instead of getting the error.
    requested_ = false;
    fire("adView", false);
    fire("adEnd", false);
    return true;
}

void DesktopVideoNetwork::later(double ms, std::function<void()> fn, int iterations) {
    // Finished timers are dropped here so the list does not grow; a countdown that has fired 3 of
    // 5 times stays.
    std::erase_if(pending_, [](const TimerRef& t) { return t->cancelled || t->fired >= t->iterations; });
    pending_.push_back(timers_.performWithDelay(ms, std::move(fn), iterations));
}

void DesktopVideoNetwork::fire(const std::string& type, bool isError) {
    trace_.emit("video", {{"type", type}, {"isError", isError}});
    if (listener_) listener_(VideoEvent{type, isError});
}

bool ScriptedVideoNetwork::fire(const std::string& type, bool isError) {
    if (!listener_) return false;
    listener_(VideoEvent{type, isError});
    return true;
}

}  // namespace engine
