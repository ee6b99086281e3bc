/*
 * Runs the whole app from its start and checks the splash, both challenges screens and the ways
 * back to the game. A test starts on a chosen platform with a saved profile, lets the clock run or
 * queues touches and keys, then looks up objects by scene and name. Which scenes were shown and
 * which sounds were played is read from the trace, so tests that count from a certain point clear
 * it there first.
 */
#include <gtest/gtest.h>

#include "engine/display/progress_bar.h"
#include "scenes/challenges.h"
#include "scenes/splash.h"
#include "tests/app/app_fixture.h"

using nlohmann::json;

namespace {

// A light stand-in for the colour mode: only a scene to arrive at.
class ModeStub : public quillow::AppScene {
public:
    using AppScene::AppScene;
};

// Adds to the app fixture a start with a chosen platform and profile, lookup by scene and name,
// and counts taken from the trace. The trace grows from the start of the engine, so the counts
// cover everything since then or since the last clearMemory.
class ScreensTest : public AppTest {
protected:
    void startOn(const std::string& platform, int pixelW, int pixelH, json profile = json::object()) {
        makeEngine(platform, pixelW, pixelH);
        eng->composer.registerScene("game-multi", [this] { return std::make_unique<ModeStub>(*ctx); });
        startApp(profile, platform);
    }

    // Searches the scene's tree with a stack in place of recursion. A group's direct children are
    // compared before any nested group is opened, so a shallow match wins over a deeper one in the
    // same branch. The result is null both for a scene that does not exist and for an unknown
    // name. If a name is used twice, only the first one met is returned.
    engine::ObjectRef find(const std::string& scene, const std::string& name) {
        auto* s = eng->composer.scene(scene);
        if (!s) return nullptr;
        std::vector<const engine::Group*> groups = {s->view.get()};
        while (!groups.empty()) {
            const auto* g = groups.back();
            groups.pop_back();
            for (const auto& c : g->children()) {
                if (c->name == name) return c;
                // The kind is checked first because the static cast below does not verify the
                // type.
                if (c->kind == engine::DisplayObject::Kind::Group)
                    groups.push_back(static_cast<engine::Group*>(c.get()));
            }
        }
        return nullptr;
    }
    // The marker "<absent>" lets a table expect a missing text with the same comparison as a
    // present one. The cast is unchecked, so the name must belong to a text object.
    std::string textOf(const std::string& scene, const std::string& name) {
        auto o = find(scene, name);
        if (!o) return "<absent>";
        return static_cast<engine::Text&>(*o).text();
    }

    // The scenes shown so far, with their from_screen ("-" for none).
    std::vector<std::string> shownScenes() const {
        // An arrival in the game from a challenges screen reads "game-single<challenges". Only
        // finished arrivals are listed, so a scene that was merely prepared does not count.
        std::vector<std::string> out;
        for (const auto& l : eng->trace.lines())
            if (l["event"] == "scene" && l["call"] == "show did")
                out.push_back(l["scene"].get<std::string>() + "<" +
                              (l["from_screen"].is_null() ? "-" : l["from_screen"].get<std::string>()));
        return out;
    }
    // Music is recognised by its channel, 3, not by its file name. The channel is looked up only
    // in sound lines, since the left side of the && is tested first; the result adds 0 or 1 to the
    // count.
    int musicStarts() const {
        int n = 0;
        for (const auto& l : eng->trace.lines()) n += l["event"] == "sound" && l["channel"] == 3;
        return n;
    }
    int soundsOf(const std::string& file) const {
        int n = 0;
        for (const auto& l : eng->trace.lines()) n += l["event"] == "sound" && l["file"] == file;
        return n;
    }
    // Presses and releases at the object's centre. Both events carry the same touch id, so they
    // belong together, and the 20 ms after each give the engine time to handle the press before
    // the release arrives. A tap therefore moves the clock by about 40 ms.
    void tap(const engine::DisplayObject& o) {
        const auto b = o.contentBounds();
        const double x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
        eng->input.queueTouch({5, engine::Phase::Began, x, y, x, y});
        eng->runFor(20);
        eng->input.queueTouch({5, engine::Phase::Ended, x, y, x, y});
        eng->runFor(20);
    }
};

}  // namespace

// The sides may come in either order: 320 x 480 has the short side first, 960 x 640 the long one.
// A size that is not in the table gets the 667h picture, and 480 x 480 shows that one matching
// side is not enough.
TEST(LaunchPicture, ChosenByPixelSizeEitherWayRound) {
    const struct {
        int a, b;
        const char* picture;
    } cases[] = {
        {320, 480, "Default.png"},
        {960, 640, "Default@2x.png"},
        {640, 1136, "Default-568h-iphone5.png"},
        {750, 1334, "Default-667h-iphone6.png"},
        {1920, 1080, "Default-736h-iphone6plus.png"},
        {768, 1024, "Default-Landscape.png"},
        {1536, 2048, "Default-Landscape@2x.png"},
        {1242, 2688, "Default-667h-iphone6.png"},  // not in the table
        {480, 480, "Default-667h-iphone6.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(quillow::launchPictureFor(c.a, c.b), c.picture) << c.a << "x" << c.b;
}

TEST_F(ScreensTest, AndroidSplashShowsLogoAndCreditsThenFadesToTheGame) {
    startOn("Android", 1080, 1920);
    eng->runFor(50);
    ASSERT_EQ(eng->composer.currentSceneName(), "splash");
    const double w = eng->contentWidth(), h = eng->contentHeight();
    auto logo = find("splash", "logo"), credits = find("splash", "musicCredits");
    ASSERT_TRUE(logo && credits);
    EXPECT_DOUBLE_EQ(logo->x(), w / 2);
    EXPECT_DOUBLE_EQ(logo->y(), h / 2 - 50);
    EXPECT_DOUBLE_EQ(credits->y(), h - 120);
    EXPECT_DOUBLE_EQ(credits->xScale, 0.8);
    EXPECT_EQ(find("splash", "launchPicture"), nullptr);

    EXPECT_EQ(musicStarts(), 0) << "the music waits 1000 ms after the splash appears";
    // The clock is now at about 1050 ms, just past the moment the music is due.
    eng->runFor(1000);
    EXPECT_EQ(musicStarts(), 1);
    // The default of true makes the check fail if the value was never saved.
    EXPECT_EQ(ctx->store->load().value("firstPlay", true), false) << "firstPlay is saved as false";

    // Subtracting the current time turns the length of a run into a point on the clock. The later
    // steps then stay at 2900, 3200 and 3500 ms however much the earlier runs overshot.
    eng->runFor(2900 - eng->clock.now());
    EXPECT_EQ(ctx->transitionOverlay, nullptr) << "the white fade begins at 3000 ms";
    eng->runFor(3200 - eng->clock.now());
    ASSERT_NE(ctx->transitionOverlay, nullptr);
    EXPECT_EQ(eng->composer.currentSceneName(), "splash") << "still fading in";
    eng->runFor(3500 - eng->clock.now());
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(eng->composer.scene("splash"), nullptr) << "the game scene discards the splash";
    eng->runFor(400);
    EXPECT_EQ(ctx->transitionOverlay, nullptr) << "the white fades out and goes";
    // Both arrivals end in "-": the splash does not name itself as the screen the player came
    // from.
    EXPECT_EQ(shownScenes(), (std::vector<std::string>{"splash<-", "game-single<-"}));
    EXPECT_EQ(musicStarts(), 1) << "the game scene starts no second track";
}

// 1000 x 700 is not in the picture table, so the fallback picture is used and must be stretched to
// the full content area. No fade has begun at 2450 ms, yet the mode is entered by 3000 ms, when
// the Android splash is only starting its fade.
TEST_F(ScreensTest, IOSSplashStretchesItsPictureAndEntersTheSelectedModeSooner) {
    startOn("iPhone OS", 1000, 700, json{{"currentGameMode", "game-multi"}});
    eng->runFor(50);
    // The cast gives null for a missing object as well as for one that is not an image, so the
    // single assertion below covers both.
    auto picture = std::dynamic_pointer_cast<engine::Image>(find("splash", "launchPicture"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->file, "Default-667h-iphone6.png");
    EXPECT_DOUBLE_EQ(picture->width(), eng->contentWidth());
    EXPECT_DOUBLE_EQ(picture->height(), eng->contentHeight());
    EXPECT_EQ(find("splash", "logo"), nullptr);

    eng->runFor(2450 - eng->clock.now());
    EXPECT_EQ(ctx->transitionOverlay, nullptr);
    eng->runFor(3000 - eng->clock.now());
    EXPECT_EQ(eng->composer.currentSceneName(), "game-multi");
    EXPECT_EQ(shownScenes(), (std::vector<std::string>{"splash<-", "game-multi<-"}));
}

// The run of 3600 ms goes past the 1000 ms at which music would start and past the change to the
// game, so neither the splash nor the game scene may start it.
TEST_F(ScreensTest, SplashStartsNoMusicWhenItIsSwitchedOff) {
    startOn("Android", 1080, 1920, json{{"isMusicPlaying", false}, {"firstPlay", false}});
    eng->runFor(3600);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(musicStarts(), 0);
}

// The splash is left at 100 ms, before its music and its fade are due. The following 4000 ms pass
// both moments; a timer that outlived the scene would pull the player out of "retry" or start the
// music.
TEST_F(ScreensTest, SplashLeftEarlyNeverFadesOverLater) {
    startOn("Android", 1080, 1920);
    eng->runFor(100);
    eng->composer.gotoScene("retry");
    eng->runFor(4000);
    EXPECT_EQ(eng->composer.currentSceneName(), "retry") << "the splash's timer went with it";
    EXPECT_EQ(musicStarts(), 0);
}

// The profile is empty, as in the Android test, but the game is the first scene shown. No music
// starts even after 1500 ms, since nothing has gone through the splash.
TEST_F(ScreensTest, DesktopStartsInTheModeWithoutSplash) {
    startOn("Win", 1200, 800);
    eng->runFor(1500);
    EXPECT_EQ(shownScenes(), (std::vector<std::string>{"game-single<-"}));
    EXPECT_EQ(musicStarts(), 0);
}

TEST_F(ScreensTest, StandardScreenShowsTheCurrentChallengeAndNextLevel) {
    // A row gives a saved profile and the texts expected from it. A text that must not exist is
    // written as "<absent>", and a negative bar value means that there must be no bar.
    struct Case {
        const char* what;
        json profile;
        const char* number;
        const char* first;
        const char* second;
        const char* nextLevel;  // "<absent>" once all levels are unlocked
        const char* threshold;
        double bar;
    };
    // The next level is the one after boostLevelAvailable: 0 leads to level 1 at challenge 03, 1
    // to level 2 at 12 and 2 to level 3 at 24. With 4 nothing is left to unlock. Profiles without
    // stored progress still draw the bar at 0.1. The second line appears for type3 with 2 lives
    // and for type4 with 1 life.
    const Case cases[] = {
        {"fresh install", json::object(), "01", "Score 3 in one game", "<absent>", "Boost level 1", "At challenge 03",
         0.1},
        {"row 4 of type1",
         {{"challenge_number", 13},
          {"current_obj_type", "type1"},
          {"current_obj_pos", 4},
          {"boostLevelAvailable", 2},
          {"currentRewardProgress", 0.25}},
         "13",
         "Score 10 in one game",
         "<absent>",
         "Boost level 3",
         "At challenge 24",
         0.25},
        {"type3",
         {{"challenge_number", 3}, {"current_obj_type", "type3"}, {"current_obj_pos", 1}},
         "03",
         "Score 4 in one game",
         "before losing 2 lives",
         "Boost level 1",
         "At challenge 03",
         0.1},
        {"type4",
         {{"challenge_number", 8}, {"current_obj_type", "type4"}, {"current_obj_pos", 2}, {"boostLevelAvailable", 1}},
         "08",
         "Score 4 in one game",
         "before losing 1 life",
         "Boost level 2",
         "At challenge 12",
         0.1},
        {"finished",
         {{"challenge_number", 49},
          {"current_obj_type", "finished"},
          {"current_obj_pos", 13},
          {"boostLevelAvailable", 4}},
         "49",
         "<absent>",
         "<absent>",
         "<absent>",
         "<absent>",
         -1},
    };
    // Empty until the first case has run, so the comparison of positions starts with the second
    // case.
    std::optional<double> buttonX;
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        startOn("Win", 1200, 800, c.profile);
        eng->composer.gotoScene("challenges");
        eng->runFor(50);
        EXPECT_EQ(textOf("challenges", "challengeNumber"), c.number) << c.what;
        EXPECT_EQ(textOf("challenges", "challengeText"), c.first) << c.what;
        EXPECT_EQ(textOf("challenges", "challengeText2"), c.second) << c.what;
        EXPECT_EQ(textOf("challenges", "nextLevel"), c.nextLevel) << c.what;
        EXPECT_EQ(textOf("challenges", "nextThreshold"), c.threshold) << c.what;
        auto bar = std::dynamic_pointer_cast<engine::ProgressBar>(find("challenges", "rewardBar"));
        // The bar and the completed message exclude each other, so each branch also checks that
        // the other one is absent or present as it should be.
        if (c.bar < 0) {
            EXPECT_EQ(bar, nullptr) << c.what;
            EXPECT_EQ(textOf("challenges", "completed"), "Objectives completed!");
        } else {
            ASSERT_NE(bar, nullptr) << c.what;
            EXPECT_DOUBLE_EQ(bar->progress(), c.bar) << c.what;
            EXPECT_EQ(find("challenges", "completed"), nullptr) << c.what;
        }
        auto button = find("challenges", "backButton");
        ASSERT_NE(button, nullptr);
        EXPECT_DOUBLE_EQ(button->y(), eng->contentHeight() - 140) << c.what;
        if (buttonX) {
            EXPECT_DOUBLE_EQ(button->x(), *buttonX) << "the back button stays put: " << c.what;
        }
        // Kept for the next case, and after the loop for the exact place: 600 - 360 - 10 = 230 for
        // the right edge, less half the width of 168 * 0.9 = 151.2, gives a centre at x = 154.4.
        buttonX = button->x();
        EXPECT_EQ(eng->composer.scene("game-single"), nullptr) << "the screen discards the mode's scene";
    }
    // Clear of the bar's left end (where its first fill shows), as little left of 200 as that allows.
    EXPECT_DOUBLE_EQ(*buttonX, 600 - 360 - 10 - 168 * 0.9 / 2);
}

// Level 4 means that everything is unlocked, and then the notice goes as well. The heading and the
// back button stay in both cases, and the parts of a real challenge appear in neither.
TEST_F(ScreensTest, ColourModeScreenHasOnlyItsNoticeUntilEverythingIsUnlocked) {
    for (int level : {0, 4}) {
        ctx.reset();
        eng.reset();
        startOn("Win", 1200, 800, json{{"boostLevelAvailable", level}, {"currentGameMode", "game-multi"}});
        eng->composer.gotoScene("challenges-multi");
        eng->runFor(50);
        EXPECT_EQ(textOf("challenges-multi", "heading"), "Challenges");
        const bool notice = level < 4;
        EXPECT_EQ(textOf("challenges-multi", "noticeLine1"), notice ? "Currently there are no challenges" : "<absent>");
        EXPECT_EQ(textOf("challenges-multi", "noticeLine2"), notice ? "for this game mode" : "<absent>");
        for (const char* absent : {"challengeNumber", "challengeText", "rewardBar"})
            EXPECT_EQ(find("challenges-multi", absent), nullptr) << absent;
        auto button = find("challenges-multi", "backButton");
        ASSERT_NE(button, nullptr);
        EXPECT_DOUBLE_EQ(button->x(), 200);
        EXPECT_DOUBLE_EQ(button->y(), eng->contentHeight() - 150);
    }
}

// Both modes are tried because each has its own challenges screen and its own scene to return to.
TEST_F(ScreensTest, BackButtonReturnsOnceToTheSelectedMode) {
    for (const char* mode : {"game-single", "game-multi"}) {
        ctx.reset();
        eng.reset();
        startOn("Win", 1200, 800, json{{"currentGameMode", mode}});
        const std::string screen = std::string(mode) == "game-multi" ? "challenges-multi" : "challenges";
        eng->composer.gotoScene(screen);
        eng->runFor(50);
        // Clears the arrivals of the start, so that the list and the sound count below hold just
        // what the button causes.
        eng->trace.clearMemory();
        auto button = find(screen, "backButton");
        ASSERT_NE(button, nullptr);
        tap(*button);
        tap(*button);  // a second press while the cover fades in does nothing
        // One sound for two taps shows that the second press was ignored altogether, not only its
        // scene change.
        EXPECT_EQ(soundsOf("button.mp3"), 1) << mode;
        eng->runFor(400);
        EXPECT_EQ(eng->composer.currentSceneName(), mode);
        // The name passed on is "challenges" for both screens, also when the player comes from
        // "challenges-multi".
        EXPECT_EQ(shownScenes(), std::vector<std::string>{std::string(mode) + "<challenges"});
        EXPECT_EQ(ctx->transitionOverlay, nullptr) << "the cover is gone";
        EXPECT_EQ(eng->composer.scene(screen), nullptr) << "the mode discards the challenges screen";
    }
}

TEST_F(ScreensTest, ReleaseOffTheBackButtonStaysOnTheScreen) {
    startOn("Win", 1200, 800);
    eng->composer.gotoScene("challenges");
    eng->runFor(50);
    auto button = find("challenges", "backButton");
    ASSERT_NE(button, nullptr);
    const auto b = button->contentBounds();
    const double x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
    // The press and the release are queued one by one instead of through tap, because the release
    // has to land somewhere else.
    eng->input.queueTouch({5, engine::Phase::Began, x, y, x, y});
    eng->runFor(20);
    EXPECT_TRUE(find("challenges", "backPushed")->isVisible);
    // The last two values still give the point where the touch began; only the current position
    // has moved away from the button.
    eng->input.queueTouch({5, engine::Phase::Ended, 600, 100, x, y});
    eng->runFor(400);
    EXPECT_EQ(eng->composer.currentSceneName(), "challenges");
    // The pushed picture must go even though the release missed, or the button would look held
    // down.
    EXPECT_FALSE(find("challenges", "backPushed")->isVisible);
    tap(*button);
    eng->runFor(400);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single") << "the button still works after a slip";
}

// On the splash the key is taken but has no effect, so the app neither closes nor skips ahead. On
// a challenges screen it does the same as the back button, and a second key during the change is
// ignored.
TEST_F(ScreensTest, AndroidBackKeyOnAChallengesScreenReturnsToTheMode) {
    startOn("Android", 1080, 1920);
    eng->runFor(500);
    eng->input.queueKey({"back", "up"});
    eng->runFor(20);
    EXPECT_TRUE(eng->input.lastKeyHandled()) << "the splash keeps the app open";
    EXPECT_EQ(ctx->transitionOverlay, nullptr) << "and does nothing else";
    // By 3800 ms the splash has ended on its usual schedule. The list of arrivals shows that the
    // key neither hurried it nor added a scene.
    eng->runFor(3800 - eng->clock.now());
    ASSERT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(shownScenes(), (std::vector<std::string>{"splash<-", "game-single<-"}));
    eng->composer.gotoScene("challenges");
    eng->runFor(50);
    eng->trace.clearMemory();
    eng->input.queueKey({"back", "up"});
    eng->runFor(20);
    EXPECT_TRUE(eng->input.lastKeyHandled());
    // Comes about 20 ms after the first key, while the return is still under way. The single
    // arrival expected below proves that it started no second one.
    eng->input.queueKey({"back", "up"});
    eng->runFor(400);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(shownScenes(), std::vector<std::string>{"game-single<challenges"});
}

// At this pixel size it is the right edge of the button that is fixed, not its centre. On
// "challenges" the edge lies at 600 - 420 = 180, so a button 151.2 wide begins at x = 28.8.
TEST_F(ScreensTest, OnSmallerDevicesTheBackButtonsRightEdgeIsPlaced) {
    const struct {
        const char* screen;
        double rightEdge, y;
    } cases[] = {{"challenges", 600 - 420, 800 - 140}, {"challenges-multi", 200, 800 - 150}};
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        startOn("Win", 960, 640);  // 3:2, so the content area stays 1200 x 800
        eng->composer.gotoScene(c.screen);
        eng->runFor(50);
        auto button = find(c.screen, "backButton");
        ASSERT_NE(button, nullptr) << c.screen;
        // The edges are calculated from position and scale, so a tiny tolerance allows for
        // rounding, while y is compared directly.
        EXPECT_NEAR(button->contentBounds().xMax, c.rightEdge, 1e-9) << c.screen;
        EXPECT_NEAR(button->contentBounds().xMax - button->contentBounds().xMin, 168 * 0.9, 1e-9) << c.screen;
        EXPECT_DOUBLE_EQ(button->y(), c.y) << c.screen;
    }
}
