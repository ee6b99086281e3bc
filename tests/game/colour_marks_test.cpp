/*
 * Checks the marks that give each bar and the blocks of its colour a shape in common, from the
 * settings switch through drawing to the key that toggles them. The flag ctx->colourMarks decides
 * whether marks are drawn, and the tests count objects whose names start with "mark-" in the whole
 * stage to see the result. The last test plays the same bot game with the flag off and on and
 * compares the traces, since marks must not affect play.
 */
#include "game/colour_marks.h"

#include <filesystem>

#include "app/settings.h"
#include "colour_fixture.h"
#include "game/autoplay.h"

using nlohmann::json;
using quillow::GameState;

namespace {

// The name test adds 1 or 0 for the object itself, and groups then add the counts of all their
// children, so calling it on the stage root covers the whole scene.
int countMarks(const engine::DisplayObject& obj) {
    int n = obj.name.starts_with("mark-");
    if (auto* g = dynamic_cast<const engine::Group*>(&obj))
        for (const auto& c : g->children()) n += countMarks(*c);
    return n;
}

}  // namespace

TEST(ColourMarksSetting, OffUnlessTheSettingsFileSaysTrue) {
    // The process id in the folder name keeps test runs going on at the same time from overwriting
    // each other's file.
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-marks-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* body;
        bool marks;
        bool error;
    };
    const Case cases[] = {
        {R"({"storeId": "1"})", false, false},
        {R"({"colourMarks": true})", true, false},
        {R"({"colourMarks": false})", false, false},
        {R"({"colourMarks": "yes"})", false, true},
    };
    for (const Case& c : cases) {
        const auto path = dir / "settings.json";
        { std::ofstream(path) << c.body; }
        // The writer's own scope has closed by now, so the text is on disk before it is read.
        // Opening the file again empties it, so each case replaces the last.
        const auto r = quillow::loadSettings(path.string(), true);
        EXPECT_EQ(r.settings.colourMarks, c.marks) << c.body;
        EXPECT_EQ(!r.error.empty(), c.error) << c.body;
        if (c.error) {
            // A value of the wrong type, such as "yes", leaves the marks off and also reports an
            // error that names the key.
            EXPECT_NE(r.error.find("colourMarks"), std::string::npos);
        }
    }
    EXPECT_FALSE(quillow::loadSettings("/nonexistent/settings.json", false).settings.colourMarks);
    std::filesystem::remove_all(dir);
}

TEST_F(ColourTest, MarksAreOffByDefault) {
    GameState& g = startedGame();
    // A block is put in play so that both kinds of marks, on bars and on blocks, have the chance
    // to appear.
    placeBlock(g, 1, 300, 300);
    eng->runFor(100);
    EXPECT_FALSE(ctx->colourMarks);
    EXPECT_EQ(countMarks(*eng->stage.root), 0);
    EXPECT_EQ(g.marks.barMarkGroup, nullptr);
}

TEST_F(ColourTest, EachBarAndEveryBlockOfItsColourCarryTheBarsOwnMark) {
    makeEngine();
    // Set between makeEngine, which provides ctx, and startedGame, so that the flag is already on
    // when the bars are built.
    ctx->colourMarks = true;
    GameState& g = startedGame();
    ASSERT_NE(g.marks.barMarkGroup, nullptr);
    const auto& barMarks = g.marks.barMarkGroup->children();
    ASSERT_EQ(barMarks.size(), 15u);
    for (size_t i = 0; i < barMarks.size(); ++i) {
        // The marks are listed bar by bar, five to each: index 7 gives 7 / 5 = 1, the middle bar,
        // whose marks stand at 573.5 - 26.5 + 53 = 600.
        const int bar = static_cast<int>(i / 5);
        EXPECT_EQ(barMarks[i]->name, std::string("mark-") + quillow::markShape(bar));
        EXPECT_NEAR(barMarks[i]->x(), 573.5 - kBar / 2 + kBar * bar, 1e-9) << "on the bar's middle";
        EXPECT_LT(barMarks[i]->y(), g.field.height);
        EXPECT_GT(barMarks[i]->y(), 0);
    }
    EXPECT_NE(quillow::markShape(0), quillow::markShape(1));
    EXPECT_NE(quillow::markShape(1), quillow::markShape(2));
    EXPECT_NE(quillow::markShape(0), quillow::markShape(2));

    std::vector<quillow::BlockRef> blocks;
    // The blocks stand at 250, 350 and 450. The last one reaches to about 493, short of the bars'
    // left edge at 520.5, so none lands while the marks are compared.
    for (int colour = 1; colour <= 3; ++colour) blocks.push_back(placeBlock(g, colour, 150 + 100 * colour, 300, 2));
    eng->runFor(100);
    for (int i = 0; i < 3; ++i) {
        const auto& b = *blocks[static_cast<size_t>(i)];
        ASSERT_NE(b.mark, nullptr);
        EXPECT_EQ(b.mark->name, std::string("mark-") + quillow::markShape(i)) << "colour " << i + 1;
        EXPECT_NEAR(b.mark->x(), b.obj->x(), 1e-9) << "follows its block";
        EXPECT_NEAR(b.mark->y(), b.obj->y() + quillow::kBlockHeight * 0.85 / 2, 1e-9);
        // A mark has to come directly after its block in drawing order; with a gap, another block
        // could be drawn between the two.
        EXPECT_EQ(g.field.sceneGroup->indexOf(b.mark.get()), g.field.sceneGroup->indexOf(b.obj.get()) + 1)
            << "right above it";
    }
    // The bars' marks stand beneath every block.
    EXPECT_LT(g.field.sceneGroup->indexOf(g.marks.barMarkGroup.get()),
              g.field.sceneGroup->indexOf(blocks[0]->obj.get()));

    // Keeps its own reference, so the mark can still be asked after the block is gone.
    const auto mark = blocks[0]->mark;
    quillow::removeBlock(g.blocks, *blocks[0]);
    EXPECT_TRUE(mark->removed()) << "a block's mark goes with it";
}

TEST_F(ColourTest, TheDesktopKeyTogglesTheMarksAndHandsTheChoiceOn) {
    GameState& g = startedGame();
    auto b = placeBlock(g, 2, 300, 300);
    // Stands in for the keeper that is told of the player's choice and records each call in order,
    // which lets the end of the test rule out extra calls.
    struct Handed final : quillow::ColourMarksKeeper {
        std::vector<bool> choices;
        void keepColourMarks(bool on) override { choices.push_back(on); }
    } keeper;
    std::vector<bool>& handed = keeper.choices;
    ctx->colourMarksKeeper = &keeper;
    eng->input.queueKey({"m", "down"});
    eng->runFor(50);
    EXPECT_TRUE(ctx->colourMarks);
    EXPECT_NE(b->mark, nullptr) << "blocks already in play get theirs";
    // Fifteen marks on the bars and one on the block.
    EXPECT_EQ(countMarks(*eng->stage.root), 16);
    // The key is released before it is pressed again. The release itself must neither toggle nor
    // report anything, so only true and false are recorded.
    eng->input.queueKey({"m", "up"});
    eng->input.queueKey({"m", "down"});
    eng->runFor(50);
    EXPECT_FALSE(ctx->colourMarks);
    EXPECT_EQ(countMarks(*eng->stage.root), 0);
    EXPECT_EQ(handed, (std::vector<bool>{true, false}));
}

TEST_F(ColourTest, PhonesHaveNoMarksKey) {
    makeEngine("Android", 1200, 800);
    GameState& g = startedGame();
    placeBlock(g, 2, 300, 300);
    eng->input.queueKey({"m", "down"});
    eng->runFor(50);
    EXPECT_FALSE(ctx->colourMarks);
    EXPECT_EQ(countMarks(*eng->stage.root), 0);
}

// The marks are drawn only: a seeded bot game plays out the same with them as without.
TEST_F(ColourTest, MarksChangeNothingButWhatIsDrawn) {
    std::vector<json> runs[2];
    for (int on = 0; on < 2; ++on) {
        SetUp();
        makeEngine();
        ctx->colourMarks = on == 1;
        {
            // The bot gets the same options in both passes and lives only in this inner scope, so
            // it is gone before TearDown takes the engine away.
            quillow::Autoplay bot(*eng, [this] { return quillow::runningGame(*eng); }, {0.3, 7});
            startApp(json{{"currentGameMode", "game-multi"}, {"tutorial_multi_done", true}});
            eng->runFor(30000);
        }
        for (const auto& l : eng->trace.lines())
            if (l["event"] != "scene" || l["call"] == "show did") runs[on].push_back(l);
        // Shows that the flag really took effect in each pass; otherwise two equal traces would
        // prove nothing.
        EXPECT_EQ(countMarks(*eng->stage.root) > 0, on == 1);
        TearDown();
    }
    // The sizes must match before the loop, which indexes both traces by the length of the first.
    ASSERT_EQ(runs[0].size(), runs[1].size());
    int landings = 0;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_EQ(runs[0][i], runs[1][i]) << i;
        landings += runs[0][i]["event"] == "landing";
    }
    // Makes sure the bot really played, as two nearly empty traces would also be equal.
    EXPECT_GT(landings, 5);
}
