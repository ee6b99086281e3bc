/*
 * Draws the challenges screen once, in create, from the profile as it stands then, and leads back
 * to the selected game mode. The sizes are taken first, then a shared background is laid and one
 * of two bodies goes over it, chosen by the mode flag given at construction. The pictured button
 * and the back action registered in ctx both end in goBackFromChallenges, sharing one started flag
 * so that a single return runs. The profile is only read here.
 */
#include "scenes/challenges.h"

#include <algorithm>

#include "app/fade.h"
#include "app/modes.h"
#include "engine/display/progress_bar.h"
#include "game/colour.h"
#include "progress/objectives.h"

namespace quillow {

namespace {

constexpr Rgb kBackground{255, 107, 107}, kStripe{253, 226, 132}, kStripeShadow{245, 210, 90};
constexpr Rgb kPale{251, 255, 186}, kWhite{255, 255, 255}, kCover{254, 253, 244};

constexpr double kStripeShare = 0.226, kShadowHeight = 10;
constexpr double kButtonW = 168, kButtonH = 158, kButtonScale = 0.9;
constexpr double kBarWidth = 720, kBarAboveBottom = 150, kBarGap = 10;

}  // namespace

void goBackFromChallenges(AppContext& ctx, const std::shared_ptr<bool>& started) {
    // The flag goes up before the fade begins, because the screen can still be pressed or backed
    // out of while the cover is coming in.
    if (*started) return;
    *started = true;
    CoverFade fade;
    fade.colour = kCover;
    fade.delayMs = ChallengesScene::kGoDelayMs;
    fade.coverMs = fade.uncoverMs = ChallengesScene::kCoverFadeMs;
    // This runs later, from the fade, so it captures ctx and no scene member; the mode is looked
    // up at that moment.
    fade.change = [&ctx] {
        engine::GotoOptions opts;
        opts.params.from_screen = kSceneChallenges;
        ctx.engine.composer.gotoScene(ctx.currentGameMode(), opts);
    };
    coverChangeUncover(ctx, std::move(fade));
}

void ChallengesScene::create(const engine::SceneParams&) {
    ctx.setFonts();
    w_ = ctx.engine.contentWidth();
    h_ = ctx.engine.contentHeight();
    cx_ = w_ / 2;
    cy_ = h_ / 2;
    stripeH_ = h_ * kStripeShare;
    buildCommon();
    if (colourMode_) {
        buildColourMode();
    } else {
        buildStandard();
    }
}

void ChallengesScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    if (phase != engine::ScenePhase::Did) return;
    ctx.back = this;
}

void ChallengesScene::goBack() { goBackFromChallenges(ctx, returnStarted_); }

void ChallengesScene::onHide(engine::ScenePhase phase) {
    // The slot is emptied only if it still holds this screen: a scene shown meanwhile may have
    // registered itself there, and clearing it blindly would leave that scene without a back
    // action.
    if (phase == engine::ScenePhase::Did && ctx.back == this) ctx.back = nullptr;
}

std::shared_ptr<engine::Text> ChallengesScene::text(const std::string& s, double y, double size,
                                                    const std::string& name) {
    auto t = engine::newText(view.get(), s, cx_, y, ctx.customFont, size);
    // With anchorY 0 the given y is the top edge, so a caller can stack one line under another
    // from its contentBounds().yMax.
    t->anchorY = 0;
    t->align = engine::Align::Center;
    tint(*t, kWhite);
    t->name = name;
    return t;
}

void ChallengesScene::buildCommon() {
    auto background = engine::newRect(view.get(), cx_, cy_, w_, h_);
    tint(*background, kBackground);
    auto stripe = engine::newRect(view.get(), cx_, stripeH_ / 2, w_, stripeH_);
    tint(*stripe, kStripe);
    // Rectangles are placed by their centre, hence the half height: with h_ 640 the stripe ends at
    // 144.64 and the shadow, centred at 149.64, reaches down to 154.64.
    auto shadow = engine::newRect(view.get(), cx_, stripeH_ + kShadowHeight / 2, w_, kShadowHeight);
    tint(*shadow, kStripeShadow);
}

void placeChallengeNumber(engine::Text& number, const engine::Bounds& heading) {
    // The layout puts the number's top 13 above the heading's, for a font whose digits start well
    // below the top of their line; ours start near it, and the number stood 10 above the letters.
    // The heading's red letters fill rows 24 to 78 of its 100: the digits are centred on them.
    constexpr double kLettersTop = 0.24, kLettersBottom = 0.78;
    engine::Bounds ink;
    if (!number.inkBounds(ink)) return;  // no fonts: the layout's place
    const double h = heading.yMax - heading.yMin;
    const double letters = heading.yMin + h * (kLettersTop + kLettersBottom) / 2;
    // The ink bounds are relative to the number's own y and unscaled, so their middle is scaled
    // and taken off the target. With a heading from 33 to 133 the letters' middle is 84; ink from
    // 20 to 100 has its middle at 60, which puts y at 24.
    number.setY(letters - (ink.yMin + ink.yMax) / 2 * number.yScale);
}

void ChallengesScene::buildStandard() {
    auto heading = engine::newImage(ctx.engine.images, view.get(), "challenge-new2.png");
    heading->anchorY = 0;
    heading->setPosition(cx_ - 90, 33);
    heading->name = "heading";
    const auto headingBounds = heading->contentBounds();
    const ProfileView profile = ctx.profile();
    auto number = engine::newText(view.get(), twoDigits(profile.value(keys::challenge_number)), headingBounds.xMax + 26,
                                  headingBounds.yMin - 13, ctx.customFont, 121);
    number->anchorX = number->anchorY = 0;
    placeChallengeNumber(*number, headingBounds);
    tint(*number, kWhite);
    number->name = "challengeNumber";

    if (const auto challenge = currentChallenge(profile)) {
        auto first = text(challenge->firstLine, stripeH_ + 40, 56, "challengeText");
        if (!challenge->secondLine.empty())
            text(challenge->secondLine, first->contentBounds().yMax + 13, 56, "challengeText2");
    }

    const int level = std::max(profile.value(keys::boostLevelAvailable), 0);  // as the reward progress reads it
    // The level doubles as the index of the next threshold, so it must stay from 0 to 3. With
    // thresholds 3, 12, 24 and 48, level 1 shows "Boost level 2" and "At challenge 12"; at level 4
    // there is no next threshold to read.
    if (level < kMaxBoostLevel) {
        auto next = text("Boost level " + std::to_string(level + 1), cy_ + 35, 56, "nextLevel");
        tint(*next, kPale);
        auto at = text("At challenge " + twoDigits(profile.rewardThresholds()[static_cast<size_t>(level)]),
                       next->contentBounds().yMax + 10, 56, "nextThreshold");
        tint(*at, kPale);
        auto bar = engine::newProgressBar(view.get(), cx_, h_ - kBarAboveBottom, kBarWidth);
        bar->setProgress(displayedRewardProgress(profile));
        bar->name = "rewardBar";
    } else {
        auto done = text("Objectives completed!", cy_ + 45, 56, "completed");
        tint(*done, kPale);
    }
    // Beside the bar: its right edge 60 left of the bar on small screens, else centred at 200.
    const bool small = ctx.isSmallerDevice();
    // Centred at 200 it would cover the bar's left end on a 3:2 screen (where the first fill is):
    // it moves left just far enough to stand clear of the bar.
    const double clearOfBar = cx_ - kBarWidth / 2 - kBarGap - kButtonW * kButtonScale / 2;
    // With w_ 1200, clearOfBar is 600 - 360 - 10 - 75.6 = 154.4: the button ends at 230 and the
    // bar starts at 240. With w_ 1400 it is 254.4, so 200 is used.
    addBackButton(small ? cx_ - kBarWidth / 2 - 60 : std::min(200.0, clearOfBar), h_ - kBarAboveBottom + 10, small);
}

void ChallengesScene::buildColourMode() {
    text("Challenges", 33, 99, "heading");
    // Once every boost level is unlocked the notice is left out, and only the heading and the back
    // button stand on the background.
    if (ctx.profile().value(keys::boostLevelAvailable) < kMaxBoostLevel) {
        text("Currently there are no challenges", cy_ - 50, 40, "noticeLine1");
        auto second = text("for this game mode", cy_, 40, "noticeLine2");
        tint(*second, kPale);
    }
    addBackButton(200, h_ - 150, ctx.isSmallerDevice());
}

// An image button: the pushed picture while a finger is on it; a release on it disables the button
// and returns.
void ChallengesScene::addBackButton(double x, double y, bool rightEdgeAtX) {
    auto button = engine::newGroup(view.get());
    button->name = "backButton";
    button->xScale = button->yScale = kButtonScale;
    // The group is placed by its centre, so half the scaled width, 75.6, turns a wanted right edge
    // into a centre.
    const double halfWidth = kButtonW * kButtonScale / 2;
    button->setPosition(rightEdgeAtX ? x - halfWidth : x, y);
    auto normal = engine::newImageRect(button.get(), "back_button_normal_yellow.png", kButtonW, kButtonH);
    auto pushed = engine::newImageRect(button.get(), "back_button_pushed_yellow.png", kButtonW, kButtonH);
    normal->name = "backNormal";
    pushed->name = "backPushed";
    pushed->isVisible = false;

    // The listener is stored in the button itself, so a strong reference here would keep the
    // button alive for good.
    std::weak_ptr<engine::Group> weakButton = button;
    button->addTouchListener([this, weakButton, normal, pushed](const engine::TouchEvent& e) {
        auto b = weakButton.lock();
        if (!b) return true;
        auto& stage = ctx.engine.stage;
        if (e.phase == engine::Phase::Began) {
            ctx.playSound(ctx.buttonSound);
            stage.setFocus(b, e.id);
            normal->isVisible = false;
            pushed->isVisible = true;
            return true;
        }
        if (e.phase == engine::Phase::Moved) {
            const bool on = engine::hitTest(*b, e.x, e.y);
            normal->isVisible = !on;
            pushed->isVisible = on;
            return true;
        }
        // Any phase other than began or moved ends up here, a cancelled touch included. Each frees
        // the finger and restores the normal picture, but only an ended touch still on the button
        // leaves the screen.
        stage.clearFocus(e.id);
        normal->isVisible = true;
        pushed->isVisible = false;
        if (e.phase == engine::Phase::Ended && engine::hitTest(*b, e.x, e.y)) {
            b->clearListeners();
            goBackFromChallenges(ctx, returnStarted_);
        }
        return true;
    });
}

}  // namespace quillow
