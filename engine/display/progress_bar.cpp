/*
 * Builds a bar from three fixed frame pieces and three fill pieces, then shows progress by moving
 * and resizing the fill alone. Both setProgress() and animateTo() cancel the tween in progress
 * first, and both reach the screen through show(), which clamps the value and lays out the fill.
 */
#include "engine/display/progress_bar.h"

#include <algorithm>

namespace engine {

ImageSheet progressBarSheet(const std::string& file) {
    ImageSheet sheet{file, {}};
    for (int i = 0; i < 6; ++i) {
        sheet.frames.push_back({i * int(ProgressBar::kPiece), 0, int(ProgressBar::kPiece), int(ProgressBar::kHeight)});
    }
    return sheet;
}

namespace {
// One piece, left edge at x, vertically centred on the bar.
std::shared_ptr<Image> piece(Group* bar, const ImageSheet& sheet, int frame, double x, double w) {
    auto img = newSheetImage(bar, sheet, frame, std::max(w, 0.0), ProgressBar::kHeight);
    img->anchorX = 0;
    img->anchorY = 0.5;
    img->setPosition(x, 0);
    return img;
}
}  // namespace

void ProgressBar::build(const ImageSheet& sheet) {
    double left = -barWidth_ / 2, right = barWidth_ / 2;
    piece(this, sheet, 1, left, kPiece);
    // Never negative, because newProgressBar() makes the bar at least two pieces wide.
    piece(this, sheet, 2, left + kPiece, barWidth_ - 2 * kPiece);
    piece(this, sheet, 3, right - kPiece, kPiece);
    for (int i = 0; i < 3; ++i) fill_[i] = piece(this, sheet, 4 + i, left + kFillInset, 0);
    show(0);
}

// The fill's ends keep their width until the fill is too short for both; the middle stretches.
void ProgressBar::show(double value) {
    value_ = std::clamp(value, 0.0, 1.0);
    double w = fillWidth(), x0 = -barWidth_ / 2 + kFillInset;
    // For a bar 207 wide the full fill is 200. At 1.0 the ends are 64 each and the middle is 72;
    // at 0.5 the fill is 100, so the ends shrink to 50 and the middle is 0 and hidden.
    double end = std::min(kPiece, w / 2);
    fill_[0]->setPosition(x0, 0);
    fill_[0]->setWidth(end);
    fill_[1]->setPosition(x0 + end, 0);
    fill_[1]->setWidth(w - 2 * end);
    fill_[2]->setPosition(x0 + w - end, 0);
    fill_[2]->setWidth(end);
    for (auto& f : fill_) f->isVisible = w > 0 && f->width() > 0;
}

void ProgressBar::setProgress(double value) {
    if (animation_ && transitions_) transitions_->cancel(animation_);
    animation_.reset();
    show(value);
}

void ProgressBar::animateTo(double value, Transitions& transitions, double timeMs) {
    if (animation_ && transitions_) transitions_->cancel(animation_);
    transitions_ = &transitions;
    // The tween's callbacks hold the bar weakly, so they do not keep it alive; once it is gone
    // they read 0 and draw nothing.
    std::weak_ptr<DisplayObject> self = weak_from_this();
    auto bar = [self]() { return std::static_pointer_cast<ProgressBar>(self.lock()); };
    TweenParams p;
    p.time = timeMs;
    p.transition = easing::outSine;
    animation_ = transitions.toValue(
        [bar]() {
            auto b = bar();
            // Reads the value on show, so a new animation starts from there and not from the old
            // one's goal.
            return b ? b->value_ : 0.0;
        },
        [bar](double v) {
            if (auto b = bar(); b && !b->removed()) b->show(v);
        },
        std::clamp(value, 0.0, 1.0), p, self);
}

ProgressBarRef newProgressBar(Group* parent, double x, double y, double width, const std::string& sheetFile) {
    // The bar must be owned by a shared_ptr, or weak_from_this() in animateTo() would be empty and
    // the tween would move nothing.
    auto bar = std::make_shared<ProgressBar>();
    bar->barWidth_ = std::max(width, 2 * ProgressBar::kPiece);
    bar->build(progressBarSheet(sheetFile));
    bar->setPosition(x, y);
    if (parent) parent->insert(bar);
    return bar;
}

}  // namespace engine
