/*
 * Turns scene calls and the game-ended event into began, lost and ended calls, with `mode_` set
 * just while a game runs, so that when both a hide and a create follow a game, the second finds
 * nothing left to end.
 */
#include "app/game_boundaries.h"

#include <algorithm>

#include "app/context.h"
#include "app/modes.h"

namespace quillow {

GameBoundaries::GameBoundaries(AppContext& ctx, Handlers handlers) : ctx_(ctx), handlers_(std::move(handlers)) {
    sceneObserver_ = ctx_.engine.composer.observers.add([this](const engine::SceneCallEvent& e) { onSceneCall(e); });
    endObserver_ = ctx_.gameEnded.add([this](const GameEnded& e) {
        // The first loss of the running game gets through; a repeat, or an event for another mode,
        // is dropped.
        if (!mode_ || e.mode != *mode_ || lost_) return;
        lost_ = true;
        if (handlers_.lost) handlers_.lost(e);
    });
}

GameBoundaries::~GameBoundaries() {
    ctx_.engine.composer.observers.remove(sceneObserver_);
    ctx_.gameEnded.remove(endObserver_);
}

uint32_t GameBoundaries::frames() const {
    return static_cast<uint32_t>(std::min<uint64_t>(ctx_.engine.frameCount() - startFrame_, UINT32_MAX));
}

void GameBoundaries::onSceneCall(const engine::SceneCallEvent& e) {
    if (e.call == engine::SceneCall::Create) {
        if (mode_) end();  // the next scene: the game's hand-over, or the player left it
        if (!isGameScene(e.scene)) return;
        mode_ = e.scene;
        startFrame_ = ctx_.engine.frameCount();
        lost_ = false;
        if (handlers_.began) handlers_.began(e.scene);
    } else if (e.call == engine::SceneCall::HideWill && mode_ && e.scene == *mode_) {
        end();  // left for a scene that was already built
    }
}

void GameBoundaries::end() {
    // Length and loss are read before the reset, and the handler runs last, so `inGame()` is
    // already false inside it.
    const uint32_t length = frames();
    const bool lost = lost_;
    mode_.reset();
    lost_ = false;
    if (handlers_.ended) handlers_.ended(length, lost);
}

}  // namespace quillow
