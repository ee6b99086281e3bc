// The judge of a recorded game's input: what no person's hands make is refused, and a quick
// person's play is not.
#include "app/play_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using quillow::BlockArrival;
using quillow::Recording;

// A minute of a game on a 1200-wide content area, with the given touches (frame, left half).
struct Game {
    Recording r;
    std::vector<BlockArrival> arrivals;

    Game() {
        r.contentWidth = 1200;
        r.contentHeight = 800;
        r.lengthFrames = 3600;
    }
    // A touch is two inputs, Began and Ended two frames later, in the middle of its half: x is 300
    // or 900 of 1200.
    void touch(uint32_t frame, bool left) {
        Recording::Input in;
        in.frame = frame;
        const double x = left ? 300 : 900;
        in.touch = {1, engine::Phase::Began, x, 400, x, 400};
        r.inputs.push_back(in);
        in.frame = frame + 2;
        in.touch.phase = engine::Phase::Ended;
        r.inputs.push_back(in);
    }
    // A block every 1200 ms (72 frames), sides alternating, as the game spawns them.
    void blocks(int n) {
        // Frames 60, 132, 204 and so on, the first on the left. Even 45 blocks end at frame 3228,
        // inside the recording's 3600.
        for (int i = 0; i < n; ++i) arrivals.push_back({static_cast<uint32_t>(60 + 72 * i), i % 2 == 0});
    }
};

// Each case fills a fresh Game, and the reason given must contain the case's text, so a refusal on
// other grounds fails too.
TEST(PlayJudge, InputNoPersonMakesIsRefusedAndAQuickPersonsIsNot) {
    std::mt19937 rng(3);
    const struct {
        const char* name;
        std::function<void(Game&)> play;
        const char* refused;  // nullptr: accepted
    } cases[] = {
        {"27 taps a second for ten seconds",
         [](Game& g) {
             // Integer division spaces the taps 2 or 3 frames apart, so 60 frames hold 27 of them.
             for (int i = 0; i < 270; ++i) g.touch(static_cast<uint32_t>(120 + i * 60 / 27), true);
         },
         "27 touches in one second"},
        {"a burst of 21 touches in a second",
         [](Game& g) {
             // All 21 begin within 41 frames (600 to 640) and nothing follows, so it is the
             // one-second count that must catch them.
             for (int i = 0; i < 21; ++i) g.touch(static_cast<uint32_t>(600 + i * 2), i % 2 == 0);
         },
         "21 touches in one second"},
        {"16 a second kept up for twelve seconds",
         [](Game& g) {
             // 16 touches begin in each second and about 160 in ten. The expected reason is the
             // ten-second one, so 16 in a single second must pass.
             for (int i = 0; i < 192; ++i) g.touch(static_cast<uint32_t>(120 + i * 60 / 16), i % 2 == 0);
         },
         "touches in ten seconds"},
        {"every new block met two frames after it came",
         [](Game& g) {
             g.blocks(40);
             // Two frames are about 33 ms, on the block's own side each time.
             for (const auto& a : g.arrivals) g.touch(a.frame + 2, a.left);
         },
         "40 of 40 new blocks met by a touch within 100 ms"},
        {"drumming two fingers at 12 a second in bursts, blocks coming",
         [](Game& g) {
             g.blocks(45);
             // Twenty touches 5 frames apart span 95 frames, and bursts start every 150. That
             // makes 12 a second within a burst but only 80 in ten seconds, and the side changes
             // with each burst.
             for (uint32_t at = 30; at + 120 < 3600; at += 150)
                 for (int i = 0; i < 20; ++i) g.touch(at + static_cast<uint32_t>(i * 5), (at / 150) % 2 == 0);
         },
         nullptr},
        {"a person's ordinary play: a touch now and then, some soon after a block",
         [&rng](Game& g) {
             g.blocks(45);
             // Touches come 15 to 54 frames (250 to 900 ms) after a block, on its side or the
             // other by chance. The next block is 72 frames away, so none falls within 100 ms
             // after an arrival.
             for (const auto& a : g.arrivals)
                 g.touch(a.frame + 15 + static_cast<uint32_t>(rng() % 40), rng() % 2 == 0 ? a.left : !a.left);
         },
         nullptr},
        {"a few blocks, each met at once: too few to tell",
         [](Game& g) {
             // The same two-frame reaction as in the refused case, with 10 blocks in place of 40:
             // only the size of the sample differs.
             g.blocks(10);
             for (const auto& a : g.arrivals) g.touch(a.frame + 2, a.left);
         },
         nullptr},
        {"no touch at all", [](Game&) {}, nullptr},
    };
    for (const auto& c : cases) {
        Game g;
        c.play(g);
        // Puts the inputs in frame order. Where one touch ends on the frame the next begins, as at
        // 602 in the burst of 21, the two may come out either way round.
        std::sort(g.r.inputs.begin(), g.r.inputs.end(),
                  [](const Recording::Input& a, const Recording::Input& b) { return a.frame < b.frame; });
        const auto pace = quillow::measurePace(g.r, g.arrivals);
        const auto why = quillow::inhumanPace(pace);
        if (!c.refused) {
            EXPECT_FALSE(why) << c.name << ": " << why.value_or("") << " " << pace.toJson().dump();
        } else {
            // Fatal, because the next line dereferences the reason.
            ASSERT_TRUE(why) << c.name << ": " << pace.toJson().dump();
            EXPECT_NE(why->find(c.refused), std::string::npos) << c.name << ": " << *why;
        }
    }
}

}  // namespace
