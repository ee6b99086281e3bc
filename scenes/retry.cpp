#include "scenes/retry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/modes.h"
#include "engine/display/progress_bar.h"
#include "game/colour.h"
#include "game/text_shake.h"
#include "online/location_text.h"
#include "progress/objectives.h"
#include "scenes/challenges.h"
#include "scenes/retry_online.h"
#include "video/rewarded_video.h"
#include "video/score_share.h"

namespace quillow {

namespace {

constexpr Rgb kBackground{232, 74, 74};
constexpr Rgb kFreeLivesColour{251, 255, 186};
constexpr Rgb kPanelOverlay{255, 107, 107};
constexpr Rgb kPanelStripe{253, 226, 132};
constexpr Rgb kPanelShadow{245, 210, 90};
constexpr Rgb kPanelNumber{255, 255, 255};
// The record line is 100 below the score line, so the separator comes 60 below the record line.
constexpr double kSeparatorBelowScore = 160;
constexpr double kPulseScale = 1.3;  // the celebration swells to this and back
constexpr double kInkClearance = 4;  // between the celebration's ink and the lines' ink

constexpr double kPlayAgainShrinkMs = 40, kButtonShrinkMs = 100, kPressedScale = 0.8;
constexpr double kActionWaitMs = 150, kPlayAgainListensAfterMs = 800;
constexpr double kOnlineFadeMs = 200;  // the spinner and the position fading in or out

engine::TweenParams onlineFade(double alpha) {
    return engine::fadeTo(alpha, kOnlineFadeMs, 0, engine::easing::outSine);
}
constexpr double kPanelFadeToGameMs = 1500;

// The buttons and the pulse swell and settle on this curve.
engine::TweenParams scaleTo(double scale, double time) { return engine::scaleTo(scale, time, engine::easing::outSine); }

// The two celebration particle types: a soft rain ("Rain") and a bright one ("Rain2").
engine::ParticleType rainType(double alphaStart) {
    // The starting alpha is the one difference between the two types: defineParticleTypes() passes
    // 0.6 for the first and 1 for the second.
    engine::ParticleType t;
    t.image = "particle.png";
    t.imageWidth = t.imageHeight = 40;
    t.velocityStart = -100;
    t.velocityVariation = -200;
    t.directionVariation = 360;
    t.autoOrientation = true;
    t.useEmitterRotation = true;
    t.alphaStart = alphaStart;
    t.alphaMax = 1;
    t.fadeInSpeed = 5;
    t.fadeOutSpeed = -0.75;
    t.fadeOutDelayMs = 200;
    t.scaleStart = 0.1;
    t.scaleVariation = 0.3;
    t.scaleInSpeed = 0.2;
    t.emissionShape = engine::EmissionShape::Ring;
    t.emissionRadius = 150;
    t.killOutsideScreen = false;
    t.lifeMs = 400;
    t.weight = 2;
    return t;
}

// The y nearest `wanted` at which a text between two lines keeps its ink, swollen to its pulse,
// clear of theirs: the lines' ink ends at `aboveBottom` and starts at `belowTop`, the text's own
// runs from `inkTop` to `inkBottom` around its y. Midway when nothing keeps it clear.
double clearBetween(double wanted, double aboveBottom, double belowTop, double inkTop, double inkBottom) {
    // y grows downwards, so "highest" is the smaller number. With lines ending at 220 and starting
    // at 280 and ink from -10 to 8, the text may sit from 220 + 4 + 13 = 237 to 280 - 4 - 10.4 =
    // 265.6. A wanted 250 stays, and 270 becomes 265.6.
    const double lowest = belowTop - kInkClearance - inkBottom * kPulseScale;
    const double highest = aboveBottom + kInkClearance - inkTop * kPulseScale;
    // This also keeps std::clamp valid, which needs its lower bound not above its upper one. If
    // the lower line started at 240 instead, the limits would be 237 and 225.6, and the text would
    // go to 231.3.
    if (highest > lowest) return (highest + lowest) / 2;
    return std::clamp(wanted, highest, lowest);
}

// The vertical reach of a text's ink around its y at the full tilt of its shake, before the pulse.
bool tiltedInk(const engine::Text& t, double& top, double& bottom) {
    engine::Bounds ink;
    if (!t.inkBounds(ink)) return false;
    const double a = kShakeAngle * std::numbers::pi / 180, reach = std::max(std::fabs(ink.xMin), std::fabs(ink.xMax));
    top = ink.yMin * std::cos(a) - reach * std::sin(a);
    bottom = ink.yMax * std::cos(a) + reach * std::sin(a);
    return true;
}

// Full-size screen bounds of an object, however far it has shrunk.
engine::Bounds restingBounds(const engine::DisplayObject& o) {
    const engine::Bounds b = o.contentBounds();
    // A scale of 0 is taken as 1 to avoid dividing by zero.
    const double sx = o.xScale != 0 ? std::fabs(o.xScale) : 1, sy = o.yScale != 0 ? std::fabs(o.yScale) : 1;
    double ax = 0, ay = 0;
    o.localToContent(0, 0, ax, ay);  // the anchor stays put while the button scales
    // Each edge's distance from the anchor is divided by the scale. With the anchor at 100 and a
    // scale of 0.8, edges at 60 and 140 become 50 and 150. Only the object's own scale is undone,
    // not that of a group around it.
    return {ax + (b.xMin - ax) / sx, ay + (b.yMin - ay) / sy, ax + (b.xMax - ax) / sx, ay + (b.yMax - ay) / sy};
}

}  // namespace

// One button's touch state: shrink on touch, grow back on release, act 150 ms after a press.
struct RetryScene::Button {
    // Weak, because the object's touch listener holds this struct: a strong pointer would make a
    // cycle.
    std::weak_ptr<engine::DisplayObject> obj;
    double shrinkMs = kButtonShrinkMs;
    bool once = false;
    std::function<void()> action;
    // Measured once, when the button is added, so a release is judged against the full-size area
    // even while the button is drawn smaller.
    engine::Bounds bounds;
    std::weak_ptr<engine::Tween> shrink;  // weak: the tween's own callback holds the button
    // releasePending means the finger is up while the shrink still runs. pressed means the last
    // release was inside the bounds and its action has not been scheduled yet.
    bool releasePending = false, pressed = false;
    std::function<bool()> takesTouches;  // none: always
};

RetryScene::RetryScene(AppContext& c) : AppScene(c), kit_(c.engine.clock, c.engine.random) {}

void RetryScene::create(const engine::SceneParams&) {
    auto& eng = ctx.engine;
    kit_.enableAutoUpdate(eng);
    locationText_ = getLocationText(ctx.box);  // also moves the first-visit marker on
    ctx.saveBox();
    ctx.setFonts();
    // Has to run before buildObjects(), which reads the record from the account and needs the
    // celebration chosen here.
    keepScore();
    // The count changes the layout: visits 7 and 13 bring the invitation to write about the app,
    // visit 8 the arrow.
    visit_ = countVisit(ctx.profile());
    ctx.saveBox();
    w_ = eng.contentWidth();
    h_ = eng.contentHeight();
    cx_ = w_ / 2;
    cy_ = h_ / 2;
    const double column = columnOffset(eng.config.platform);
    left_ = cx_ - column;
    right_ = cx_ + column;
    buildObjects();
    startCountUp();
    onlineStep();
}

void RetryScene::keepScore() {
    // A missing score counts as 0, and startCountUp() then does nothing.
    score_ = ctx.profile().get(keys::current_score).value_or(0);
    Account account = modeAccount(ctx.profile(), ctx.currentGameMode());
    newDailyRecord_ = scoreBookkeeping(account, score_, ctx.engine.clock.dayOfYear());
    // Comes after the bookkeeping, since it takes both the updated account and the daily result.
    celebration_ = celebrationFor(account, newDailyRecord_);
    // A missing flag counts as no account, which keeps the invitation, the arrow and the free
    // lives offer hidden.
    accountExists_ = account.get(accountField::created).value_or(false);
    ctx.saveBox();
    // The bookkeeping has just written both.
    ctx.engine.trace.emit("results", {{"score", score_},
                                      {"highscore", account.json()[accountField::highscore.name]},
                                      {"dailyBest", account.json()[accountField::dailyBest.name]},
                                      {"celebration", celebrationName(celebration_)}});
}

std::shared_ptr<engine::Text> RetryScene::text(const std::string& s, double x, double y, double size,
                                               const std::string& name) {
    auto t = engine::newText(view.get(), s, x, y, ctx.customFont, size);
    t->align = engine::Align::Center;
    t->setFillColour(1, 1, 1);
    t->name = name;
    return t;
}

void RetryScene::buildObjects() {
    auto bg = engine::newRect(view.get(), cx_, cy_, w_, h_);
    tint(*bg, kBackground);
    bg->name = "background";
    buildLeftColumn();
    // Below the record line, from the same centre as the score and record lines (260 from the top
    // on the screens the layout was drawn for), so they never strike through a line on other screens.
    for (double x : {left_, right_}) {
        auto sep = engine::newImage(ctx.engine.images, view.get(), "separator-horizontal.png");
        sep->setPosition(x, scoreText_->y() + kSeparatorBelowScore);
        sep->name = "separator";
        columnWidth_ = sep->contentBounds().xMax - sep->contentBounds().xMin;
    }
    buildRightColumn();
    buildCentre();
    buildCelebration();
}

void RetryScene::buildLeftColumn() {
    const bool iPad = ctx.engine.config.platform.model == "iPad";
    scoreText_ = text("Score " + std::to_string(score_), left_, cy_ - (iPad ? 350 : 300), 60, "score");
    const int record = modeAccount(ctx.profile(), ctx.currentGameMode()).get(accountField::highscore).value_or(0);
    recordText_ = text("Record " + std::to_string(record), left_, scoreText_->y() + 100, 60, "record");
    retryButton_ = engine::newImage(ctx.engine.images, view.get(), "retry_icon.png");
    retryButton_->setPosition(left_, cy_ + 190);
    retryButton_->name = "retry";
    ctx.engine.navigation.setDefaultButton(retryButton_);  // Return or a gamepad's A plays again
}

void RetryScene::buildRightColumn() {
    locationLabel = text(locationText_, right_, scoreText_->y(), locationLabelSize(locationText_), "location");
    errorText = text("", right_, locationLabel->y() + 100, 35, "errorText");
    errorText->isVisible = false;
    // Our font sets "No internet connection" wider than the column's rule: it wraps to the rule.
    if (columnWidth_ > 100) errorText->wrapWidth = columnWidth_;
    spinner = engine::newImage(ctx.engine.images, view.get(), "loading-scaled.png");
    spinner->setPosition(right_, locationLabel->y() + 100);
    spinner->name = "spinner";
    turnSpinner();

    const bool reviewVisit = visit_ == 7 || visit_ == 13;
    // Where there is nowhere to rate the game (a desktop without the game's page), no rate buttons.
    const bool ratingPage =
        !ratingPageUrl(ctx.engine.config.platform, ctx.settings.storeId, ctx.settings.projectPage).empty();
    rateIcon_ = engine::newImage(ctx.engine.images, view.get(), "rateit.png");
    rateIcon_->setPosition(right_, cy_ + 190);
    rateIcon_->name = "review";
    rateIcon_->isVisible = !reviewVisit && ratingPage;

    reviewGroup_ = engine::newGroup(view.get());
    reviewGroup_->name = "review";
    auto reviewText = engine::newText(reviewGroup_.get(), "Leave us a review", right_, cy_ + 190, ctx.customFont, 35);
    reviewText->align = engine::Align::Center;
    reviewText->setFillColour(1, 1, 1);
    reviewText->name = "review";
    auto like = engine::newImage(ctx.engine.images, reviewGroup_.get(), "review-like.png");
    like->anchorY = 1;
    like->setPosition(right_, reviewText->contentBounds().yMin - 20);
    like->name = "review";
    reviewGroup_->isVisible = reviewVisit && accountExists_ && ratingPage;
}

void RetryScene::buildCentre() {
    facebookIcon_ = engine::newImageRect(view.get(), "facebookicon2.png", 80, 80);
    // The two icons mirror each other about the centre. At a width of 1116 they stand at 600 and
    // 516, 42 to each side of 558, which leaves 4 between the 80 wide pictures.
    facebookIcon_->setPosition(w_ / 1.86, cy_ - 20);
    facebookIcon_->name = "facebook";
    twitterIcon_ = engine::newImageRect(view.get(), "twittericon2.png", 80, 80);
    twitterIcon_->setPosition(w_ - w_ / 1.86, cy_ - 20);
    twitterIcon_->name = "twitter";

    arrow_ = engine::newImage(ctx.engine.images, view.get(), "arrow-upper2.png");
    arrow_->setPosition(cx_ - 35, 240);
    arrow_->name = "arrow";
    arrow_->isVisible = visit_ == 8 && accountExists_;

    getFreeLivesText = text("Get free lives", cx_, cy_ + 190, 40, "getFreeLives");
    tint(*getFreeLivesText, kFreeLivesColour);
    const bool noExtraLives = ctx.profile().value(keys::extraLives) == 0;
    // The text is hidden rather than left out, because addButtons() attaches a listener to it
    // whatever the number of lives.
    getFreeLivesText->isVisible = noExtraLives && accountExists_;
    if (noExtraLives) {
        scope().after(400, [this] { shakeText(scope(), getFreeLivesText); });
    }
}

void RetryScene::buildCelebration() {
    const double size = ctx.isSmallerDevice() ? 26 : 35;
    const double above = visit_ == 8 && accountExists_ ? 80 : 40;
    highscoreText_ = text("New highscore", left_, recordText_->y() - above, size, "newHighscore");
    dailyBestText_ = text("Daily Best", left_, recordText_->y() - above, size, "dailyBest");
    // Placed above the record line, but our fonts' descenders, the pulse and the shake's tilt
    // would run the text into it (and into the score line): move it the least that keeps the
    // inks apart, and where even midway they would touch, set it smaller until they do not.
    engine::Bounds score, record;
    if (scoreText_->inkBounds(score) && recordText_->inkBounds(record)) {
        const double lineAbove = scoreText_->y() + score.yMax, lineBelow = recordText_->y() + record.yMin;
        for (auto& t : {highscoreText_, dailyBestText_}) {
            const double wanted = t->y();
            double top = 0, bottom = 0;
            if (!tiltedInk(*t, top, bottom)) continue;
            const double room = lineBelow - lineAbove - 2 * kInkClearance, needed = (bottom - top) * kPulseScale;
            if (needed > room && room > 0) {
                t->size *= room / needed;
                t->measure();
                tiltedInk(*t, top, bottom);
            }
            t->setY(clearBetween(wanted, lineAbove, lineBelow, top, bottom));
        }
    }
    highscoreText_->isVisible = celebration_ == Celebration::Highscore;
    dailyBestText_->isVisible = celebration_ == Celebration::DailyBest;
    for (auto& t : {highscoreText_, dailyBestText_}) t->alpha = 0;
    if (celebration_ == Celebration::None) return;
    auto shown = celebration_ == Celebration::Highscore ? highscoreText_ : dailyBestText_;
    scope().after(400, [this, shown] { celebrate(shown); });
}

void RetryScene::celebrate(const std::shared_ptr<engine::Text>& t) {
    auto in = engine::fadeTo(1, 400);
    in.onComplete = [this, t] {
        shakeText(scope(), t);
        startCelebrationParticles(t);
    };
    // The fade changes alpha and the pulse changes scale, so both can run on one text at the same
    // time. The pulse takes 5 * 800 = 4000 ms, and the fade-out starts after it.
    scope().tween(t, in);
    // Pulse: three swells and two settles, then the text fades away.
    const double scales[] = {kPulseScale, 1, kPulseScale, 1, kPulseScale};
    auto pulse = std::make_shared<std::function<void(size_t)>>();
    // The function refers to itself weakly, since a strong copy stored inside it would keep it
    // alive for ever. It takes its own copy of the scales because the later steps run after this
    // method has returned.
    std::weak_ptr<std::function<void(size_t)>> weakPulse = pulse;
    *pulse = [this, t, scales, weakPulse](size_t i) {
        auto next = weakPulse.lock();
        if (i == std::size(scales)) {
            scope().tween(t, engine::fadeTo(0, 400));
            return;
        }
        auto p = scaleTo(scales[i], 800);
        p.onComplete = [next, i] {
            if (next) (*next)(i + 1);
        };
        scope().tween(t, p);
    };
    // The chain keeps itself: each step's tween holds the function until it has run.
    auto first = scaleTo(scales[0], 800);
    // The first tween uses scale 0, so the chain goes on at index 1. Indexes 1 to 4 each start
    // another tween, and index 5 equals the size and starts the fade-out.
    first.onComplete = [pulse] { (*pulse)(1); };
    scope().tween(t, first);
}

void RetryScene::startCelebrationParticles(const std::shared_ptr<engine::Text>& t) {
    const bool best = celebration_ == Celebration::Highscore;
    auto e = kit_.newEmitter(best ? "highscore" : "dailyBest", view);
    e->type = best ? "Rain" : "Rain2";
    e->x = e->y = e->rotation = 0;
    e->showEmitter = false;
    e->loop = false;
    e->autoDestroy = true;
    e->follow = t;
    e->autoRotation = true;
    e->angleOffset = 20;
    e->followOffsetX = e->followOffsetY = 0;
    e->emissionRate = 60;
    e->durationMs = 3500;
    e->delayMs = 400;
    e->startColour = {1, 1, 1, 1};
    kit_.start(e->name);
    ctx.playSound(best ? ctx.applauseSound : ctx.dingSound);
}

void RetryScene::defineParticleTypes() {
    kit_.defineType("Rain", rainType(0.6));
    kit_.defineType("Rain2", rainType(1));
}

void RetryScene::turnSpinner() {
    if (!spinner || spinner->removed()) return;
    // The tween goes to a fixed 360, so the angle is put back first; otherwise the second turn
    // would run from 360 to 360 and stand still. Each finished turn calls this method again until
    // the spinner is gone.
    spinner->rotation = 0;
    engine::TweenParams p;
    p.rotation = 360;
    p.time = 2000;
    p.onComplete = [this] { turnSpinner(); };
    scope().tween(spinner, p);
}

void RetryScene::startCountUp() {
    if (score_ == 0) return;  // nothing to count
    // The full score set by buildLeftColumn() stays up for these 200 ms, then drops to 0 and
    // counts.
    scope().after(200, [this] {
        countUpStep_ = 0;
        countUpFrom_ = ctx.engine.frameCount();
        scoreText_->setText("Score 0");
        countUpFrameId_ = scope().onEnterFrame([this] { countUpFrame(); });
    });
}

void RetryScene::countUpFrame() {
    if (ctx.engine.frameCount() == countUpFrom_) return;  // 0 stays up for the frame it was set in
    if (countUpStep_ < kCountUpSteps) {
        ++countUpStep_;
        scoreText_->setText("Score " + std::to_string(countUpValue(score_, countUpStep_)));
        return;
    }
    // One frame after the last step the exact score is written, whatever rounding countUpValue()
    // applies, and the listener removes itself.
    scoreText_->setText("Score " + std::to_string(score_));
    scope().removeListener(countUpFrameId_);
    countUpFrameId_ = 0;
}

// --- Buttons ------------------------------------------------------------------------------------

void RetryScene::addButtons() {
    // The other buttons listen at once. This one comes later and is marked to act once, because it
    // leaves the screen.
    scope().after(kPlayAgainListensAfterMs,
                  [this] { addButton(retryButton_, kPlayAgainShrinkMs, true, [this] { playAgain(); }); });
    addButton(facebookIcon_, kButtonShrinkMs, false, [this] { share("facebook"); });
    addButton(twitterIcon_, kButtonShrinkMs, false, [this] { share("twitter"); });
    addButton(rateIcon_, kButtonShrinkMs, false, [this] { openStorePage(); });
    addButton(reviewGroup_, kButtonShrinkMs, false, [this] { openStorePage(); });
    // Must stay the last of these calls, because the next statement reaches this button through
    // buttons_.back(). The play again button does not get in the way, as its timer adds it later.
    addButton(getFreeLivesText, kButtonShrinkMs, false, [this] { getFreeLives(); });
    // The offer takes touches only while there are no extra lives (a granted video hides it by alpha).
    buttons_.back()->takesTouches = [this] { return ctx.profile().value(keys::extraLives) == 0; };
}

// A press passes through three stages: the touch starts the shrink, the release records whether it
// counts, and the finished growth schedules the action. A quick tap therefore acts about 100 + 100
// + 150 = 350 ms after the touch, or 40 + 40 + 150 = 230 ms for play again.
void RetryScene::addButton(const engine::ObjectRef& obj, double shrinkMs, bool once, std::function<void()> action) {
    auto b = std::make_shared<Button>();
    b->obj = obj;
    b->shrinkMs = shrinkMs;
    b->once = once;
    b->action = std::move(action);
    b->bounds = restingBounds(*obj);
    buttons_.push_back(b);

    auto grow = [this, b] {
        auto o = b->obj.lock();
        if (!o) return;
        auto p = scaleTo(1, b->shrinkMs);
        p.onComplete = [this, b] {
            // A release outside the bounds still lets the button grow back, but ends here without
            // an action.
            if (!b->pressed) return;
            // Cleared before the wait, so one release schedules one action.
            b->pressed = false;
            scope().after(kActionWaitMs, [this, b] {
                if (!panel_) b->action();  // once the panel is up, no button acts
            });
        };
        scope().tween(o, p);
    };
    obj->addTouchListener([this, b, grow](const engine::TouchEvent& e) {
        auto o = b->obj.lock();
        // While the panel is up, touches count as handled and go no further.
        if (!o || panel_) return true;
        // Returning false leaves the touch unhandled, before any sound, focus or shrink.
        if (b->takesTouches && !b->takesTouches()) return false;
        auto& stage = ctx.engine.stage;
        if (e.phase == engine::Phase::Began) {
            ctx.playSound(ctx.buttonSound);
            stage.setFocus(o, e.id);
            auto p = scaleTo(kPressedScale, b->shrinkMs);
            p.onComplete = [b, grow] {
                if (!b->releasePending) return;
                b->releasePending = false;
                grow();
            };
            b->shrink = scope().tween(o, p);
            return true;
        }
        if (e.phase == engine::Phase::Moved) return true;
        stage.clearFocus(e.id);
        b->pressed = insidePressBounds(b->bounds, e.x, e.y);
        // Done only for a release inside the bounds: sliding off leaves the button ready for
        // another try.
        if (b->pressed && b->once) o->clearListeners();  // acts only once
        // Growing now would put a second tween on a scale that is still shrinking, so the release
        // waits for the shrink's onComplete. If the shrink is done, cancelled or gone, that
        // callback can no longer be counted on, and the button grows at once.
        if (auto shrink = b->shrink.lock(); shrink && !shrink->done && !shrink->cancelled) {
            b->releasePending = true;  // grows when the shrink has finished
        } else {
            grow();
        }
        return true;
    });
}

void RetryScene::playAgain() {
    if (panel_) return;
    const ProfileView profile = ctx.profile();
    // The mark is false after a challenge was passed, since judgeChallenge() clears it when the
    // chain moves on.
    const bool waiting = !profile.value(keys::objective_shown);
    const bool levelsLeft = profile.value(keys::boostLevelAvailable) < kMaxBoostLevel;
    // The panel needs all three: a challenge not yet shown, a boost level below 4 and a mode that
    // judges challenges.
    if (waiting && levelsLeft && gameMode(ctx.currentGameMode()).judgesChallenges) {
        showChallengePanel();
        return;
    }
    ctx.screenFade(ctx.currentGameMode());
}

void RetryScene::showChallengePanel() {
    // Set before the fade starts, because the buttons, their waiting actions and playAgain() all
    // test this pointer.
    panel_ = engine::newGroup(view.get());
    panel_->name = "panel";
    auto overlay = engine::newRect(panel_.get(), cx_, cy_, w_, h_);
    tint(*overlay, kPanelOverlay);
    overlay->alpha = 0;
    overlay->name = "panelOverlay";
    panelOverlay_ = overlay;
    // celebration_ holds a single value, so at most one of the two emitters has been made.
    if (auto e = kit_.emitter("highscore"); e) {
        e->isVisible = false;
    } else if (auto d = kit_.emitter("dailyBest"); d) {
        d->isVisible = false;
    }
    auto in = engine::fadeTo(1, 200);
    // The content is built when the overlay has reached full alpha, so the results do not show
    // through behind it.
    in.onComplete = [this] { buildChallengePanel(); };
    scope().tween(overlay, in);
}

void RetryScene::buildChallengePanel() {
    auto content = engine::newGroup(panel_.get());
    content->name = "panelContent";
    content->alpha = 0;
    auto* g = content.get();
    const double stripeH = h_ * 0.226;
    auto stripe = engine::newRect(g, cx_, stripeH / 2, w_, stripeH);
    tint(*stripe, kPanelStripe);
    auto shadow = engine::newRect(g, cx_, stripeH + 5, w_, 10);
    tint(*shadow, kPanelShadow);

    auto badge = engine::newImage(ctx.engine.images, g, "challenge-new2.png");
    badge->anchorY = 0;
    badge->setPosition(cx_ - 90, 33);
    Profile profile = ctx.profile();
    const int number = profile.value(keys::challenge_number);
    auto num = engine::newText(g, twoDigits(number), badge->contentBounds().xMax + 26, 33 - 13, ctx.customFont, 121);
    num->anchorX = num->anchorY = 0;
    placeChallengeNumber(*num, badge->contentBounds());
    tint(*num, kPanelNumber);
    num->name = "challengeNumber";

    const auto challenge = currentChallenge(profile);
    auto first = engine::newText(g, challenge ? challenge->firstLine : "", cx_, stripeH + 40, ctx.customFont, 56);
    first->anchorY = 0;
    first->align = engine::Align::Center;
    first->setFillColour(1, 1, 1);
    first->name = "challengeText";
    if (challenge && !challenge->secondLine.empty()) {
        auto second =
            engine::newText(g, challenge->secondLine, cx_, first->contentBounds().yMax + 13, ctx.customFont, 56);
        second->anchorY = 0;
        second->align = engine::Align::Center;
        second->setFillColour(1, 1, 1);
        second->name = "challengeText2";
    }
    if (profile.value(keys::boostLevelAvailable) < kMaxBoostLevel) {
        auto reward = engine::newImage(ctx.engine.images, g, "reward-new2.png");
        reward->setPosition(cx_, cy_ + 110);
        auto bar = engine::newProgressBar(g, cx_, h_ - 150, 720);
        bar->setProgress(displayedRewardProgress(profile));
        bar->name = "rewardBar";
    }
    profile.set(keys::objective_shown, true);
    ctx.saveBox();
    ctx.engine.trace.emit("panel", {{"challenge_number", number}});

    scope().after(200, [this, content] {
        auto in = engine::fadeTo(1, 600, 0, engine::easing::outBack);
        in.onComplete = [this] {
            scope().after(kPanelFadeToGameMs, [this] { ctx.screenFade(ctx.currentGameMode()); });
        };
        scope().tween(content, in);
    });
}

void RetryScene::openStorePage() {
    const std::string page = ratingPageUrl(ctx.engine.config.platform, ctx.settings.storeId, ctx.settings.projectPage);
    if (!page.empty()) ctx.engine.urls->openURL(page);
}

void RetryScene::share(const std::string& service) {
    shareService_ = service;  // the share card and sheet read it
    // A fresh rank first; the position query runs the share step only while this screen shows.
    getScores([this] {
        // Then the link to watch the game, where the server keeps it; the answer may come after
        // the screen has gone (its online part goes with it).
        std::weak_ptr<RetryOnline> online = online_;
        findWatchLink(ctx, ctx.currentGameMode(), [this, online](const std::string& link) {
            if (!online.lock() || ctx.engine.composer.currentSceneName() != kSceneRetry) return;
            shareScore(ctx, *view, shareService_, leaderboardPosition(),
                       locationLabel ? locationLabel->text() : locationText_, link);
        });
    });
}

void RetryScene::getFreeLives() {
    // Without a video service a tap on the offer has no effect beyond the button's own animation.
    if (ctx.video) ctx.video->offer(getFreeLivesText, errorText);
}

// --- The online step ---------------------------------------------------------------------------

// The last step of building: until the account exists nothing is shown here but the turning
// spinner and the label's text ("Your city top" before any place is known).
void RetryScene::onlineStep() {
    positionText_.reset();  // a visit's own
    ResultsOnlineView& screen = *this;
    online_ = std::make_shared<RetryOnline>(ctx, screen);
    online_->start();
}

void RetryScene::leaveOnline() {
    if (online_) online_->leave();
}

int64_t RetryScene::leaderboardPosition() const { return online_ ? online_->position() : 0; }

void RetryScene::getScores(std::function<void()> then) {
    if (online_) online_->getScores(std::move(then));
}

void RetryScene::mapCentre(double& x, double& y) const {
    x = cx_;
    y = cy_;
}

void RetryScene::showPlace(const std::string& label) { locationLabel->setText(label); }

void RetryScene::keepPlaceText(const std::string& text) { locationText_ = text; }

void RetryScene::showError(const std::string& text) {
    errorText->setText(text);
    errorText->isVisible = true;
}

void RetryScene::clearError() {
    errorText->setText("");
    errorText->isVisible = false;
}

void RetryScene::hideSpinner() {
    if (spinner && !spinner->removed()) spinner->isVisible = false;
}

void RetryScene::fadeSpinnerIn() {
    if (!spinner || spinner->removed()) return;
    spinner->isVisible = true;
    spinner->alpha = 0;
    scope().tween(spinner, onlineFade(1));
}

void RetryScene::removeSpinner() {
    if (!spinner || spinner->removed()) return;
    auto out = onlineFade(0);
    out.onComplete = [s = spinner] { s->removeSelf(); };  // its turning ends with it
    scope().tween(spinner, out);
}

void RetryScene::showPosition(int64_t position) {
    if (position == 0 || positionText_) return;
    positionText_ =
        text("#" + std::to_string(position), right_, locationLabel->y() + 100, positionTextSize(position), "position");
    positionText_->alpha = 0;
    if (!panelShown()) scope().tween(positionText_, onlineFade(1));
}

void RetryScene::hidePosition() {
    if (positionText_) positionText_->isVisible = false;
}

// --- Lifecycle ----------------------------------------------------------------------------------

void RetryScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    if (phase != engine::ScenePhase::Did) return;
    // Buttons are added in the Did phase, so they take no touches while the screen is still coming
    // in.
    addButtons();
    // Coming back to the app, no fetch of the screen is still on its way to show the indicator for.
    scope().onSystem([this](const std::string& type) {
        const auto& indicator = ctx.activityIndicator;
        if (type != "applicationResume" || !indicator || !indicator->active()) return;
        indicator->setActive(false);
        ctx.engine.trace.emit("activity", {{"on", false}});
    });
    defineParticleTypes();
}

void RetryScene::onHide(engine::ScenePhase phase) {
    if (phase != engine::ScenePhase::Will) return;
    leaveOnline();
    scope().cancel();  // nothing of the screen runs while the next one fades in
    kit_.stopAll();
    kit_.cleanUp();
    for (auto& b : buttons_)
        if (auto o = b->obj.lock()) o->clearListeners();
    // Dropped only after the loop, which needs the list to find the objects still alive and remove
    // their listeners.
    buttons_.clear();
    // The cancel above has ended the frame listener, so its id no longer stands for anything.
    countUpFrameId_ = 0;
}

void RetryScene::destroy() {
    // A scene destroyed without being hidden needs the same clean-up. After a normal hide it runs
    // a second time with an empty button list, so each step there has to allow being repeated.
    onHide(engine::ScenePhase::Will);
    kit_.disableAutoUpdate();
}

}  // namespace quillow
