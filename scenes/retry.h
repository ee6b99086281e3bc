#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/particles/particle_kit.h"
#include "scenes/app_scene.h"
#include "scenes/results_online_view.h"
#include "scenes/retry_rules.h"

namespace quillow {

class RetryOnline;  // scenes/retry_online.h

// The results screen, shown after every game of either mode: the counted-up score, the mode's
// record, the celebration of a new best or daily best, the player's place, and the buttons to play
// again (presenting the next challenge first when one waits), share, rate and get free lives.
class RetryScene : public AppScene, private ResultsOnlineView {
public:
    explicit RetryScene(AppContext& ctx);
    void create(const engine::SceneParams& params) override;
    void destroy() override;

    // Used by the rewarded video (hides the offer after a granted video) and the online step.
    std::shared_ptr<engine::Text> getFreeLivesText;
    std::shared_ptr<engine::Text> errorText;
    std::shared_ptr<engine::Text> locationLabel;
    std::shared_ptr<engine::Image> spinner;

    int visit() const { return visit_; }
    Celebration celebration() const { return celebration_; }
    bool panelShown() const { return panel_ != nullptr; }
    const engine::ParticleKit& particleKit() const { return kit_; }
    // The player's position in the mode's leaderboard (0 until counted in this visit), and the
    // position query, which runs `then` when the count has come back while the screen is shown.
    int64_t leaderboardPosition() const;
    void getScores(std::function<void()> then);

protected:
    void onShow(engine::ScenePhase phase, const engine::SceneParams& params) override;
    void onHide(engine::ScenePhase phase) override;

private:
    struct Button;
    // Building, in order.
    void keepScore();
    void buildObjects();
    void buildLeftColumn();
    void buildRightColumn();
    void buildCentre();
    void buildCelebration();
    // The online step: account creation, best-score upload or the player's position. It is the
    // last step of building and runs once per visit.
    void onlineStep();
    void leaveOnline();  // the screen hides: the map view goes, running polls end
    std::shared_ptr<RetryOnline> online_;
    std::shared_ptr<engine::Text> positionText_;

    // What the online step sees of the screen.
    engine::Scope& visitScope() override { return scope(); }
    void mapCentre(double& x, double& y) const override;
    void showPlace(const std::string& label) override;
    void keepPlaceText(const std::string& text) override;
    void showError(const std::string& text) override;
    void clearError() override;
    void hideSpinner() override;
    void fadeSpinnerIn() override;
    void removeSpinner() override;
    void showPosition(int64_t position) override;
    void hidePosition() override;

    void startCountUp();
    void countUpFrame();
    void celebrate(const std::shared_ptr<engine::Text>& text);
    void startCelebrationParticles(const std::shared_ptr<engine::Text>& text);
    void turnSpinner();
    void defineParticleTypes();

    void addButtons();
    void addButton(const engine::ObjectRef& obj, double shrinkMs, bool once, std::function<void()> action);
    void playAgain();
    void showChallengePanel();
    void buildChallengePanel();
    void openStorePage();
    void share(const std::string& service);
    void getFreeLives();

    std::shared_ptr<engine::Text> text(const std::string& s, double x, double y, double size, const std::string& name);

    double w_ = 0, h_ = 0, cx_ = 0, cy_ = 0, left_ = 0, right_ = 0;
    double columnWidth_ = 0;  // the width of a column's rule, which its texts keep within
    int score_ = 0, visit_ = 0;
    bool newDailyRecord_ = false;
    bool accountExists_ = false;
    Celebration celebration_ = Celebration::None;
    std::string shareService_;
    std::string locationText_;

    std::shared_ptr<engine::Text> scoreText_, recordText_, highscoreText_, dailyBestText_;
    std::shared_ptr<engine::Image> retryButton_, rateIcon_, facebookIcon_, twitterIcon_, arrow_;
    engine::GroupRef reviewGroup_;
    engine::GroupRef panel_;
    engine::ObjectRef panelOverlay_;

    int countUpStep_ = 0, countUpFrameId_ = 0;
    uint64_t countUpFrom_ = 0;
    engine::ParticleKit kit_;
    std::vector<std::shared_ptr<Button>> buttons_;
};

}  // namespace quillow
