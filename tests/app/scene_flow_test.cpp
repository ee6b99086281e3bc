/*
 * Covers which scenes are thrown away when another is shown, and what the back key does on each
 * platform and screen. The discard table is first checked as a plain function, then seen at work
 * in a running app that goes from the game to the results and back. The app tests call makeEngine,
 * then startApp, and then run the engine for a while after each request so that it can take
 * effect.
 */
#include "app_fixture.h"
#include "scenes/game_single.h"

using quillow::scenesDiscardedBy;

namespace {

// A plain stand-in for the challenges screens: the back-key table counts the back operation itself.
class ChallengesStub : public quillow::AppScene {
public:
    using AppScene::AppScene;
};

}  // namespace

TEST(SceneDiscardTable, EachShownSceneDiscardsItsRow) {
    using V = std::vector<std::string>;
    // Vectors are compared element by element, so the order of the names matters as well as which
    // ones are there.
    EXPECT_EQ(scenesDiscardedBy("game-single", "game-single"),
              (V{"game-multi", "retry", "challenges-multi", "challenges", "splash"}));
    EXPECT_EQ(scenesDiscardedBy("game-multi", "game-single"),
              (V{"game-single", "retry", "challenges-multi", "challenges", "splash"}));
    // For these screens the second argument, the game mode, decides the row: only that mode's game
    // scene is discarded. The game rows above name the other mode's scene instead.
    for (const char* s : {"retry", "challenges", "challenges-multi"}) {
        EXPECT_EQ(scenesDiscardedBy(s, "game-multi"), V{"game-multi"}) << s;
        EXPECT_EQ(scenesDiscardedBy(s, "game-single"), V{"game-single"}) << s;
    }
    EXPECT_TRUE(scenesDiscardedBy("splash", "game-single").empty());
}

TEST_F(AppTest, GameSceneIsRebuiltAfterTheResultsScreen) {
    makeEngine();
    // Switched on before the app starts, so that the game scene's first creation is logged too;
    // the count of two below depends on it.
    eng->composer.keepLifecycleLog = true;
    startApp();
    eng->runFor(100);
    // Used only for the null check. The results screen discards this scene, so the pointer must
    // not be followed after that.
    auto* first = eng->composer.scene("game-single");
    ASSERT_NE(first, nullptr);
    eng->composer.gotoScene("retry");
    eng->runFor(100);
    EXPECT_EQ(eng->composer.currentSceneName(), "retry");
    EXPECT_EQ(eng->composer.scene("game-single"), nullptr) << "the results screen discards the game scene";

    ctx->screenFade("game-single");
    eng->runFor(1000);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(eng->composer.scene("retry"), nullptr) << "the game scene discards the results screen";
    EXPECT_EQ(ctx->transitionOverlay, nullptr) << "the fade's overlay is gone";
    // Each match adds 1. One creation is from start-up and the other from the return, which shows
    // that the scene was built anew and not merely shown again.
    int creates = 0;
    for (const auto& l : eng->composer.lifecycleLog) creates += l == "game-single create";
    EXPECT_EQ(creates, 2);
    // Each later match overwrites the one before, leaving the final completed show, which must be
    // the game reached from the results screen.
    nlohmann::json last;
    for (const auto& l : eng->trace.lines())
        if (l["event"] == "scene" && l["call"] == "show did") last = l;
    EXPECT_EQ(last.value("scene", ""), "game-single");
    EXPECT_EQ(last.value("from_screen", ""), "retry");
}

TEST_F(AppTest, BackKeyTable) {
    struct Case {
        const char* platform;
        const char* scene;
        const char* key;
        const char* phase;
        bool handled;
        bool acts;  // a fade (results) or the back operation (challenges) starts
    };
    // Being handled and acting are separate: in the game on Android the key is consumed but
    // nothing follows, while on the other platforms it is left unhandled.
    const Case cases[] = {
        {"Android", "retry", "back", "up", true, true},
        {"Android", "retry", "back", "down", false, false},
        {"Android", "challenges", "back", "up", true, true},
        {"Android", "challenges-multi", "back", "up", true, true},
        {"Android", "game-single", "back", "up", true, false},
        {"Android", "retry", "a", "up", false, false},
        {"Win", "retry", "back", "up", false, false},
        {"iPhone OS", "retry", "back", "up", false, false},
    };
    for (const auto& c : cases) {
        // The context works on the engine, so it goes first. Each row then starts with a fresh
        // pair, and no overlay or key result carries over.
        ctx.reset();
        eng.reset();
        makeEngine(c.platform);
        // The function looks at ctx when the scene is built, not when it is registered, so it
        // picks up the context of the current row.
        for (const char* stub : {"challenges", "challenges-multi"})
            eng->composer.registerScene(stub, [this] { return std::make_unique<ChallengesStub>(*ctx); });
        startApp(std::nullopt, c.platform);
        eng->composer.gotoScene(c.scene);
        eng->runFor(100);
        // A new counter for each row; ctx->back takes its address, so it must be set again every
        // time round.
        struct Counted final : quillow::ScreenBack {
            int backOps = 0;
            void goBack() override { ++backOps; }
        } counted;
        const int& backOps = counted.backOps;
        ctx->back = &counted;
        eng->input.queueKey({c.key, c.phase});
        // Long enough for the queued key to be delivered, yet short enough that a fade it starts
        // still has its overlay for the check below.
        eng->runFor(20);
        const std::string what = std::string(c.platform) + " " + c.scene + " " + c.key + " " + c.phase;
        EXPECT_EQ(eng->input.lastKeyHandled(), c.handled) << what;
        EXPECT_EQ(ctx->transitionOverlay != nullptr || backOps > 0, c.acts) << what;
    }
}
