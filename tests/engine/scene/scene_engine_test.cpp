/*
 * Runs headless engines through simulated time and checks scene changes, frame order, scheduled
 * calls, clocks, random numbers, alerts, drawing and asset folders. The composer tests share a rig
 * that logs each lifecycle step; taking the log empties it, so a comparison covers just what
 * happened since the last take. Callbacks mostly append to a local list or string, whose order is
 * then the result. Time moves on through frame and runFor, so a timed change needs enough of it
 * before its outcome is read. The tests that need files write them to a temporary folder named
 * after the process and remove it at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/platform/scripted_alerts.h"
#include "tests/engine/headless_config.h"

namespace engine {
namespace {

EngineConfig headless() { return test::headlessConfig(); }

// Has something in its view but no show or hide handler of its own, so it adds nothing to a change
// beyond the composer's own steps.
struct Plain : Scene {
    void create(const SceneParams&) override { newRect(view.get(), 0, 0, 10, 10); }
};

// The engine is built before the constructor's body runs, and logging is on before any scene is
// shown, so the first create is logged too. Each factory call makes a new scene, which lets a
// removed one be built again.
struct SceneRig {
    Engine eng{headless()};
    SceneRig() {
        eng.composer.keepLifecycleLog = true;
        for (const char* n : {"game-single", "retry"})
            eng.composer.registerScene(n, [] { return std::make_unique<Plain>(); });
    }
    // Copies the log and then clears it. A test that leaves out a call gets the earlier steps
    // mixed into its next comparison.
    std::vector<std::string> takeLog() {
        auto l = eng.composer.lifecycleLog;
        eng.composer.lifecycleLog.clear();
        return l;
    }
};

using Log = std::vector<std::string>;

TEST(Composer, LifecycleOrderOfBothScenesOverATimedFade) {
    SceneRig rig;
    rig.eng.composer.gotoScene("game-single");  // no time: the whole change at once
    EXPECT_EQ(rig.takeLog(), (Log{"game-single create", "game-single show will", "game-single show did"}));

    // With a time given, the new scene is created and both "will" steps run inside this call,
    // while the two "did" steps wait for the end of the fade. The new scene already counts as the
    // current one.
    rig.eng.composer.gotoScene("retry", {400, SceneEffect::Fade, {}});
    EXPECT_EQ(rig.takeLog(), (Log{"retry create", "game-single hide will", "retry show will"}));
    EXPECT_TRUE(rig.eng.composer.isChanging());
    EXPECT_EQ(rig.eng.composer.currentSceneName(), "retry");
    // 300 of 400 ms is past the middle at 200, so the old scene has faded out, but before the end,
    // so no step is logged yet.
    rig.eng.runFor(300);
    EXPECT_TRUE(rig.takeLog().empty());
    EXPECT_LT(rig.eng.composer.scene("game-single")->view->alpha, 0.01);  // faded out in the first half
    // 300 + 150 = 450 ms passes the end at 400 with about three frames to spare.
    rig.eng.runFor(150);
    EXPECT_EQ(rig.takeLog(), (Log{"game-single hide did", "retry show did"}));
    // The hidden scene is still registered with its view; it is made invisible, not destroyed.
    EXPECT_FALSE(rig.eng.composer.scene("game-single")->view->isVisible);
    EXPECT_EQ(rig.eng.composer.scene("retry")->view->alpha, 1);
}

TEST(Composer, RemovedSceneIsBuiltAfreshOnItsNextShowing) {
    SceneRig rig;
    rig.eng.composer.gotoScene("game-single");
    rig.eng.composer.gotoScene("retry", {300, SceneEffect::FromTop, {}});
    // 400 ms outlasts the 300 ms change, so the scene is removed when fully hidden and not in
    // mid-change.
    rig.eng.runFor(400);
    // This copy keeps the old view alive after the removal. It can then still be asked whether it
    // was removed, and the new view cannot turn up at the same address and spoil the last check.
    auto oldView = rig.eng.composer.scene("game-single")->view;
    rig.takeLog();
    rig.eng.composer.removeScene("game-single");
    EXPECT_EQ(rig.takeLog(), (Log{"game-single destroy"}));
    EXPECT_EQ(rig.eng.composer.scene("game-single"), nullptr);
    EXPECT_TRUE(oldView->removed());
    EXPECT_EQ(rig.eng.stage.scenes->indexOf(oldView.get()), -1);

    SceneParams from;
    from.from_screen = "retry";
    // A time of 0 runs all five steps within the call. The create comes back because the scene was
    // removed, and the old scene's "hide did" comes before the new scene's "show did".
    rig.eng.composer.gotoScene("game-single", {0, SceneEffect::None, from});
    EXPECT_EQ(rig.takeLog(), (Log{"game-single create", "retry hide will", "game-single show will", "retry hide did",
                                  "game-single show did"}));
    EXPECT_NE(rig.eng.composer.scene("game-single")->view, oldView);
}

TEST(Composer, SceneMayRemoveItselfFromItsOwnHandler) {
    // Asks for its own removal while the composer is still inside its hide handler, so the
    // composer must cope with the scene going away during the change.
    struct SelfRemoving : Scene {
        Engine* eng = nullptr;
        void hide(ScenePhase p) override {
            if (p == ScenePhase::Did) eng->composer.removeScene(sceneName);
        }
    };
    SceneRig rig;
    rig.eng.composer.registerScene("splash", [&] {
        auto s = std::make_unique<SelfRemoving>();
        // Set before the composer gets the scene, because hide uses this pointer to reach the
        // composer.
        s->eng = &rig.eng;
        return s;
    });
    rig.eng.composer.gotoScene("splash");
    rig.eng.composer.gotoScene("game-single", {100, SceneEffect::None, {}});
    // The 200 ms cover the whole 100 ms change, so the "did" phase that triggers the removal has
    // come by the time of the checks.
    rig.eng.runFor(200);
    EXPECT_EQ(rig.eng.composer.scene("splash"), nullptr);
    EXPECT_EQ(rig.eng.composer.currentSceneName(), "game-single");
}

// A change asked for inside the frame's callbacks waits until they have all run, and is in place
// before the frame is drawn; the two scenes' lifecycle runs in the same order as a direct change.
TEST(Composer, ChangeAskedForInACallbackIsAppliedAfterTheCallbacksBeforeDrawing) {
    SceneRig rig;
    auto& c = rig.eng.composer;
    c.gotoScene("game-single");
    rig.takeLog();
    std::vector<std::string> seen;
    // A delay of 0 makes the timer due in the next frame. The name is read straight after
    // gotoScene, to show that the call itself has changed nothing yet.
    c.scene("game-single")->scope().after(0, [&] {
        c.gotoScene("retry");
        seen.push_back("timer: " + c.currentSceneName());
    });
    // Enter-frame listeners run after the timers of the same frame, so this one shows that the
    // change waits for the later callbacks too, not just for the one that asked.
    rig.eng.addEnterFrameListener([&] { seen.push_back("enter-frame: " + c.currentSceneName()); });
    rig.eng.onFrameDrawn = [&] { seen.push_back("drawn: " + c.currentSceneName()); };
    rig.eng.frame();
    EXPECT_EQ(seen, (std::vector<std::string>{"timer: game-single", "enter-frame: game-single", "drawn: retry"}));
    EXPECT_EQ(rig.takeLog(), (Log{"retry create", "game-single hide will", "retry show will", "game-single hide did",
                                  "retry show did"}));
}

// The scene that asks for its own removal from its own timer is still there until that callback
// has returned (AddressSanitizer reports the use otherwise), and what it started ends with it.
TEST(Composer, SceneRemovedFromItsOwnCallbackLivesUntilTheCallbackEnds) {
    struct Counting : Scene {
        Engine* eng = nullptr;
        int ticks = 0;
        void create(const SceneParams&) override {
            // At 20 ms the timer could tick about ten times in the 200 ms run. One tick is
            // expected, since the first asks for the removal that ends it.
            scope().every(20, [this] {
                eng->composer.removeScene(sceneName);
                ++ticks;  // still this scene's own memory
            });
        }
    };
    SceneRig rig;
    rig.eng.composer.registerScene("splash", [&] {
        auto s = std::make_unique<Counting>();
        s->eng = &rig.eng;
        return s;
    });
    int ticksSeen = 0;
    rig.eng.composer.gotoScene("splash");
    auto* splash = static_cast<Counting*>(rig.eng.composer.scene("splash"));
    // The raw pointer may be followed only while the composer still has the scene, hence the
    // lookup first. The count can reach 1 only if the scene is still there later in the very frame
    // whose timer asked for the removal; removed at once, it would leave the count at 0.
    rig.eng.addEnterFrameListener([&] {
        if (rig.eng.composer.scene("splash")) ticksSeen = splash->ticks;
    });
    rig.eng.runFor(200);
    EXPECT_EQ(rig.eng.composer.scene("splash"), nullptr);
    EXPECT_EQ(ticksSeen, 1);
    EXPECT_EQ(rig.eng.timers.activeCount(), 0u) << "its repeating timer went with it";
}

// Hiding a scene ends what it started, and only that: the scene shown next keeps its tweens.
TEST(Composer, HidingASceneCancelsItsScopeOnly) {
    SceneRig rig;
    auto& c = rig.eng.composer;
    c.gotoScene("game-single");
    int oldTicks = 0;
    c.scene("game-single")->scope().every(10, [&] { ++oldTicks; });
    c.gotoScene("retry", {300, SceneEffect::Fade, {}});
    auto spinner = newRect(c.scene("retry")->view.get(), 0, 0, 10, 10);
    TweenParams turn;
    turn.rotation = 360;
    turn.time = 2000;
    // Started while the change is still running, so the tween is already active when the old
    // scene's scope is cancelled.
    c.scene("retry")->scope().tween(spinner, turn);
    rig.eng.runFor(100);
    EXPECT_GT(oldTicks, 0) << "the hiding scene still runs during the change";
    rig.eng.runFor(300);
    // 100 + 300 = 400 ms is past the 300 ms change, so the old scene is hidden by now. A 10 ms
    // timer that survived would raise the count many times in the next 600 ms.
    const int atHide = oldTicks;
    rig.eng.runFor(600);
    EXPECT_EQ(oldTicks, atHide);
    // 1000 of the tween's 2000 ms have run, so it is halfway: 180 of 360 degrees. The margin of 10
    // degrees is about 55 ms at an even rate.
    EXPECT_NEAR(spinner->rotation, 180, 10);
}

TEST(Engine, OneFrameRunsItsStepsInTheFixedOrder) {
    Engine eng(headless());
    std::vector<std::string> order;
    auto button = newRect(eng.stage.root.get(), 100, 100, 50, 50);
    button->addTapListener([&](const TapEvent&) {
        order.push_back("input");
        return true;
    });
    // The tap is queued from inside the frame and still has to arrive in it, which works only if
    // scheduled calls run before input.
    eng.atTime(0, [&] {
        order.push_back("scheduled");
        eng.input.queueTap(100, 100);
    });
    // The zero delay here and the zero time of the tween below make both due at once, so a single
    // frame shows every step.
    eng.timers.performWithDelay(0, [&] { order.push_back("timer"); });
    TweenParams p;
    p.time = 0;
    p.alpha = 0.5;
    p.onComplete = [&] { order.push_back("tween"); };
    eng.transition.to(button, p);
    const int ef = eng.addEnterFrameListener([&] { order.push_back("enterFrame"); });
    eng.frame();
    EXPECT_EQ(order, (std::vector<std::string>{"scheduled", "input", "timer", "tween", "enterFrame"}));
    eng.removeEnterFrameListener(ef);
    eng.runFor(1000);
    // One frame from the direct call and 60 from the 1000 ms make 61. The order keeps its five
    // entries, because the listener was removed and the other callbacks each ran once.
    EXPECT_EQ(eng.frameCount(), 61u);
    EXPECT_EQ(order.size(), 5u);
}

TEST(Engine, ScheduledCallsRunInTimeOrderBeforeTheirFrame) {
    Engine eng(headless());
    std::vector<std::pair<std::string, double>> ran;
    // Given out of time order on purpose: the call for 500 is registered before the two for 100.
    eng.atTime(500, [&] { ran.push_back({"late", eng.clock.now()}); });
    eng.atTime(100, [&] { ran.push_back({"early", eng.clock.now()}); });
    eng.atTime(100, [&] { ran.push_back({"early-second", eng.clock.now()}); });
    eng.runFor(1000);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, "early");
    EXPECT_EQ(ran[1].first, "early-second");
    EXPECT_EQ(ran[2].first, "late");
    // A call runs with the first frame that reaches its time, so it can be late by less than one
    // frame but never early. The 1e-6 allows for rounding in the summed frame times.
    EXPECT_GE(ran[0].second, 100 - 1e-6);
    EXPECT_LT(ran[0].second, 100 + Engine::kFrameMs);
    EXPECT_GE(ran[2].second, 500 - 1e-6);
}

TEST(Engine, WallClockAndSeedFollowTheConfiguredStart) {
    Engine a(headless()), b(headless());
    EXPECT_EQ(a.clock.wallSeconds(), 1'700'000'000);
    a.runFor(2000);
    EXPECT_EQ(a.clock.wallSeconds(), 1'700'000'002);
    // Midday keeps the date the same whether it is read in UTC or in a local zone less than twelve
    // hours away.
    a.clock.setWall(1'704'067'200 + 12 * 3600);  // midday, 1 January 2024 (UTC)
    EXPECT_EQ(a.clock.year(), 2024);
    EXPECT_EQ(a.clock.dayOfYear(), 1);
    // By now a has run for two seconds and had its wall clock set, and b has done neither. Equal
    // draws show that neither action uses up random numbers or seeds the generator again.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a.random.range(1, 6), b.random.range(1, 6));
}

TEST(Random, RangeBoundsAreInclusiveAndMadeWhole) {
    Random r(42);
    bool seenLo = false, seenHi = false;
    for (int i = 0; i < 2000; ++i) {
        // The lower bound is rounded up and the upper one down: 1.5 becomes 2 and 4.9 becomes 4.
        const auto v = r.range(1.5, 4.9);  // whole numbers 2..4
        ASSERT_GE(v, 2);
        ASSERT_LE(v, 4);
        // With three possible values, 2000 draws make it all but certain that both ends turn up,
        // and the fixed seed makes each run the same.
        seenLo |= v == 2;
        seenHi |= v == 4;
        const double f = r.fraction();
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    EXPECT_TRUE(seenLo && seenHi);
    // Bounds in the wrong order are not swapped: the first one is returned.
    EXPECT_EQ(r.range(7, 3), 7);
    EXPECT_EQ(r.range(5, 5), 5);
}

TEST(Alerts, ScriptedAlertIsTracedAndAnsweredByLabel) {
    Clock clock(true, 1);
    Trace trace(clock);
    trace.keepInMemory(true);
    ScriptedAlerts alerts(trace);
    int pressed = 0;
    alerts.showAlert("Network", "No internet connection", {"Retry", "OK"}, [&](int i) { pressed = i; });
    ASSERT_TRUE(alerts.isShowing());
    // A label the alert does not have is refused and leaves the alert open for the next press.
    EXPECT_FALSE(alerts.press("Cancel"));
    EXPECT_TRUE(alerts.press("OK"));
    // Buttons are counted from 1, so "OK", the second label, gives 2.
    EXPECT_EQ(pressed, 2);
    EXPECT_FALSE(alerts.isShowing());
    EXPECT_FALSE(alerts.press("OK"));
    ASSERT_GE(trace.lines().size(), 1u);
    const auto& shown = trace.lines().front();
    EXPECT_EQ(shown["event"], "alert");
    EXPECT_EQ(shown["text"], "No internet connection");
    EXPECT_EQ(shown["buttons"], nlohmann::json({"Retry", "OK"}));

    HeadlessUrlOpener urls(trace);
    urls.openURL("itms-apps://itunes.apple.com/app/id123");
    urls.openURL("https://example.org/help");
    // The address's scheme decides the event's name. Reading the last two lines also shows that
    // the second opening added exactly one line.
    EXPECT_EQ(trace.lines()[trace.lines().size() - 2]["event"], "store-page");
    EXPECT_EQ(trace.lines().back()["event"], "url");
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(Engine, HeadlessDrawingGoesThroughTheSoftwareRenderer) {
    EngineConfig cfg = headless();
    // Makes a headless engine create a renderer, which the screenshot below needs.
    cfg.render = true;
    Engine eng(cfg);
    ASSERT_NE(eng.renderer, nullptr);
    newRect(eng.stage.scenes.get(), 600, 400, 300, 200)->setFillColour(1, 0, 0);
    eng.runFor(100);
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(eng.renderer->screenshot((dir / "frame.png").string()));
    int w = 0, h = 0;
    EXPECT_TRUE(ImageFolder(dir.string()).size("frame.png", w, h));
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 800);
    std::filesystem::remove_all(dir);
}

// Two engines in one process, each with its own asset folder, neither seeing the other's: each
// sizes its pictures from its own folder and measures texts with its own fonts, whichever engine
// was made last.
TEST(Engine, TwoEnginesInOneProcessKeepToTheirOwnAssetFolders) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-two-engines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "images");
    // Writes only the start of a PNG, up to its width and height, with no pixel data: enough to
    // ask for a size, not to draw a picture. Each side is a single byte, so 255 is the largest it
    // can hold.
    const auto writeHeader = [](const std::filesystem::path& file, unsigned char w, unsigned char h) {
        const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                        'I',  'H', 'D', 'R', 0,    0,    0,    w,    0, 0, 0, h};
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    };
    writeHeader(dir / "images" / "block.png", 30, 20);
    writeHeader(dir / "images" / "retry_icon.png", 7, 9);  // a name the shipped folder has too
    EngineConfig shippedCfg = headless();
    shippedCfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
    EngineConfig ownCfg = headless();
    ownCfg.assetRoot = dir.string();
    Engine shipped(shippedCfg);
    Engine own(ownCfg);
    Engine shippedAgain(shippedCfg);  // made last: changes nothing for the other two

    auto ownBlock = newImage(own.images, own.stage.scenes.get(), "block.png");
    auto ownRetry = newImage(own.images, own.stage.scenes.get(), "retry_icon.png");
    auto shippedRetry = newImage(shipped.images, shipped.stage.scenes.get(), "retry_icon.png");
    // A picture missing from the folder still gives an image object, with a width of 0, so callers
    // get no null to check for.
    auto shippedBlock = newImage(shipped.images, shipped.stage.scenes.get(), "block.png");
    EXPECT_EQ(ownBlock->width(), 30);
    EXPECT_EQ(ownBlock->height(), 20);
    EXPECT_EQ(ownRetry->width(), 7);
    EXPECT_GT(shippedRetry->width(), 7);
    EXPECT_EQ(shippedBlock->width(), 0);  // not in the shipped folder
    int w = 0, h = 0;
    EXPECT_TRUE(shippedAgain.images.size("retry_icon.png", w, h));
    EXPECT_EQ(w, shippedRetry->width());

    // The shipped folder names "GoodDog"; the other folder has no fonts and falls back.
    const std::string line = "Touch the screen to start";
    // The three texts share line, font name and size, so only the fonts can make their widths
    // differ. newText is given a parent and no engine, so the fonts have to be found through the
    // stage the text is put on.
    auto shippedText = newText(shipped.stage.scenes.get(), line, 0, 0, "GoodDog", 40);
    auto ownText = newText(own.stage.scenes.get(), line, 0, 0, "GoodDog", 40);
    auto againText = newText(shippedAgain.stage.scenes.get(), line, 0, 0, "GoodDog", 40);
    EXPECT_NE(shippedText->width(), ownText->width());
    EXPECT_DOUBLE_EQ(shippedText->width(), againText->width());
    std::filesystem::remove_all(dir);
}

// Scripted calls (scenario lines, tests) run in time order, those of one time in the order they
// were given, a call scheduled by a call included.
TEST(EngineSchedule, CallsRunInTimeOrderAndEqualTimesInTheOrderGiven) {
    Engine eng{headless()};
    std::string ran;
    for (const char* name : {"a", "b", "c"}) eng.atTime(100, [&ran, name] { ran += name; });
    // Runs at 50 and adds "e" for 100, behind the three calls already waiting there. The whole
    // order is then f at 0, d at 50, and a, b, c, e at 100.
    eng.atTime(50, [&] {
        ran += "d";
        eng.atTime(100, [&ran] { ran += "e"; });
    });
    eng.atTime(0, [&ran] { ran += "f"; });
    eng.runFor(200);
    EXPECT_EQ(ran, "fdabce");
}

}  // namespace
}  // namespace engine
