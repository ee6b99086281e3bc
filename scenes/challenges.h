#pragma once
#include <memory>

#include "scenes/app_scene.h"

namespace quillow {

// Leaves a challenges screen for the selected mode: a pale cover fades in, the scene changes with
// `from_screen` "challenges", and the cover fades out. Runs once per call of `started`: a second
// press or back key while a return is under way does nothing.
void goBackFromChallenges(AppContext& ctx, const std::shared_ptr<bool>& started);

// Stands the challenge number beside the "CHALLENGE" heading picture (its bounds on screen): the
// number's glyphs level with the heading's letters, whatever the font leaves above its digits.
void placeChallengeNumber(engine::Text& number, const engine::Bounds& heading);

// The challenges screen of a game mode: the standard mode's shows the current challenge and the
// next boost level with its progress; the colour mode's says there are none. Both have a back
// button that returns to the selected mode.
class ChallengesScene : public AppScene, ScreenBack {
public:
    static constexpr double kGoDelayMs = 20, kCoverFadeMs = 150;

    ChallengesScene(AppContext& context, bool colourMode) : AppScene(context), colourMode_(colourMode) {}
    void create(const engine::SceneParams& params) override;

protected:
    void onShow(engine::ScenePhase phase, const engine::SceneParams& params) override;
    void goBack() override;
    void onHide(engine::ScenePhase phase) override;

private:
    void buildCommon();
    void buildStandard();
    void buildColourMode();
    void addBackButton(double x, double y, bool rightEdgeAtX);
    std::shared_ptr<engine::Text> text(const std::string& s, double y, double size, const std::string& name);

    bool colourMode_;
    double w_ = 0, h_ = 0, cx_ = 0, cy_ = 0, stripeH_ = 0;
    std::shared_ptr<bool> returnStarted_ = std::make_shared<bool>(false);
};

}  // namespace quillow
