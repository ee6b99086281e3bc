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

// At every shape of screen, what our fonts set stays in its place: the error line within its
// column's rule, and the challenge number level with the heading's letters (on the results
// screen's panel and on the challenges screen). Set QUILLOW_SHOT_DIR to keep the pictures.
TEST_F(ResultsTest, TextsKeepToTheirPlacesAtEveryShape) {
    struct Shape {
        const char* name;
        int w, h;
    };
    const Shape shapes[] = {{"16x9", 1920, 1080}, {"3x2", 1200, 800}, {"4x3", 2048, 1536}, {"phone", 2340, 1080}};
    const char* keep = std::getenv("QUILLOW_SHOT_DIR");
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        ctx.reset();
        eng.reset();
        engine::EngineConfig cfg;
        cfg.render = true;
        cfg.wallStartSeconds = 1700000000;
        cfg.platform.pixelWidth = s.w;
        cfg.platform.pixelHeight = s.h;
        cfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
        eng = std::make_unique<engine::Engine>(cfg);
        eng->trace.keepInMemory(true);
        ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
        quillow::registerScenes(*ctx);
        showResults(4096, {{"highscore", 100}, {"created", true}}, {{"objective_shown", false}});
        auto& error = static_cast<engine::Text&>(*find("errorText"));
        error.setText("No internet connection");
        error.isVisible = true;
        eng->runFor(1000);  // the celebration swells and tilts
        const auto dir = keep ? std::filesystem::path(keep) : dataDir;
        ASSERT_TRUE(eng->renderer->screenshot((dir / ("results-" + std::string(s.name) + ".png")).string()));
        const auto rule = find("separator")->contentBounds();  // the left column's; the right one is as wide
        const auto line = error.contentBounds();
        EXPECT_LE(line.xMax - line.xMin, rule.xMax - rule.xMin + 1) << "the error line within its column";
        EXPECT_GE(line.xMin, 0);
        EXPECT_LE(line.xMax, eng->contentWidth());

        auto levelWithTheLetters = [](const engine::DisplayObject& heading, const engine::Text& number) {
            const auto h = heading.contentBounds();
            engine::Bounds ink;
            ASSERT_TRUE(number.inkBounds(ink));
            const double letters = h.yMin + (h.yMax - h.yMin) * 0.51;  // the red letters' middle
            EXPECT_NEAR(number.y() + (ink.yMin + ink.yMax) / 2, letters, 1);
        };
        tapCentre(*find("retry"));
        eng->runFor(1200);
        ASSERT_TRUE(eng->renderer->screenshot((dir / ("panel-" + std::string(s.name) + ".png")).string()));
        std::vector<engine::ObjectRef> numbers;
        collect(*screen().view, "challengeNumber", numbers);
        ASSERT_EQ(numbers.size(), 1u);
        const auto* panel = numbers[0]->parent();
        engine::ObjectRef badge;
        for (const auto& c : panel->children())
            if (c->kind == engine::DisplayObject::Kind::Image && c->contentBounds().yMin < 40) badge = c;
        ASSERT_NE(badge, nullptr);
        levelWithTheLetters(*badge, static_cast<engine::Text&>(*numbers[0]));

        eng->runFor(2500);  // on to the game
        eng->composer.gotoScene("challenges");
        eng->runFor(600);
        ASSERT_TRUE(eng->renderer->screenshot((dir / ("challenges-" + std::string(s.name) + ".png")).string()));
        auto* challenges = eng->composer.scene("challenges");
        ASSERT_NE(challenges, nullptr);
        std::vector<engine::ObjectRef> heading, number;
        collect(*challenges->view, "heading", heading);
        collect(*challenges->view, "challengeNumber", number);
        ASSERT_EQ(heading.size(), 1u);
        ASSERT_EQ(number.size(), 1u);
        levelWithTheLetters(*heading[0], static_cast<engine::Text&>(*number[0]));
    }
}
