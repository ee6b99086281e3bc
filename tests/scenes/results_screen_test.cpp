/*
 * Plays the results screen against a running engine and checks what the player would see and hear.
 * A test shows the scene with a score and saved values, steps the engine's clock, then reads back
 * display objects, trace events and the saved account. Settings, clock and registered scenes have
 * to be in place before showResults, so tests that change them call makeEngine first. Tests that
 * run several cases drop ctx and then eng between them, so that no timers, scenes or saved values
 * leak from one case into the next.
 */
#include <cmath>
#include <numbers>

#include "engine/display/progress_bar.h"
#include "progress/objectives.h"
#include "results_fixture.h"

namespace {

// A stand-in for the colour mode's scene, which is built elsewhere: enough to be faded to.
class ColourModeStub : public quillow::AppScene {
public:
    using AppScene::AppScene;
};

}  // namespace

// With no saved account, 120 becomes both the highscore and the daily best, yet the celebration is
// "none": there was no earlier score to beat. The defaults given to value(), such as -1, make a
// missing field fail instead of passing by chance.
TEST_F(ResultsTest, FirstGameEverShowsTheScoreAsRecordAndCelebratesNothing) {
    showResults(120);
    EXPECT_EQ(textOf("record"), "Record 120");
    EXPECT_FALSE(visible("newHighscore"));
    EXPECT_FALSE(visible("dailyBest"));
    const auto saved = savedAccount();
    EXPECT_EQ(saved["highscore"], 120);
    EXPECT_EQ(saved["dailyBest"], 120);
    EXPECT_EQ(saved["currentDay"], eng->clock.dayOfYear());
    EXPECT_EQ(ctx->store->load()["scene_viewed"], 1);
    const auto* results = lastEvent("results");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->value("score", -1), 120);
    EXPECT_EQ(results->value("celebration", ""), "none");
    EXPECT_EQ(textOf("location"), "Your city top");
    EXPECT_EQ(static_cast<engine::Text&>(*find("location")).size, 50) << "13 bytes";
    // No server is configured here: the screen stays offline without a word or a turning spinner.
    EXPECT_FALSE(visible("spinner"));
    EXPECT_FALSE(visible("errorText"));
}

TEST_F(ResultsTest, NewBestPulsesShakesRainsAndApplauds) {
    // The engine is made before the account is written, because currentDay must match the day on
    // the engine's own clock. With the same day stored, 300 beats the highscore and the daily best
    // at once, and the checks below expect the highscore celebration alone.
    const int today = [&] {
        makeEngine();
        return eng->clock.dayOfYear();
    }();
    showResults(300, {{"highscore", 200}, {"dailyBest", 200}, {"currentDay", today}});
    EXPECT_EQ(textOf("record"), "Record 300");
    EXPECT_EQ(lastEvent("results")->value("celebration", ""), "highscore");
    EXPECT_EQ(savedAccount()["need_to_upload_highscore"], true);
    auto best = find("newHighscore");
    ASSERT_TRUE(best && best->isVisible);
    EXPECT_FALSE(visible("dailyBest"));
    EXPECT_EQ(best->alpha, 0) << "hidden until 400 ms";
    const double startX = best->x();

    // Stopping 20 ms past the end of the fade-in leaves room for the frame that starts the next
    // effects.
    eng->runFor(820);  // fade-in done at 800 ms: the shake and the particles start
    EXPECT_EQ(best->alpha, 1);
    EXPECT_GT(best->xScale, 1) << "pulsing";
    EXPECT_TRUE(soundPlayed("applause.wav"));
    auto emitter = screen().particleKit().emitter("highscore");
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->type, "Rain");
    // The clock is now near 1120 ms, in the middle of the shake, so the text must be away from its
    // starting x.
    eng->runFor(300);
    EXPECT_NE(best->x(), startX) << "shaking";
    // At about 1520 ms the shake is over and the rain, begun 400 ms after 800 ms, has had some 300
    // ms to make particles. The exact comparison with startX catches a shake that leaves a small
    // offset behind.
    eng->runFor(400);
    EXPECT_GT(emitter->liveParticles(), 0u) << "raining after its 400 ms delay";
    EXPECT_EQ(best->x(), startX) << "back in place after the shake";
    EXPECT_EQ(best->rotation, 0);

    // This ends near 5520 ms. Counted from 800 ms, the pulses last until 4800 ms and the fade
    // until 5200 ms, which leaves about 300 ms for the emitter to go.
    eng->runFor(4000);  // five pulses of 800 ms, then a 400 ms fade
    EXPECT_EQ(best->alpha, 0);
    EXPECT_EQ(screen().particleKit().emitterCount(), 0u) << "the emitter removed itself";
}

// The score of 50 is below both the highscore of 200 and the stored daily best of 180. It is
// celebrated because the stored best belongs to another day, and it then replaces the 180 in the
// account although it is lower.
TEST_F(ResultsTest, NewDayBelowTheBestCelebratesTheDailyBestWithADing) {
    showResults(50, {{"highscore", 200}, {"dailyBest", 180}, {"currentDay", 1}});  // the engine's day is in November
    EXPECT_EQ(lastEvent("results")->value("celebration", ""), "dailyBest");
    EXPECT_TRUE(visible("dailyBest"));
    EXPECT_FALSE(visible("newHighscore"));
    eng->runFor(900);
    EXPECT_TRUE(soundPlayed("ding.wav"));
    auto emitter = screen().particleKit().emitter("dailyBest");
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->type, "Rain2");
    EXPECT_EQ(savedAccount()["dailyBest"], 50);
}

// The day number falls from 365 to 2 here. A new day therefore has to be recognised by a different
// number, not a greater one; otherwise the old 150 would stand and 40 would go uncelebrated.
TEST_F(ResultsTest, NewYearStartsANewDailyBest) {
    makeEngine();
    // The clock is set before the screen is shown, since the screen's day comparison and the saved
    // currentDay depend on it.
    eng->clock.setWall(1704196800);  // 2 January 2024, noon UTC: day 2 in any time zone
    showResults(40, {{"highscore", 200}, {"dailyBest", 150}, {"currentDay", 365}});
    EXPECT_EQ(savedAccount()["currentDay"], 2);
    EXPECT_EQ(savedAccount()["dailyBest"], 40);
    EXPECT_TRUE(visible("dailyBest"));
}

// The final score is on show first, then the text restarts at 0 and climbs by a fortieth of the
// score per frame: 400 / 40 gives steps of 10. A score of 0 must keep the same text throughout.
TEST_F(ResultsTest, ScoreCountsUpInFortyFramesButZeroNeverCounts) {
    showResults(400);
    EXPECT_EQ(textOf("score"), "Score 400");
    std::vector<std::string> shown;
    for (int i = 0; i < 60; ++i) {
        eng->frame();
        // Recording only changes folds the still frames before 200 ms into one entry. The list
        // then reads 400, 0, 10, 20 and so on up to 400, which is 1 + 1 + 40 = 42 texts.
        if (shown.empty() || shown.back() != textOf("score")) shown.push_back(textOf("score"));
    }
    // This stops the test before the fixed indexes below could read past the end of a short list.
    ASSERT_GE(shown.size(), 40u);
    EXPECT_EQ(shown[0], "Score 400");
    EXPECT_EQ(shown[1], "Score 0") << "restarts from 0 at 200 ms";
    EXPECT_EQ(shown[2], "Score 10");
    EXPECT_EQ(shown.back(), "Score 400");
    EXPECT_EQ(shown.size(), 42u) << "the final score, 0, and forty steps";

    // The second half needs a fresh engine and an empty store, or the 400 just saved would still
    // be the record.
    ctx.reset();
    eng.reset();
    showResults(0);
    // Twice as many frames as the counting run had, with the text checked after each one, so a
    // brief flicker to another value is caught too.
    for (int i = 0; i < 120; ++i) {
        eng->frame();
        ASSERT_EQ(textOf("score"), "Score 0");
    }
}

// The store holds the number of earlier visits and the screen counts its own on top, so a stored 6
// is shown as visit 7. What appears depends on that visit, on whether an account was created and
// on whether there is a page to open.
TEST_F(ResultsTest, VisitsSevenEightAndThirteenChangeTheScreen) {
    struct Case {
        int previousVisit;
        bool created;
        bool rate, review, arrow;
    };
    // The account matters on some visits: visit 13 shows the review group with an account and
    // neither rating button without one, while visit 8 shows the rate icon both ways but the arrow
    // only with an account.
    const Case cases[] = {
        {5, true, true, false, false},                                     // visit 6
        {6, true, false, true, false},                                     // visit 7
        {12, true, false, true, false},                                    // visit 13
        {12, false, false, false, false}, {7, true, true, false, true},    // visit 8
        {7, false, true, false, false},   {13, true, true, false, false},  // visit 14 is visit 1
    };
    // The desktop has no store: with the game's page in the settings the rate buttons open it,
    // without one there is nothing to rate and they are not shown.
    for (const std::string page : {"https://example.org/quillow", ""}) {
        for (const auto& c : cases) {
            ctx.reset();
            eng.reset();
            makeEngine();
            // Set between makeEngine and showResults, because the context must exist and the
            // screen decides on its buttons when it is shown.
            ctx->settings.projectPage = page;
            showResults(10, {{"created", c.created}, {"highscore", 50}}, {{"scene_viewed", c.previousVisit}});
            const int visit = screen().visit();
            std::vector<engine::ObjectRef> review;
            collect(*screen().view, "review", review);
            // Four objects share the name "review", so they are told apart by the order in which
            // collect finds them. The count is asserted first because the two indexes below rest
            // on that order.
            ASSERT_EQ(review.size(), 4u);  // the rate icon and the group with its text and image
            const auto rateIcon = review[0], group = review[1];
            // An empty page hides both rating buttons on any visit in the table, whereas the arrow
            // further down is expected to ignore the page.
            EXPECT_EQ(rateIcon->isVisible, c.rate && !page.empty()) << "visit " << visit << ", page " << page;
            EXPECT_EQ(group->isVisible, c.review && !page.empty()) << "visit " << visit << ", page " << page;
            EXPECT_EQ(visible("arrow"), c.arrow) << "visit " << visit;
        }
    }
}

// The celebration stands between the score and record lines: through its whole pulse its ink,
// as the real fonts draw it, never touches theirs, and it stays close above the record line
// (or, on visit 8 with an account, where it was drawn into the score line, just below that).
TEST_F(ResultsTest, CelebrationNeverRunsIntoTheScoreOrRecordLine) {
    struct Case {
        const char* what;
        const char* model;
        int pixelW, pixelH, previousVisit;
        bool created, daily;
    };
    const Case cases[] = {
        {"new best", "", 1200, 800, 1, true, false},
        {"new best, visit 8", "", 1200, 800, 7, true, false},
        {"daily best, visit 8", "", 1200, 800, 7, true, true},
        {"daily best on an iPad", "iPad", 2048, 1536, 3, false, true},
        {"new best on a 4:3 tablet, visit 8", "", 2048, 1536, 7, true, false},
        {"new best on a 4:3 tablet", "", 2048, 1536, 1, true, false},
        {"new best at 16:9", "", 1920, 1080, 1, true, false},
        {"daily best on a wide phone", "", 2340, 1080, 1, true, true},
    };
    double restingY[2] = {0, 0};  // visit 2 and visit 8, new best at 1200 x 800
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        // The model is set after the engine exists and before the screen is laid out, so that the
        // layout can take it into account.
        makeEngine("Win", c.pixelW, c.pixelH);
        eng->config.platform.model = c.model;
        // For a daily best, 50 stays under the highscore of 200 while the stored day 1 makes the
        // old best of 10 out of date. Otherwise 4096 beats 100 and gives a new best.
        const nlohmann::json account = c.daily ? nlohmann::json{{"created", c.created},
                                                                {"highscore", 200},
                                                                {"dailyBest", 10},
                                                                {"currentDay", 1},
                                                                {"need_to_upload_highscore", false}}
                                               : nlohmann::json{{"created", c.created}, {"highscore", 100}};
        showResults(c.daily ? 50 : 4096, account, {{"scene_viewed", c.previousVisit}});
        auto& score = static_cast<engine::Text&>(*find("score"));
        auto& record = static_cast<engine::Text&>(*find("record"));
        auto& shown = static_cast<engine::Text&>(*find(c.daily ? "dailyBest" : "newHighscore"));
        ASSERT_TRUE(shown.isVisible) << c.what;
        engine::Bounds scoreInk, recordInk, ink;
        ASSERT_TRUE(score.inkBounds(scoreInk) && record.inkBounds(recordInk) && shown.inkBounds(ink)) << "real fonts";
        // Ink bounds are relative to each text's own position, so y is added to get screen
        // positions. As y grows downwards, the free room runs from the lowest ink of the score
        // line to the highest ink of the record line.
        const double above = score.y() + scoreInk.yMax, below = record.y() + recordInk.yMin;
        // Checks the measurement itself: ink that reached less far down would make staying clear
        // of the record line too easy to prove anything.
        EXPECT_GT(ink.yMax, 0.2 * shown.size) << c.what << ": a descender";
        // The comparison serves as the index, 0 for visit 2 and 1 for visit 8. The two new-best
        // rows at 1200 x 800 fill one entry each.
        if (c.pixelW == 1200 && !c.daily) restingY[c.previousVisit == 7] = shown.y();

        double closest = 1e9, largest = 0;
        // Sampling every frame for 5000 ms takes in the fade-in and all five pulses, which end at
        // about 4800 ms.
        for (double t = 0; t < 5000; t += engine::Engine::kFrameMs) {
            // Turned by the shake, the ends of the text reach higher and lower.
            const double turn = std::fabs(shown.rotation) * std::numbers::pi / 180;
            // A turn lifts one end of the text and lowers the other by the distance from its
            // origin times the sine. An end 300 units out, turned by 2 degrees, moves about 10.5
            // units, enough to touch a neighbouring line.
            const double reach = std::max(std::fabs(ink.xMin), std::fabs(ink.xMax)) * std::sin(turn);
            const double top = shown.y() + (ink.yMin * std::cos(turn) - reach) * shown.yScale;
            const double bottom = shown.y() + (ink.yMax * std::cos(turn) + reach) * shown.yScale;
            ASSERT_GE(top, above) << c.what << " at " << t << " ms: into the score line";
            ASSERT_LE(bottom, below) << c.what << " at " << t << " ms: into the record line";
            // On visit 8 the gap that matters is the one to the score line above, otherwise the
            // one to the record line below. The smallest gap over all frames is kept.
            closest = std::min(closest, c.previousVisit == 7 ? top - above : below - bottom);
            largest = std::max(largest, shown.yScale);
            eng->frame();
        }
        // Without proof that the text reached nearly 1.3 times its size, the checks in the loop
        // could pass on a pulse that never ran.
        EXPECT_GT(largest, 1.29) << c.what << ": checked through the whole pulse";
        EXPECT_LT(closest, 8) << c.what << ": as near the line it was drawn beside as it may be";
    }
    EXPECT_LE(restingY[1], restingY[0])
        << "never lower on visit 8 (filling the room between the lines, it has one place)";
}

// On every screen shape the separators run between the record line (and the rank beside it)
// and the buttons below, never through a line: tall 4:3 screens that are not iPads included.
TEST_F(ResultsTest, SeparatorsRunBetweenTheRecordLineAndTheButtons) {
    struct Case {
        const char* platform;
        const char* model;
        int pixelW, pixelH;
    };
    // 1600 x 1200 and 2048 x 1536 are both 4:3, beside a 3:2 and a 16:9 screen. The same 2048 x
    // 1536 runs as an Android device and as an iPad, so a layout chosen by model instead of shape
    // is tried both ways.
    const Case cases[] = {
        {"Win", "", 1200, 800},
        {"Win", "", 1600, 1200},
        {"Android", "Android", 2048, 1536},
        {"iPhone OS", "iPad", 2048, 1536},
        {"Android", "Android", 1920, 1080},
    };
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        makeEngine(c.platform, c.pixelW, c.pixelH);
        eng->config.platform.model = c.model;
        showResults(40, {{"created", true}, {"highscore", 100}});
        const auto what =
            std::string(c.platform) + " " + c.model + " " + std::to_string(c.pixelW) + "x" + std::to_string(c.pixelH);
        std::vector<engine::ObjectRef> separators;
        collect(*screen().view, "separator", separators);
        ASSERT_EQ(separators.size(), 2u) << what;
        const auto record = find("record")->contentBounds(), spinner = find("spinner")->contentBounds();
        // The smaller yMin belongs to the button that reaches higher, and a separator has to end
        // above that one.
        const double buttonsTop = std::min(find("retry")->contentBounds().yMin, find("review")->contentBounds().yMin);
        for (const auto& sep : separators) {
            const auto b = sep->contentBounds();
            EXPECT_GT(b.yMin, record.yMax) << what << ": below the record line";
            EXPECT_GT(b.yMin, spinner.yMax) << what << ": below the rank's place";
            EXPECT_LT(b.yMax, buttonsTop) << what << ": above the buttons";
        }
    }
}

TEST_F(ResultsTest, FreeLivesOfferNeedsAnAccountAndNoExtraLives) {
    showResults(10, {{"created", true}}, {{"extraLives", 0}});
    EXPECT_TRUE(screen().getFreeLivesText->isVisible);
    const double x = screen().getFreeLivesText->x();
    // Stops 20 ms short of the shake to show that the offer is still at rest.
    eng->runFor(380);
    EXPECT_EQ(screen().getFreeLivesText->x(), x);
    double furthest = 0;
    // The greatest offset over ten frames is used because a single sample could fall on the moment
    // the shake passes through its centre.
    for (int i = 0; i < 10; ++i) {
        eng->frame();
        furthest = std::max(furthest, std::fabs(screen().getFreeLivesText->x() - x));
    }
    EXPECT_GT(furthest, 1) << "the offer shakes from 400 ms";
    ctx.reset();
    eng.reset();
    showResults(10, {{"created", true}}, {{"extraLives", 3}});
    EXPECT_FALSE(screen().getFreeLivesText->isVisible);
}

// A release counts up to a margin beyond the button's edge that lies between 0.15 and 0.18 of its
// width. For a button 100 wide ending at x = 500, a release at 515 acts and one at 518 does not.
TEST_F(ResultsTest, ReleasesNearTheEdgeOfAButtonPressIt) {
    struct Case {
        double dxFraction;  // release point beyond the right edge, in widths
        bool presses;
    };
    const Case cases[] = {{0, true}, {0.15, true}, {-0.4, true}, {0.18, false}, {0.5, false}};
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        makeEngine();
        ctx->settings.storeId = "987654";
        ctx->settings.projectPage = "https://example.org/quillow";  // the desktop's rating page
        showResults(10);
        auto rate = find("review");
        ASSERT_TRUE(rate && rate->isVisible);
        const auto b = rate->contentBounds();
        const double w = b.xMax - b.xMin;
        // The release is at half height, so the horizontal distance alone decides the case.
        press(*rate, b.xMax + c.dxFraction * w, (b.yMin + b.yMax) / 2);
        eng->runFor(120);
        EXPECT_EQ(lastEvent("url"), nullptr) << "acts 150 ms after it is full size again";
        // At 380 ms after the press the delay is well past, so a missing event now means that the
        // press was refused, not that it is still waiting.
        eng->runFor(260);
        const auto* page = lastEvent("url");
        EXPECT_EQ(page != nullptr, c.presses) << c.dxFraction;
        if (page) {
            EXPECT_EQ(page->value("url", ""), "https://example.org/quillow");
        }
        // A refused press must leave the button as it was, at full size and without the focus. The
        // sound is expected in both cases, so it belongs to the press and not to the action.
        EXPECT_DOUBLE_EQ(rate->xScale, 1) << "grown back either way";
        EXPECT_EQ(eng->stage.focusOf(7), nullptr) << "focus released";
        EXPECT_TRUE(soundPlayed("button.mp3"));
    }
}

TEST_F(ResultsTest, PlayAgainActsOnceAndOnlyFrom800Ms) {
    // With objective_shown already true no challenge panel comes in between, and the button leads
    // straight to the game.
    showResults(10, {}, {{"objective_shown", true}});
    auto retry = find("retry");
    tapCentre(*retry);
    eng->runFor(300);
    EXPECT_EQ(ctx->transitionOverlay, nullptr) << "no touches before 800 ms";
    // The clock is now past 800 ms. The early tap must have been dropped, not kept for later, so a
    // new one is made.
    eng->runFor(600);
    tapCentre(*retry);
    eng->runFor(250);
    ASSERT_NE(ctx->transitionOverlay, nullptr) << "the fade has begun";
    tapCentre(*retry);  // a second tap during the fade
    eng->runFor(1200);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    std::vector<nlohmann::json> shown;
    // Counting the arrivals shows that the second tap started no second transition, which the
    // current scene's name alone could not tell.
    for (const auto& l : eng->trace.lines())
        if (l["event"] == "scene" && l["call"] == "show did" && l["scene"] == "game-single") shown.push_back(l);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].value("from_screen", ""), "retry");
}

TEST_F(ResultsTest, ColourModeGoesStraightToTheGameWithAChallengeWaiting) {
    makeEngine();
    // The scene has to be registered before the button asks for it, and its name is set by hand
    // because the checks below look for "game-multi".
    eng->composer.registerScene("game-multi", [this] {
        auto s = std::make_unique<ColourModeStub>(*ctx);
        s->sceneName = "game-multi";
        return s;
    });
    // The challenge is stored as not yet shown, which in the standard mode brings up the panel.
    // Here no panel event may appear.
    showResults(10, {}, {{"currentGameMode", "game-multi"}, {"objective_shown", false}, {"boostLevelAvailable", 0}});
    EXPECT_EQ(savedAccount()["highscore"], 10) << "the colour mode keeps its own record";
    eng->runFor(900);
    tapCentre(*find("retry"));
    eng->runFor(1200);
    EXPECT_EQ(lastEvent("panel"), nullptr);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-multi");
}

TEST_F(ResultsTest, ChallengePanelPresentsTheNextChallengeBeforePlayAgain) {
    struct Case {
        const char* kind;
        int row, number;
        double storedProgress, drawnProgress;
        const char* secondLine;
        const char* numberText;
    };
    // A stored progress of 0 is drawn as 0.1, so the bar is never quite empty, while 0.5 is drawn
    // as it is. The number is padded to two digits: 7 becomes "07".
    const Case cases[] = {
        {"type3", 2, 7, 0, 0.1, "before losing 2 lives", "07"},
        {"type4", 5, 20, 0.5, 0.5, "before losing 1 life", "20"},
    };
    for (const auto& c : cases) {
        ctx.reset();
        eng.reset();
        // Beating the highscore of 100 on purpose sets the rain going, because the panel has to
        // cover a celebration that is still running.
        showResults(300, {{"highscore", 100}},
                    {{"objective_shown", false},
                     {"boostLevelAvailable", 1},
                     {"current_obj_type", c.kind},
                     {"current_obj_pos", c.row},
                     {"challenge_number", c.number},
                     {"currentRewardProgress", c.storedProgress}});
        eng->runFor(1000);  // the celebration is running
        ASSERT_NE(screen().particleKit().emitter("highscore"), nullptr);
        tapCentre(*find("retry"));
        eng->runFor(300);
        ASSERT_TRUE(screen().panelShown());
        eng->runFor(150);  // the overlay is opaque: the panel is built
        // The emitter is hidden, not removed, so it can still be looked up here.
        EXPECT_FALSE(screen().particleKit().emitter("highscore")->isVisible);
        EXPECT_EQ(textOf("challengeNumber"), c.numberText);
        const auto& number = find("challengeNumber")->fill;
        EXPECT_TRUE(number.r == 1 && number.g == 1 && number.b == 1)
            << "white, as every text without a colour of its own";
        // The expected line is taken from the challenge table itself, so rewording a challenge
        // does not break this check.
        EXPECT_EQ(textOf("challengeText"), quillow::describeChallenge(c.kind, c.row)->firstLine);
        EXPECT_EQ(textOf("challengeText2"), c.secondLine);
        auto bar = std::dynamic_pointer_cast<engine::ProgressBar>(find("rewardBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_DOUBLE_EQ(bar->progress(), c.drawnProgress);
        // Saved as soon as the panel is up, so the same challenge is not presented again on a
        // later visit.
        EXPECT_EQ(ctx->store->load()["objective_shown"], true);
        EXPECT_EQ(lastEvent("panel")->value("challenge_number", 0), c.number);

        tapCentre(*find("twitter"));  // no button acts while the panel is up
        // About 450 + 1800 = 2250 ms after the tap the panel is still held, as its times add up to
        // 200 + 600 + 1500 = 2300 ms. The next 1500 ms cover the rest and the fade.
        eng->runFor(1800);
        EXPECT_EQ(eng->composer.currentSceneName(), "retry") << c.kind;
        eng->runFor(1500);  // 200 + 600 ms in, 1500 ms held, then the fade
        EXPECT_EQ(eng->composer.currentSceneName(), "game-single") << c.kind;
    }
}

TEST_F(ResultsTest, LeavingTheScreenStopsItsEffects) {
    showResults(300, {{"highscore", 100}}, {{"objective_shown", true}, {"extraLives", 0}});
    // At 1300 ms the pulse is under way and the rain has begun, so there are running effects to be
    // stopped.
    eng->runFor(1300);
    // This reference points into the screen, so it must not be used once the scene has been left.
    auto& kit = screen().particleKit();
    ASSERT_GT(kit.liveParticleCount(), 0u);
    eng->composer.gotoScene("game-single");
    eng->runFor(50);
    EXPECT_EQ(eng->composer.scene("retry"), nullptr);
    eng->runFor(5000);  // nothing of the screen may fire on freed memory (sanitizers watch)
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
}

// With noCity set, the label falls back from the city to the country, and the stored code FR is
// written out as a name in capitals.
TEST_F(ResultsTest, LabelShowsTheCountryName) {
    showResults(10, {{"created", true}}, {{"myLocation", "FR"}, {"noCity", true}});
    EXPECT_EQ(textOf("location"), "FRANCE");
}
