#include "scenes/game_scene.h"

#include "game/boost.h"
#include "game/bricks.h"
#include "game/colour_marks.h"
#include "game/fingers.h"
#include "game/game_end.h"
#include "game/landing.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/palettes.h"
#include "game/play_field.h"
#include "game/push.h"
#include "game/scene_sounds.h"
#include "game/start_overlay.h"
#include "game/tutorial.h"

namespace quillow {

namespace {

engine::TweenParams fadeTo(double alpha, double time, double delay = 0) {
    engine::TweenParams p;
    p.alpha = alpha;
    p.time = time;
    p.delay = delay;
    return p;
}

}  // namespace

void GameScene::create(const engine::SceneParams& params) {
    auto& eng = ctx.engine;
    eng.random.seed(static_cast<uint64_t>(eng.clock.wallSeconds()));
    startGameWorld(eng);
    ctx.setFonts();

    g_ = GameState{};
    g_.rules = rules_;
    g_._w = eng.contentWidth();
    g_._h = eng.contentHeight();
    g_.centerX = g_._w / 2;
    g_.centerY = g_._h / 2;
    g_.isSmallerDevice = ctx.isSmallerDevice();
    g_.livesNum = livesAtStart(ctx.box);
    g_.sceneGroup = view;
    g_.onMiss = [this](Brick& b) { missBrick(ctx, g_, b); };
    loadSceneSounds(ctx, g_);

    const std::vector<Rgb> barColours = choosePalette(ctx, g_);
    buildPlayField(ctx, g_, barColours);
    if (g_.rules.boostMeter) {
        buildBoostText(ctx, g_);
        g_.boostStep = [this] { boostStep(ctx, g_); };
    }
    addFingerBodies(ctx, g_);
    g_.onLose = [this] { endGame(); };
    fillLivesRow(g_);
    buildStartIcons(ctx, g_);
    overlayEntrance(ctx, g_, params.from_screen);
    startTouchHints(ctx, g_);
}

void GameScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    if (phase != engine::ScenePhase::Did) return;
    startGameWorld(ctx.engine);  // the scene this one replaced may have stopped the world
    collisionListener_ =
        ctx.engine.physics.addCollisionListener([this](const engine::CollisionEvent& e) { onCollision(ctx, g_, e); });
    after(250, [this] { addOverlayListeners(ctx, g_, [this] { return startGame(); }); });
    if (!g_.rules.colourMatching) return;
    if (ctx.colourMarks) applyColourMarks(true);
    if (ctx.engine.config.platform.isDesktop()) {
        marksKeyListener_ = ctx.engine.input.addKeyListener([this](const engine::KeyEvent& e) {
            if (e.keyName != "m" || e.phase != "down") return false;
            ctx.colourMarks = !ctx.colourMarks;
            applyColourMarks(ctx.colourMarks);
            if (ctx.colourMarksToggled) ctx.colourMarksToggled(ctx.colourMarks);
            return true;
        });
    }
}

void GameScene::applyColourMarks(bool on) {
    setColourMarks(g_, on);
    if (on && !marksFrame_) marksFrame_ = ctx.engine.addEnterFrameListener([this] { updateColourMarks(g_); });
    if (!on && marksFrame_) {
        ctx.engine.removeEnterFrameListener(marksFrame_);
        marksFrame_ = 0;
    }
}

void GameScene::onHide(engine::ScenePhase phase) {
    if (phase == engine::ScenePhase::Will) {
        removePlayListeners();
        tearDownGameScene(ctx, g_);
        return;
    }
    clearPlayField(ctx, g_);
    ctx.engine.physics.stop();
    releaseSceneSounds(ctx, g_);
}

void GameScene::destroy() {
    // Normally gone with the hide already; a scene discarded unseen must not leave them behind.
    if (marksKeyListener_) ctx.engine.input.removeKeyListener(marksKeyListener_);
    if (marksFrame_) ctx.engine.removeEnterFrameListener(marksFrame_);
    marksKeyListener_ = marksFrame_ = 0;
    clearPlayField(ctx, g_);
}

engine::TimerRef GameScene::after(double ms, std::function<void()> fn) {
    auto t = ctx.engine.timers.performWithDelay(ms, std::move(fn));
    g_.sceneTimers.push_back(t);
    return t;
}

bool GameScene::startGame() {
    if (g_.game_started) return true;
    removeOverlayListeners(g_);
    if (tutorialDone(ctx, g_)) {
        normalStart();
    } else {
        tutorialStart(ctx, g_);
    }
    if (!g_.paletteName.empty()) showPaletteName();
    addFingerListener();
    dismissOverlay(ctx, g_);
    ctx.playSound(ctx.swishSound);
    g_.game_started = true;
    ctx.engine.trace.emit("start", {{"scene", sceneName}, {"palette", g_.myColor + 1}});
    return true;
}

void GameScene::normalStart() {
    if (g_.rules.spawnDelayMs > 0) {
        after(g_.rules.spawnDelayMs, [this] { startTimers(); });
    } else {
        startTimers();
    }
    after(2000, [this] { revealScoreAndLives(); });
    revealLine(ctx, g_);
    if (g_.boostCap) g_.boostCap->alpha = 1;
    setNextLinePos(ctx, g_);
}

void GameScene::startTimers() {
    auto& timers = ctx.engine.timers;
    g_.addBricksTimer = timers.performWithDelay(
        g_.rules.spawnPeriodMs, [this] { addBricks(ctx, g_); }, 0);
    g_.moveBricksTimer = timers.performWithDelay(
        g_.rules.risePeriodMs, [this] { moveBricks(ctx, g_); }, 0);
    g_.checkWinTimer = timers.performWithDelay(
        110, [this] { checkWin(ctx, g_); }, 0);
    g_.exploitOneTimer = timers.performWithDelay(
        800, [this] { exploitOne(g_); }, 0);
}

void GameScene::revealScoreAndLives() {
    auto& tr = ctx.engine.transition;
    tr.to(g_.scoreText, fadeTo(1, 400));
    tr.to(g_.scoreLabel, fadeTo(1, 400));
    tr.to(g_.lifeBrickGroup, fadeTo(1, 100));
}

// The palette's name, in the theme font by the top right corner: it fades in after 1200 ms and
// out again at 4100 ms, and stays in the scene, invisible.
void GameScene::showPaletteName() {
    g_.paletteText = engine::newText(g_.sceneGroup.get(), g_.paletteName, g_._w - 40, 200, ctx.customThemeFont,
                                     g_.isSmallerDevice ? 75 : 80);
    g_.paletteText->anchorX = 1;
    g_.paletteText->align = engine::Align::Right;
    g_.paletteText->setFillColor(col(65), col(64), col(66));
    g_.paletteText->alpha = 0;
    auto& tr = ctx.engine.transition;
    tr.to(g_.paletteText, fadeTo(1, 800, 1200));
    tr.to(g_.paletteText, fadeTo(0, 800, 4100));
}

void GameScene::addFingerListener() {
    fingerListener_ =
        ctx.engine.input.addTouchListener([this](const engine::TouchEvent& e) { return fingerMove(ctx, g_, e); });
    // On the desktop each held arrow key (or A/D) is one finger on its half.
    ctx.engine.input.setKeyTouches({{"left", true}, {"a", true}, {"right", false}, {"d", false}});
}

void GameScene::removePlayListeners() {
    if (marksKeyListener_) ctx.engine.input.removeKeyListener(marksKeyListener_);
    if (marksFrame_) ctx.engine.removeEnterFrameListener(marksFrame_);
    marksKeyListener_ = marksFrame_ = 0;
    if (fingerListener_) ctx.engine.input.removeTouchListener(fingerListener_);
    if (collisionListener_) ctx.engine.physics.removeCollisionListener(collisionListener_);
    fingerListener_ = collisionListener_ = 0;
    ctx.engine.input.setKeyTouches({});
}

// The stuck-block rule ends the game through the game-over sequence.
void GameScene::endGame() { onLose(ctx, g_); }

GameState* runningGame(engine::Engine& eng) {
    const std::string current = eng.composer.currentSceneName();
    if (current != "game-single" && current != "game-multi") return nullptr;
    auto* scene = dynamic_cast<GameScene*>(eng.composer.scene(current));
    return scene ? &scene->state() : nullptr;
}

}  // namespace quillow
