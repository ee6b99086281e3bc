#include "game/start_overlay.h"

#include "app/playlist.h"
#include "app/scene_flow.h"
#include "game/game_state.h"

namespace quillow {

namespace {

constexpr double kIconScale = 0.45;
constexpr double kIconAwayY = -100;
constexpr double kHintScale = 0.8, kHintZoomMs = 800;
const Rgb kDifficultyColour{65, 64, 66};

struct IconPlace {
    std::shared_ptr<engine::Image> StartOverlayState::*icon;
    const char* name;
    const char* file;
    double upDy;     // y when up, from centerY
    double delayMs;  // of the drop-in and of the leave
};

// The icons, with where they stand when up and when each one moves in and out.
const IconPlace kIcons[] = {
    {&StartOverlayState::challengesIcon, "challenges", "challenges-icon11.png", -280, 60},
    {&StartOverlayState::musicOnIcon, "musicOn", "music-icon-on11.png", -230, 140},
    {&StartOverlayState::musicOffIcon, "musicOff", "music-icon-off11.png", -230, 140},
    {&StartOverlayState::multiIcon, "multiIcon", "multi-icon.png", -65, 140},
    {&StartOverlayState::singleIcon, "singleIcon", "single-icon.png", -65, 140},
};

double gameModePosY(const GameState& g) { return g.field.centerY - 65; }
double tutTextLeft(const GameState& g) { return g.overlay.tutText->contentBounds().xMin; }
double tutTextRight(const GameState& g) { return g.overlay.tutText->contentBounds().xMax; }

std::shared_ptr<engine::Image> hintImage(GameState& g, const char* file, double x, double y, double scale,
                                         double alpha) {
    auto img = engine::newImage(g.field.scope->engine().images, g.overlay.tutorial_group.get(), file);
    img->setPosition(x, y);
    img->xScale = img->yScale = scale;
    img->alpha = alpha;
    return img;
}

void buildTouchHints(GameState& g) {
    // The colour mode keeps its hints nearer the screen's edges, clear of the three bars' texts.
    const bool nearEdges = g.field.rules.colourMatching;
    const double y = g.field.centerY + (nearEdges ? 220 : 240);
    const double leftX = nearEdges ? 134 : tutTextLeft(g) - 100;
    const double rightX = nearEdges ? g.field._w - 134 : tutTextRight(g) + 100;
    g.overlay.leftCircle = hintImage(g, "leftCircle2.png", leftX, y, kHintScale, 0);
    g.overlay.touchLeft = hintImage(g, "touchLeft6.png", leftX, y, 1, 1);
    g.overlay.rightCircle = hintImage(g, "rightCircle2.png", rightX, y, kHintScale, 0);
    g.overlay.touchRight = hintImage(g, "touchRight6.png", rightX, y, 1, 1);
}

double iconX(const GameState& g, const std::string& name) {
    if (name == "challenges") return g.field.centerX;
    if (name == "multiIcon") return g.field.centerX - 150;
    if (name == "singleIcon") return g.field.centerX + 150;
    return tutTextLeft(g);  // the music icons stand by their left edge
}

bool musicSetting(const AppContext& ctx) {
    if (ctx.playlist) return ctx.playlist->musicSetting();
    return ctx.profile().value(keys::isMusicPlaying);
}

void buildIcons(AppContext& ctx, GameState& g) {
    g.overlay.buttons_group = engine::newGroup(g.field.sceneGroup.get());
    // The label sits behind the icons, so it seems to slide out from under the own mode's icon:
    // rightwards from the standard icon, leftwards from the colour icon.
    g.overlay.difficultyText = engine::newText(g.overlay.buttons_group.get(), g.field.rules.difficultyLabel, 0,
                                               gameModePosY(g), ctx.customFont, 25);
    const bool fromLeftIcon = g.field.rules.sceneName == kSceneGameMulti;
    g.overlay.difficultyText->anchorX = fromLeftIcon ? 1 : 0;
    g.overlay.difficultyText->align = fromLeftIcon ? engine::Align::Right : engine::Align::Left;
    g.overlay.difficultyText->setFillColor(col(kDifficultyColour.r), col(kDifficultyColour.g),
                                           col(kDifficultyColour.b));
    g.overlay.difficultyText->alpha = 0;

    for (const auto& place : kIcons) {
        auto icon = engine::newImage(ctx.engine.images, g.overlay.buttons_group.get(), place.file);
        icon->name = place.name;
        icon->xScale = icon->yScale = kIconScale;
        if (std::string(place.name).starts_with("music")) icon->anchorX = 0;
        icon->setPosition(iconX(g, place.name), g.field.centerY + place.upDy);
        g.overlay.*place.icon = icon;
    }
    const bool single = g.field.rules.sceneName == kSceneGameSingle;
    g.overlay.singleIcon->alpha = single ? 1 : 0.3;
    g.overlay.multiIcon->alpha = single ? 0.3 : 1;
    const bool on = musicSetting(ctx);
    g.overlay.musicOnIcon->isVisible = on;
    g.overlay.musicOffIcon->isVisible = !on;
    g.overlay.difficultyText->setX(difficultyHiddenX(g));
}

void slideDifficulty(GameState& g, double x, double alpha, double time) {
    auto p = engine::timed(time, 0, engine::easing::inOutBack);
    p.x = x;
    p.alpha = alpha;
    g.field.scope->tween(g.overlay.difficultyText, p);
}

void scheduleDifficulty(AppContext& ctx, GameState& g, double outAt, double backAt) {
    for (const auto& step : {std::pair{outAt, true}, std::pair{backAt, false}}) {
        const bool shown = step.second;
        g.overlay.difficultyTimers.push_back(g.field.scope->after(step.first, [&ctx, &g, shown] {
            if (shown)
                slideDifficulty(g, difficultyShownX(g), 1, 200);
            else
                slideDifficulty(g, difficultyHiddenX(g), 0, 400);
        }));
    }
}

// One hint cycle: the hand presses in, its circle flashes, the hand lifts, and round again.
void hintCycle(AppContext& ctx, GameState& g, const std::shared_ptr<engine::Image>& hand,
               const std::shared_ptr<engine::Image>& circle, std::function<void()> afterFirstPress) {
    if (g.overlay.game_started) return;
    auto press = engine::timed(kHintZoomMs, 0, engine::easing::inExpo);
    press.xScale = press.yScale = kHintScale;
    press.onComplete = [&ctx, &g, hand, circle, afterFirstPress = std::move(afterFirstPress)] {
        auto& s = *g.field.scope;
        auto flash = engine::timed(400);
        flash.alpha = 0.8;
        flash.onComplete = [&g, circle] {
            auto fade = engine::timed(200);
            fade.alpha = 0;
            g.field.scope->tween(circle, fade);
        };
        s.tween(circle, flash);
        auto lift = engine::timed(kHintZoomMs, 0, engine::easing::inExpo);
        lift.xScale = lift.yScale = 1;
        lift.onComplete = [&ctx, &g, hand, circle] { hintCycle(ctx, g, hand, circle, nullptr); };
        s.tween(hand, lift);
        if (afterFirstPress) afterFirstPress();
    };
    g.field.scope->tween(hand, press);
}

void goToChallenges(AppContext& ctx, GameState& g) {
    const std::string& screen = g.field.rules.challengesScene;
    if (!isSceneRegistered(screen)) return;  // that screen is not part of this build yet
    g.overlay.challengesIcon->clearListeners();
    g.overlay.tutorial_overlay->clearListeners();
    engine::GotoOptions opts;
    opts.time = 300;
    opts.effect = engine::SceneEffect::FromTop;
    ctx.engine.composer.gotoScene(screen, opts);
}

void switchMusic(AppContext& ctx, GameState& g, bool on) {
    if (ctx.playlist) {
        on ? ctx.playlist->musicOn() : ctx.playlist->musicOff();
    } else {
        ctx.profile().set(keys::isMusicPlaying, on);
        ctx.saveBox();
    }
    g.overlay.musicOnIcon->isVisible = on;
    g.overlay.musicOffIcon->isVisible = !on;
}

void switchMode(AppContext& ctx, GameState& g) {
    const std::string other = g.field.rules.otherMode;
    if (!isSceneRegistered(other)) return;  // that mode is not part of this build yet
    removeOverlayListeners(g.overlay);
    auto& own = other == kSceneGameMulti ? g.overlay.singleIcon : g.overlay.multiIcon;
    auto& target = other == kSceneGameMulti ? g.overlay.multiIcon : g.overlay.singleIcon;
    auto lit = engine::timed(100);
    lit.alpha = 1;
    g.field.scope->tween(target, lit);
    auto dim = engine::timed(110);
    dim.alpha = 0.3;
    dim.onComplete = [&ctx, other] {
        ctx.profile().set(keys::currentGameMode, other);
        ctx.saveBox();
        ctx.screenFade(other);
    };
    g.field.scope->tween(own, dim);
}

}  // namespace

double difficultyHiddenX(const GameState& g) {
    if (g.field.rules.sceneName == kSceneGameMulti) return g.overlay.multiIcon->contentBounds().xMin + 40;
    return g.overlay.singleIcon->contentBounds().xMax - 40;
}
double difficultyShownX(const GameState& g) {
    if (g.field.rules.sceneName == kSceneGameMulti) return g.overlay.multiIcon->contentBounds().xMin - 20;
    return g.overlay.singleIcon->contentBounds().xMax + 20;
}

void buildStartIcons(AppContext& ctx, GameState& g) {
    buildTouchHints(g);
    buildIcons(ctx, g);
}

void overlayEntrance(AppContext& ctx, GameState& g, const std::optional<std::string>& fromScreen) {
    const bool fromOtherMode = fromScreen && isGameScene(*fromScreen);
    if (!fromOtherMode) {
        g.overlay.tutorial_group->alpha = 0;
        auto in = engine::timed(400, 200);
        in.alpha = 1;
        g.field.scope->tween(g.overlay.tutorial_group, in);
        for (const auto& place : kIcons) {
            auto& icon = g.overlay.*place.icon;
            const double upY = icon->y();
            icon->setY(kIconAwayY);
            auto drop = engine::timed(200, place.delayMs, engine::easing::outBack);
            drop.y = upY;
            g.field.scope->tween(icon, drop);
        }
    }
    if (fromScreen == kSceneRetry || fromScreen == kSceneChallenges) return;
    if (fromOtherMode)
        scheduleDifficulty(ctx, g, 150, 1000);
    else
        scheduleDifficulty(ctx, g, 550, 1500);
}

void startTouchHints(AppContext& ctx, GameState& g) {
    hintCycle(ctx, g, g.overlay.touchRight, g.overlay.rightCircle,
              [&ctx, &g] { hintCycle(ctx, g, g.overlay.touchLeft, g.overlay.leftCircle, nullptr); });
}

void addOverlayListeners(AppContext& ctx, GameState& g, std::function<bool()> startGame) {
    g.overlay.tutorial_overlay->addTapListener(
        [startGame = std::move(startGame)](const engine::TapEvent&) { return startGame(); });
    for (const auto& place : kIcons) {
        std::string name = place.name;
        (g.overlay.*place.icon)->addTapListener([&ctx, &g, name](const engine::TapEvent&) {
            return handleButtonEvent(ctx, g, name);
        });
    }
}

void removeOverlayListeners(StartOverlayState& overlay) {
    overlay.tutorial_overlay->clearListeners();
    for (const auto& place : kIcons) (overlay.*place.icon)->clearListeners();
}

bool handleButtonEvent(AppContext& ctx, GameState& g, const std::string& name) {
    ctx.playSound(ctx.buttonSound);
    if (name == "challenges")
        goToChallenges(ctx, g);
    else if (name == "musicOn")
        switchMusic(ctx, g, false);
    else if (name == "musicOff")
        switchMusic(ctx, g, true);
    else if (name == gameMode(gameMode(g.field.rules.sceneName).otherMode).ownIcon)
        switchMode(ctx, g);
    return true;  // the own mode's icon does nothing, but the tap stops here too
}

void dismissOverlay(const PlayField& field, StartOverlayState& overlay) {
    auto& s = *field.scope;
    for (auto& t : overlay.difficultyTimers) s.cancel(t);
    overlay.difficultyTimers.clear();
    s.cancelObject(overlay.difficultyText.get());
    auto fade = engine::timed(400);
    fade.alpha = 0;
    s.tween(overlay.difficultyText, fade);
    s.tween(overlay.tutorial_group, fade);
    for (const auto& place : kIcons) {
        s.cancelObject((overlay.*place.icon).get());  // a tap can come while the icons still drop in
        auto away = engine::timed(200, place.delayMs, engine::easing::inBack);
        away.y = kIconAwayY;
        s.tween(overlay.*place.icon, away);
    }
}

}  // namespace quillow
