#pragma once
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/display/display.h"
#include "game/game_state.h"

namespace engine {
class Engine;
}

namespace quillow {

// A simple player for long unattended runs. It looks at the field the way a person does (where
// the blocks, the fingers and the line are) and acts only through touches: it taps the start
// overlay, holds a half of the screen to slide that finger under a block at finger height, and
// lets go once the block stands over the line (in the colour mode, over the bar of its colour: a
// block beyond its bar is pushed back by the other finger).
class Autoplay {
public:
    struct Options {
        // Share of blocks it lets pass, as a tired player would; 0 plays every block it can
        // (and then a game may never end). Drawn from its own generator, so the game's own
        // random draws stay as they are.
        double letPass = 0;
        uint64_t seed = 1;
    };
    // `game` gives the running game's state, or null when no game scene is showing.
    Autoplay(engine::Engine& eng, std::function<GameState*()> game, Options options);
    Autoplay(engine::Engine& eng, std::function<GameState*()> game) : Autoplay(eng, std::move(game), Options{}) {}
    ~Autoplay();
    Autoplay(const Autoplay&) = delete;
    Autoplay& operator=(const Autoplay&) = delete;

    void onFrame();  // called once a frame (after the field has moved)

private:
    struct Hand {
        bool left;
        int touchId;
        bool held = false;
        double heldSince = 0;
        const engine::DisplayObject* target = nullptr;
    };
    void playSide(GameState& g, Hand& h);
    bool shouldRelease(const GameState& g, const Hand& h) const;
    const engine::DisplayObject* pickTarget(const GameState& g, const Hand& h) const;
    double reachMs(const GameState& g, const Hand& h, double blockX) const;
    void press(GameState& g, Hand& h, const engine::DisplayObject* target);
    void release(GameState& g, Hand& h);
    bool letsPass(const GameState& g, const engine::DisplayObject* block);

    engine::Engine& eng_;
    std::function<GameState*()> game_;
    int listener_ = 0;
    Hand left_{true, 701}, right_{false, 702};
    double lastTap_ = -1e9;
    const GameState* seen_ = nullptr;
    Options options_;
    std::mt19937_64 rng_;
    // Decided once per block. Held by weak reference, so a new block that happens to reuse a
    // gone block's memory is not taken for it (the bot's choices would then follow the heap).
    std::map<std::weak_ptr<const engine::DisplayObject>, bool, std::owner_less<>> passing_;
};

}  // namespace quillow
