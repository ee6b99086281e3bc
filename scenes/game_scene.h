#pragma once
#include "game/game_state.h"
#include "scenes/app_scene.h"

namespace quillow {

// A game scene: the play field, the start overlay and the running game, played by the rules of
// one mode (`game-single` or `game-multi`).
class GameScene : public AppScene {
public:
    GameScene(AppContext& context, const ModeRules& rules) : AppScene(context), rules_(rules) {}
    void create(const engine::SceneParams& params) override;
    void destroy() override;

    GameState& state() { return g_; }
    // The start tap (also reachable from tests through a tap on the overlay).
    bool startGame();

protected:
    void onShow(engine::ScenePhase phase, const engine::SceneParams& params) override;
    void onHide(engine::ScenePhase phase) override;

private:
    void normalStart();
    void startTimers();
    void revealScoreAndLives();
    void showPaletteName();
    void addFingerListener();
    void removePlayListeners();
    void tearDown();
    void endGame();
    void applyColourMarks(bool on);

    const ModeRules& rules_;
    GameState g_;
    int fingerListener_ = 0, collisionListener_ = 0, marksKeyListener_ = 0, marksFrame_ = 0;
    bool tornDown_ = false;
};

// The state of the game scene now showing, or null when the current scene is not a game scene.
GameState* runningGame(engine::Engine& eng);

}  // namespace quillow
