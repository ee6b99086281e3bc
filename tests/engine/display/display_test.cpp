/*
 * Builds small trees of display objects under a stage and compares their bounds, drawing order,
 * parents and sizes with values worked out by hand. The tap, touch and key tests follow one path:
 * events are queued on the input, deliver() hands them to the listeners, and the listeners write
 * to a log whose order and text are then checked. Positions are in content units, apart from the
 * device pixels given to computeContentArea. No renderer takes part, so sizes and hits come from
 * the objects' own geometry.
 */
#include "engine/display/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/display/image_folder.h"
#include "engine/display/stage.h"
#include "engine/input/input.h"

namespace engine {
namespace {

// Bounds are the upright box around an object once its own anchor, scale and turn, and then those
// of its parents, have been applied. The anchor is the point that lies at the object's position
// and that scaling and turning leave in place. A new rectangle has it in the centre: 100 wide at x
// = 200 runs from 150 to 250.
TEST(ContentBounds, AnchorsScaleRotationAndParents) {
    struct Case {
        const char* what;
        std::function<ObjectRef(Stage&)> build;
        Bounds expected;
    };
    // Half the diagonal of the 100 x 100 square, about 70.7: how far its corners reach from the
    // centre once it is turned by 45 degrees.
    const double h = 50 * std::sqrt(2.0);
    const Case cases[] = {
        {"centre anchor", [](Stage& s) { return newRect(s.root.get(), 200, 100, 100, 50); }, {150, 75, 250, 125}},
        {"top-left anchor",
         [](Stage& s) {
             auto r = newRect(s.root.get(), 200, 100, 100, 50);
             r->anchorX = r->anchorY = 0;
             return r;
         },
         {200, 100, 300, 150}},
        {"bottom-right anchor, scaled",
         [](Stage& s) {
             auto r = newRect(s.root.get(), 200, 100, 100, 50);
             r->anchorX = r->anchorY = 1;
             r->xScale = 2;
             return r;
         },
         {0, 50, 200, 100}},
        {"quarter turn",
         [](Stage& s) {
             auto r = newRect(s.root.get(), 200, 100, 100, 50);
             r->rotation = 90;
             return r;
         },
         {175, 50, 225, 150}},
        {"eighth turn of a square",
         [](Stage& s) {
             auto r = newRect(s.root.get(), 0, 0, 100, 100);
             r->rotation = 45;
             return r;
         },
         {-h, -h, h, h}},
        {"inside a scaled group on a moved stage",
         [](Stage& s) {
             // The root's own position counts as well. The left edge is 30 + 100 + 2 * 5 = 140 and
             // the right edge 30 + 100 + 2 * 15 = 160; in y just the scale acts, giving 10 to 30.
             s.root->setX(30);
             auto g = newGroup(s.root.get());
             g->setPosition(100, 0);
             g->xScale = g->yScale = 2;
             auto r = newRect(g.get(), 5, 5, 10, 10);
             r->anchorX = r->anchorY = 0;
             return r;
         },
         {140, 10, 160, 30}},
        {"inside a turned group inside a group",
         [](Stage& s) {
             auto outer = newGroup(s.root.get());
             outer->setPosition(100, 100);
             auto inner = newGroup(outer.get());
             inner->rotation = 90;  // clockwise: local +x points down the screen
             // The turn carries the local centre (10, 0) to (0, 10), which is (100, 110) on the
             // stage, and the 20 x 10 shape stands there as 10 x 20.
             return newRect(inner.get(), 10, 0, 20, 10);
         },
         {95, 100, 105, 120}},
        {"a group spans its children",
         [](Stage& s) {
             auto g = newGroup(s.root.get());
             g->setPosition(10, 10);
             newRect(g.get(), 0, 0, 20, 20);
             auto far = newRect(g.get(), 100, 50, 20, 20);
             far->rotation = 90;
             return g;
         },
         {0, 0, 120, 70}},
    };
    for (const auto& c : cases) {
        // Each case needs a new stage: one of them moves the root, and that shift must not carry
        // over into the next.
        Stage stage;
        const Bounds b = c.build(stage)->contentBounds();
        EXPECT_NEAR(b.xMin, c.expected.xMin, 1e-9) << c.what;
        EXPECT_NEAR(b.yMin, c.expected.yMin, 1e-9) << c.what;
        EXPECT_NEAR(b.xMax, c.expected.xMax, 1e-9) << c.what;
        EXPECT_NEAR(b.yMax, c.expected.yMax, 1e-9) << c.what;
    }
}

TEST(ContentArea, TableOfAspectRatios) {
    struct Case {
        int a, b;  // device pixels, short side first as phones report them
        double width, height, scale;
        bool use2x;
    };
    // The 16:9 width is rounded up so that the height still fits: at a scale of 1920 / 1423, 800
    // units take about 1079.4 of the 1080 pixels, while at 1920 / 1422 they would take about
    // 1080.2.
    const Case cases[] = {
        {800, 1200, 1200, 800, 1.0, false},             // 3:2 exactly
        {640, 960, 1200, 800, 0.8, false},              // 3:2 at a smaller size
        {768, 1024, 1200, 900, 1024.0 / 1200, false},   // 4:3
        {1536, 2048, 1200, 900, 2048.0 / 1200, true},   // 4:3, high density
        {1080, 1920, 1423, 800, 1920.0 / 1423, false},  // 16:9: 800 * 16/9 = 1422.2 -> 1423
        {1440, 2880, 1600, 800, 1.8, true},             // 2:1
    };
    for (const auto& c : cases) {
        for (const bool flipped : {false, true}) {
            const ContentArea area = flipped ? computeContentArea(c.b, c.a) : computeContentArea(c.a, c.b);
            const std::string what = std::to_string(c.a) + "x" + std::to_string(c.b);
            EXPECT_EQ(area.width, c.width) << what;
            EXPECT_EQ(area.height, c.height) << what;
            EXPECT_NEAR(area.scale, c.scale, 1e-9) << what;
            EXPECT_EQ(area.use2x(), c.use2x) << what;
            // Letterbox: the scaled area fits and is centred.
            EXPECT_LE(area.width * area.scale, area.pixelWidth + 1e-9) << what;
            EXPECT_LE(area.height * area.scale, area.pixelHeight + 1e-9) << what;
            EXPECT_NEAR(area.offsetX * 2 + area.width * area.scale, area.pixelWidth, 1e-9) << what;
            EXPECT_NEAR(area.offsetY * 2 + area.height * area.scale, area.pixelHeight, 1e-9) << what;
        }
    }
}

// The back rectangle covers 0 to 200 in both axes; above it lies a group whose one child covers 75
// to 125. The listeners hold this rig's address, so it must not be copied or moved. The stage is
// declared before the input because the input is constructed from it and members are initialised
// in that order.
struct TapRig {
    Stage stage;
    Input input{stage};
    std::vector<std::string> log;
    std::shared_ptr<Rect> back, front;
    GroupRef group;
    TapRig() {
        back = newRect(stage.root.get(), 100, 100, 200, 200);
        group = newGroup(stage.root.get());
        front = newRect(group.get(), 100, 100, 50, 50);
        back->addTapListener([this](const TapEvent&) { return note("back"); });
        group->addTapListener([this](const TapEvent&) { return note("group"); });
    }
    bool note(const std::string& who) {
        log.push_back(who);
        // False means not handled, so the tap travels on and the log shows its whole route.
        return false;
    }
    void tap(double x, double y) {
        input.queueTap(x, y);
        input.deliver();
    }
};

TEST(Taps, FrontMostFirstAndParentsAfterTheirChildren) {
    TapRig rig;
    rig.front->addTapListener([&](const TapEvent&) { return rig.note("front"); });
    rig.tap(100, 100);
    // The group hears the tap although it has no shape of its own: it is reached through the child
    // that was hit.
    EXPECT_EQ(rig.log, (std::vector<std::string>{"front", "group", "back"}));
    rig.log.clear();
    rig.tap(180, 180);  // only the back rectangle is there
    EXPECT_EQ(rig.log, (std::vector<std::string>{"back"}));
}

TEST(Taps, AHandledTapStopsAndHiddenObjectsTakeNone) {
    TapRig rig;
    rig.front->addTapListener([&](const TapEvent&) {
        rig.log.push_back("front");
        return true;
    });
    rig.tap(100, 100);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"front"}));

    rig.log.clear();
    rig.front->isVisible = false;
    rig.tap(100, 100);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"back"}));  // the group has no visible child there

    rig.log.clear();
    // The front rectangle is still invisible here; this flag alone makes it take taps again. Its
    // listener returns true, so the group and the back rectangle hear nothing.
    rig.front->isHitTestable = true;
    rig.tap(100, 100);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"front"}));
}

TEST(Touches, FocusRuntimeListenersAndDrags) {
    Stage stage;
    Input input(stage);
    auto pad = newRect(stage.root.get(), 100, 100, 50, 50);
    std::vector<std::string> log;
    pad->addTouchListener([&](const TouchEvent& e) {
        log.push_back(std::string("pad ") + phaseName(e.phase));
        // Focus is held by touch id. Once taken at the start, it brings the later events of touch
        // 7 to the pad even at (600, 400), far outside the 75 to 125 that the pad covers.
        if (e.phase == Phase::Began) stage.setFocus(pad, e.id);
        return true;
    });
    // Added to the input and not to an object, this listener gets what no object has handled. The
    // pad answers true for touch 7, so touch 8 alone arrives here.
    input.addTouchListener([&](const TouchEvent& e) {
        log.push_back(std::string("runtime ") + phaseName(e.phase) + " from " + std::to_string(int(e.xStart)));
        return true;
    });
    input.queueTouch({7, Phase::Began, 100, 100});
    input.queueTouch({7, Phase::Moved, 600, 400});  // left the pad, but it has the focus
    input.queueTouch({7, Phase::Ended, 600, 400});
    input.queueTouch({8, Phase::Began, 900, 100});  // nothing there: the runtime listener
    input.queueTouch({8, Phase::Ended, 950, 100});
    input.deliver();
    EXPECT_EQ(log, (std::vector<std::string>{"pad began", "pad moved", "pad ended", "runtime began from 900",
                                             "runtime ended from 900"}));
    EXPECT_EQ(stage.focusOf(7), nullptr);  // the focus ends with its touch
}

// A pointer's moves come several a frame; the game gets the last of a run of them, and a move to
// where the touch already is comes to nothing. A touch forgotten at a scene's creation reaches no
// one any more (and makes no tap), though its events are still seen as they are delivered.
TEST(Touches, MovesMergeWithinAFrameAndAForgottenTouchReachesNoOne) {
    Stage stage;
    Input input(stage);
    auto pad = newRect(stage.root.get(), 100, 100, 50, 50);
    std::vector<std::string> log;
    pad->addTouchListener([&](const TouchEvent& e) {
        log.push_back(std::to_string(e.id) + " " + phaseName(e.phase) + " " + std::to_string(int(e.x)));
        if (e.phase == Phase::Began) stage.setFocus(pad, e.id);
        return true;
    });
    int taps = 0, seen = 0;
    pad->addTapListener([&](const TapEvent&) { return ++taps, true; });
    // Counts events as delivered, after merging: five before the touches are forgotten, then the
    // two endings that no listener receives, which makes seven.
    input.onTouchDelivered = [&](const TouchEvent&) { ++seen; };
    input.queueTouch({7, Phase::Began, 100, 100});
    input.queueTouch({7, Phase::Moved, 100, 100});  // where it is: nothing
    input.queueTouch({7, Phase::Moved, 110, 100});
    input.queueTouch({7, Phase::Moved, 120, 105});  // merged with the one before
    input.queueTouch({8, Phase::Began, 110, 110});
    input.queueTouch({7, Phase::Moved, 130, 105});  // another touch came between: kept
    input.deliver();
    input.queueTouch({7, Phase::Moved, 140, 105});  // the next frame's
    input.deliver();
    EXPECT_EQ(log,
              (std::vector<std::string>{"7 began 100", "7 moved 120", "8 began 110", "7 moved 130", "7 moved 140"}));
    EXPECT_EQ(seen, 5);
    input.forgetTouches();
    EXPECT_EQ(stage.focusOf(7), nullptr);
    input.queueTouch({7, Phase::Ended, 140, 105});
    input.queueTouch({8, Phase::Ended, 110, 110});  // would have been a tap
    input.deliver();
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(seen, 7);
    input.queueTouch({8, Phase::Began, 110, 110});  // a new press is a new touch
    input.queueTouch({8, Phase::Ended, 110, 110});
    input.deliver();
    // The pad's touch listener returned true for this press, yet the tap still comes: handling a
    // touch does not use up its tap.
    EXPECT_EQ(taps, 1);
    // A screen that reads no moves gets none, until the next screen is built.
    input.wantMoves(false);
    input.queueTouch({9, Phase::Began, 110, 110});
    input.queueTouch({9, Phase::Moved, 120, 110});
    input.deliver();
    EXPECT_EQ(log.back(), "9 began 110");
    // Forgetting the touches also turns moves back on, with no call of wantMoves(true), and lets
    // id 9 begin again though its first touch never ended.
    input.forgetTouches();
    input.queueTouch({9, Phase::Began, 110, 110});
    input.queueTouch({9, Phase::Moved, 120, 110});
    input.deliver();
    EXPECT_EQ(log.back(), "9 moved 120");
}

// Coordinates go to the nearest multiple of 0.0625: 1/3 * 16 = 5.33 becomes 5, and 5 / 16 =
// 0.3125; -2.97 * 16 = -47.52 becomes -48, which gives -3. Such multiples are exact in binary at
// these sizes, so plain equality will do.
TEST(Touches, WindowPointsLieOnTheGridOfASixteenthUnit) {
    const std::pair<double, double> cases[] = {{100, 100},       {100.03, 100}, {1.0 / 3, 0.3125}, {-2.97, -3},
                                               {7.5625, 7.5625}, {7.53, 7.5},   {1e6 + 0.01, 1e6}};
    for (const auto& [in, out] : cases) EXPECT_EQ(Input::onTouchGrid(in), out) << in;
    EXPECT_TRUE(std::isnan(Input::onTouchGrid(std::nan(""))));
}

TEST(Keys, HeldKeysActAsOneTouchOnTheirHalf) {
    Stage stage;
    Input input(stage);
    input.setKeyTouches({{"a", true}, {"d", false}});
    std::vector<std::string> log;
    input.addTouchListener([&](const TouchEvent& e) {
        log.push_back(std::string(e.x < stage.area.width / 2 ? "left " : "right ") + phaseName(e.phase));
        return false;
    });
    bool handledBack = false;
    // The comparison is made first and its result assigned, so handledBack follows the latest key
    // event and is at the same time the answer returned to the input.
    input.addKeyListener([&](const KeyEvent& e) { return handledBack = e.keyName == "back"; });
    for (const char* k : {"a", "a", "d"}) input.queueKey({k, "down"});  // a repeat is not a new finger
    input.queueKey({"a", "up"});
    input.queueKey({"d", "up"});
    input.deliver();
    EXPECT_EQ(log, (std::vector<std::string>{"left began", "right began", "left ended", "right ended"}));
    EXPECT_FALSE(input.lastKeyHandled());
    input.queueKey({"back", "up"});
    input.deliver();
    EXPECT_TRUE(handledBack);
    EXPECT_TRUE(input.lastKeyHandled());
}

// Index 0 is the back and the highest index the front. The group goes from a b c to b c a, then c
// b a, then c d b a, and last c d a b: with b taken out three children remain, so 99 becomes 3.
TEST(Groups, DrawingOrderAndRemoval) {
    auto g = newGroup();
    auto a = newRect(g.get(), 0, 0, 1, 1), b = newRect(g.get(), 0, 0, 1, 1), c = newRect(g.get(), 0, 0, 1, 1);
    a->toFront();
    EXPECT_EQ(g->indexOf(a.get()), 2);
    c->toBack();
    EXPECT_EQ(g->indexOf(c.get()), 0);
    auto d = newRect(nullptr, 0, 0, 1, 1);
    g->insert(1, d);
    EXPECT_EQ(g->indexOf(d.get()), 1);
    g->insert(99, b);  // moving within the group clamps to the top
    EXPECT_EQ(g->indexOf(b.get()), 3);
    auto other = newGroup();
    other->insert(d);  // one parent at a time
    EXPECT_EQ(g->indexOf(d.get()), -1);
    EXPECT_EQ(d->parent(), other.get());
    // Passing the old parent's own reference: it names the next child once the move has begun.
    auto from = newGroup();
    auto x = newRect(from.get(), 0, 0, 1, 1), y = newRect(from.get(), 0, 0, 1, 1);
    other->insert(from->children()[0]);
    EXPECT_EQ(x->parent(), other.get());
    EXPECT_EQ(other->indexOf(x.get()), 1);
    EXPECT_EQ(y->parent(), from.get());
    EXPECT_EQ(from->indexOf(y.get()), 0);
    // This group has no parent to leave, but removing it still empties it and marks its children
    // as removed.
    g->removeSelf();
    EXPECT_TRUE(a->removed());
    EXPECT_EQ(g->numChildren(), 0u);
    g->removeSelf();  // twice is harmless
}

TEST(Images, NaturalSizeFromThePngHeader) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-img-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                    'I',  'H', 'D', 'R', 0,    0,    0x01, 0x2C, 0, 0, 0, 0x50};  // 300 x 80
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the images are read. No picture data follows the header, so the size has to be found without
    // decoding a picture.
    std::ofstream(dir / "block.png", std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    // Longer than the 24 header bytes above, so this file must be refused for its content and not
    // for being too short.
    std::ofstream(dir / "fake.png") << "not a picture at all, just some text";
    const ImageFolder images(dir.string());
    auto img = newImage(images, nullptr, "block.png");
    EXPECT_EQ(img->width(), 300);
    EXPECT_EQ(img->height(), 80);
    int w = -1, h = -1;
    EXPECT_FALSE(images.size("fake.png", w, h));
    EXPECT_FALSE(images.size("missing.png", w, h));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
