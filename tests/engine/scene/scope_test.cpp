#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/headless_config.h"

namespace engine {
namespace {

EngineConfig headless() { return test::headlessConfig(); }

// One of each kind a scope can own, each counting when it runs.
struct Started {
    int timer = 0, repeat = 0, tweenDone = 0, frames = 0, touches = 0, keys = 0;
    // Kept so that a test can see from its alpha how far the fade got.
    ObjectRef box;
    // The callbacks capture this object's address, so it must stay where it is, neither moved nor
    // destroyed, for as long as the scope can still call them.
    void startIn(Scope& s, Engine& eng) {
        box = newRect(eng.stage.root.get(), 600, 400, 10, 10);
        s.after(50, [this] { ++timer; });
        s.every(20, [this] { ++repeat; });
        auto p = fadeTo(0, 100);
        p.onComplete = [this] { ++tweenDone; };
        s.tween(box, p);
        s.onEnterFrame([this] { ++frames; });
        s.onTouch([this](const TouchEvent& e) {
            // Adds 1 for the start of a touch and 0 for other phases, so one touch with a start
            // and an end counts once.
            touches += e.phase == Phase::Began;
            return false;
        });
        s.onKey([this](const KeyEvent&) {
            ++keys;
            return false;
        });
    }
    // A single sum is enough to spot a stray call, because the counters never go down.
    int total() const { return timer + repeat + tweenDone + frames + touches + keys; }
};

// Queues one complete touch and one key press. The touch is at 10, 10, well away from the boxes
// around 600, 400.
void feedInput(Engine& eng) {
    eng.input.queueTouch({5, Phase::Began, 10, 10, 10, 10});
    eng.input.queueTouch({5, Phase::Ended, 10, 10, 10, 10});
    eng.input.queueKey({"a", "down"});
}

TEST(Scope, CancelEndsOnlyWhatItStartedAndRunsNoCompletion) {
    Engine eng(headless());
    Scope mine(eng), other(eng);
    Started a, b;
    a.startIn(mine, eng);
    b.startIn(other, eng);
    bool collided = false;
    mine.onCollision([&](const CollisionEvent&) { collided = true; });
    // Six things come from the helper and the collision listener is the seventh.
    EXPECT_EQ(mine.activeCount(), 7u);

    // 30 ms is long enough for the fade to begin but too short for the 50 ms timer or the 100 ms
    // tween to finish, so the cancel catches both halfway.
    eng.runFor(30);
    const int before = a.total();
    mine.cancel();
    EXPECT_EQ(mine.activeCount(), 0u);
    feedInput(eng);
    eng.runFor(200);
    EXPECT_EQ(a.total(), before) << "nothing of the cancelled scope runs again";
    EXPECT_EQ(a.tweenDone, 0) << "cancelling never completes a tween";
    EXPECT_LT(a.box->alpha, 1) << "the tween stopped where it was";
    EXPECT_GT(a.box->alpha, 0);
    EXPECT_FALSE(collided);

    // The other scope has had 30 + 200 = 230 ms: its 50 ms timer and 100 ms tween are done, its 20
    // ms repeat has had time for up to 11 calls, and about 13 frames have passed.
    EXPECT_EQ(b.timer, 1) << "the other scope runs on";
    EXPECT_GT(b.repeat, 5);
    EXPECT_EQ(b.tweenDone, 1);
    EXPECT_EQ(b.touches, 1);
    EXPECT_EQ(b.keys, 1);
    EXPECT_GT(b.frames, 10);

    // Still usable after a cancel.
    int later = 0;
    mine.after(10, [&] { ++later; });
    eng.runFor(50);
    EXPECT_EQ(later, 1);
}

TEST(Scope, DestructorCancelsAndOtherScopesAndTheEngineStayUntouched) {
    Engine eng(headless());
    Started a;
    int plain = 0;
    eng.timers.performWithDelay(50, [&] { ++plain; });
    {
        // The scope is gone before the first frame runs, so the counters must stay at exactly 0.
        // The timer set directly on the engine belongs to no scope and still fires.
        Scope s(eng);
        a.startIn(s, eng);
    }
    feedInput(eng);
    eng.runFor(200);
    EXPECT_EQ(a.total(), 0);
    EXPECT_EQ(plain, 1);
}

// Handles of ended timers and tweens stay with their holders for a while (a scope trims them in
// batches; the app's scope lives as long as the game). What the callbacks captured goes as soon as
// they have ended, so held handles keep no covers, closures or objects of past scenes alive.
TEST(Scope, EndedTimersAndTweensLetGoOfWhatTheirCallbacksHeld) {
    Engine eng(headless());
    Scope s(eng);
    using Held = std::shared_ptr<int>;
    struct Case {
        const char* what;
        // Timers and tweens are different types; returning them as untyped shared pointers lets
        // one list hold both kinds and still keep them alive.
        std::function<std::shared_ptr<void>(Scope&, Engine&, Held)> start;
    };
    const Case cases[] = {
        {"a timer that fired", [](Scope& sc, Engine&, Held h) { return sc.after(10, [h] { ++*h; }); }},
        {"a repeating timer that ran out",
         [](Scope& sc, Engine&, Held h) {
             return sc.every(
                 10, [h] { ++*h; }, 3);
         }},
        {"a cancelled timer",
         [](Scope& sc, Engine&, Held h) {
             // This would fire long after the 200 ms run, so what it captured can be released in
             // time only through the cancel. The 500 ms tweens below work in the same way.
             auto t = sc.after(1000, [h] { ++*h; });
             sc.cancel(t);
             return t;
         }},
        {"a completed tween",
         [](Scope& sc, Engine& e, Held h) {
             auto p = fadeTo(0, 50);
             p.onComplete = [h] { ++*h; };
             return sc.tween(newRect(e.stage.root.get(), 0, 0, 5, 5), p);
         }},
        {"a cancelled tween",
         [](Scope& sc, Engine& e, Held h) {
             auto p = fadeTo(0, 500);
             p.onComplete = [h] { ++*h; };
             auto t = sc.tween(newRect(e.stage.root.get(), 0, 0, 5, 5), p);
             sc.cancel(t);
             return t;
         }},
        {"a tween whose object went",
         [](Scope& sc, Engine& e, Held h) {
             auto box = newRect(e.stage.root.get(), 0, 0, 5, 5);
             auto p = fadeTo(0, 500);
             p.onComplete = [h] { ++*h; };
             auto t = sc.tween(box, p);
             box->removeSelf();
             return t;
         }},
        {"a value tween",
         [](Scope& sc, Engine&, Held h) {
             // Here both the reading and the writing function hold the value, so both must be let
             // go.
             return sc.tweenValue([h] { return double(*h); }, [h](double v) { *h = int(v); }, 10, timed(50));
         }},
    };
    std::vector<std::shared_ptr<void>> handles;  // held on purpose, as a scope or a game holds them
    // Weak pointers watch without keeping alive: one expires when the last callback copy of its
    // value is gone.
    std::vector<std::weak_ptr<int>> watched;
    for (const auto& c : cases) {
        auto held = std::make_shared<int>(0);
        watched.push_back(held);
        handles.push_back(c.start(s, eng, std::move(held)));
    }
    eng.runFor(200);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(watched[i].expired()) << cases[i].what << " still holds what its callback captured";
}

// A callback may cancel its own scope: it finishes, and nothing else of the scope runs after it,
// not even a listener or timer due later in the same frame.
TEST(Scope, CancelFromInsideItsOwnCallbacks) {
    Engine eng(headless());
    // Each round lets a different kind of callback do the cancelling, with a fresh scope on the
    // same engine.
    for (const std::string where : {"timer", "tween", "frame", "touch", "key"}) {
        auto s = std::make_unique<Scope>(eng);
        std::vector<std::string> ran;
        auto box = newRect(eng.stage.root.get(), 600, 400, 10, 10);
        auto cancelIf = [&](const std::string& who) {
            // The name is noted before the cancel, so the canceller should be the last entry;
            // anything after it ran when it should not have.
            ran.push_back(who);
            if (who == where) s->cancel();
        };
        s->after(0, [&] { cancelIf("timer"); });
        // Due in the same frame as the timer above, so in the "timer" round it is already waiting
        // when the scope is cancelled.
        s->after(0, [&] { ran.push_back("second timer"); });
        auto p = fadeTo(0, 0);
        p.onComplete = [&] { cancelIf("tween"); };
        s->tween(box, p);
        s->onTouch([&](const TouchEvent&) {
            cancelIf("touch");
            return false;
        });
        s->onTouch([&](const TouchEvent&) {
            ran.push_back("second touch");
            return false;
        });
        s->onKey([&](const KeyEvent&) {
            cancelIf("key");
            return false;
        });
        s->onEnterFrame([&] { cancelIf("frame"); });
        feedInput(eng);
        eng.runFor(100);
        ASSERT_FALSE(ran.empty()) << where;
        EXPECT_EQ(ran.back(), where) << where << ": the cancelling callback ran last";
        // Exactly one call matters for the kinds that would come again: the touch listener would
        // also get the end of the touch, and the frame listener would get the following frames.
        EXPECT_EQ(std::count(ran.begin(), ran.end(), where), 1) << where;
        EXPECT_EQ(s->activeCount(), 0u) << where;
        box->removeSelf();
    }
}

TEST(Scope, RemovedListenerStops) {
    Engine eng(headless());
    Scope s(eng);
    int frames = 0;
    const int id = s.onEnterFrame([&] { ++frames; });
    eng.runFor(50);
    s.removeListener(id);
    const int seen = frames;
    eng.runFor(50);
    EXPECT_EQ(frames, seen);
    EXPECT_EQ(s.activeCount(), 0u);
}

// What a scope borrows from the engine ends with it, and only its own: the physics world it uses
// (another scope's use gives a fresh world without the first one's bodies), the sounds it loaded,
// the shared sounds it silences and the keys it made fingers.
TEST(Scope, TheWorldSoundsAndKeyFingersItTakesEndWithIt) {
    EngineConfig cfg = headless();
    cfg.assetRoot = std::string(QUILLOW_SOURCE_DIR) + "/assets";
    Engine eng(cfg);
    Scope first(eng), second(eng);
    auto a = newRect(eng.stage.root.get(), 100, 100, 10, 10), b = newRect(eng.stage.root.get(), 300, 100, 10, 10);
    first.useWorld();
    eng.physics.addBody(a, BodyType::Dynamic);
    EXPECT_EQ(eng.physics.bodyCount(), 1u);
    second.useWorld();
    EXPECT_EQ(eng.physics.bodyCount(), 0u) << "the first scope's bodies went with its world";
    EXPECT_EQ(a->body(), nullptr);
    eng.physics.addBody(b, BodyType::Dynamic);
    first.cancel();  // ends no world it no longer has
    first.stopWorld();
    EXPECT_TRUE(eng.physics.running());
    EXPECT_EQ(eng.physics.bodyCount(), 1u);

    const SoundRef own = second.loadStream("swish.wav"), shared = eng.audio.loadSound("plop1.wav");
    ASSERT_TRUE(own && shared);
    second.silenceAtEnd(shared);
    eng.audio.play(own);
    eng.audio.play(shared);
    second.setKeyTouches({{"left", true}});
    EXPECT_TRUE(eng.input.keyTouchesOn());
    eng.runFor(50);
    int busy = 0;
    for (int c = 1; c <= Audio::kChannels; ++c) busy += eng.audio.isChannelPlaying(c);
    EXPECT_EQ(busy, 2);

    second.cancel();
    EXPECT_FALSE(eng.physics.running());
    EXPECT_TRUE(own->released);
    EXPECT_FALSE(shared->released) << "silenced, not released: it is shared";
    for (int c = 1; c <= Audio::kChannels; ++c) EXPECT_FALSE(eng.audio.isChannelPlaying(c)) << c;
    EXPECT_FALSE(eng.input.keyTouchesOn());
}

}  // namespace
}  // namespace engine
