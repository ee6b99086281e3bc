#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/display/fonts.h"
#include "engine/display/renderer.h"
#include "engine/display/soft_blit.h"
#include "engine/display/text_measure.h"
#include "engine/particles/emitter.h"
#include "tests/engine/media_fixtures.h"

using namespace engine;
using media_test::Picture;
using media_test::Rgb;

namespace {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::writePng(dir.str() + "/white.png", 16, 16, {{255, 255, 255}});
        media_test::writePng(dir.str() + "/two.png", 16, 16, {{255, 255, 255}});
        media_test::writePng(dir.str() + "/two@2x.png", 32, 32, {{0, 0, 255}});
        media_test::writePng(dir.str() + "/sheet.png", 40, 10, {{255, 0, 0}, {0, 255, 0}});
    }

    // Renders the stage headless at the device size and reads the frame back.
    std::unique_ptr<Picture> shoot(Renderer& r, const Particles* particles = nullptr) {
        return shootStage(r, stage, particles);
    }

    std::unique_ptr<Picture> shootStage(Renderer& r, Stage& st, const Particles* particles) {
        r.render(st, particles);
        std::string file = dir.str() + "/frame.png";
        EXPECT_TRUE(r.screenshot(file));
        return std::make_unique<Picture>(file);
    }

    media_test::TempDir dir;
    Stage stage;
};

bool near(Rgb a, Rgb b, int tol = 6) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
#define EXPECT_PIXEL(pic, x, y, ...)                                                                              \
    do {                                                                                                          \
        Rgb got = (pic).at(x, y), want = __VA_ARGS__;                                                             \
        EXPECT_TRUE(near(got, want)) << "pixel (" << (x) << "," << (y) << ") is " << got.r << "," << got.g << "," \
                                     << got.b << ", want " << want.r << "," << want.g << "," << want.b;           \
    } while (0)

// Pixels darker than mid-grey inside content bounds (device = content units here).
int darkPixels(const Picture& pic, const Bounds& bb) {
    int dark = 0;
    for (int y = std::max(0, int(bb.yMin)); y < std::min(pic.height(), int(bb.yMax)); ++y)
        for (int x = std::max(0, int(bb.xMin)); x < std::min(pic.width(), int(bb.xMax)); ++x)
            dark += pic.at(x, y).r < 100;
    return dark;
}

const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

TEST_F(RenderTest, DrawsShapesWhereTheyBelongInsideBlackLetterboxBars) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1400, 800, "t"));
    stage.area = computeContentArea(1200, 800);  // a 1200 x 800 game shown on a wider screen: 100 px bars

    auto red = newRect(stage.root.get(), 100, 100, 40, 40);
    red->setFillColour(1, 0, 0);
    auto half = newRect(stage.root.get(), 200, 100, 40, 40);
    half->setFillColour(1, 0, 0, 0.5);
    auto hidden = newRect(stage.root.get(), 300, 100, 40, 40);
    hidden->setFillColour(0, 0, 0);
    hidden->isVisible = false;
    auto clear = newRect(stage.root.get(), 400, 100, 40, 40);
    clear->setFillColour(0, 0, 0);
    clear->alpha = 0;
    // 100 x 10 turned a quarter: it now stands upright.
    auto bar = newRect(stage.root.get(), 300, 400, 100, 10);
    bar->setFillColour(0, 1, 0);
    bar->rotation = 90;
    // A scaled group: its 10 x 10 child covers 20 x 20.
    auto g = newGroup(stage.root.get());
    g->setPosition(900, 200);
    g->xScale = g->yScale = 2;
    g->alpha = 1;
    newRect(g.get(), 0, 0, 10, 10)->setFillColour(0, 0, 1);
    auto turned = newImageRect(stage.root.get(), "white.png", 100, 10);
    turned->setPosition(500, 400);
    turned->rotation = 90;
    turned->setFillColour(1, 0, 0);
    auto img = newImageRect(stage.root.get(), "white.png", 100, 100);
    img->setPosition(600, 600);
    img->setFillColour(0, 0, 1);  // tinted

    auto pic = shoot(r);
    ASSERT_EQ(pic->width(), 1400);
    const int ox = 100;  // letterbox offset
    EXPECT_PIXEL(*pic, 50, 400, kBlack);
    EXPECT_PIXEL(*pic, 1350, 400, kBlack);
    EXPECT_PIXEL(*pic, ox + 5, 5, kWhite);
    EXPECT_PIXEL(*pic, ox + 100, 100, kRed);
    EXPECT_PIXEL(*pic, ox + 121, 100, kWhite);
    EXPECT_PIXEL(*pic, ox + 200, 100, (Rgb{255, 128, 128}));
    EXPECT_PIXEL(*pic, ox + 300, 100, kWhite);
    EXPECT_PIXEL(*pic, ox + 400, 100, kWhite);
    EXPECT_PIXEL(*pic, ox + 300, 360, kGreen);
    EXPECT_PIXEL(*pic, ox + 340, 400, kWhite);
    EXPECT_PIXEL(*pic, ox + 908, 208, kBlue);
    EXPECT_PIXEL(*pic, ox + 912, 200, kWhite);
    EXPECT_PIXEL(*pic, ox + 500, 360, kRed);
    EXPECT_PIXEL(*pic, ox + 540, 400, kWhite);
    EXPECT_PIXEL(*pic, ox + 600, 600, kBlue);
    EXPECT_PIXEL(*pic, ox + 600, 655, kWhite);
}

TEST_F(RenderTest, WhatAnOpaqueFullScreenRectCoversIsNotDrawn) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1200, 800, "t"));
    stage.area = computeContentArea(1200, 800);
    newRect(stage.root.get(), 100, 100, 50, 50)->setFillColour(1, 0, 0);
    auto cover = newRect(stage.root.get(), 600, 400, 1300, 900);
    cover->setFillColour(0, 1, 0);
    newRect(stage.root.get(), 300, 100, 50, 50)->setFillColour(0, 0, 1);
    auto pic = shoot(r);
    EXPECT_PIXEL(*pic, 100, 100, kGreen);
    EXPECT_PIXEL(*pic, 300, 100, kBlue);
    EXPECT_EQ(r.texturesRenderedLastFrame(), 2u);
    cover->alpha = 0.5;  // no longer covers: everything is drawn
    pic = shoot(r);
    EXPECT_PIXEL(*pic, 100, 100, (Rgb{128, 128, 0}));
    EXPECT_EQ(r.texturesRenderedLastFrame(), 3u);
}

TEST_F(RenderTest, ChoosesTwoXFilesOnDenseScreensAndCutsSheetFrames) {
    struct Case {
        int w, h;
        Rgb want;
    } cases[] = {{1200, 800, kWhite}, {2400, 1600, kBlue}};
    for (const auto& c : cases) {
        Stage st;
        st.area = computeContentArea(c.w, c.h);
        Renderer r;
        r.setAssetRoot(dir.str());
        ASSERT_TRUE(r.open(true, c.w, c.h, "t"));
        auto bg = newRect(st.root.get(), 600, 400, 1200, 800);
        bg->setFillColour(0, 0, 0);
        newImageRect(st.root.get(), "two.png", 100, 100)->setPosition(300, 300);
        ImageSheet sheet{"sheet.png", {{0, 0, 20, 10}, {20, 0, 20, 10}}};
        newSheetImage(st.root.get(), sheet, 2, 100, 50)->setPosition(800, 300);
        r.render(st, nullptr);
        ASSERT_TRUE(r.screenshot(dir.str() + "/f.png"));
        Picture pic(dir.str() + "/f.png");
        double s = st.area.scale;
        SCOPED_TRACE(c.w);
        EXPECT_PIXEL(pic, int(300 * s), int(300 * s), c.want);
        EXPECT_PIXEL(pic, int(760 * s), int(300 * s), kGreen);  // frame 2 only, even at its left edge
    }
}

TEST_F(RenderTest, RealFontsMeasureAndDrawTextsAndACachedTextIsNotRenderedAgain) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1200, 800, "t"));
    stage.area = computeContentArea(1200, 800);
    FontMeasurer fonts(stage.area, dir.str());  // what the engine gives its stage
    stage.root->textMeasurer = [&fonts](const Text& t, double& w, double& h) { return fonts.measure(t, w, h); };
    auto wide = newText(stage.root.get(), "WWWW", 300, 200, "system", 40);
    auto narrow = newText(stage.root.get(), "iiii", 300, 400, "system", 40);
    // A proportional font: the fixed-width estimate would make these equal.
    EXPECT_GT(wide->width(), 2 * narrow->width());
    EXPECT_GT(wide->height(), 30);

    auto pic = shoot(r);
    EXPECT_GT(darkPixels(*pic, wide->contentBounds()), 200);
    EXPECT_EQ(darkPixels(*pic, Bounds{600, 100, 700, 300}), 0);
    EXPECT_EQ(r.textTexturesCreated(), 2u);

    narrow->setFillColour(1, 0, 0);  // tinted, not rendered again
    shoot(r);
    EXPECT_EQ(r.textTexturesCreated(), 2u);
    narrow->setText("iii");
    shoot(r);
    EXPECT_EQ(r.textTexturesCreated(), 3u);
    stage.root->textMeasurer = nullptr;
}

// The ink a text reports is where its glyphs are drawn, whatever its anchor, alignment or the
// display's density; a descender reaches below the other letters; blank text has no ink.
TEST_F(RenderTest, TextInkIsWhereTheGlyphsAreDrawn) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1800, 1200, "t"));
    stage.area = computeContentArea(1800, 1200);
    const double s = stage.area.scale;
    ASSERT_DOUBLE_EQ(s, 1.5);
    FontMeasurer fonts(stage.area, dir.str());
    stage.root->textInk = [&fonts](const Text& t, Bounds& ink, double& w, double& h) {
        return fonts.ink(t, ink, w, h);
    };
    newRect(stage.root.get(), 600, 400, 1200, 800)->setFillColour(1, 1, 1);
    struct Case {
        const char* text;
        double anchorX, anchorY, wrapWidth;
        Align align;
    };
    const Case cases[] = {
        {"Daily Best", 0.5, 0.5, 0, Align::Center},
        {"xxg", 0, 0, 0, Align::Left},
        {"Ab", 0, 1, 500, Align::Right},
        {"Ab", 0.5, 0.5, 500, Align::Center},
    };
    for (const auto& c : cases) {
        auto t = newText(stage.root.get(), c.text, 600, 400, "system", 40);
        t->anchorX = c.anchorX;
        t->anchorY = c.anchorY;
        t->wrapWidth = c.wrapWidth;
        t->align = c.align;
        Bounds ink;
        ASSERT_TRUE(t->inkBounds(ink)) << c.text;
        auto pic = shoot(r);
        int left = pic->width(), top = pic->height(), right = -1, bottom = -1;
        for (int y = 0; y < pic->height(); ++y)
            for (int x = 0; x < pic->width(); ++x)
                if (pic->at(x, y).r < 250)
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        ASSERT_GE(right, 0) << c.text << " is drawn";
        EXPECT_NEAR(left, (600 + ink.xMin) * s, 1.5) << c.text;
        EXPECT_NEAR(right + 1, (600 + ink.xMax) * s, 1.5) << c.text;
        EXPECT_NEAR(top, (400 + ink.yMin) * s, 1.5) << c.text;
        EXPECT_NEAR(bottom + 1, (400 + ink.yMax) * s, 1.5) << c.text;
        t->removeSelf();
    }

    auto plain = newText(nullptr, "ax", 0, 0, "system", 40), tail = newText(nullptr, "ag", 0, 0, "system", 40);
    stage.root->insert(plain);
    stage.root->insert(tail);
    Bounds a, g, none;
    ASSERT_TRUE(plain->inkBounds(a));
    ASSERT_TRUE(tail->inkBounds(g));
    EXPECT_GT(g.yMax, a.yMax + 5);
    auto blank = newText(stage.root.get(), "   ", 0, 0, "system", 40);
    EXPECT_FALSE(blank->inkBounds(none));
    EXPECT_FALSE(newText(nullptr, "ax", 0, 0, "system", 40)->inkBounds(none));  // off the stage
    stage.root->textInk = nullptr;
}

// The measurer keeps one font open per file and sets its size for each text: going back and forth
// between sizes gives what a font opened at that size gives, wrapped texts included.
TEST_F(RenderTest, OneFontResizedMeasuresAsAFontOpenedAtEachSize) {
    stage.area = computeContentArea(1200, 800);
    const std::string assets = QUILLOW_SOURCE_DIR "/assets";
    FontMeasurer shared(stage.area, assets);
    struct Case {
        const char* font;
        double size;
        double wrap;
    };
    const Case cases[] = {{"GoodDog", 40, 0},
                          {"GoodDog", 22, 0},
                          {"LemonMilk", 60, 0},
                          {"GoodDog", 40, 300},
                          {"GoodDog", 90, 0},
                          {"GoodDog", 22, 0},
                          {"LisbonScript-Regular", 35, 0},
                          {"GoodDog", 40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.size) + " wrap " + std::to_string(c.wrap));
        Text t("Touch both sides of the screen to start", c.font, c.size);
        t.wrapWidth = c.wrap;
        FontMeasurer fresh(stage.area, assets);
        double w = 0, h = 0, fw = 0, fh = 0;
        ASSERT_TRUE(shared.measure(t, w, h));
        ASSERT_TRUE(fresh.measure(t, fw, fh));
        EXPECT_DOUBLE_EQ(w, fw);
        EXPECT_DOUBLE_EQ(h, fh);
    }
}

// A wrapped text is measured without drawing it: its height is the height of the picture the
// renderer draws for it, line breaks, words longer than a line, accents and spaces included.
TEST_F(RenderTest, AWrappedTextMeasuresAsTallAsItIsDrawn) {
    const std::string assets = QUILLOW_SOURCE_DIR "/assets";
    ASSERT_EQ(TTF_Init(), 0);
    FontRegistry fonts;
    fonts.load(assets);
    const char* texts[] = {"Touch both sides of the screen to start",
                           "Hold\nfor the left finger\n\nand let go",
                           "Supercalifragilisticexpialidocious-and-more-words-than-one-line-holds",
                           "  spaces before and after  ",
                           "\xC3\x87"
                           "a co\xC3\xBBte tr\xC3\xA8s cher \xC3\xA0 S\xC3\xA3o Paulo, Z\xC3\xBCrich",
                           "\xEF\xBB\xBF"
                           "a byte order mark first",
                           "tabs\tbetween\twords\tand\r\nCRLF",
                           "x",
                           "trailing break\n"};
    for (double scale : {1.0, 1.5}) {
        stage.area = computeContentArea(int(1200 * scale), int(800 * scale));
        stage.area.scale = scale;
        FontMeasurer measurer(stage.area, assets);
        for (const char* font : {"GoodDog", "LemonMilk"}) {
            for (double wrap : {60.0, 200.0, 420.0, 1000.0}) {
                for (const char* text : texts) {
                    SCOPED_TRACE(std::string(font) + " wrap " + std::to_string(wrap) + " x" + std::to_string(scale) +
                                 ": " + text);
                    Text t(text, font, 34);
                    t.wrapWidth = wrap;
                    double w = 0, h = 0;
                    ASSERT_TRUE(measurer.measure(t, w, h));
                    TTF_Font* f = fonts.font(font, fontPixelSize(t.size, scale));
                    ASSERT_NE(f, nullptr);
                    SDL_Surface* drawn = TTF_RenderUTF8_Blended_Wrapped(f, text, {255, 255, 255, 255},
                                                                        Uint32(std::max(1, int(wrap * scale))));
                    ASSERT_NE(drawn, nullptr);
                    EXPECT_NEAR(h * scale, drawn->h, 1e-9);
                    EXPECT_DOUBLE_EQ(w, wrap);
                    SDL_FreeSurface(drawn);
                }
            }
        }
    }
    fonts.clear();
    TTF_Quit();
}

// Text textures are kept by memory: a score that changes every frame drops its oldest numbers
// once the budget is full, while a scene built again later finds its texts still made.
TEST_F(RenderTest, TextTexturesStayWithinTheirBudgetLeastRecentlyDrawnFirst) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 300, 200, "t"));
    stage.area = computeContentArea(300, 200);
    auto title = newText(stage.root.get(), "Best", 100, 50, "system", 20);
    auto score = newText(stage.root.get(), "0", 100, 100, "system", 20);
    r.render(stage, nullptr);
    const size_t both = r.textTextureBytes();
    r.setTextBudget(40 * both);
    for (int i = 1; i <= 300; ++i) {
        score->setText(std::to_string(i));
        r.render(stage, nullptr);
        ASSERT_LE(r.textTextureBytes(), 40 * both) << "frame " << i;
    }
    EXPECT_EQ(r.textTexturesCreated(), 302u);
    EXPECT_GT(r.textTextureCount(), 20u);
    EXPECT_LT(r.textTextureCount(), 300u);

    // The scene goes away for a while and is built again with the same texts: none made again,
    // the title included, since it was drawn in every frame.
    title->removeSelf();
    score->removeSelf();
    for (int i = 0; i < 200; ++i) r.render(stage, nullptr);
    newText(stage.root.get(), "Best", 100, 50, "system", 20);
    newText(stage.root.get(), "300", 100, 100, "system", 20);
    r.render(stage, nullptr);
    EXPECT_EQ(r.textTexturesCreated(), 302u);
    // An old number was dropped to make room: drawing it again makes it anew.
    newText(stage.root.get(), "1", 100, 150, "system", 20);
    r.render(stage, nullptr);
    EXPECT_EQ(r.textTexturesCreated(), 303u);
}

TEST_F(RenderTest, AMissingFontWarnsOnceAndFallsBack) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1200, 800, "t"));
    stage.area = computeContentArea(1200, 800);
    LogCapture log;
    auto a = newText(stage.root.get(), "Hello", 600, 300, "NoSuchFont", 60);
    auto b = newText(stage.root.get(), "Again", 600, 500, "NoSuchFont", 30);
    auto pic = shoot(r);
    shoot(r);
    const std::string err = log.text();
    size_t hits = 0;
    for (size_t p = err.find("NoSuchFont"); p != std::string::npos; p = err.find("NoSuchFont", p + 1)) ++hits;
    EXPECT_EQ(hits, 1u) << err;
    EXPECT_GT(darkPixels(*pic, a->contentBounds()), 50);
    EXPECT_GT(darkPixels(*pic, b->contentBounds()), 20);
}

TEST_F(RenderTest, ParticlesAreDrawnInTheirGroupAndMoveWithIt) {
    Renderer r;
    r.setAssetRoot(dir.str());
    ASSERT_TRUE(r.open(true, 1200, 800, "t"));
    stage.area = computeContentArea(1200, 800);
    Clock clock(true, 0);
    Random rnd(1);
    Particles particles(clock, rnd);
    auto layer = newGroup(stage.root.get());
    layer->setPosition(100, 0);
    EmitterParams p;
    p.velocity = 0;
    p.radius = 0;
    p.image = "white.png";
    p.imageWidth = p.imageHeight = 20;
    p.colour = {1, 0, 0, 1};
    p.lifeMs = 5000;
    auto e = particles.newEmitter(p, layer);
    e->x = 500;
    e->y = 300;
    e->start();
    particles.update();
    ASSERT_EQ(e->liveParticles(), 1u);
    auto pic = shoot(r, &particles);
    EXPECT_PIXEL(*pic, 600, 300, kRed);
    EXPECT_PIXEL(*pic, 500, 300, kWhite);
    layer->isVisible = false;
    pic = shoot(r, &particles);
    EXPECT_PIXEL(*pic, 600, 300, kWhite);
}

// Turned, flipped, tinted and faded pictures and turning particles, drawn by our own path and by
// SDL's own software renderer: the same shapes in the same places, to within the edge pixels,
// where we sample smoothly and SDL takes the nearest texel. A still turned picture keeps its
// pixels when its turned copy is made on the second frame.
TEST_F(RenderTest, TurnedPicturesAndParticlesLandWhereSdlDrawsThem) {
    // Pictures drawn a texel to a pixel, where smooth and nearest sampling differ least.
    media_test::writePng(dir.str() + "/bands.png", 120, 30, {{255, 0, 0}, {0, 255, 0}});
    stage.area = computeContentArea(1200, 800);
    struct Turned {
        double x, y, rotation, xScale, alpha;
        Colour tint;
    };
    const Turned turned[] = {{150, 100, 30, 1, 1, {1, 1, 1, 1}},
                             {450, 100, 200, 1, 0.6, {1, 1, 0.4, 1}},
                             {150, 300, 10, -1, 1, {0.3, 0.6, 1, 1}},
                             {450, 300, 90, 1, 0.8, {1, 1, 1, 0.7}}};
    for (const auto& t : turned) {
        auto img = newImageRect(stage.root.get(), "bands.png", 120, 30);  // red left half, green right half
        img->setPosition(t.x, t.y);
        img->rotation = t.rotation;
        img->xScale = t.xScale;
        img->alpha = t.alpha;
        img->setFillColour(t.tint.r, t.tint.g, t.tint.b, t.tint.a);
    }
    Clock clock(true, 0);
    Random rnd(3);
    Particles particles(clock, rnd);
    auto layer = newGroup(stage.root.get());
    layer->setPosition(20, 10);
    EmitterParams p;
    p.image = "sheet.png";
    p.imageWidth = 40, p.imageHeight = 10;
    p.rotateToVelocity = true;
    p.velocity = 0.1;
    p.radius = 60;
    p.lifeMs = 2000, p.fadeOutMs = 1500;
    p.colour = {0.2, 0.4, 1, 0.9};
    auto e = particles.newEmitter(p, layer);
    e->x = 280, e->y = 190;
    e->start();
    for (int i = 0; i < 40; ++i) clock.advance(1000.0 / 60), particles.update();
    ASSERT_GT(e->liveParticles(), 20u);

    Renderer ours, sdl;
    for (Renderer* r : {&ours, &sdl}) {
        r->setAssetRoot(dir.str());
        ASSERT_TRUE(r->open(true, 1200, 800, "t"));
    }
    sdl.drawWithSdlOnly();
    auto a = shoot(ours, &particles), b = shoot(sdl, &particles);
    // Apart: the pixel's colour lies outside the range of colours the other frame has within a
    // pixel of it (a soft edge lies between the colours on either side of a hard one).
    auto apartAt = [](const Picture& one, const Picture& q, int x, int y) {
        Rgb lo{255, 255, 255}, hi{0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (x + dx < 0 || y + dy < 0 || x + dx >= q.width() || y + dy >= q.height()) continue;
                const Rgb c = q.at(x + dx, y + dy);
                lo = {std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
                hi = {std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
            }
        }
        const Rgb c = one.at(x, y);
        const int t = 24;
        return c.r < lo.r - t || c.g < lo.g - t || c.b < lo.b - t || c.r > hi.r + t || c.g > hi.g + t || c.b > hi.b + t;
    };
    long drawn = 0, apart = 0, inkOurs = 0, inkSdl = 0;
    for (int y = 0; y < a->height(); ++y) {
        for (int x = 0; x < a->width(); ++x) {
            const Rgb pa = a->at(x, y), pb = b->at(x, y);
            inkOurs += 765 - pa.r - pa.g - pa.b;
            inkSdl += 765 - pb.r - pb.g - pb.b;
            drawn += pa.r + pa.g + pa.b < 765 || pb.r + pb.g + pb.b < 765;
            apart += apartAt(*a, *b, x, y) || apartAt(*b, *a, x, y);
        }
    }
    ASSERT_GT(drawn, 5000);
    EXPECT_LT(apart, drawn / 50) << apart << " of " << drawn << " drawn pixels differ";
    EXPECT_NEAR(double(inkOurs), double(inkSdl), 0.03 * double(inkSdl));

    // Nothing moves: the next frames come from the turned copies, and look the same.
    const std::string first = dir.str() + "/first.png", third = dir.str() + "/third.png";
    ASSERT_TRUE(ours.screenshot(first));
    ours.render(stage, &particles);
    ours.render(stage, &particles);
    ASSERT_TRUE(ours.screenshot(third));
    Picture p1(first), p3(third);
    EXPECT_EQ(std::memcmp(p1.s->pixels, p3.s->pixels, size_t(p1.s->pitch) * size_t(p1.s->h)), 0);
}

// The frame is kept from one frame to the next, and only what the last frame drew over gets the
// background again: each frame equals the same stage drawn whole by a renderer that never drew
// before, whatever moved, went, turned, was drawn by SDL, changed the background or was saved on
// its own in between; with and without letterbox bars.
TEST_F(RenderTest, AKeptFrameEqualsTheSameStageDrawnWhole) {
    for (const auto& [w, h] : {std::pair{1200, 800}, std::pair{1300, 820}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Stage st;
        st.area = computeContentArea(w, h);
        auto bg = newRect(st.root.get(), 600, 400, 1210, 810);
        bg->setFillColour(1, 1, 1);
        auto block = newImageRect(st.root.get(), "sheet.png", 120, 30);
        block->setPosition(300, 200);
        auto box = newRect(st.root.get(), 800, 500, 90, 60);
        box->setFillColour(0, 0.5, 1, 0.7);
        Clock clock(true, 0);
        Random rnd(5);
        Particles particles(clock, rnd);
        EmitterParams p;
        p.image = "white.png";
        p.imageWidth = p.imageHeight = 20;
        p.imageXScale = 0.5;
        p.rotateToVelocity = true;
        p.velocity = 0.3;
        p.lifeMs = 300, p.fadeOutMs = 250;
        p.colour = {1, 0, 0, 1};
        auto e = particles.newEmitter(p, st.root);
        e->x = 500, e->y = 600;
        e->start();
        std::shared_ptr<Rect> turned;
        auto hidden = newRect(st.root.get(), 150, 650, 80, 80);  // saved on its own, never shown
        hidden->setFillColour(0, 1, 0);
        hidden->isVisible = false;
        Renderer ours;
        ours.setAssetRoot(dir.str());
        ASSERT_TRUE(ours.open(true, w, h, "t"));
        const std::pair<const char*, std::function<void()>> steps[] = {
            {"still", [] {}},
            {"moved", [&] { block->setPosition(360, 260); }},
            {"gone", [&] { box->removeSelf(); }},
            {"turned", [&] { block->rotation = 20; }},
            {"drawn by SDL",
             [&] {
                 turned = newRect(st.root.get(), 700, 300, 200, 40);
                 turned->setFillColour(0, 0, 0);
                 turned->rotation = 30;
             }},
            {"SDL's drawing gone", [&] { turned->removeSelf(); }},
            {"another background", [&] { bg->setFillColour(0.9, 0.9, 0.8); }},
            {"saved alone", [&] { ASSERT_TRUE(ours.saveObject(*hidden, dir.str() + "/alone.png")); }},
            {"no background", [&] { bg->removeSelf(); }},
        };
        for (const auto& [what, step] : steps) {
            SCOPED_TRACE(what);
            step();
            clock.advance(1000.0 / 60);
            particles.update();
            ASSERT_GT(e->liveParticles(), 0u);
            auto kept = shootStage(ours, st, &particles);
            Renderer fresh;
            fresh.setAssetRoot(dir.str());
            ASSERT_TRUE(fresh.open(true, w, h, "t"));
            auto whole = shootStage(fresh, st, &particles);
            EXPECT_EQ(std::memcmp(kept->s->pixels, whole->s->pixels, size_t(kept->s->pitch) * size_t(kept->s->h)), 0);
        }
    }
}

// A real window (the dummy video driver has one too): drawn through a target texture that the
// screenshot reads back, with the content area letterboxed into the window.
TEST_F(RenderTest, AWindowFrameCanBeReadBack) {
    Renderer r;
    r.setAssetRoot(dir.str());
    std::string error;
    if (!r.open(false, 900, 400, "t", &error)) GTEST_SKIP() << "no video: " << error;
    ASSERT_NE(r.window(), nullptr);
    stage.area = computeContentArea(1200, 800);
    newRect(stage.root.get(), 600, 400, 100, 100)->setFillColour(1, 0, 0);
    auto pic = shoot(r);
    ASSERT_EQ(pic->width(), 900);
    const double s = 400.0 / 800;  // fits the height; bars left and right
    EXPECT_DOUBLE_EQ(stage.area.scale, s);
    EXPECT_PIXEL(*pic, 450, 200, kRed);
    EXPECT_PIXEL(*pic, 450 + 40, 200, kWhite);
    EXPECT_PIXEL(*pic, 10, 200, kBlack);
}

// A window made wider keeps the content's scale: the texts already made are drawn again as they
// are, where the letterbox now puts them. A size that scales the content makes them anew.
TEST_F(RenderTest, AResizeKeepsTheTextsWhoseScaleStaysTheSame) {
    Renderer r;
    r.setAssetRoot(QUILLOW_SOURCE_DIR "/assets");
    std::string error;
    if (!r.open(false, 900, 400, "t", &error)) GTEST_SKIP() << "no video: " << error;
    stage.area = computeContentArea(1200, 800);
    newText(stage.root.get(), "Score 12", 600, 400, "GoodDog", 80)->setFillColour(0, 0, 0);
    newText(stage.root.get(), "Best 40", 600, 600, "LemonMilk", 50)->setFillColour(0, 0, 0);
    auto resizeTo = [&](int w, int h) {
        SDL_SetWindowSize(r.window(), w, h);
        int ow = 0, oh = 0;
        for (int i = 0; i < 200 && (ow != w || oh != h); ++i) SDL_PumpEvents(), SDL_Delay(5), r.outputSize(ow, oh);
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        r.resize(ow, oh, stage.area);
    };
    auto before = shoot(r);
    const size_t made = r.textTexturesCreated();
    ASSERT_EQ(made, 2u);
    resizeTo(1100, 400);  // wider bars, the same scale
    auto wider = shoot(r);
    EXPECT_DOUBLE_EQ(stage.area.scale, 0.5);
    EXPECT_EQ(r.textTexturesCreated(), made);
    ASSERT_EQ(wider->width(), 1100);
    // The same pixels, 100 to the right.
    const Bounds text{250, 150, 650, 350};
    EXPECT_GT(darkPixels(*before, text), 100);
    int differ = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 900; ++x) differ += !near(before->at(x, y), wider->at(x + 100, y), 0);
    EXPECT_EQ(differ, 0);
    resizeTo(1100, 600);  // a new scale: the texts are made at their new size
    shoot(r);
    EXPECT_DOUBLE_EQ(stage.area.scale, 0.75);
    EXPECT_EQ(r.textTexturesCreated(), made + 2);
}

// The AVX2 blend and the baseline give the same bytes, whatever the widths, offsets and clips.
TEST(SoftBlit, TheFastBlendEqualsTheBaselineToTheByte) {
    std::mt19937 rng(7);
    auto surface = [](int w, int h) { return SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888); };
    SDL_Surface* sprite = surface(37, 23);
    for (int y = 0; y < sprite->h; ++y) {
        for (int x = 0; x < sprite->w; ++x) {
            const uint32_t a = rng() % 3 == 0 ? 255 : rng() % 3 == 0 ? 0 : rng() % 256;
            const auto r = static_cast<uint32_t>(rng() % (a + 1)), g = static_cast<uint32_t>(rng() % (a + 1)),
                       b = static_cast<uint32_t>(rng() % (a + 1));
            engine::soft::rowOf(sprite, y)[x] = a << 24 | r << 16 | g << 8 | b;  // premultiplied
        }
    }
    SDL_Surface* fast = surface(64, 48);
    SDL_Surface* base = surface(64, 48);
    for (int y = 0; y < fast->h; ++y)
        for (int x = 0; x < fast->w; ++x)
            engine::soft::rowOf(fast, y)[x] = engine::soft::rowOf(base, y)[x] = static_cast<uint32_t>(rng());
    const SDL_Rect clips[] = {{0, 0, 64, 48}, {3, 5, 41, 30}, {17, 0, 9, 48}};
    for (const auto& clip : clips) {
        for (int x = -20; x < 60; x += 7) {
            const int y = (x * 5) % 40 - 10;
            engine::soft::useBaselineBlending(false);
            engine::soft::blendSprite(fast, sprite, x, y, clip, 255);
            engine::soft::useBaselineBlending(true);
            engine::soft::blendSprite(base, sprite, x, y, clip, 255);
        }
    }
    engine::soft::useBaselineBlending(false);
    EXPECT_EQ(std::memcmp(fast->pixels, base->pixels, size_t(fast->pitch) * size_t(fast->h)), 0);
    SDL_FreeSurface(sprite);
    SDL_FreeSurface(fast);
    SDL_FreeSurface(base);
}

// Particles' nearest-texel warps drawn eight pixels at a time give the baseline's bytes: turned,
// flipped, minified and stretched, at full and partial opacity, clipped by bands and running off
// the frame's right edge. Then every opacity of a texel at every overall opacity, one to one.
TEST(SoftBlit, TheFastWarpEqualsTheBaselineToTheByte) {
    engine::soft::useBaselineBlending(false);
    if (!engine::soft::blendsWithAvx2()) GTEST_SKIP() << "no AVX2 here: the baseline is all there is";
    std::mt19937 rng(11);
    auto surface = [](int w, int h) { return SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888); };
    SDL_Surface* picture = surface(40, 30);
    for (int y = 0; y < picture->h; ++y)
        for (int x = 0; x < picture->w; ++x)
            engine::soft::rowOf(picture, y)[x] = static_cast<uint32_t>(rng());  // straight alpha, any colour
    SDL_Surface* copy = engine::soft::makeBorderedCopy(picture, {0, 0, 40, 30}, {200, 120, 255, 255});
    ASSERT_NE(copy, nullptr);
    SDL_Surface* fast = surface(90, 70);
    SDL_Surface* base = surface(90, 70);
    auto fill = [&] {
        for (int y = 0; y < fast->h; ++y)
            for (int x = 0; x < fast->w; ++x)
                engine::soft::rowOf(fast, y)[x] = engine::soft::rowOf(base, y)[x] = static_cast<uint32_t>(rng());
    };
    auto same = [&] { return std::memcmp(fast->pixels, base->pixels, size_t(fast->pitch) * size_t(fast->h)) == 0; };
    auto drawBoth = [&](const engine::soft::Warp& w, const SDL_Rect& clip, uint32_t k) {
        engine::soft::useBaselineBlending(false);
        engine::soft::blendWarp(fast, copy, w, clip, k);
        engine::soft::useBaselineBlending(true);
        engine::soft::blendWarp(base, copy, w, clip, k);
        engine::soft::useBaselineBlending(false);
    };
    struct Map {
        double degrees, sx, sy, x, y;
    };
    const Map maps[] = {{0, 1, 1, 30, 20},        {33, 1, 1, 40, 30},      {90, 0.25, 0.05, 50, 35},
                        {170, -0.7, 1.3, 45, 40}, {265, 2.5, 0.4, 80, 30}, {12, 0.1, 0.1, 88, 68},
                        {-48, 1.8, 1.8, 70, 10}};
    const SDL_Rect clips[] = {{0, 0, 90, 70}, {0, 16, 90, 16}, {10, 5, 60, 50}};
    int differ = 0;  // each drawing on a fresh frame: an opaque one would hide what a faded one left
    for (const Map& mp : maps) {
        const double r = mp.degrees * M_PI / 180, cs = std::cos(r), sn = std::sin(r);
        const engine::soft::Xf m{cs * mp.sx, sn * mp.sx, -sn * mp.sy, cs * mp.sy, mp.x + 0.37, mp.y + 0.81};
        engine::soft::Warp w;
        ASSERT_TRUE(engine::soft::makeWarp(copy, m, -20, -15, 40, 30, w));
        w.smooth = false;
        for (const SDL_Rect& clip : clips) {
            for (uint32_t k : {255u, 254u, 131u, 1u}) {
                fill();
                drawBoth(w, clip, k);
                differ += !same();
            }
        }
    }
    EXPECT_EQ(differ, 0);

    // One to one: each of 256 texels has its own opacity; every overall opacity in turn.
    SDL_Surface* ramp = surface(16, 16);
    for (int i = 0; i < 256; ++i) engine::soft::rowOf(ramp, i / 16)[i % 16] = uint32_t(i) << 24 | 0x00ffc080u;
    SDL_Surface* rampCopy = engine::soft::makeBorderedCopy(ramp, {0, 0, 16, 16}, {255, 255, 255, 255});
    ASSERT_NE(rampCopy, nullptr);
    engine::soft::Warp w;
    ASSERT_TRUE(engine::soft::makeWarp(rampCopy, {1, 0, 0, 1, 20, 20}, 0, 0, 16, 16, w));
    w.smooth = false;
    differ = 0;
    for (uint32_t k = 1; k <= 255; ++k) {
        fill();
        engine::soft::useBaselineBlending(false);
        engine::soft::blendWarp(fast, rampCopy, w, {0, 0, 90, 70}, k);
        engine::soft::useBaselineBlending(true);
        engine::soft::blendWarp(base, rampCopy, w, {0, 0, 90, 70}, k);
        differ += !same();
    }
    engine::soft::useBaselineBlending(false);
    EXPECT_EQ(differ, 0);
    for (SDL_Surface* sf : {picture, copy, fast, base, ramp, rampCopy}) SDL_FreeSurface(sf);
}

}  // namespace
