#pragma once
#include <memory>
#include <string>

#include "engine/core/transition.h"
#include "engine/display/display.h"

namespace engine {

// A horizontal progress bar drawn from a six-frame image sheet: frames 1-3 are the left end,
// stretched middle and right end of the frame, frames 4-6 the same pieces of the fill. The
// group's origin is the bar's centre. The fill is inset from the frame's ends.
class ProgressBar : public Group {
public:
    static constexpr double kPiece = 64, kHeight = 116, kFillInset = 3.5;
    static constexpr double kAnimationMs = 600;

    double barWidth() const { return barWidth_; }
    double progress() const { return value_; }  // the value shown now, 0..1
    // Width of the drawn fill in content units (0 when empty).
    double fillWidth() const { return (barWidth_ - 2 * kFillInset) * value_; }
    void setProgress(double value);  // at once; stops a running animation
    // Moves the fill to the value over timeMs; a later change replaces a running one.
    void animateTo(double value, Transitions& transitions, double timeMs = kAnimationMs);

private:
    friend std::shared_ptr<ProgressBar> newProgressBar(Group*, double, double, double, const std::string&);
    void build(const ImageSheet& sheet);
    void show(double value);
    double barWidth_ = 0, value_ = 0;
    std::shared_ptr<Image> fill_[3];
    TweenRef animation_;
    Transitions* transitions_ = nullptr;
};
using ProgressBarRef = std::shared_ptr<ProgressBar>;

// The sheet layout the bar expects: six frames of 64 x 116 side by side.
ImageSheet progressBarSheet(const std::string& file);

// A bar of the given width, centred at (x, y) in parent, starting empty.
ProgressBarRef newProgressBar(Group* parent, double x, double y, double width,
                              const std::string& sheetFile = "sheetTest3.png");

}  // namespace engine
