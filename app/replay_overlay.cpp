/*
 * Draws the replay controls and tells which of them a point falls on. The constructor lays
 * everything out once under a single root group, update() then moves and rewords those same
 * objects from the State it is given, and hit() and timeBarShare() turn a point in content units
 * back into a control or a share of the bar. The caller acts on the result; playback is not
 * touched here. The track's two ends serve both drawing and pointing, so the knob and a press on
 * the bar agree.
 */
#include "app/replay_overlay.h"

#include <algorithm>
#include <cmath>

namespace quillow {

namespace {

struct Rgb {
    double r, g, b;
};
// The game's own colours: its text grey, the line's coral, a light track.
constexpr Rgb kText{66, 66, 66};
constexpr Rgb kAccent{255, 107, 107};
constexpr Rgb kTrack{226, 226, 226};
constexpr Rgb kWhite{255, 255, 255};

void tint(engine::DisplayObject& o, Rgb c, double alpha = 1) {
    o.setFillColour(c.r / 255, c.g / 255, c.b / 255, alpha);
}

constexpr double kStripHeight = 80;
constexpr double kMargin = 40;

// Whole seconds are rounded down and a negative time counts as zero, so 65,900 ms reads 1:05.
// Minutes do not roll over into hours: an hour reads 60:00.
std::string clockText(double ms) {
    const auto s = static_cast<long long>(std::floor(std::max(0.0, ms) / 1000));
    const auto sec = s % 60;
    return std::to_string(s / 60) + ":" + (sec < 10 ? "0" : "") + std::to_string(sec);
}

// Only the object's own isVisible is looked at, not its group's, so hit() has to check the root
// and the card itself.
bool inside(const engine::DisplayObject& o, double x, double y, double pad = 0) {
    if (!o.isVisible) return false;
    const auto b = o.contentBounds();
    return x >= b.xMin - pad && x <= b.xMax + pad && y >= b.yMin - pad && y <= b.yMax + pad;
}

}  // namespace

ReplayOverlay::ReplayOverlay(const engine::ContentArea& area, const std::string& assetRoot, const std::string& font)
    : area_(area), fonts_(area_, assetRoot), w_(area.width), h_(area.height), font_(font), root_(engine::newGroup()) {
    // The group measures its texts with the game's fonts while it is off the game's stage.
    root_->textMeasurer = [this](const engine::Text& t, double& w, double& h) { return fonts_.measure(t, w, h); };
    mark_ = text(root_.get(), "Replay", kMargin, 34, 26);
    tint(*mark_, kAccent);

    strip_ = engine::newGroup(root_.get());
    const double y = h_ - kStripHeight / 2;
    tint(*engine::newRect(strip_.get(), w_ / 2, y, w_, kStripHeight), kWhite, 0.9);
    playPause_ = text(strip_.get(), "Pause", kMargin, y, 26);
    clock_ = text(strip_.get(), "0:00 / 0:00", kMargin + 140, y, 26);
    score_ = text(strip_.get(), "Score 0", w_ - kMargin, y, 26);
    speed_ = text(strip_.get(), "1x", w_ - kMargin - 240, y, 26);
    // The bar fills the room between the clock and the speed: at a width of 1280 it runs from 420
    // to 940.
    trackLeft_ = kMargin + 380;
    trackRight_ = w_ - kMargin - 300;
    track_ = engine::newRect(strip_.get(), (trackLeft_ + trackRight_) / 2, y, trackRight_ - trackLeft_, 10);
    tint(*track_, kTrack);
    fill_ = engine::newRect(strip_.get(), trackLeft_, y, 0, 10);
    // Anchored at its left edge, the fill grows to the right only, so update() sets just its
    // width.
    fill_->anchorX = 0;
    tint(*fill_, kAccent);
    knob_ = engine::newRect(strip_.get(), trackLeft_, y, 22, 22);
    tint(*knob_, kAccent);

    card_ = engine::newGroup(root_.get());
    const double cx = w_ / 2, cy = h_ / 2 - 30;
    tint(*engine::newRect(card_.get(), cx, cy, 560, 320), kWhite, 0.95);
    auto title = text(card_.get(), "Final score", cx, cy - 100, 40);
    title->anchorX = 0.5;
    finalScore_ = text(card_.get(), "0", cx, cy - 10, 96);
    finalScore_->anchorX = 0.5;
    tint(*finalScore_, kAccent);
    watchAgain_ = text(card_.get(), "Watch again", cx - 130, cy + 100, 30);
    watchAgain_->anchorX = 0.5;
    close_ = text(card_.get(), "Close", cx + 150, cy + 100, 30);
    close_->anchorX = 0.5;
    card_->isVisible = false;
}

std::shared_ptr<engine::Text> ReplayOverlay::text(engine::Group* parent, const std::string& s, double x, double y,
                                                  double size) {
    auto t = engine::newText(parent, s, x, y, font_, size);
    t->anchorX = 0;
    tint(*t, kText);
    t->measure();
    return t;
}

void ReplayOverlay::place(engine::Text& t, const std::string& s, engine::Align align, double x) {
    t.setText(s);
    t.anchorX = align == engine::Align::Right ? 1 : align == engine::Align::Center ? 0.5 : 0;
    t.setX(x);
}

void ReplayOverlay::update(const State& s) {
    place(*playPause_, s.paused || s.atEnd ? "Play" : "Pause", engine::Align::Left, kMargin);
    place(*clock_, clockText(s.positionMs) + " / " + clockText(s.lengthMs), engine::Align::Left, kMargin + 140);
    place(*speed_, std::to_string(s.speed) + "x", engine::Align::Center, w_ - kMargin - 240);
    place(*score_, "Score " + std::to_string(s.score), engine::Align::Right, w_ - kMargin);
    // A zero length gives share 0 instead of a division by zero. With the bar from 420 to 940, a
    // quarter of the game puts the knob at 550 and makes the fill 130 wide.
    const double share = s.lengthMs > 0 ? std::clamp(s.positionMs / s.lengthMs, 0.0, 1.0) : 0;
    const double x = trackLeft_ + share * (trackRight_ - trackLeft_);
    fill_->setWidth(x - trackLeft_);
    knob_->setX(x);
    card_->isVisible = s.atEnd;
    mark_->isVisible = !s.atEnd;  // the card says it all, over the game's red wipe
    finalScore_->setText(std::to_string(s.score));
}

ReplayOverlay::Hit ReplayOverlay::hit(double x, double y) const {
    if (!root_->isVisible) return Hit::nothing;
    // The card's buttons count only while it shows. A press elsewhere on the card falls through
    // and, above the strip, counts as nothing.
    if (card_->isVisible) {
        if (inside(*watchAgain_, x, y, 20)) return Hit::watchAgain;
        if (inside(*close_, x, y, 20)) return Hit::close;
    }
    if (y < h_ - kStripHeight) return Hit::nothing;
    // The bar takes the strip's full height and 20 units past either end. It is tested before the
    // texts, so it wins where their padding overlaps it.
    if (x >= trackLeft_ - 20 && x <= trackRight_ + 20) return Hit::timeBar;
    if (inside(*playPause_, x, y, 20)) return Hit::playPause;
    if (inside(*speed_, x, y, 30)) return Hit::speed;
    return Hit::strip;
}

double ReplayOverlay::timeBarShare(double x) const {
    return std::clamp((x - trackLeft_) / (trackRight_ - trackLeft_), 0.0, 1.0);
}

}  // namespace quillow
