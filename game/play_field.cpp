/*
 * Chooses a game's colours, sets up the scene's physics world and builds the play field's display
 * objects. choosePalette fills the field's palette entries and returns the bar colours that
 * buildPlayField takes, so it runs first. The builders read sizes and rules from PlayField, create
 * their objects inside its scene group, where creation order is drawing order, and leave
 * references in the game state for other modules to use. The bars, score texts and boost cap start
 * at alpha 0 and stay unseen until something raises it.
 */
#include "game/play_field.h"

#include <algorithm>

#include "engine/engine.h"
#include "game/game_state.h"
#include "game/lives.h"
#include "game/services.h"

namespace quillow {

namespace {

const Rgb kScoreColour{66, 66, 66};
const Rgb kTutorialTextColour{44, 44, 44};

std::shared_ptr<engine::Rect> buildBar(const PlayField& field, LineState& line, double x, double anchorX, double width,
                                       const Rgb& colour) {
    // The 40 extra let a bar whose bottom edge sits at the field's bottom reach past the top: 840
    // for a field 800 high.
    auto bar = engine::newRect(field.sceneGroup.get(), 0, 0, width, field.height + 40);
    bar->anchorX = anchorX;
    bar->anchorY = 1;
    bar->setPosition(x, 0);  // waits above the screen until the game starts
    tint(*bar, colour);
    bar->alpha = 0;
    line.bars.push_back({bar, colour.r, colour.g, colour.b});
    return bar;
}

// Needs one colour or at least three, since the second branch reads entries 0 to 2. Old bars are
// dropped first, so line.bars holds just this line, left to right.
void buildLine(const PlayField& field, LineState& line, BoostMeter& boost, const std::vector<Rgb>& barColours) {
    const double w = field.isSmallerDevice ? field.rules.lineWidthSmall : field.rules.lineWidth;
    line.bars.clear();
    if (barColours.size() == 1) {
        line.line = buildBar(field, line, field.centerX, 0.5, w, barColours[0]);
    } else {
        // Bar 1 hangs by its right edge, bar 2 by its centre, bar 3 by its left edge: each bar's x
        // is the edge it shares with the middle one.
        buildBar(field, line, field.centerX - w / 2, 1, w, barColours[0]);
        buildBar(field, line, field.centerX, 0.5, w, barColours[1]);
        // Here line.line is the right bar, so its x is the edge shared with the middle bar, not
        // the field's centre. With centerX 600 and w 40 the bars cover 540 to 580, 580 to 620 and
        // 620 to 660.
        line.line = buildBar(field, line, field.centerX + w / 2, 0, w, barColours[2]);
    }
    if (!field.rules.boostMeter) return;

    boost.boostLine = engine::newRect(field.sceneGroup.get(), 0, 0, w, 0);
    boost.boostLine->anchorX = 0.5;
    // Anchored at its bottom edge, so raising the height from 0 grows the bar upwards from the
    // field's bottom.
    boost.boostLine->anchorY = 1;
    boost.boostLine->setPosition(field.centerX, field.height);
    tint(*boost.boostLine, boostLineColour[0]);

    boost.boostCap = engine::newImageRect(field.sceneGroup.get(), "boost-cap5.png", w, 23);
    boost.boostCap->anchorX = 0.5;
    boost.boostCap->anchorY = 1;
    // Pushed down by its own height, the cap lies just below the field: 800 to 823 when the height
    // is 800.
    boost.boostCap->setPosition(field.centerX, field.height + 23);
    tint(*boost.boostCap, boostLineColour[0]);
    boost.boostCap->alpha = 0;
}

void buildFingers(PlayField& field) {
    field.fingerL = engine::newImageRect(field.sceneGroup.get(), "fingerLeft13.png", 1602, 77);
    field.fingerL->anchorX = 1;  // the fingertip
    field.fingerL->anchorY = 0.5;
    field.fingerL->setPosition(130, field.centerY);
    // push.cpp recognises the fingers and their sides by these names.
    field.fingerL->name = "leftFinger";

    field.fingerR = engine::newImageRect(field.sceneGroup.get(), "fingerRight13.png", 1602, 77);
    field.fingerR->anchorX = 0;
    field.fingerR->anchorY = 0.5;
    field.fingerR->setPosition(field.width - 130, field.centerY);
    field.fingerR->name = "rightFinger";
}

void buildScore(GameServices& ctx, GameState& g) {
    const double y = g.field.centerY - 100;
    g.blocks.scoreLabel = engine::newText(g.field.sceneGroup.get(), "Score ", 40, y, ctx.customFont, 60);
    g.blocks.scoreText = engine::newText(g.field.sceneGroup.get(), "0", 0, y, ctx.customFont, 60);
    for (auto* t : {g.blocks.scoreLabel.get(), g.blocks.scoreText.get()}) {
        t->anchorX = 0;
        t->align = engine::Align::Left;
        tint(*t, kScoreColour);
        t->alpha = 0;
    }
    g.blocks.scoreLabel->measure();
    // The number starts where the label ends, so the label is measured first; a label 180 wide
    // puts the number at x 220.
    g.blocks.scoreText->setX(40 + g.blocks.scoreLabel->width());
}

void buildStartOverlay(GameServices& ctx, const PlayField& field, StartOverlayState& overlay) {
    overlay.tutorialGroup = engine::newGroup(field.sceneGroup.get());
    overlay.tutorialOverlay =
        engine::newRect(overlay.tutorialGroup.get(), field.centerX, field.centerY, field.width, field.height);
    overlay.tutorialOverlay->setFillColour(0, 0, 0);
    overlay.tutorialOverlay->alpha = 0.01;  // invisible, but takes the tap anywhere

    const double textBottom = field.centerY + 250;
    overlay.tutText = engine::newText(overlay.tutorialGroup.get(), "Push the blocks on the line", field.centerX,
                                      textBottom, ctx.customFont, field.isSmallerDevice ? 50 : 60);
    overlay.tutText->align = engine::Align::Center;
    overlay.tutText->anchorY = 1;
    tint(*overlay.tutText, kTutorialTextColour);
    overlay.tutText->measure();

    // Half the first text's height plus 30 below its bottom edge: with centerY 400 and a text 60
    // high, 650 + 30 + 30 = 710.
    const double underText = textBottom + overlay.tutText->height() / 2 + 30;
    overlay.tutText2 = engine::newText(overlay.tutorialGroup.get(), "Tap to continue", field.centerX, underText,
                                       ctx.customTutorialFont, 60);
    overlay.tutText2->align = engine::Align::Center;
    overlay.tutText2->anchorY = 0;
    tint(*overlay.tutText2, kTutorialTextColour);
}

}  // namespace

std::vector<Rgb> choosePalette(GameServices& ctx, PlayField& field) {
    auto& rnd = ctx.engine.random;
    if (!field.rules.colourMatching) {
        // The draw includes both ends, so with two palettes a 1 or 2 becomes index 0 or 1.
        field.paletteIndex = static_cast<int>(rnd.range(1, static_cast<int>(palettes.size()))) - 1;
        field.colours = palettes[static_cast<size_t>(field.paletteIndex)];
        return {field.colours[3]};
    }
    field.paletteIndex = static_cast<int>(rnd.range(1, static_cast<int>(colour_mode::palettes.size()))) - 1;
    const colour_mode::NamedPalette& p = colour_mode::palettes[static_cast<size_t>(field.paletteIndex)];
    field.colours = {p.colours[0], p.colours[1], p.colours[2], p.colours[2]};
    field.paletteName = std::string(p.name);
    return {p.colours.begin(), p.colours.end()};
}

void startGameWorld(engine::Scope& scope) {
    scope.useWorld();
    auto& physics = scope.engine().physics;
    physics.setGravity(0, 200 * engine::kPixelsPerMetre);  // 200 m/s^2: a kicked block hops, then drops fast
    physics.setIterations(20, 16);
}

void buildPlayField(GameServices& ctx, GameState& g, const std::vector<Rgb>& barColours) {
    auto bg = engine::newRect(g.field.sceneGroup.get(), g.field.centerX, g.field.centerY, g.field.width + 10,
                              g.field.height + 10);
    bg->setFillColour(1, 1, 1);
    g.field.background = bg;
    buildLine(g.field, g.line, g.boost, barColours);
    buildFingers(g.field);  // blocks are inserted beneath these
    buildLivesRow(g.field, g.lives);
    buildScore(ctx, g);
    // Last, so the tap cover lies above the rest of the field built here.
    buildStartOverlay(ctx, g.field, g.overlay);
}

}  // namespace quillow
