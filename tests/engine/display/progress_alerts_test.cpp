/*
 * Drives a progress bar and the desktop alerts without a window, then checks the geometry of their
 * child objects and the answers and trace lines they give. The bar's animation moves when a test
 * advances the clock and then updates the transitions. Alerts are shown on the stage's overlay,
 * above the game's scenes; pressing a label or tapping a button closes the front alert and passes
 * the button's number to its callback.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/clock.h"
#include "engine/core/trace.h"
#include "engine/core/transition.h"
#include "engine/display/progress_bar.h"
#include "engine/display/stage.h"
#include "engine/display/text_measure.h"
#include "engine/platform/desktop_alerts.h"

using namespace engine;

namespace {

// The fill pieces' drawn extent, from the left end of the first visible piece to the right end
// of the last, in the bar's own units.
double drawnFill(const ProgressBar& bar) {
    // Children 0 to 2 are the frame, so the fill pieces start at 3. With no visible piece hi stays
    // below lo and the result is 0. Adding the width to x() gives a right end because these pieces
    // are placed by their left edge.
    double lo = 1e9, hi = -1e9;
    const auto& kids = bar.children();
    for (size_t i = 3; i < kids.size(); ++i) {
        if (!kids[i]->isVisible) continue;
        lo = std::min(lo, kids[i]->x());
        hi = std::max(hi, kids[i]->x() + kids[i]->width());
    }
    return hi > lo ? hi - lo : 0;
}

TEST(ProgressBar, FillWidthFollowsTheValueInsideTheInset) {
    auto bar = newProgressBar(nullptr, 600, 650, 720);
    ASSERT_EQ(bar->numChildren(), 6u);
    // The fill has 720 - 2 * 3.5 = 713 units to cover, so 0.5 gives 356.5. A value above 1 counts
    // as 1, and 0.1 comes after the full bar so that the fill has to shrink as well.
    struct Case {
        double value, width;
    } cases[] = {{0, 0}, {0.5, 356.5}, {1, 713}, {1.7, 713}, {0.1, 71.3}};
    for (const auto& c : cases) {
        bar->setProgress(c.value);
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(bar->fillWidth(), c.width, 1e-9);
        EXPECT_NEAR(drawnFill(*bar), c.width, 1e-9);
        if (c.width > 0) {
            EXPECT_DOUBLE_EQ(bar->children()[3]->x(), -360 + 3.5);
        }
    }
    // The frame spans the whole width, its middle stretched between the two 64-wide ends.
    EXPECT_DOUBLE_EQ(bar->children()[1]->width(), 720 - 128);
    EXPECT_DOUBLE_EQ(bar->contentBounds().xMin, 600 - 360);
    EXPECT_DOUBLE_EQ(bar->contentBounds().xMax, 600 + 360);
}

TEST(ProgressBar, AnimatedChangeMovesThroughTheValuesAndAStaticOneStopsIt) {
    Clock clock(true, 0);
    Transitions tr(clock);
    auto bar = newProgressBar(nullptr, 0, 0, 720);
    bar->animateTo(1.0 / 3, tr, 600);
    clock.advance(300);
    tr.update();
    EXPECT_GT(bar->progress(), 0.0);
    EXPECT_LT(bar->progress(), 1.0 / 3);
    clock.advance(300);
    tr.update();
    EXPECT_NEAR(bar->progress(), 1.0 / 3, 1e-12);

    bar->animateTo(1, tr, 600);
    clock.advance(100);
    tr.update();
    bar->setProgress(0.25);
    // 100 + 600 ms is past the end of the second animation: had setProgress not stopped it, the
    // bar would now stand at 1 and not at 0.25.
    clock.advance(600);
    tr.update();
    EXPECT_DOUBLE_EQ(bar->progress(), 0.25);
}

// The order of the members matters: the trace is built from the clock, and the alerts from the
// stage and the trace. The trace keeps its lines in memory so that a test can read them back.
struct AlertsTest : ::testing::Test {
    Clock clock{true, 0};
    Trace trace{clock};
    Stage stage;
    DesktopAlerts alerts{stage, trace};
    void SetUp() override { trace.keepInMemory(true); }
};

TEST_F(AlertsTest, PressByLabelClosesTheFrontAlertAndTraces) {
    std::vector<int> answers;
    alerts.showAlert("Free Lives", "Earn an extra life", {"I don't like extra lives", "OK"},
                     [&](int i) { answers.push_back(i); });
    EXPECT_TRUE(alerts.isShowing());
    EXPECT_EQ(stage.overlay->numChildren(), 1u);
    EXPECT_FALSE(alerts.press("Cancel"));
    EXPECT_TRUE(alerts.press("OK"));
    // Buttons are numbered from 1, so OK, the second label, answers 2. The press of a label that
    // is not there left no answer and no trace line.
    EXPECT_EQ(answers, std::vector<int>{2});
    EXPECT_FALSE(alerts.isShowing());
    EXPECT_EQ(stage.overlay->numChildren(), 0u);
    ASSERT_EQ(trace.lines().size(), 2u);
    EXPECT_EQ(trace.lines()[0]["event"], "alert");
    EXPECT_EQ(trace.lines()[0]["buttons"][0], "I don't like extra lives");
    EXPECT_EQ(trace.lines()[1]["event"], "alert-press");
    EXPECT_EQ(trace.lines()[1]["index"], 2);
    EXPECT_FALSE(alerts.press("OK"));
}

TEST_F(AlertsTest, TapsAnswerTheButtonAndNeverReachTheGameBelow) {
    int gameTaps = 0;
    auto game = newRect(stage.scenes.get(), 600, 400, 1200, 800);
    game->addTapListener([&](const TapEvent&) { return ++gameTaps, true; });
    int answered = 0;
    // An answer that opens the next alert at once.
    alerts.showAlert("Error", "first", {"OK"}, [&](int i) {
        answered = i;
        // The new alert must outlive the closing of the one being answered. It has no callback,
        // and pressing its button still closes it.
        alerts.showAlert("Notice", "second", {"OK"}, nullptr);
    });
    deliverTap(*stage.root, {20, 20, 1});  // on the dimmed screen
    EXPECT_EQ(gameTaps, 0);
    EXPECT_EQ(answered, 0);
    auto buttons = alerts.frontButtons();
    ASSERT_EQ(buttons.size(), 1u);
    Bounds b = buttons[0]->contentBounds();
    deliverTap(*stage.root, {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2, 1});
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(gameTaps, 0);
    EXPECT_TRUE(alerts.isShowing());  // the second one
    EXPECT_TRUE(alerts.press("OK"));
    deliverTap(*stage.root, {20, 20, 1});
    EXPECT_EQ(gameTaps, 1);
}

// Each label stands inside its button with room on both sides, measured with the real fonts:
// short choices share the row, a long one puts the buttons one under the other, and a label
// longer than the panel wraps inside a taller button.
TEST_F(AlertsTest, EveryLabelHasRoomInsideItsButton) {
    stage.area = computeContentArea(1200, 800);
    FontMeasurer fonts(stage.area, QUILLOW_SOURCE_DIR "/assets");
    // The lambda refers to the local fonts, which are destroyed before the fixture's stage, so the
    // measurer is taken off the stage at the end of the test.
    stage.root->textMeasurer = [&fonts](const Text& t, double& w, double& h) { return fonts.measure(t, w, h); };
    struct Case {
        std::vector<std::string> buttons;
        bool oneRow;
    };
    const Case cases[] = {
        {{"Cancel", "OK"}, true},
        {{"I don't like extra lives", "OK"}, false},
        {{"OK", "A choice far too long to be drawn on one line of any button of this panel"}, false},
    };
    for (const auto& c : cases) {
        alerts.showAlert("Free Lives", "Earn an extra life", c.buttons, nullptr);
        const auto buttons = alerts.frontButtons();
        ASSERT_EQ(buttons.size(), c.buttons.size());
        // Relies on how an alert is nested: the front alert is the overlay's last child, the panel
        // that group's last child, and the background the panel's first child. static_cast checks
        // nothing at run time, so a change to that nesting must be followed here.
        const auto& panel = static_cast<const Group&>(*stage.overlay->children().back()).children().back();
        const auto back = static_cast<const Group&>(*panel).children().front()->contentBounds();
        for (size_t i = 0; i < buttons.size(); ++i) {
            const auto b = buttons[i]->contentBounds();
            const Text* label = nullptr;
            for (const auto& o : static_cast<const Group&>(*panel).children())
                if (o->kind == DisplayObject::Kind::Text && static_cast<const Text&>(*o).text() == c.buttons[i])
                    label = static_cast<const Text*>(o.get());
            ASSERT_NE(label, nullptr);
            const auto l = label->contentBounds();
            EXPECT_GE(l.xMin - b.xMin, 12) << c.buttons[i];
            EXPECT_GE(b.xMax - l.xMax, 12) << c.buttons[i];
            EXPECT_GE(l.yMin, b.yMin) << c.buttons[i];
            EXPECT_LE(l.yMax, b.yMax) << c.buttons[i];
            EXPECT_TRUE(b.xMin >= back.xMin && b.xMax <= back.xMax && b.yMin >= back.yMin && b.yMax <= back.yMax)
                << c.buttons[i] << " inside the panel";
            if (i == 0) continue;
            const auto prev = buttons[i - 1]->contentBounds();
            EXPECT_EQ(prev.yMin == b.yMin, c.oneRow) << c.buttons[i];
            EXPECT_TRUE(prev.xMax <= b.xMin || prev.yMax <= b.yMin) << c.buttons[i] << " clear of the one before";
        }
        // Closes this alert so that the next case finds its own in front. It comes last because
        // the panel and label used above belong to the alert.
        EXPECT_TRUE(alerts.press(c.buttons[0]));
    }
    stage.root->textMeasurer = nullptr;
}

}  // namespace
