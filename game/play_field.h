#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/display/display.h"
#include "engine/scene/scope.h"
#include "game/mode_rules.h"
#include "game/palettes.h"

namespace quillow {

struct GameServices;

// What every module reads: the mode's rules, the field's size, the palette and the scene's group.
// Set when the scene is created and not changed by play.
struct PlayField {
    ModeRules rules;
    // The game scene's scope: every timer, tween and listener of the game goes through it, so all
    // of them end when the scene hides or goes.
    engine::Scope* scope = nullptr;
    double width = 1200, height = 800, centerX = 600, centerY = 400;
    bool isSmallerDevice = false;
    int paletteIndex = 0;  // index into the mode's palette table, from 0
    // The palette in the standard mode's terms: colours 1 and 2 (and 3 in the colour mode) for
    // blocks, 3 for tutorial blocks, 4 for the lives row and the lose-sequence tint. The colour
    // mode's palette gives its three colours and its colour 3 again as colour 4.
    Palette colours{};
    const Palette& palette() const { return colours; }
    std::string paletteName;  // the colour mode's palette name; empty in the standard mode
    engine::GroupRef sceneGroup;
    engine::ObjectRef background;
    std::shared_ptr<engine::Image> fingerL, fingerR;
    engine::SoundRef swishSound;  // the start tap's and the line's jump, the scene's own (game/scene_sounds)
};

struct GameState;

// A world of the game scene's own (its scope's), for its bodies: gravity (0, 200), 20 velocity and
// 16 position iterations.
void startGameWorld(engine::Scope& scope);

// Draws this game's palette from the mode's table (`paletteIndex`) and gives the bar colours, left to
// right: the standard mode's line colour, or the colour mode's three colours.
std::vector<Rgb> choosePalette(GameServices& ctx, PlayField& field);

// Builds the play field into `g.field.sceneGroup` in its drawing order: background, the line (one bar
// per colour given, left to right), boost bar and cap when the mode has a boost meter, (blocks go
// here), fingers at rest, lives row, score texts, start overlay.
void buildPlayField(GameServices& ctx, GameState& g, const std::vector<Rgb>& barColours);

}  // namespace quillow
