#pragma once
#include "app/scene_flow.h"
#include "game/game_state.h"

namespace quillow {

// The standard game mode: the play field, the start overlay and the running game.
class GameSingleScene : public AppScene {
public:
    explicit GameSingleScene(AppContext& ctx) : AppScene(ctx) {}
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
    void startTimers(double spawnPeriodMs);
    void revealScoreAndLives();
    void dropLine();
    engine::TimerRef after(double ms, std::function<void()> fn);
    void addFingerListener();
    void removePlayListeners();
    void endGame();

    GameState g_;
    int fingerListener_ = 0, collisionListener_ = 0;
};

}  // namespace quillow
