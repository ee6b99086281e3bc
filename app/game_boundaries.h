#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/scene/composer.h"
#include "game/game_ended.h"

namespace quillow {

struct AppContext;

// Where one game begins and ends, the same for the recorder and the replay: a game begins when its
// scene is created, may be lost (`AppContext::gameEnded`), and ends when the next scene is created
// (its hand-over to the results screen, or the player left it) or its own scene starts to hide,
// whichever comes first. Frames count from the frame the game scene was created in.
class GameBoundaries {
public:
    struct Handlers {
        std::function<void(const std::string& mode)> began;  // before the scene's create handler runs
        std::function<void(const GameEnded&)> lost;
        // `frames`: from the creation to the end; `lost`: the game was lost before it ended.
        std::function<void(uint32_t frames, bool lost)> ended;
    };
    GameBoundaries(AppContext& ctx, Handlers handlers);
    ~GameBoundaries();
    GameBoundaries(const GameBoundaries&) = delete;
    GameBoundaries& operator=(const GameBoundaries&) = delete;

    bool inGame() const { return mode_.has_value(); }
    // Frames since the game scene's creation (0 in its creation frame).
    uint32_t frames() const;

private:
    void onSceneCall(const engine::SceneCallEvent& e);
    void end();

    AppContext& ctx_;
    Handlers handlers_;
    int sceneObserver_ = 0, endObserver_ = 0;
    std::optional<std::string> mode_;
    uint64_t startFrame_ = 0;
    bool lost_ = false;
};

}  // namespace quillow
