/*
 * Builds a game scene and runs it from the start overlay to the end of play, under the rules of
 * one mode. create resets the state and fills in the field before anything is built on it; onShow
 * adds the collision listener and, a little later, the overlay's tap, which leads to startGame.
 * From there the tutorial or the normal start sets play going, with timers and callbacks working
 * on the one shared g_. Hiding or removing the scene leads to tearDown.
 */
#include "scenes/game_scene.h"

#include "game/blocks.h"
#include "game/boost.h"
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

void GameScene::create(const engine::SceneParams& params) {
    auto& eng = ctx.engine;
    eng.random.seed(static_cast<uint64_t>(eng.clock.wallSeconds()));
    startGameWorld(scope());
    ctx.setFonts();
    eng.input.wantMoves(false);  // nothing in play reads a touch's moves

    // The reset comes before the field values and callbacks below, which it would wipe. The build
    // functions are handed the field, so it is filled in before they run.
    g_ = GameState{};
    g_.field.rules = rules_;
    g_.field.scope = &scope();
    g_.field.width = eng.contentWidth();
    g_.field.height = eng.contentHeight();
    g_.field.centerX = g_.field.width / 2;
    g_.field.centerY = g_.field.height / 2;
    g_.field.isSmallerDevice = ctx.isSmallerDevice();
    g_.lives.livesNum = livesAtStart(ctx.profile());
    g_.field.sceneGroup = view;
    g_.onMiss = [this](Block& b) { missBlock(ctx, g_, b); };
    loadSceneSounds(ctx, g_.field, g_.lives);

    const std::vector<Rgb> barColours = choosePalette(ctx, g_.field);
    buildPlayField(ctx, g_, barColours);
    if (g_.field.rules.boostMeter) {
        buildBoostText(ctx, g_.field, g_.overlay, g_.boost);
        g_.boost.boostStep = [this] { boostStep(ctx, g_.field, g_.line, g_.boost); };
    }
    addFingerBodies(ctx, g_.field);
    g_.onLose = [this] { endGame(); };
    fillLivesRow(g_.field, g_.lives);
    buildStartIcons(ctx, g_.field, g_.overlay);
    overlayEntrance(g_.field, g_.overlay, params.from_screen);
    startTouchHints(g_.field, g_.overlay);
}

void GameScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    if (phase != engine::ScenePhase::Did) return;
    collisionListener_ = scope().onCollision([this](const engine::CollisionEvent& e) { onCollision(ctx, g_, e); });
    // For the first 250 ms a tap on the overlay cannot start the game, as its listeners are not
    // there yet.
    scope().after(250, [this] { addOverlayListeners(ctx, g_.field, g_.overlay, [this] { return startGame(); }); });
    if (!g_.field.rules.colourMatching) return;
    if (ctx.colourMarks) applyColourMarks(true);
    if (ctx.engine.config.platform.isDesktop()) {
        marksKeyListener_ = scope().onKey([this](const engine::KeyEvent& e) {
            // Other keys, and this key's release, are reported as not handled. The choice is kept
            // in ctx, where the next colour-matching game finds it when it is shown.
            if (e.keyName != "m" || e.phase != "down") return false;
            ctx.colourMarks = !ctx.colourMarks;
            applyColourMarks(ctx.colourMarks);
            if (ctx.colourMarksKeeper) ctx.colourMarksKeeper->keepColourMarks(ctx.colourMarks);
            return true;
        });
    }
}

void GameScene::applyColourMarks(bool on) {
    setColourMarks(g_, on);
    // An id of 0 means no listener, so switching on twice adds no second frame update.
    if (on && !marksFrame_) marksFrame_ = scope().onEnterFrame([this] { updateColourMarks(g_); });
    if (!on && marksFrame_) {
        scope().removeListener(marksFrame_);
        marksFrame_ = 0;
    }
}

// The game ends as the scene starts to hide; what is left ends with the scene's scope, which the
// scene manager cancels once the scene has hidden, or removes it.
void GameScene::onHide(engine::ScenePhase phase) {
    if (phase == engine::ScenePhase::Will) tearDown();
}

void GameScene::destroy() { tearDown(); }  // removed while showing

void GameScene::tearDown() {
    // A scene can hide and later be destroyed, reaching this twice; only the first call does the
    // work. The play listeners go first, so no touch or collision reaches a state already taken
    // down.
    if (tornDown_) return;
    tornDown_ = true;
    removePlayListeners();
    tearDownGameScene(ctx, g_);
}

bool GameScene::startGame() {
    // A repeated call reports the tap as handled and starts nothing again, so the timers and the
    // finger listener are not doubled.
    if (g_.overlay.gameStarted) return true;
    removeOverlayListeners(g_.overlay);
    if (tutorialDone(ctx, g_.field)) {
        normalStart();
    } else {
        tutorialStart(ctx, g_);
    }
    if (!g_.field.paletteName.empty()) showPaletteName();
    addFingerListener();
    dismissOverlay(g_.field, g_.overlay);
    ctx.playSound(g_.field.swishSound);
    g_.overlay.gameStarted = true;
    ctx.engine.trace.emit("start", {{"scene", sceneName}, {"palette", g_.field.paletteIndex + 1}});
    return true;
}

void GameScene::normalStart() {
    // The delay holds back all the timers, the rising and the win check as well as the spawning,
    // while the line and the boost cap are revealed at once.
    if (g_.field.rules.spawnDelayMs > 0) {
        scope().after(g_.field.rules.spawnDelayMs, [this] { startTimers(); });
    } else {
        startTimers();
    }
    scope().after(2000, [this] { revealScoreAndLives(); });
    revealLine(g_.field, g_.line);
    if (g_.boost.boostCap) g_.boost.boostCap->alpha = 1;
    setNextLinePos(ctx, g_.field, g_.line);
}

void GameScene::startTimers() {
    auto& s = scope();
    if (g_.field.rules.spawning)
        g_.timers.addBricksTimer = s.every(g_.field.rules.spawnPeriodMs, [this] { addBricks(ctx, g_); });
    g_.timers.moveBricksTimer = s.every(g_.field.rules.risePeriodMs, [this] { moveBricks(ctx, g_.blocks, g_.onMiss); });
    g_.timers.checkWinTimer = s.every(110, [this] { checkWin(ctx, g_.field, g_.line, g_.boost, g_.blocks); });
    // onLose was bound to endGame in create, so this timer can end the game without a miss.
    g_.timers.exploitOneTimer = s.every(800, [this] { exploitOne(g_.blocks, g_.onLose); });
}

void GameScene::revealScoreAndLives() {
    auto& s = scope();
    s.tween(g_.blocks.scoreText, engine::fadeTo(1, 400));
    s.tween(g_.blocks.scoreLabel, engine::fadeTo(1, 400));
    s.tween(g_.lives.lifeIconGroup, engine::fadeTo(1, 100));
}

// The palette's name, in the theme font by the top right corner: it fades in after 1200 ms and
// out again at 4100 ms, and stays in the scene, invisible.
void GameScene::showPaletteName() {
    g_.paletteText = engine::newText(g_.field.sceneGroup.get(), g_.field.paletteName, g_.field.width - 40, 200,
                                     ctx.customThemeFont, g_.field.isSmallerDevice ? 75 : 80);
    g_.paletteText->anchorX = 1;
    g_.paletteText->align = engine::Align::Right;
    tint(*g_.paletteText, {65, 64, 66});
    g_.paletteText->alpha = 0;
    auto& s = scope();
    // The last number is a delay: the name is fully visible from 2000 ms (1200 + 800) to 4100 ms
    // and gone at 4900 ms.
    s.tween(g_.paletteText, engine::fadeTo(1, 800, 1200));
    s.tween(g_.paletteText, engine::fadeTo(0, 800, 4100));
}

void GameScene::addFingerListener() {
    fingerListener_ =
        scope().onTouch([this](const engine::TouchEvent& e) { return fingerMove(g_.field, g_.fingers, e); });
    // On the desktop each held arrow key (or A/D) is one finger on its half.
    scope().setKeyTouches({{"left", true}, {"a", true}, {"right", false}, {"d", false}});
}

void GameScene::removePlayListeners() {
    if (marksKeyListener_) scope().removeListener(marksKeyListener_);
    if (marksFrame_) scope().removeListener(marksFrame_);
    // Ids go back to 0 so that a repeated call removes no listener twice.
    marksKeyListener_ = marksFrame_ = 0;
    if (fingerListener_) scope().removeListener(fingerListener_);
    if (collisionListener_) scope().removeListener(collisionListener_);
    fingerListener_ = collisionListener_ = 0;
    scope().setKeyTouches({});
}

// The stuck-block rule ends the game through the game-over sequence.
void GameScene::endGame() { onLose(ctx, g_); }

GameState* runningGame(engine::Engine& eng) {
    const std::string current = eng.composer.currentSceneName();
    if (!isGameScene(current)) return nullptr;
    // The cast gives null for a null scene as well as for another type. The pointer returned is to
    // the scene's own member, so it must not be kept once the scene is removed.
    auto* scene = dynamic_cast<GameScene*>(eng.composer.scene(current));
    return scene ? &scene->state() : nullptr;
}

}  // namespace quillow
