#pragma once
#include <memory>
#include <string>

#include "engine/display/display.h"
#include "engine/display/stage.h"
#include "engine/display/text_measure.h"

namespace quillow {

// The viewer's controls, drawn over the game in its look: a small "Replay" mark, and along the
// bottom a strip with the pause button, the game clock, the time bar, the speed and the score; at
// the end a card with the final score, "Watch again" and "Close". Laid out in the game's content
// units; the viewer puts the group on the game's stage just for drawing.
class ReplayOverlay {
public:
    struct State {
        double positionMs = 0, lengthMs = 0;
        bool paused = false, atEnd = false;
        int speed = 1;
        int64_t score = 0;
    };
    // `nothing` is the game itself; `strip` the controls' strip between its buttons.
    enum class Hit { nothing, strip, playPause, speed, timeBar, watchAgain, close };

    ReplayOverlay(const engine::ContentArea& area, const std::string& assetRoot, const std::string& font);
    void update(const State& s);
    const engine::GroupRef& group() const { return root_; }
    Hit hit(double x, double y) const;
    // The share of the game a point on (or beside) the time bar stands for, 0 to 1.
    double timeBarShare(double x) const;
    bool shown() const { return root_->isVisible; }
    void setShown(bool on) { root_->isVisible = on; }

private:
    std::shared_ptr<engine::Text> text(engine::Group* parent, const std::string& s, double x, double y, double size);
    void place(engine::Text& t, const std::string& s, engine::Align align, double x);

    engine::ContentArea area_;  // a copy: the game's own goes with its engine at a seek back
    engine::FontMeasurer fonts_;
    double w_, h_;
    std::string font_;
    engine::GroupRef root_, strip_, card_;
    std::shared_ptr<engine::Text> mark_, playPause_, clock_, speed_, score_;
    std::shared_ptr<engine::Rect> track_, fill_, knob_;
    std::shared_ptr<engine::Text> finalScore_, watchAgain_, close_;
    double trackLeft_ = 0, trackRight_ = 0;
};

}  // namespace quillow
