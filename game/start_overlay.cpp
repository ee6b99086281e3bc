/*
 * Builds and runs the start screen over the play field: touch hints, icons and the sliding mode
 * label. buildStartIcons comes first, as the other calls use its objects; overlayEntrance then
 * brings the icons in, startTouchHints loops the hands, and addOverlayListeners sends taps to the
 * start callback or to handleButtonEvent. dismissOverlay sends everything away again. Timers and
 * tweens run on the field's scope, and their callbacks hold the field and the overlay by
 * reference, so both must stay in place as long as that scope runs.
 */
#include "game/start_overlay.h"

#include "engine/engine.h"
#include "game/services.h"

namespace quillow {

namespace {

constexpr double kIconScale = 0.45;
constexpr double kIconAwayY = -100;
constexpr double kHintScale = 0.8, kHintZoomMs = 800;
const Rgb kDifficultyColour{65, 64, 66};

// One table drives building, entrance, listeners and leaving. `icon` is a pointer to the overlay's
// member, so the same rows serve whichever overlay is passed in, and `name` doubles as the button
// id in handleButtonEvent.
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
    {&StartOverlayState::colourModeIcon, "multiIcon", "multi-icon.png", -65, 140},
    {&StartOverlayState::standardModeIcon, "singleIcon", "single-icon.png", -65, 140},
};

// The same offset as the two mode icons' upDy in kIcons. Change them together, or the label no
// longer slides level with its icon.
double gameModePosY(const PlayField& field) { return field.centerY - 65; }
double tutTextLeft(const StartOverlayState& overlay) { return overlay.tutText->contentBounds().xMin; }
double tutTextRight(const StartOverlayState& overlay) { return overlay.tutText->contentBounds().xMax; }

std::shared_ptr<engine::Image> hintImage(const PlayField& field, StartOverlayState& overlay, const char* file, double x,
                                         double y, double scale, double alpha) {
    // The hints go into the tutorial group, so they fade in and out with its texts.
    auto img = engine::newImage(field.scope->engine().images, overlay.tutorialGroup.get(), file);
    img->setPosition(x, y);
    img->xScale = img->yScale = scale;
    img->alpha = alpha;
    return img;
}

void buildTouchHints(const PlayField& field, StartOverlayState& overlay) {
    // The colour mode keeps its hints nearer the screen's edges, clear of the three bars' texts.
    const bool nearEdges = field.rules.colourMatching;
    const double y = field.centerY + (nearEdges ? 220 : 240);
    // In the standard mode a text from x 300 to 900 puts the hints at 200 and 1000; in the colour
    // mode a width of 1200 puts them at 134 and 1066.
    const double leftX = nearEdges ? 134 : tutTextLeft(overlay) - 100;
    const double rightX = nearEdges ? field.width - 134 : tutTextRight(overlay) + 100;
    // Each circle is created before its hand, so it lies beneath it. It has the size the hand
    // shrinks to when pressed, and stays invisible until hintCycle flashes it.
    overlay.leftCircle = hintImage(field, overlay, "leftCircle2.png", leftX, y, kHintScale, 0);
    overlay.touchLeft = hintImage(field, overlay, "touchLeft6.png", leftX, y, 1, 1);
    overlay.rightCircle = hintImage(field, overlay, "rightCircle2.png", rightX, y, kHintScale, 0);
    overlay.touchRight = hintImage(field, overlay, "touchRight6.png", rightX, y, 1, 1);
}

double iconX(const PlayField& field, const StartOverlayState& overlay, const std::string& name) {
    if (name == "challenges") return field.centerX;
    if (name == "multiIcon") return field.centerX - 150;
    if (name == "singleIcon") return field.centerX + 150;
    return tutTextLeft(overlay);  // the music icons stand by their left edge
}

void buildIcons(GameServices& ctx, const PlayField& field, StartOverlayState& overlay) {
    overlay.buttonsGroup = engine::newGroup(field.sceneGroup.get());
    // The label sits behind the icons, so it seems to slide out from under the own mode's icon:
    // rightwards from the standard icon, leftwards from the colour icon.
    overlay.difficultyText = engine::newText(overlay.buttonsGroup.get(), field.rules.difficultyLabel, 0,
                                             gameModePosY(field), ctx.customFont, 25);
    const bool fromLeftIcon = field.rules.sceneName == kSceneGameMulti;
    overlay.difficultyText->anchorX = fromLeftIcon ? 1 : 0;
    overlay.difficultyText->align = fromLeftIcon ? engine::Align::Right : engine::Align::Left;
    overlay.difficultyText->setFillColour(col(kDifficultyColour.r), col(kDifficultyColour.g), col(kDifficultyColour.b));
    overlay.difficultyText->alpha = 0;

    for (const auto& place : kIcons) {
        auto icon = engine::newImage(ctx.engine.images, overlay.buttonsGroup.get(), place.file);
        icon->name = place.name;
        icon->xScale = icon->yScale = kIconScale;
        // With the left edge as anchor, the icon's x lines up with the left edge of the tutorial
        // text.
        if (std::string(place.name).starts_with("music")) icon->anchorX = 0;
        icon->setPosition(iconX(field, overlay, place.name), field.centerY + place.upDy);
        overlay.*place.icon = icon;
    }
    const bool single = field.rules.sceneName == kSceneGameSingle;
    // The mode being played is fully lit and the other one dimmed; switchMode swaps the two before
    // it leaves.
    overlay.standardModeIcon->alpha = single ? 1 : 0.3;
    overlay.colourModeIcon->alpha = single ? 0.3 : 1;
    const bool on = ctx.musicSetting();
    // Both music icons stand at the same place, so just one of them may be visible.
    overlay.musicOnIcon->isVisible = on;
    overlay.musicOffIcon->isVisible = !on;
    // Placed last, because the hidden position is read from the bounds of an icon made in the loop
    // above.
    overlay.difficultyText->setX(difficultyHiddenX(field, overlay));
}

void slideDifficulty(const PlayField& field, StartOverlayState& overlay, double x, double alpha, double time) {
    auto p = engine::timed(time, 0, engine::easing::inOutBack);
    p.x = x;
    p.alpha = alpha;
    field.scope->tween(overlay.difficultyText, p);
}

// Both times count from this call. With 550 and 1500 the label is out at 750, starts back at 1500
// and is gone at 1900.
void scheduleDifficulty(const PlayField& field, StartOverlayState& overlay, double outAt, double backAt) {
    for (const auto& step : {std::pair{outAt, true}, std::pair{backAt, false}}) {
        const bool shown = step.second;
        // The timers are kept so that dismissOverlay can cancel a slide that has not begun.
        // `shown` is captured by value, since the loop's pair is gone when the timer fires.
        overlay.difficultyTimers.push_back(field.scope->after(step.first, [&field, &overlay, shown] {
            if (shown)
                slideDifficulty(field, overlay, difficultyShownX(field, overlay), 1, 200);
            else
                slideDifficulty(field, overlay, difficultyHiddenX(field, overlay), 0, 400);
        }));
    }
}

// One hint cycle: the hand presses in, its circle flashes, the hand lifts, and round again.
void hintCycle(const PlayField& field, const StartOverlayState& overlay, const std::shared_ptr<engine::Image>& hand,
               const std::shared_ptr<engine::Image>& circle, std::function<void()> afterFirstPress) {
    // The loop ends here: the flag is read between rounds, so a press and lift already under way
    // still run to their end.
    if (overlay.gameStarted) return;
    auto press = engine::timed(kHintZoomMs, 0, engine::easing::inExpo);
    press.xScale = press.yScale = kHintScale;
    press.onComplete = [&field, &overlay, hand, circle, afterFirstPress = std::move(afterFirstPress)] {
        auto& s = *field.scope;
        auto flash = engine::timed(400);
        flash.alpha = 0.8;
        flash.onComplete = [&field, circle] {
            auto fade = engine::timed(200);
            fade.alpha = 0;
            field.scope->tween(circle, fade);
        };
        s.tween(circle, flash);
        auto lift = engine::timed(kHintZoomMs, 0, engine::easing::inExpo);
        lift.xScale = lift.yScale = 1;
        // Passes no callback, so afterFirstPress runs once; repeating it would start another loop
        // for the other hand in each round.
        lift.onComplete = [&field, &overlay, hand, circle] { hintCycle(field, overlay, hand, circle, nullptr); };
        s.tween(hand, lift);
        // Runs as this hand starts to lift, 800 ms into the round, so the other hand presses while
        // this one rises and the two alternate.
        if (afterFirstPress) afterFirstPress();
    };
    field.scope->tween(hand, press);
}

void goToChallenges(GameServices& ctx, const PlayField& field, StartOverlayState& overlay) {
    const std::string& screen = field.rules.challengesScene;
    if (!ctx.engine.composer.hasScene(screen)) return;  // that screen is not part of this build yet
    // With these listeners gone, a further tap can neither ask for the scene again nor start the
    // game during the transition.
    overlay.challengesIcon->clearListeners();
    overlay.tutorialOverlay->clearListeners();
    engine::GotoOptions opts;
    opts.time = 300;
    opts.effect = engine::SceneEffect::FromTop;
    ctx.engine.composer.gotoScene(screen, opts);
}

void switchMusic(GameServices& ctx, StartOverlayState& overlay, bool on) {
    ctx.switchMusic(on);
    overlay.musicOnIcon->isVisible = on;
    overlay.musicOffIcon->isVisible = !on;
}

void switchMode(GameServices& ctx, const PlayField& field, StartOverlayState& overlay) {
    const std::string other = field.rules.otherMode;
    if (!ctx.engine.composer.hasScene(other)) return;  // that mode is not part of this build yet
    // Taps stop counting from here on, so the game cannot start and no second switch can be asked
    // for while the icons change.
    removeOverlayListeners(overlay);
    auto& own = other == kSceneGameMulti ? overlay.standardModeIcon : overlay.colourModeIcon;
    auto& target = other == kSceneGameMulti ? overlay.colourModeIcon : overlay.standardModeIcon;
    auto lit = engine::timed(100);
    lit.alpha = 1;
    field.scope->tween(target, lit);
    // Takes 10 ms longer than the other icon's tween, so both icons have reached their new look
    // when the save and the screen fade begin.
    auto dim = engine::timed(110);
    dim.alpha = 0.3;
    dim.onComplete = [&ctx, other] {
        // The new mode is stored before the fade starts. The result of the save is not looked at:
        // the switch goes on even if writing failed.
        ctx.profile().set(keys::currentGameMode, other);
        ctx.saveBox();
        ctx.screenFade(other);
    };
    field.scope->tween(own, dim);
}

}  // namespace

// The label's near edge is tucked 40 inside the icon and shows 20 outside it, a slide of 60. A
// standard icon from 720 to 780 gives 740 hidden and 800 shown; a colour icon from 420 to 480
// gives 460 and 400.
double difficultyHiddenX(const PlayField& field, const StartOverlayState& overlay) {
    if (field.rules.sceneName == kSceneGameMulti) return overlay.colourModeIcon->contentBounds().xMin + 40;
    return overlay.standardModeIcon->contentBounds().xMax - 40;
}
double difficultyShownX(const PlayField& field, const StartOverlayState& overlay) {
    if (field.rules.sceneName == kSceneGameMulti) return overlay.colourModeIcon->contentBounds().xMin - 20;
    return overlay.standardModeIcon->contentBounds().xMax + 20;
}

// Needs the tutorial group and its text from buildPlayField, since hints and music icons take
// their places from the text's bounds.
void buildStartIcons(GameServices& ctx, const PlayField& field, StartOverlayState& overlay) {
    buildTouchHints(field, overlay);
    buildIcons(ctx, field, overlay);
}

void overlayEntrance(const PlayField& field, StartOverlayState& overlay, const std::optional<std::string>& fromScreen) {
    // Coming from the other game mode, the overlay appears in place without the drop-in, and just
    // the label slides. An empty fromScreen gets the full entrance.
    const bool fromOtherMode = fromScreen && isGameScene(*fromScreen);
    if (!fromOtherMode) {
        overlay.tutorialGroup->alpha = 0;
        auto in = engine::timed(400, 200);
        in.alpha = 1;
        field.scope->tween(overlay.tutorialGroup, in);
        for (const auto& place : kIcons) {
            auto& icon = overlay.*place.icon;
            // The resting height is read before the icon is moved away, so this must run once,
            // after the icons are built; during a drop it would take a passing height as the
            // target.
            const double upY = icon->y();
            icon->setY(kIconAwayY);
            auto drop = engine::timed(200, place.delayMs, engine::easing::outBack);
            drop.y = upY;
            field.scope->tween(icon, drop);
        }
    }
    // An empty fromScreen equals neither name, so the label is still shown then. The later times
    // below let the icons land first: the last drop ends at 140 + 200 = 340 ms, before 550.
    if (fromScreen == kSceneRetry || fromScreen == kSceneChallenges) return;
    if (fromOtherMode)
        scheduleDifficulty(field, overlay, 150, 1000);
    else
        scheduleDifficulty(field, overlay, 550, 1500);
}

void startTouchHints(const PlayField& field, const StartOverlayState& overlay) {
    // The right hand begins alone, and its first press sets off the left hand's own loop.
    hintCycle(field, overlay, overlay.touchRight, overlay.rightCircle,
              [&field, &overlay] { hintCycle(field, overlay, overlay.touchLeft, overlay.leftCircle, nullptr); });
}

void addOverlayListeners(GameServices& ctx, const PlayField& field, StartOverlayState& overlay,
                         std::function<bool()> startGame) {
    overlay.tutorialOverlay->addTapListener(
        [startGame = std::move(startGame)](const engine::TapEvent&) { return startGame(); });
    for (const auto& place : kIcons) {
        std::string name = place.name;
        (overlay.*place.icon)->addTapListener([&ctx, &field, &overlay, name](const engine::TapEvent&) {
            return handleButtonEvent(ctx, field, overlay, name);
        });
    }
}

void removeOverlayListeners(StartOverlayState& overlay) {
    overlay.tutorialOverlay->clearListeners();
    for (const auto& place : kIcons) (overlay.*place.icon)->clearListeners();
}

// The music icon on show tells the present state, so tapping musicOn turns the music off and
// musicOff turns it on. The mode test looks up this scene's mode, then its other mode, and accepts
// that one's icon. The button sound plays even when nothing else follows.
bool handleButtonEvent(GameServices& ctx, const PlayField& field, StartOverlayState& overlay, const std::string& name) {
    ctx.playSound(ctx.buttonSound);
    if (name == "challenges")
        goToChallenges(ctx, field, overlay);
    else if (name == "musicOn")
        switchMusic(ctx, overlay, false);
    else if (name == "musicOff")
        switchMusic(ctx, overlay, true);
    else if (name == gameMode(gameMode(field.rules.sceneName).otherMode).ownIcon)
        switchMode(ctx, field, overlay);
    return true;  // the own mode's icon does nothing, but the tap stops here too
}

void dismissOverlay(const PlayField& field, StartOverlayState& overlay) {
    auto& s = *field.scope;
    // Pending slides are cancelled first, then a slide already running, because either would pull
    // the label's alpha against the fade.
    for (auto& t : overlay.difficultyTimers) s.cancel(t);
    overlay.difficultyTimers.clear();
    s.cancelObject(overlay.difficultyText.get());
    auto fade = engine::timed(400);
    fade.alpha = 0;
    s.tween(overlay.difficultyText, fade);
    s.tween(overlay.tutorialGroup, fade);
    for (const auto& place : kIcons) {
        s.cancelObject((overlay.*place.icon).get());  // a tap can come while the icons still drop in
        // Uses the same delays as the entrance: the challenges icon leaves at 60 ms, the others at
        // 140, and the last is away at 340.
        auto away = engine::timed(200, place.delayMs, engine::easing::inBack);
        away.y = kIconAwayY;
        s.tween(overlay.*place.icon, away);
    }
}

}  // namespace quillow
