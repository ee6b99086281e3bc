#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/context.h"
#include "engine/net/connectivity.h"

namespace quillow {

// The rewarded video: watching one from the results screen gives the next ten games an extra
// life. One listener, registered at start-up, handles every event of the video network; a request
// that finds no video is tried again 4000 ms later, three attempts in all.
class RewardedVideo {
public:
    static constexpr int kExtraLives = 10;
    static constexpr int kMaxAttempts = 3;
    static constexpr double kRetryMs = 4000;

    explicit RewardedVideo(AppContext& ctx);
    ~RewardedVideo();
    RewardedVideo(const RewardedVideo&) = delete;
    RewardedVideo& operator=(const RewardedVideo&) = delete;

    // Start-up: the network gets the platform's app id and the listener; `loadAttempts` starts at 1.
    void setUp();
    // Asks the network for a video, the back key disabled while it shows.
    void showVideo();
    void adListener(const engine::VideoEvent& event);

    // The results screen's "Get free lives" press: with a connection, the offer alert; "OK" asks
    // for a video. The screen's texts are held weakly: it may be gone when the video ends.
    void offer(std::weak_ptr<engine::Text> getFreeLivesText, const std::weak_ptr<engine::Text>& errorText);

    // `extraLives` becomes 10 when it is 0 (true then; the caller saves).
    static bool grant(Profile profile);

    // The platform's app id from the settings (empty on a platform without one).
    std::string appId() const;

    // The activity indicator: on while a video is being fetched.
    bool activityIndicator() const { return indicator_; }

    // Online test for the offer: the app's probe of the game's server (tests put a fixed one in).
    // Without one (no server configured) the offer reads as offline.
    std::shared_ptr<engine::Connectivity> connectivity;

private:
    bool onResultsScreen() const;
    void setIndicator(bool on);
    void giveUp(bool tell);
    void retryLater();
    void ended();

    AppContext& ctx_;
    bool indicator_ = false;
    bool pausedMusic_ = false;
    engine::TimerRef retry_;
    std::weak_ptr<engine::Text> freeLivesText_;
    engine::Scope scope_;  // the retry timer and the poll
};

}  // namespace quillow
