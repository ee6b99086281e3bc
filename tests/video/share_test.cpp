/*
 * Checks posting a score: the message text, which services have a sheet on which platform, and the
 * whole share step on the results screen. The first two are plain function calls. The share step
 * runs against a scripted sheet that records what it was shown and answers on demand, while the
 * picture is really written to the data folder and read back pixel by pixel.
 */
#include <SDL_image.h>

#include <filesystem>

#include "video/score_share.h"
#include "video_fixture.h"

namespace {

// Loads a picture for inspection and frees it at the end. `s` stays null when the file can't be
// read, so test it before calling at() or count().
struct Png {
    SDL_Surface* s = nullptr;
    explicit Png(const std::string& path) {
        if (SDL_Surface* raw = IMG_Load(path.c_str())) {
            // One fixed 32-bit layout, whatever the file holds, so that at() can pick the channels
            // out by shifting.
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~Png() {
        if (s) SDL_FreeSurface(s);
    }
    SDL_Color at(int x, int y) const {
        // The pitch is the row length in bytes, padding included; divided by 4 it gives the step
        // in pixels from one row to the next.
        const uint32_t p = static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
        return {Uint8(p >> 16), Uint8(p >> 8), Uint8(p), Uint8(p >> 24)};
    }
    // Counts the pixels whose red, green and blue each lie within the tolerance; alpha is ignored.
    // With 107 and a tolerance of 12, values from 95 to 119 match.
    int count(SDL_Color c, int tolerance) const {
        int n = 0;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                const SDL_Color p = at(x, y);
                n += std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
                     std::abs(p.b - c.b) <= tolerance;
            }
        return n;
    }
};

}  // namespace

TEST(ShareMessage, NamesTheRankAndThePlace) {
    EXPECT_EQ(quillow::shareMessage(3, "Lyon"), "Can you beat my record?\nI'm currently #3 in Lyon top.");
    EXPECT_EQ(quillow::shareMessage(12, "Your city top"),
              "Can you beat my record?\nI'm currently #12 in Your city top top.");
}

// The server's link to watch the game ends the message; anything else the server might send is
// left out, and the message is then exactly the one without a link.
TEST(ShareMessage, CarriesTheLinkToWatchTheGameOnlyWhenItIsOne) {
    const std::string plain = "Can you beat my record?\nI'm currently #3 in Lyon top.";
    const struct {
        std::string link;
        bool carried;
    } cases[] = {
        {"https://quillow.example/#watch=AbC123xyz0", true},
        {"http://10.0.0.2:8080/#watch=AbC123xyz0", true},
        {"", false},
        {"quillow.example/#watch=AbC123xyz0", false},
        {"javascript:alert(1)", false},
        {"https://quillow.example/#watch=A\nI'm currently #1", false},
        {"https://quillow.example/#watch=A B", false},
        {"https://quillow.example/" + std::string(300, 'a'), false},
    };
    // The refused links have, in turn, no text at all, no http(s) start (twice), a line break, a
    // space, and 324 characters where 300 is the limit.
    for (const auto& c : cases)
        EXPECT_EQ(quillow::shareMessage(3, "Lyon", c.link), c.carried ? plain + "\nWatch it: " + c.link : plain)
            << c.link;
}

// Facebook is accepted before the platform is looked at; Twitter needs Android or iOS, and an
// unknown service has no sheet even on a phone.
TEST(ShareSheets, FacebookEverywhereTwitterOnPhonesOnly) {
    struct Case {
        const char* platform;
        const char* service;
        bool opens;
    };
    const Case cases[] = {{"Win", "facebook", true},    {"Android", "facebook", true},  {"iPhone OS", "facebook", true},
                          {"Android", "twitter", true}, {"iPhone OS", "twitter", true}, {"Win", "twitter", false},
                          {"Android", "myspace", false}};
    for (const auto& c : cases) {
        engine::PlatformInfo p;
        p.platformName = c.platform;
        EXPECT_EQ(quillow::hasShareSheet(p, c.service), c.opens) << c.platform << " " << c.service;
    }
}

TEST_F(VideoTest, ShareSavesTheCardAndPassesTheMessageWithIt) {
    showScreen();
    auto& view = *screen().view;
    quillow::shareScore(*ctx, view, "facebook", 3, "Lyon");
    const std::string path = (dataDir / "sharegroup.png").string();
    ASSERT_EQ(sheet->shown.size(), 1u);
    EXPECT_EQ(sheet->shown[0].service, "facebook");
    EXPECT_EQ(sheet->shown[0].message, "Can you beat my record?\nI'm currently #3 in Lyon top.");
    EXPECT_EQ(sheet->shown[0].images, std::vector<std::string>{path});

    Png card(path);
    ASSERT_NE(card.s, nullptr) << "a PNG was written";
    const double scale = eng->stage.area.scale;
    // The card is laid out in content units but saved in device pixels, hence the scale; 2 pixels
    // are allowed for rounding.
    EXPECT_NEAR(card.s->w, 1100 * scale, 2);
    EXPECT_NEAR(card.s->h, 200 * scale, 2);
    const SDL_Color corner = card.at(2, 2);
    EXPECT_EQ((std::array<int, 3>{corner.r, corner.g, corner.b}), (std::array<int, 3>{255, 255, 255}));
    EXPECT_GT(card.count({255, 107, 107, 255}, 12), 50) << "the hashtag is drawn";
    EXPECT_GT(card.count({44, 44, 44, 255}, 12), 50) << "the record is drawn";

    std::vector<engine::ObjectRef> cards;
    collect(view, "shareCard", cards);
    ASSERT_EQ(cards.size(), 1u);
    // The card fades only after its picture is taken, so the file above shows full colours while
    // the card left in the view is at 0.01.
    EXPECT_DOUBLE_EQ(cards[0]->alpha, 0.01);
    std::vector<engine::ObjectRef> records;
    collect(view, "shareRecord", records);
    EXPECT_EQ(static_cast<engine::Text&>(*records.at(0)).text(), "Record 420");
}

TEST_F(VideoTest, ShareResultsSentCancelledAndFailed) {
    showScreen();
    auto& view = *screen().view;
    struct Case {
        const char* action;
        std::vector<std::string> alerts;  // titles so far
    };
    // The trace keeps the alerts of earlier rounds, so each list holds all titles up to that
    // point: "cancelled" adds none.
    const Case cases[] = {{"sent", {"Success"}}, {"cancelled", {"Success"}}, {"failed", {"Success", "Error"}}};
    for (const auto& c : cases) {
        // Removed each time, so that a picture left by the round before can't pass for this one's.
        std::filesystem::remove(dataDir / "sharegroup.png");
        quillow::shareScore(*ctx, view, "facebook", 5, "FRANCE");
        EXPECT_TRUE(std::filesystem::exists(dataDir / "sharegroup.png")) << "written by every share";
        ASSERT_TRUE(sheet->answer(c.action));
        EXPECT_EQ(alertTitles(), c.alerts) << c.action;
    }
    std::vector<engine::ObjectRef> cards;
    collect(view, "shareCard", cards);
    EXPECT_EQ(cards.size(), 3u) << "each share leaves its own nearly invisible card";
    EXPECT_EQ(lastEvent("alert")->value("text", ""), "There was a problem with posting the message.");
}

TEST_F(VideoTest, TwitterOnTheDesktopOpensNothing) {
    showScreen();
    quillow::shareScore(*ctx, *screen().view, "twitter", 5, "Lyon");
    // The refusal comes from hasShareSheet(), before the sheet is called at all.
    EXPECT_TRUE(sheet->shown.empty());
}
