#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/timers.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

// The start overlay, its icons, the touch hints and the difficulty label; whether the game has started.
struct StartOverlayState {
    engine::GroupRef tutorialGroup;
    std::shared_ptr<engine::Rect> tutorialOverlay;
    std::shared_ptr<engine::Text> tutText, tutText2;
    std::shared_ptr<engine::Image> touchLeft, touchRight, leftCircle, rightCircle;
    engine::GroupRef buttonsGroup;
    std::shared_ptr<engine::Image> challengesIcon, musicOnIcon, musicOffIcon, colourModeIcon, standardModeIcon;
    std::shared_ptr<engine::Text> difficultyText;
    std::vector<engine::TimerRef> difficultyTimers;  // to stop the label early (the scope owns them)
    bool gameStarted = false;
};

// The start overlay's extras around the instruction texts: the pair of touch hints, the icons
// (challenges, music on/off, the two modes) and the difficulty label. Built after the play field.
void buildStartIcons(GameServices& ctx, const PlayField& field, StartOverlayState& overlay);

// How the overlay appears, by the scene we came from: in place at once from the other game scene,
// faded and dropped in otherwise; the "Hard" label slides out briefly unless we came back from the
// results or a challenges screen.
void overlayEntrance(const PlayField& field, StartOverlayState& overlay, const std::optional<std::string>& fromScreen);

// The alternating touch-hint animation; stops cycling once the game has started.
void startTouchHints(const PlayField& field, const StartOverlayState& overlay);

// Tap listeners of the overlay (the start tap) and of every icon (handleButtonEvent).
void addOverlayListeners(GameServices& ctx, const PlayField& field, StartOverlayState& overlay,
                         std::function<bool()> startGame);
void removeOverlayListeners(StartOverlayState& overlay);

// A tap on an icon, by its name. Always handled, so an icon tap never starts the game.
bool handleButtonEvent(GameServices& ctx, const PlayField& field, StartOverlayState& overlay, const std::string& name);

// The overlay leaves as a game starts: label, overlay and icons go away.
void dismissOverlay(const PlayField& field, StartOverlayState& overlay);

// The difficulty label's resting (hidden) x and its shown x.
double difficultyHiddenX(const PlayField& field, const StartOverlayState& overlay);
double difficultyShownX(const PlayField& field, const StartOverlayState& overlay);

}  // namespace quillow
