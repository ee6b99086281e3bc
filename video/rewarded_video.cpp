#include "video/rewarded_video.h"

#include "app/modes.h"
#include "app/playlist.h"

namespace quillow {

namespace {

constexpr const char* kNoConnection = "No internet connection";

void showNoConnection(const std::weak_ptr<engine::Text>& errorText) {
    if (auto t = errorText.lock()) {
        t->setText(kNoConnection);
        t->isVisible = true;
    }
}

}  // namespace

RewardedVideo::RewardedVideo(AppContext& ctx) : ctx_(ctx), scope_(ctx.engine) {}

RewardedVideo::~RewardedVideo() {
    if (ctx_.engine.video) ctx_.engine.video->init(appId(), nullptr);  // no event may reach a gone listener
}

std::string RewardedVideo::appId() const {
    const auto& p = ctx_.engine.config.platform;
    if (p.isIOS()) return ctx_.settings.videoAppIdIOS;
    if (p.isAndroid()) return ctx_.settings.videoAppIdAndroid;
    // The desktop plays its own advert; it still wants an id, so it shares Android's.
    return ctx_.settings.videoAppIdAndroid;
}

void RewardedVideo::setUp() {
    ctx_.loadAttempts = 1;
    connectivity = ctx_.connectivity;
    if (ctx_.engine.video) ctx_.engine.video->init(appId(), [this](const engine::VideoEvent& e) { adListener(e); });
    scope_.onEnterFrame([this] {
        if (connectivity && connectivity != ctx_.connectivity) connectivity->poll();  // the app polls its own
    });
}

void RewardedVideo::showVideo() {
    if (ctx_.engine.video) ctx_.engine.video->show(true);
}

bool RewardedVideo::onResultsScreen() const { return ctx_.engine.composer.currentSceneName() == kSceneRetry; }

void RewardedVideo::setIndicator(bool on) {
    if (indicator_ == on) return;
    indicator_ = on;
    if (ctx_.activityIndicator) ctx_.activityIndicator->setActive(on);
    ctx_.engine.trace.emit("activity", {{"on", on}});
}

void RewardedVideo::adListener(const engine::VideoEvent& e) {
    if (e.type == "adStart" && e.isError) {
        // A request made from the results screen that found no video; off that screen it is
        // given up quietly, as nobody is waiting for it any more.
        if (ctx_.loadAttempts >= kMaxAttempts || !onResultsScreen()) {
            giveUp(onResultsScreen());
        } else {
            retryLater();
        }
        return;
    }
    if (e.isError) {
        setIndicator(false);
        return;
    }
    if (e.type == "adStart") {
        if (ctx_.playlist && ctx_.playlist->isPlaying()) {
            ctx_.playlist->pause();
            pausedMusic_ = true;
        }
        setIndicator(false);
        return;
    }
    if (e.type == "adEnd") ended();
    // "adView" needs nothing: the video counts as watched on "adEnd".
}

void RewardedVideo::retryLater() {
    ++ctx_.loadAttempts;
    if (retry_) scope_.cancel(retry_);
    retry_ = scope_.after(kRetryMs, [this] {
        retry_.reset();
        // The player may have left the results screen meanwhile: no video over a game.
        if (onResultsScreen()) {
            showVideo();
        } else {
            giveUp(false);
        }
    });
}

void RewardedVideo::giveUp(bool tell) {
    setIndicator(false);
    ctx_.loadAttempts = 1;
    if (tell && ctx_.engine.alerts) {
        ctx_.engine.alerts->showAlert("Notice", "Video not available at the moment, please try again later.", {"OK"},
                                      [](int) {});
    }
}

void RewardedVideo::ended() {
    // The grant holds wherever the player is now; the screen's texts only while it shows.
    grant(ctx_.profile());
    ctx_.loadAttempts = 1;
    setIndicator(false);
    if (pausedMusic_ && ctx_.playlist) ctx_.playlist->resume();
    pausedMusic_ = false;
    ctx_.saveBox();
    if (!onResultsScreen()) return;
    if (auto t = freeLivesText_.lock()) t->alpha = 0;
    if (ctx_.engine.alerts)
        ctx_.engine.alerts->showAlert("Success", "You have an extra life for the next 10 games", {"OK"}, [](int) {});
}

bool RewardedVideo::grant(Profile profile) {
    if (profile.value(keys::extraLives) > 0) return false;
    profile.set(keys::extraLives, kExtraLives);
    return true;
}

void RewardedVideo::offer(std::weak_ptr<engine::Text> getFreeLivesText, const std::weak_ptr<engine::Text>& errorText) {
    freeLivesText_ = std::move(getFreeLivesText);
    if (!connectivity) {
        showNoConnection(errorText);
        return;
    }
    connectivity->check([this, errorText](bool online) {
        if (!online) {
            showNoConnection(errorText);
            return;
        }
        if (!ctx_.engine.alerts) return;
        ctx_.engine.alerts->showAlert("Free Lives", "Earn an extra life for the next 10 games by watching a video",
                                      {"I don't like extra lives", "OK"}, [this](int button) {
                                          if (button != 2) return;
                                          setIndicator(true);
                                          showVideo();
                                      });
    });
}

}  // namespace quillow
