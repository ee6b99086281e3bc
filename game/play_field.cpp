#include "game/play_field.h"

#include <algorithm>

#include "game/game_state.h"
#include "game/lives.h"

namespace quillow {

namespace {

const Rgb kScoreColour{66, 66, 66};
const Rgb kTutorialTextColour{44, 44, 44};

std::shared_ptr<engine::Rect> buildBar(const PlayField& field, LineState& line, double x, double anchorX, double width,
                                       const Rgb& colour) {
    auto bar = engine::newRect(field.sceneGroup.get(), 0, 0, width, field._h + 40);
    bar->anchorX = anchorX;
    bar->anchorY = 1;
    bar->setPosition(x, 0);  // waits above the screen until the game starts
    tint(*bar, colour);
    bar->alpha = 0;
    line.lineTable.push_back({bar, colour.r, colour.g, colour.b});
    return bar;
}

void buildLine(GameState& g, const std::vector<Rgb>& barColours) {
    const double w = g.isSmallerDevice ? g.rules.lineWidthSmall : g.rules.lineWidth;
    g.line.lineTable.clear();
    if (barColours.size() == 1) {
        g.line.line = buildBar(g, g.line, g.centerX, 0.5, w, barColours[0]);
    } else {
        // Bar 1 hangs by its right edge, bar 2 by its centre, bar 3 by its left edge: each bar's x
        // is the edge it shares with the middle one.
        buildBar(g, g.line, g.centerX - w / 2, 1, w, barColours[0]);
        buildBar(g, g.line, g.centerX, 0.5, w, barColours[1]);
        g.line.line = buildBar(g, g.line, g.centerX + w / 2, 0, w, barColours[2]);
    }
    if (!g.rules.boostMeter) return;

    g.boost.boostLine = engine::newRect(g.sceneGroup.get(), 0, 0, w, 0);
    g.boost.boostLine->anchorX = 0.5;
    g.boost.boostLine->anchorY = 1;
    g.boost.boostLine->setPosition(g.centerX, g._h);
    tint(*g.boost.boostLine, boostLineColor[0]);

    g.boost.boostCap = engine::newImageRect(g.sceneGroup.get(), "boost-cap5.png", w, 23);
    g.boost.boostCap->anchorX = 0.5;
    g.boost.boostCap->anchorY = 1;
    g.boost.boostCap->setPosition(g.centerX, g._h + 23);
    tint(*g.boost.boostCap, boostLineColor[0]);
    g.boost.boostCap->alpha = 0;
}

void buildFingers(GameState& g) {
    g.fingerL = engine::newImageRect(g.sceneGroup.get(), "fingerLeft13.png", 1602, 77);
    g.fingerL->anchorX = 1;  // the fingertip
    g.fingerL->anchorY = 0.5;
    g.fingerL->setPosition(130, g.centerY);
    g.fingerL->name = "leftFinger";

    g.fingerR = engine::newImageRect(g.sceneGroup.get(), "fingerRight13.png", 1602, 77);
    g.fingerR->anchorX = 0;
    g.fingerR->anchorY = 0.5;
    g.fingerR->setPosition(g._w - 130, g.centerY);
    g.fingerR->name = "rightFinger";
}

void buildScore(AppContext& ctx, GameState& g) {
    const double y = g.centerY - 100;
    g.scoreLabel = engine::newText(g.sceneGroup.get(), "Score ", 40, y, ctx.customFont, 60);
    g.scoreText = engine::newText(g.sceneGroup.get(), "0", 0, y, ctx.customFont, 60);
    for (auto* t : {g.scoreLabel.get(), g.scoreText.get()}) {
        t->anchorX = 0;
        t->align = engine::Align::Left;
        tint(*t, kScoreColour);
        t->alpha = 0;
    }
    g.scoreLabel->measure();
    g.scoreText->setX(40 + g.scoreLabel->width());
}

void buildStartOverlay(AppContext& ctx, GameState& g) {
    g.overlay.tutorial_group = engine::newGroup(g.sceneGroup.get());
    g.overlay.tutorial_overlay = engine::newRect(g.overlay.tutorial_group.get(), g.centerX, g.centerY, g._w, g._h);
    g.overlay.tutorial_overlay->setFillColor(0, 0, 0);
    g.overlay.tutorial_overlay->alpha = 0.01;  // invisible, but takes the tap anywhere

    const double textBottom = g.centerY + 250;
    g.overlay.tutText = engine::newText(g.overlay.tutorial_group.get(), "Push the blocks on the line", g.centerX,
                                        textBottom, ctx.customFont, g.isSmallerDevice ? 50 : 60);
    g.overlay.tutText->align = engine::Align::Center;
    g.overlay.tutText->anchorY = 1;
    tint(*g.overlay.tutText, kTutorialTextColour);
    g.overlay.tutText->measure();

    const double underText = textBottom + g.overlay.tutText->height() / 2 + 30;
    g.overlay.tutText2 = engine::newText(g.overlay.tutorial_group.get(), "Tap to continue", g.centerX, underText,
                                         ctx.customTutorialFont, 60);
    g.overlay.tutText2->align = engine::Align::Center;
    g.overlay.tutText2->anchorY = 0;
    tint(*g.overlay.tutText2, kTutorialTextColour);
}

}  // namespace

std::vector<Rgb> choosePalette(AppContext& ctx, GameState& g) {
    auto& rnd = ctx.engine.random;
    if (!g.rules.colourMatching) {
        g.myColor = static_cast<int>(rnd.range(1, static_cast<int>(colorTable.size()))) - 1;
        g.colours = colorTable[static_cast<size_t>(g.myColor)];
        return {g.colours[3]};
    }
    g.myColor = static_cast<int>(rnd.range(1, static_cast<int>(multi::colorTable.size()))) - 1;
    const multi::NamedPalette& p = multi::colorTable[static_cast<size_t>(g.myColor)];
    g.colours = {p.colours[0], p.colours[1], p.colours[2], p.colours[2]};
    g.paletteName = std::string(p.name);
    return {p.colours.begin(), p.colours.end()};
}

void startGameWorld(engine::Engine& eng) {
    eng.physics.start();
    eng.physics.setGravity(0, 200 * engine::kPixelsPerMetre);  // 200 m/s^2: a kicked block hops, then drops fast
    eng.physics.setIterations(20, 16);
}

void buildPlayField(AppContext& ctx, GameState& g, const std::vector<Rgb>& barColours) {
    auto bg = engine::newRect(g.sceneGroup.get(), g.centerX, g.centerY, g._w + 10, g._h + 10);
    bg->setFillColor(1, 1, 1);
    g.background = bg;
    buildLine(g, barColours);
    buildFingers(g);  // blocks are inserted beneath these
    buildLivesRow(g, g.lives);
    buildScore(ctx, g);
    buildStartOverlay(ctx, g);
}

void clearPlayField(GameState& g) {
    // The timers themselves end with the scene's scope.
    for (auto* t : {&g.addBricksTimer, &g.moveBricksTimer, &g.checkWinTimer, &g.exploitOneTimer, &g.addBricksTutTimer,
                    &g.moveBricksTutTimer})
        t->reset();
    for (auto& e : g.ventTableAlive) e->destroy();
    g.ventTableAlive.clear();
    for (auto& b : g.brickTable) {
        if (b->vent) b->vent->destroy();
        b->obj->removeSelf();
    }
    g.brickTable.clear();
}

}  // namespace quillow
