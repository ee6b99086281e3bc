#include <cstdlib>

#include "results_fixture.h"
#include "tests/engine/media_fixtures.h"

// The screen drawn headless: the red page with its buttons and the celebration on it.
// Set QUILLOW_SHOT_DIR to keep the pictures.
TEST_F(ResultsTest, DrawsTheRedPageWithItsButtonsAndCelebration) {
    engine::EngineConfig cfg;
    cfg.headless = true;
    cfg.render = true;
    cfg.wallStartSeconds = 1700000000;
    eng = std::make_unique<engine::Engine>(cfg);
    eng->trace.keepInMemory(true);
    ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
    quillow::registerScenes(*ctx);
    ASSERT_NE(eng->renderer, nullptr);
    showResults(1234, {{"highscore", 900}, {"created", true}},
                {{"extraLives", 0},
                 {"scene_viewed", 7},
                 {"objective_shown", false},
                 {"boostLevelAvailable", 0},
                 {"current_obj_type", "type3"},
                 {"current_obj_pos", 1},
                 {"challenge_number", 3}});
    eng->runFor(1500);

    const char* keep = std::getenv("QUILLOW_SHOT_DIR");
    const std::string file = (keep ? std::filesystem::path(keep) : dataDir) / "results.png";
    ASSERT_TRUE(eng->renderer->screenshot(file));
    media_test::Picture pic(file);
    ASSERT_EQ(pic.width(), 1200);
    const auto corner = pic.at(5, 795);
    EXPECT_EQ(corner.r, 232);
    EXPECT_EQ(corner.g, 74);
    EXPECT_EQ(corner.b, 74);
    // The play-again icon is drawn over the page where it stands.
    const auto b = find("retry")->contentBounds();
    int drawn = 0;
    for (int x = int(b.xMin); x < int(b.xMax); x += 4) {
        const auto p = pic.at(x, int((b.yMin + b.yMax) / 2));
        drawn += p.r != 232 || p.g != 74 || p.b != 74;
    }
    EXPECT_GT(drawn, 0);

    // The challenge panel: its yellow stripe across the top.
    tapCentre(*find("retry"));
    eng->runFor(1500);
    const std::string panelFile = (keep ? std::filesystem::path(keep) : dataDir) / "results-panel.png";
    ASSERT_TRUE(eng->renderer->screenshot(panelFile));
    media_test::Picture panel(panelFile);
    const auto stripe = panel.at(5, 5);
    EXPECT_EQ(stripe.r, 253);
    EXPECT_EQ(stripe.g, 226);
    EXPECT_EQ(stripe.b, 132);
}
