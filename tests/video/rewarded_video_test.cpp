/*
 * Drives the rewarded video from the "Free Lives" offer to the stored grant, and through its
 * failures. Most tests script the network: they press the offer, fire adStart, adView or adEnd by
 * hand and then look at the alerts, the attempt count, the indicator and the saved box. The
 * listener acts on events whether or not a request came before, so some tests fire them without an
 * offer. The last two use the desktop's real advert, where only running the clock moves things on.
 */
#include "app/playlist.h"
#include "video_fixture.h"

using Titles = std::vector<std::string>;

TEST_F(VideoTest, StartUpRegistersTheListenerWithThePlatformsAppId) {
    makeEngine("Android");
    auto v = std::make_unique<engine::ScriptedVideoNetwork>();
    auto* net = v.get();
    // The network must be in place before startApp, since start-up hands it the id and the
    // listener. The engine owns it from here; `net` only looks on.
    eng->video = std::move(v);
    ctx->settings.videoAppIdAndroid = "com.example.quillow";
    ctx->settings.videoAppIdIOS = "0123456789abcdef01234567";
    startApp(std::nullopt, "Android");
    EXPECT_EQ(net->appId, "com.example.quillow");
    EXPECT_EQ(ctx->loadAttempts, 1);
    ASSERT_TRUE(ctx->video);
    ctx->video->showVideo();
    EXPECT_EQ(net->requests, 1);
}

TEST_F(VideoTest, OfferAsksFirstAndOnlyOkRequestsAVideoWithTheBackKeyOff) {
    showScreen();
    pressFreeLives();
    ASSERT_EQ(alertTitles(), Titles{"Free Lives"});
    const auto* alert = lastEvent("alert");
    EXPECT_EQ(alert->value("text", ""), "Earn an extra life for the next 10 games by watching a video");
    EXPECT_EQ((*alert)["buttons"], nlohmann::json({"I don't like extra lives", "OK"}));
    // Buttons are counted from 1 and the offer acts on button 2 alone, so this first button asks
    // for nothing and the offer can be pressed again below.
    ASSERT_TRUE(eng->alerts->press("I don't like extra lives"));
    eng->runFor(20);
    EXPECT_EQ(network->requests, 0);
    EXPECT_FALSE(ctx->video->activityIndicator());

    acceptOffer();
    EXPECT_EQ(network->requests, 1);
    EXPECT_TRUE(network->backKeyDisabled);
    EXPECT_TRUE(ctx->video->activityIndicator());
}

TEST_F(VideoTest, WithoutConnectionTheErrorLineSaysSoAndNothingIsAsked) {
    showScreen();
    // Comes after showScreen(), which itself puts a working connection in.
    setOnline(false);
    pressFreeLives();
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_EQ(textOf("errorText"), "No internet connection");
    EXPECT_TRUE(visible("errorText"));
    EXPECT_EQ(network->requests, 0);
}

TEST_F(VideoTest, FinishedVideoGrantsTenExtraLivesSavesAndHidesTheOffer) {
    showScreen();
    acceptOffer();
    fire("adStart");
    EXPECT_FALSE(ctx->video->activityIndicator());
    fire("adView");
    EXPECT_EQ(ctx->box["extraLives"], 0) << "only the end counts";
    fire("adEnd");
    EXPECT_EQ(ctx->box["extraLives"], 10);
    // Reads the store again rather than the live box, so 10 here shows that the grant was saved; a
    // missing key would read as -1.
    EXPECT_EQ(storedExtraLives(), 10);
    EXPECT_EQ(screen().getFreeLivesText->alpha, 0);
    EXPECT_EQ(ctx->loadAttempts, 1);
    ASSERT_EQ(alertTitles(), (Titles{"Free Lives", "Success"}));
    EXPECT_EQ(lastEvent("alert")->value("text", ""), "You have an extra life for the next 10 games");

    // The hidden offer takes no more touches: no second "Free Lives", no second video.
    const int requests = network->requests;
    pressFreeLives();
    EXPECT_EQ(alertTitles(), (Titles{"Free Lives", "Success"}));
    EXPECT_EQ(network->requests, requests);
}

// grant() changes the value only when it is not above 0, so 4 stays 4 rather than becoming 10 or
// 14. The "Success" alert does not depend on what grant() returns.
TEST_F(VideoTest, VideoWhileExtraLivesRemainChangesNothingButStillThanks) {
    showScreen({{"extraLives", 4}});
    EXPECT_FALSE(screen().getFreeLivesText->isVisible) << "no offer while lives remain";
    fire("adStart");
    fire("adEnd");
    EXPECT_EQ(ctx->box["extraLives"], 4);
    EXPECT_EQ(alertTitles(), Titles{"Success"});
}

TEST_F(VideoTest, AbortedVideoGrantsNothingAndShowsNothing) {
    showScreen();
    acceptOffer();
    fire("adStart");
    // A failed adEnd is caught by the listener's general error branch, before the one that grants,
    // so only the indicator changes.
    fire("adEnd", true);
    EXPECT_EQ(ctx->box["extraLives"], 0);
    EXPECT_EQ(storedExtraLives(), 0);
    EXPECT_FALSE(ctx->video->activityIndicator());
    EXPECT_EQ(alertTitles(), Titles{"Free Lives"});
    EXPECT_EQ(screen().getFreeLivesText->alpha, 1);
}

TEST_F(VideoTest, NoVideoIsTriedThreeTimesFourSecondsApartThenGivenUp) {
    showScreen();
    acceptOffer();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        fire("adStart", true);
        EXPECT_EQ(ctx->loadAttempts, attempt + 1);
        EXPECT_TRUE(ctx->video->activityIndicator()) << "on while a retry waits";
        // fire() has already run 20 ms, so this stops at about 3920 ms, short of the 4000 ms wait;
        // the 150 ms below carry it past.
        eng->runFor(3900);
        EXPECT_EQ(network->requests, attempt) << "not before 4000 ms";
        eng->runFor(150);
        EXPECT_EQ(network->requests, attempt + 1);
    }
    // The third failure finds loadAttempts at 3, the maximum: no timer is set, the count returns
    // to 1 and the notice appears.
    fire("adStart", true);
    EXPECT_EQ(ctx->loadAttempts, 1);
    EXPECT_FALSE(ctx->video->activityIndicator());
    ASSERT_EQ(alertTitles(), (Titles{"Free Lives", "Notice"}));
    EXPECT_EQ(lastEvent("alert")->value("text", ""), "Video not available at the moment, please try again later.");
    // Longer than a whole retry wait, to show that no fourth request is pending.
    eng->runFor(4100);
    EXPECT_EQ(network->requests, 3);
}

TEST_F(VideoTest, AnotherErrorKeepsTheAttemptCountForTheNextRequest) {
    showScreen();
    acceptOffer();
    fire("adStart", true);
    eng->runFor(4050);
    fire("adView", true);
    EXPECT_FALSE(ctx->video->activityIndicator());
    // Only a failed adStart counts as a missing video. This error leaves the count at 2, so the
    // next failure raises it to 3 and retries, and the one after gives up.
    EXPECT_EQ(ctx->loadAttempts, 2);
    EXPECT_EQ(alertTitles(), Titles{"Free Lives"}) << "nothing shown";
    // The next request has one retry left.
    ctx->video->showVideo();
    fire("adStart", true);
    eng->runFor(4050);
    fire("adStart", true);
    EXPECT_EQ(alertTitles().back(), "Notice");
}

TEST_F(VideoTest, PendingRetryAfterLeavingTheScreenAsksNothingAndALateEndStillGrants) {
    showScreen();
    acceptOffer();
    fire("adStart", true);
    eng->composer.gotoScene("game-single");
    // The retry timer belongs to the engine's scope, not to the scene, so it still fires here; it
    // then finds another scene and gives up without an alert.
    eng->runFor(4100);
    EXPECT_EQ(network->requests, 1) << "no video over a game";
    EXPECT_EQ(ctx->loadAttempts, 1);
    EXPECT_FALSE(ctx->video->activityIndicator());
    // The grant and the save come before the check for the results screen, so a late end still
    // counts.
    fire("adEnd");
    EXPECT_EQ(storedExtraLives(), 10);
    EXPECT_EQ(alertTitles(), Titles{"Free Lives"}) << "no alert over the game";
}

TEST_F(VideoTest, MusicPausesForTheVideoAndResumesAfterIt) {
    showScreen();
    ASSERT_TRUE(ctx->playlist->startMusic());
    const int channel = quillow::Playlist::kChannel;
    ASSERT_TRUE(eng->audio.isChannelPlaying(channel));
    fire("adStart");
    EXPECT_FALSE(eng->audio.isChannelPlaying(channel));
    fire("adEnd");
    EXPECT_TRUE(eng->audio.isChannelPlaying(channel));
}

// The music is resumed only if adStart was what paused it; otherwise a player who had turned it
// off would hear it after the video.
TEST_F(VideoTest, WithTheMusicOffTheVideoNeitherPausesNorStartsIt) {
    showScreen();
    ctx->playlist->musicOff();
    fire("adStart");
    fire("adEnd");
    EXPECT_FALSE(eng->audio.isChannelPlaying(quillow::Playlist::kChannel));
    EXPECT_FALSE(ctx->playlist->isPlaying());
}

TEST_F(VideoTest, DesktopAdvertEndToEndGrantsTheLives) {
    makeEngine();
    ctx->settings.videoAppIdAndroid = "desktop";
    showResults(150, {{"created", true}}, {{"extraLives", 0}});
    setOnline(true);
    pressFreeLives();
    ASSERT_TRUE(eng->alerts->press("OK"));
    eng->runFor(1000);
    EXPECT_TRUE(eng->video->isShowing());
    EXPECT_TRUE(eng->input.backKeyDisabled);
    eng->runFor(5200);
    EXPECT_FALSE(eng->video->isShowing());
    EXPECT_FALSE(eng->input.backKeyDisabled);
    EXPECT_EQ(storedExtraLives(), 10);
    EXPECT_EQ(alertTitles().back(), "Success");
}

TEST_F(VideoTest, DesktopAdvertWithoutAppIdFailsThreeTimesThenNotice) {
    makeEngine();
    showResults(150, {{"created", true}}, {{"extraLives", 0}});
    setOnline(true);
    pressFreeLives();
    ASSERT_TRUE(eng->alerts->press("OK"));
    // Each attempt waits for the advert's load before it fails.
    eng->runFor(3 * engine::DesktopVideoNetwork::kLoadMs + 2 * quillow::RewardedVideo::kRetryMs + 200);
    // Counted from the trace, as there is no scripted network here to keep a tally.
    EXPECT_EQ(countEvents("video-request"), 3);
    EXPECT_EQ(alertTitles().back(), "Notice");
    EXPECT_EQ(storedExtraLives(), 0);
}
