#include <cmath>

#include "game/lives.h"
#include "play_fixture.h"

namespace {

class ParticlesTest : public PlayTest {
protected:
    void expectDrawnAtTheImagesSize(const engine::Emitter& e) const {
        int w = 0, h = 0;
        ASSERT_TRUE(eng->images.size(e.params.image, w, h));
        EXPECT_DOUBLE_EQ(e.params.imageWidth, w);
        EXPECT_DOUBLE_EQ(e.params.imageHeight, h);
    }
};

}  // namespace

// A rising block leaves its streaks in a narrow column beneath it, turned along the column,
// instead of scattering them over the field.
TEST_F(ParticlesTest, TrailStreamsInAColumnUnderTheRisingBlock) {
    auto& g = startedGame();
    auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 5, 6);
    b->obj->setY(g.field.height - 100);
    eng->runFor(1000);
    ASSERT_TRUE(b->vent);
    expectDrawnAtTheImagesSize(*b->vent);
    const auto& particles = b->vent->particles();
    ASSERT_GE(particles.size(), 10u);
    const double bottom = b->obj->y() + quillow::kBlockHeight;
    for (const auto& q : particles) {
        EXPECT_LT(std::abs(q.x - 400), 30) << "within the block's width";
        EXPECT_GT(q.y, bottom) << "beneath the block";
        EXPECT_NEAR(std::abs(q.rotation), 90, 15) << "a streak along the trail";
    }
    double lowest = bottom;
    for (const auto& q : particles) lowest = std::max(lowest, q.y);
    EXPECT_GT(lowest - bottom, 100) << "the trail is drawn out behind the block";
}

// A miss bursts out around its falling clone: particles in every direction, near the clone,
// still on the screen a moment later.
TEST_F(ParticlesTest, MissExplodesAroundTheFallingClone) {
    auto& g = startedGame();
    auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 5, 6);
    b->obj->setY(-quillow::kBlockHeight - 1);
    eng->runFor(300);
    ASSERT_EQ(g.lives.explosions.size(), 1u);
    const engine::Emitter& e = *g.lives.explosions.front();
    expectDrawnAtTheImagesSize(e);
    ASSERT_GE(e.particles().size(), 20u);
    int left = 0, right = 0, up = 0, down = 0;
    for (const auto& q : e.particles()) {
        EXPECT_LT(std::hypot(q.x - e.x, q.y - e.y), 400) << "close to the clone";
        EXPECT_LT(q.y, g.field.height) << "not fallen off the screen";
        left += q.vx < 0;
        right += q.vx > 0;
        up += q.vy < 0;
        down += q.vy > 0;
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_GT(up, 0);
    EXPECT_GT(down, 0);
}
