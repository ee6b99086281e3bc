/*
 * Checks the colour mode from its palette table through to the results screen: how a palette is
 * drawn and named, what the start overlay and the tutorial show, how the player changes modes, and
 * what a finished game leaves in storage. The tests on the ColourTest fixture drive a real engine:
 * they start the app with chosen box values, queue input, advance the clock with runFor and then
 * read the GameState. Time adds up within a test, so each wait builds on the ones before it and
 * their order matters. Where saving counts, the live ctx->box and the copy read back by storedBox
 * are both checked.
 */
#include <map>
#include <set>

#include "colour_fixture.h"
#include "game/lives.h"
#include "game/play_field.h"
#include "game/start_overlay.h"
#include "game/tutorial.h"

using nlohmann::json;
using quillow::GameState;
using quillow::colour_mode::palettes;

TEST(ColourPalettes, NamesKeepTheirBlanksAndColoursDifferWithinAPalette) {
    const std::set<std::string> twoTrailing = {" Mint  ", " Erasing Pencil  ", " Future Road  ", " Vintage Record  "};
    ASSERT_EQ(palettes.size(), 57u);
    int withTwo = 0;
    for (const auto& p : palettes) {
        const std::string name(p.name);
        EXPECT_TRUE(name.starts_with(" ") && !name.starts_with("  ")) << "[" << name << "]";
        EXPECT_TRUE(name.ends_with(" ")) << "[" << name << "]";
        // Holds in both directions: a name in the set must end in two blanks, and a name outside
        // it must not.
        EXPECT_EQ(name.ends_with("  "), twoTrailing.count(name) == 1) << "[" << name << "]";
        withTwo += name.ends_with("  ");
        // The three colours must differ in pairs, since a block's colour decides which bar it may
        // land on. Different palettes may still share colours.
        EXPECT_NE(p.colours[0], p.colours[1]) << name;
        EXPECT_NE(p.colours[1], p.colours[2]) << name;
        EXPECT_NE(p.colours[0], p.colours[2]) << name;
    }
    // The loop alone would not notice a listed name missing from the table. Counting four double
    // endings shows that all four entries of twoTrailing are there.
    EXPECT_EQ(withTwo, 4);
    EXPECT_EQ(palettes[0].name, " Punk Skater ");
    EXPECT_EQ(palettes[11].name, " Mint  ");
    EXPECT_EQ(palettes[13].name, " Bubblegum sandwich ");
    EXPECT_EQ(palettes[21].name, " Dinner' s ready ");
    EXPECT_EQ(palettes[56].name, " Adventure Time ");
    // Palettes 1 and 2 differ only in colour 1.
    EXPECT_EQ(palettes[0].colours[1], palettes[1].colours[1]);
    EXPECT_EQ(palettes[0].colours[2], palettes[1].colours[2]);
    EXPECT_EQ(palettes[0].colours[0], (quillow::Rgb{78, 205, 196}));
    EXPECT_EQ(palettes[1].colours[0], (quillow::Rgb{80, 201, 255}));
    EXPECT_EQ(palettes[56].colours[1], (quillow::Rgb{78, 46, 47}));
}

// The seeds are fixed, so the draws are the same on each run. With 3000 games over 57 palettes an
// even draw gives each about 52 turns, which leaves little room for a palette to be missed by
// chance.
TEST_F(ColourTest, OverManySeededGamesEveryPaletteIsDrawn) {
    makeEngine();
    GameState g;
    g.field.rules = quillow::colourModeRules();
    std::map<int, int> drawn;
    // Indices start at 0, so -1 keeps the first game from counting as a repeat.
    int repeats = 0, previous = -1;
    for (int game = 0; game < 3000; ++game) {
        eng->random.seed(static_cast<uint64_t>(1700000000 + game));  // as a game scene seeds it
        const auto bars = quillow::choosePalette(*ctx, g.field);
        ASSERT_GE(g.field.paletteIndex, 0);
        ASSERT_LT(g.field.paletteIndex, 57);
        const auto& p = palettes[static_cast<size_t>(g.field.paletteIndex)];
        EXPECT_EQ(g.field.paletteName, std::string(p.name));
        ASSERT_EQ(bars.size(), 3u);
        EXPECT_EQ(bars[2], p.colours[2]);
        // The field's palette has a fourth entry, index 3, that repeats the third bar's colour.
        EXPECT_EQ(g.field.palette()[3], p.colours[2]) << "lives and the lose tint take colour 3";
        ++drawn[g.field.paletteIndex];
        repeats += g.field.paletteIndex == previous;
        previous = g.field.paletteIndex;
    }
    EXPECT_EQ(drawn.size(), 57u);
    EXPECT_GT(repeats, 0) << "the same palette may come twice in a row";
}

TEST_F(ColourTest, ThePaletteNameFadesInAndOutAtTheStartInTheThemeFont) {
    for (const char* platform : {"Win", "Android", "iPhone OS"}) {
        // The test framework already runs SetUp before the body and TearDown after it. Each pass
        // adds its own pair to get a fresh app per platform, so both must bear being called twice
        // in a row.
        SetUp();
        makeEngine(platform, 1200, 800);
        GameState& g = startedGame();  // 1200 ms after the tap
        ASSERT_NE(g.paletteText, nullptr);
        EXPECT_EQ(g.paletteText->text(), std::string(palettes[static_cast<size_t>(g.field.paletteIndex)].name))
            << "shown with its blanks";
        // The platform is turned into a std::string because comparing two char pointers would
        // compare addresses, not letters.
        EXPECT_EQ(g.paletteText->font, std::string(platform) == "iPhone OS" ? "LisbonScript-Regular" : "Lisbon-Script");
        EXPECT_DOUBLE_EQ(g.paletteText->size, 80);
        EXPECT_DOUBLE_EQ(g.paletteText->anchorX, 1);
        // With anchorX 1 the x is the text's right edge, so even a long name ends 40 from the
        // field's right side and grows to the left.
        EXPECT_DOUBLE_EQ(g.paletteText->x(), g.field.width - 40);
        EXPECT_DOUBLE_EQ(g.paletteText->y(), 200);
        EXPECT_TRUE(sameFill(g.paletteText->fill, {65, 64, 66}));
        EXPECT_DOUBLE_EQ(g.paletteText->alpha, 0) << platform;
        eng->runFor(900);  // 2100 ms after the tap
        EXPECT_GT(g.paletteText->alpha, 0.99);
        eng->runFor(2900);  // 5000 ms
        EXPECT_DOUBLE_EQ(g.paletteText->alpha, 0);
        EXPECT_FALSE(g.paletteText->removed()) << "it stays in the scene, invisible";
        TearDown();
    }
}

// No currentGameMode is given, so this also shows that the app starts in game-single by default.
TEST_F(ColourTest, TheStandardModeShowsNoPaletteName) {
    startApp(json{{"tutorial_single_done", true}});
    eng->runFor(400);
    eng->input.queueTap(600, 300);
    eng->runFor(3000);
    GameState& g = game("game-single");
    EXPECT_EQ(g.paletteText, nullptr);
    EXPECT_EQ(g.line.bars.size(), 1u);
}

TEST_F(ColourTest, OverlayShowsHarderBesideTheColourIconAndTheHintsNearTheEdges) {
    startApp(json{{"currentGameMode", "game-multi"}});
    GameState& g = game();
    EXPECT_DOUBLE_EQ(g.overlay.colourModeIcon->alpha, 1);
    EXPECT_DOUBLE_EQ(g.overlay.standardModeIcon->alpha, 0.3);
    EXPECT_EQ(g.overlay.difficultyText->text(), "Harder");
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->anchorX, 1) << "anchored at its right edge";
    // The label's places are measured from the icon's left edge: it starts 40 inside, hidden,
    // slides to 20 outside and goes back. The waits end just past each move, at 800 ms for one
    // that ends at 750 and at 2000 ms for one that ends at 1900.
    const double iconLeft = g.overlay.colourModeIcon->contentBounds().xMin;
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), iconLeft + 40);
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 0);
    eng->runFor(800);  // out from 550 ms over 200 ms
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), iconLeft - 20);
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 1);
    eng->runFor(1200);  // back from 1500 ms over 400 ms
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), iconLeft + 40);
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 0);

    EXPECT_DOUBLE_EQ(g.overlay.touchLeft->x(), 134);
    EXPECT_DOUBLE_EQ(g.overlay.leftCircle->x(), 134);
    EXPECT_DOUBLE_EQ(g.overlay.touchRight->x(), g.field.width - 134);
    EXPECT_DOUBLE_EQ(g.overlay.rightCircle->x(), g.field.width - 134);
    for (const auto& o : {g.overlay.touchLeft, g.overlay.touchRight, g.overlay.leftCircle, g.overlay.rightCircle})
        EXPECT_DOUBLE_EQ(o->y(), g.field.centerY + 220);
}

TEST_F(ColourTest, SwitchingModesSavesTheModeAndTheOtherSceneRemovesThisOne) {
    startApp(json{{"tutorial_single_done", true}, {"tutorial_multi_done", true}});
    eng->runFor(400);
    GameState& single = game("game-single");
    const auto icon = single.overlay.colourModeIcon->contentBounds();
    // The tap goes to the middle of the icon's bounds, so the test holds wherever the layout puts
    // the icon.
    eng->input.queueTap((icon.xMin + icon.xMax) / 2, (icon.yMin + icon.yMax) / 2);
    eng->runFor(1500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-multi");
    EXPECT_EQ(ctx->box["currentGameMode"], "game-multi");
    EXPECT_EQ(storedBox()["currentGameMode"], "game-multi");
    // Once its scene is removed, the reference `single` must not be used again; from here on the
    // test works with `multi`.
    EXPECT_EQ(eng->composer.scene("game-single"), nullptr) << "removed when game-multi was shown";
    GameState& multi = game();
    EXPECT_DOUBLE_EQ(multi.overlay.tutorialGroup->alpha, 1) << "from the other mode the overlay stands at once";

    eng->runFor(400);
    // The way back is checked too, because each scene has to remove the other one.
    const auto back = multi.overlay.standardModeIcon->contentBounds();
    eng->input.queueTap((back.xMin + back.xMax) / 2, (back.yMin + back.yMax) / 2);
    eng->runFor(1500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    EXPECT_EQ(storedBox()["currentGameMode"], "game-single");
    EXPECT_EQ(eng->composer.scene("game-multi"), nullptr);
}

TEST_F(ColourTest, ChallengesIconOpensTheColourScreenWhoseBackReturnsToTheColourMode) {
    startApp(json{{"currentGameMode", "game-multi"}});
    eng->runFor(400);
    GameState& g = game();
    const int first = g.field.paletteIndex;
    const auto icon = g.overlay.challengesIcon->contentBounds();
    eng->input.queueTap((icon.xMin + icon.xMax) / 2, (icon.yMin + icon.yMax) / 2);
    eng->runFor(600);
    ASSERT_EQ(eng->composer.currentSceneName(), "challenges-multi");
    // The back handler is called directly instead of through a key or a tap, so it must be set
    // before it is followed.
    ASSERT_TRUE(ctx->back);
    ctx->back->goBack();
    eng->runFor(600);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-multi");
    // Each match overwrites the one before, so the loop ends with the latest "show did" event, the
    // one for the return to the game. If there were none, `shown` would stay null and value()
    // would throw, failing the test.
    json shown;
    for (const auto& e : events("scene"))
        if (e["call"] == "show did") shown = e;
    EXPECT_EQ(shown.value("scene", ""), "game-multi");
    EXPECT_EQ(shown.value("from_screen", ""), "challenges");
    GameState& again = game();
    EXPECT_TRUE(again.overlay.difficultyTimers.empty()) << "no label after a challenges screen";
    (void)first;  // rebuilt afresh: a new palette is drawn (it may be the same one)
}

TEST_F(ColourTest, TutorialHasItsOwnTextsAndPlacesAndSavesItsOwnKey) {
    // A null tutorial_multi_done makes the game run its tutorial, which the timer on the next line
    // confirms.
    GameState& g = startedGame({{"tutorial_multi_done", nullptr}});
    ASSERT_TRUE(g.timers.addBricksTutTimer != nullptr);
    EXPECT_DOUBLE_EQ(g.line.line->alpha, 1);
    for (const auto& bar : g.line.bars) EXPECT_DOUBLE_EQ(bar.obj->y(), g.field.height);
    eng->runFor(2400);
    ASSERT_NE(g.tutorial.helpText, nullptr);
    EXPECT_EQ(g.tutorial.helpText->text(), quillow::kHelpFirst);
    EXPECT_EQ(g.tutorial.helpText2->text(), "\n\nMatch the colors\nfor three blocks");
    // The bars are 53 wide and centred on 600, so together they span 520.5 to 679.5. The text
    // therefore starts at 739.5.
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->x(), 679.5 + 60) << "beside bar 3's right edge";
    EXPECT_DOUBLE_EQ(g.tutorial.helpText2->y(), g.field.centerY + 150);
    EXPECT_DOUBLE_EQ(g.tutorial.helpText2->wrapWidth, 357);

    // Tutorial blocks: scaled, in one of the three colours, clear of the bars by 51 + 2.
    for (int i = 0; i < 40; ++i) {
        auto b = quillow::addBricksTutorial(*ctx, g);
        // A call may yield no block, and such a try is skipped.
        if (!b) continue;
        EXPECT_DOUBLE_EQ(b->obj->xScale, 0.85);
        EXPECT_GE(b->obj->x(), 300);
        // The 53 here is the clearance of 51 + 2, not the bar width, which happens to be the same
        // number. From the left edge at 520.5 that gives 467.5, and the extra 0.5 allows for
        // rounding.
        EXPECT_LE(b->obj->x(), 520.5 - 53 + 0.5);
        // Each block is removed at once, so the 40 tries neither crowd the field nor affect the
        // tutorial steps below.
        quillow::removeBlock(g.blocks, *b);
    }

    // The counter is set by hand to reach the next step without playing: 3 brings up the second
    // pair of texts, 6 ends the tutorial.
    g.tutorial.completedBlocks = 3;
    eng->runFor(1800);
    EXPECT_EQ(g.tutorial.helpText->text(), "You're doing great");
    EXPECT_EQ(g.tutorial.helpText2->text(), "Keep matching the colors");
    // Centred at 260.25, halfway between the field's left side and bar 1.
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->x(), 520.5 / 2);
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->anchorX, 0.5);

    g.tutorial.completedBlocks = 6;
    // The loop walks a copy of the list, so removing blocks from g.blocks cannot disturb it.
    for (auto& b : std::vector<quillow::BlockRef>(g.blocks.onField)) quillow::removeBlock(g.blocks, *b);
    eng->runFor(50);
    EXPECT_EQ(ctx->box["tutorial_multi_done"], true);
    EXPECT_EQ(storedBox()["tutorial_multi_done"], true);
    EXPECT_FALSE(ctx->box.contains("tutorial_single_done")) << "the other mode's tutorial is its own";
    EXPECT_TRUE(g.tutorial.firstGame);
}

TEST_F(ColourTest, GameEndAddsToTheTotalAndTouchesNoChallengeKey) {
    // Every value differs from what a fresh start would plainly hold, or is false, so a change
    // made by the game's end shows up in the comparisons below.
    const json chain = {{"scene_viewed", 3},    {"challenge_number", 5},    {"current_obj_type", "type2"},
                        {"current_obj_pos", 5}, {"objective_shown", false}, {"currentRewardProgress", 0.25},
                        {"score_total", 10},    {"objective_done", false}};
    GameState& g = startedGame(chain);
    g.blocks.score = 9999;  // far past any challenge
    quillow::onLose(*ctx, g);
    eng->runFor(1500 + 50);
    ASSERT_EQ(g.line.bars.size(), 3u);
    const std::vector<quillow::Bar> bars = g.line.bars;  // they outlive the scene for the checks below
    // Colour and width are copied now because g belongs to the game scene and must not be read
    // once the results screen has replaced it.
    const quillow::Rgb colour2 = g.field.palette()[1];
    const double w = g.field.width;
    EXPECT_EQ(g.field.sceneGroup->children().back(), bars[1].obj) << "bar 2 in front";
    EXPECT_EQ(ctx->box["score_total"], 10 + 9999);
    EXPECT_EQ(storedBox()["current_score"], 9999);
    // This brings the time to 1670 ms after the loss, 170 ms past the 1500 mark and so still
    // inside the red's wait of 200 ms, while the widening has begun.
    eng->runFor(120);  // the red waits 200 ms
    EXPECT_TRUE(sameFill(bars[1].obj->fill, colour2));
    EXPECT_GT(bars[1].obj->width(), kBar) << "while the bars widen";
    eng->runFor(600);  // the game scene is gone: the results screen is up
    ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    EXPECT_TRUE(sameFill(bars[1].obj->fill, {232, 74, 74}));
    for (const auto& bar : bars) EXPECT_NEAR(bar.obj->width(), w + 400, 1e-6);
    // Bar 1 hangs by its right edge, so x minus width is its left end. On a field 1200 wide each
    // bar grows to 1600, which puts that end at 573.5 - 1600 = -1026.5. Bar 2 hangs by its middle
    // and reaches from -200 to 1400.
    EXPECT_LE(bars[0].obj->x() - bars[0].obj->width(), 0) << "bar 1 grew to the left";
    EXPECT_GE(bars[2].obj->x() + bars[2].obj->width(), w) << "bar 3 grew to the right";
    EXPECT_LE(bars[1].obj->x() - bars[1].obj->width() / 2, 0) << "bar 2 covers the screen";
    EXPECT_GE(bars[1].obj->x() + bars[1].obj->width() / 2, w);
    EXPECT_TRUE(events("judge").empty());

    const json stored = storedBox();
    // The live box and storage must agree, so nothing is left unsaved. boostLevelAvailable is not
    // part of `chain`, which is why it is missing from the second loop, where values are held
    // against the starting ones.
    for (const char* key : {"challenge_number", "current_obj_type", "current_obj_pos", "objective_shown",
                            "currentRewardProgress", "objective_done", "boostLevelAvailable"})
        EXPECT_EQ(ctx->box[key], stored[key]) << key;
    for (const char* key :
         {"challenge_number", "current_obj_type", "current_obj_pos", "objective_shown", "currentRewardProgress"})
        EXPECT_EQ(ctx->box[key], chain[key]) << key;
    EXPECT_EQ(ctx->box["objective_done"], false);
    EXPECT_EQ(ctx->box["createdAccount"]["gamemulti"]["highscore"], 9999) << "the colour mode's record";
    EXPECT_FALSE(ctx->box["createdAccount"]["gamesingle"].contains("highscore"));
}

namespace {

// The first object of that name below `obj`, searching inside groups first (a scene's own group
// may carry the scene's name).
const engine::DisplayObject* findNamed(const engine::DisplayObject& obj, const std::string& name) {
    // The cast gives null for anything that is not a group, so such an object is only tested by
    // its own name below.
    if (auto* g = dynamic_cast<const engine::Group*>(&obj)) {
        for (const auto& c : g->children())
            if (auto* hit = findNamed(*c, name)) return hit;
    }
    // Reached only when no descendant matched. The pointer is not an owning one and is good only
    // while the object stays in the scene.
    return obj.name == name ? &obj : nullptr;
}

}  // namespace

TEST_F(ColourTest, ResultsAfterAColourGameShowNoChallengeAndPlayAgainReturnsToTheColourMode) {
    GameState& g = startedGame({{"scene_viewed", 3}, {"objective_shown", false}});
    g.blocks.score = 4;
    quillow::onLose(*ctx, g);
    eng->runFor(2500);
    ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    eng->runFor(1500);  // play again listens a little after the screen is up
    const auto* button = findNamed(*eng->stage.root, "retry");
    ASSERT_NE(button, nullptr);
    const auto b = button->contentBounds();
    const double x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
    // The button is pressed with a full touch: both events carry the same id, 7, and the same
    // spot, with 20 ms between them.
    eng->input.queueTouch({7, engine::Phase::Began, x, y, x, y});
    eng->runFor(20);
    eng->input.queueTouch({7, engine::Phase::Ended, x, y, x, y});
    // Looks every 100 ms for up to 3 seconds and stops when the scene changes. A panel that came
    // up only briefly on the way out would be missed by a single check at the end.
    for (int i = 0; i < 30 && eng->composer.currentSceneName() == "retry"; ++i) {
        eng->runFor(100);
        EXPECT_EQ(findNamed(*eng->stage.root, "panel"), nullptr) << "no challenge panel in the colour mode";
    }
    EXPECT_EQ(eng->composer.currentSceneName(), "game-multi");
    EXPECT_EQ(ctx->box["objective_shown"], false) << "no challenge was presented";
}
