/*
 * Checks the results screen's rules as plain function calls, with no engine or scene running. The
 * score rules work on a JSON record that the bookkeeping call updates in place; the celebration is
 * then chosen from that updated record and the flag the call returned. The visit counter also
 * keeps its state in JSON, while the press area, column offsets, store links and count-up values
 * depend on their arguments alone.
 */
#include <gtest/gtest.h>

#include "scenes/retry_rules.h"

using nlohmann::json;
using quillow::Celebration;

namespace {

// Must differ from the other stored days in the table (1, 99 and 365), or the rows meant as a new
// day would become same-day rows.
constexpr int kToday = 100;

// One game played against a stored record. A field left out of `after` goes unchecked, so a row
// names just what it is about.
struct Case {
    const char* what;
    json before;  // the mode's record before the game
    int score;
    int today;
    json after;  // fields expected afterwards
    Celebration celebration;
};

}  // namespace

TEST(ScoreBookkeeping, BestDailyBestAndCelebration) {
    // Has no highscore, dailyBest or currentDay at all, which is how a mode that was never played
    // looks.
    const json fresh = {{"need_to_upload_highscore", false}, {"already_displayed_highscore", false}};
    // Works on a copy of `fresh`; a key given in `extra` replaces the default, so a row can turn a
    // flag on.
    auto with = [&](json extra) {
        json r = fresh;
        r.update(extra);
        return r;
    };
    // Neighbouring rows differ in one thing, to show what decides. On a new day a score of 30
    // against a best of 80 celebrates the daily best, but with an upload pending the same game
    // celebrates nothing. A day counts as new when it differs, not when it is later: with 365
    // stored and today 1, the daily best drops from 70 to 10.
    const Case cases[] = {
        {"first game ever of the mode",
         fresh,
         120,
         kToday,
         {{"highscore", 120},
          {"dailyBest", 120},
          {"currentDay", kToday},
          {"need_to_upload_highscore", false},
          {"already_displayed_highscore", false}},
         Celebration::None},
        {"first game keeps a pending upload",
         with({{"need_to_upload_highscore", true}}),
         5,
         kToday,
         {{"highscore", 5}, {"need_to_upload_highscore", true}},
         Celebration::Highscore},
        {"equal to the best",
         with({{"highscore", 80}, {"dailyBest", 80}, {"currentDay", kToday}}),
         80,
         kToday,
         {{"highscore", 80}, {"need_to_upload_highscore", false}, {"already_displayed_highscore", true}},
         Celebration::None},
        {"new best",
         with({{"highscore", 80}, {"dailyBest", 80}, {"currentDay", kToday}}),
         81,
         kToday,
         {{"highscore", 81},
          {"dailyBest", 81},
          {"need_to_upload_highscore", true},
          {"already_displayed_highscore", false}},
         Celebration::Highscore},
        {"new day below the best",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", kToday - 1}}),
         30,
         kToday,
         {{"highscore", 80}, {"dailyBest", 30}, {"currentDay", kToday}},
         Celebration::DailyBest},
        {"new day with an upload pending",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", kToday - 1}, {"need_to_upload_highscore", true}}),
         30,
         kToday,
         {{"dailyBest", 30}, {"need_to_upload_highscore", true}},
         Celebration::None},
        {"new best on a new day",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", kToday - 1}}),
         90,
         kToday,
         {{"highscore", 90}, {"dailyBest", 90}},
         Celebration::Highscore},
        {"New Year: the stored day is later",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", 365}}),
         10,
         1,
         {{"dailyBest", 10}, {"currentDay", 1}},
         Celebration::DailyBest},
        {"same day, below the daily best",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", kToday}}),
         60,
         kToday,
         {{"dailyBest", 70}},
         Celebration::None},
        {"score 0 on a new day marks nothing",
         with({{"highscore", 80}, {"dailyBest", 70}, {"currentDay", 1}}),
         0,
         kToday,
         {{"dailyBest", 0}, {"currentDay", kToday}},
         Celebration::None},
    };
    for (const auto& c : cases) {
        json record = c.before;
        // Has to run before celebrationFor, which reads the fields written here as well as the
        // returned flag.
        const bool daily = quillow::scoreBookkeeping(record, c.score, c.today);
        // A field the bookkeeping failed to write reads as null here and fails the comparison.
        for (const auto& [k, v] : c.after.items()) EXPECT_EQ(record[k], v) << c.what << ": " << k;
        EXPECT_EQ(quillow::celebrationFor(record, daily), c.celebration) << c.what;
    }
}

TEST(VisitCounter, CountsOneToThirteenAndAgain) {
    // An empty object stands for a first visit: the missing counter counts as 0, so the first
    // result is 1.
    json box = json::object();
    std::vector<int> seen;
    for (int i = 0; i < 15; ++i) seen.push_back(quillow::countVisit(box));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 2}));
    // The loop left 2 stored, so the counter is put back to 13 to check the wrap and the stored
    // value by themselves.
    box["scene_viewed"] = 13;
    EXPECT_EQ(quillow::countVisit(box), 1) << "visit 14 counts as 1";
    EXPECT_EQ(box["scene_viewed"], 1);
}

TEST(PressBounds, WidenedByASixthOnEverySide) {
    const engine::Bounds b{100, 200, 160, 320};  // 60 wide (sixth 10), 120 high (sixth 20)
    struct P {
        double x, y;
        bool presses;
    };
    // The widened area runs from 90 to 170 across and 180 to 340 down. The points lie one unit to
    // either side of those edges; the edges themselves are not pinned.
    const P points[] = {
        {130, 260, true},  {101, 201, true},   // inside
        {91, 260, true},   {169, 260, true},   // beyond the sides by less than a sixth
        {130, 181, true},  {130, 339, true},   // above and below by less than a sixth
        {89, 260, false},  {171, 260, false},  // beyond the widened sides
        {130, 179, false}, {130, 341, false},  // beyond the widened top and bottom
        {89, 179, false},
    };
    for (const auto& p : points) EXPECT_EQ(quillow::insidePressBounds(b, p.x, p.y), p.presses) << p.x << "," << p.y;
}

TEST(ResultsLayout, ColumnsAndStorePages) {
    engine::PlatformInfo phone{"iPhone OS", "iPhone", 1334, 750};
    engine::PlatformInfo small{"iPhone OS", "iPhone", 960, 640};
    engine::PlatformInfo iPad{"iPhone OS", "iPad", 2048, 1536};
    // Width over height is about 1.78 for the first screen, 1.5 for the second and 1.33 for the
    // iPad. The iPad has the most pixels yet gets the smaller offset, so size alone does not
    // decide.
    EXPECT_EQ(quillow::columnOffset(phone), 400);
    EXPECT_EQ(quillow::columnOffset(small), 310);
    EXPECT_EQ(quillow::columnOffset(iPad), 310);

    EXPECT_EQ(quillow::storePageUrl(phone, "123456"), "itms-apps://itunes.apple.com/app/id123456");
    EXPECT_EQ(quillow::storePageUrl({"Android", "Pixel", 1920, 1080}, "com.example.quillow"),
              "market://details?id=com.example.quillow");
    // The slashes, question mark and equals sign are percent-encoded while the dots stay, so the
    // whole setting remains one piece of the path.
    EXPECT_EQ(quillow::storePageUrl(phone, "1/../x?y=1"), "itms-apps://itunes.apple.com/app/id1%2F..%2Fx%3Fy%3D1")
        << "a damaged setting cannot steer the page elsewhere";
    // The desktop has no store: the game's own page, or nothing.
    const std::string page = "https://example.org/quillow";
    EXPECT_EQ(quillow::storePageUrl({}, "123456"), "");
    EXPECT_EQ(quillow::ratingPageUrl({}, "123456", page), page);
    EXPECT_EQ(quillow::ratingPageUrl({}, "123456", ""), "");
    // Where there is a store its link wins, and the page passed in is ignored.
    EXPECT_EQ(quillow::ratingPageUrl(phone, "123456", page), "itms-apps://itunes.apple.com/app/id123456");
}

// The value is score * step / 40 with the fraction dropped: 100 at step 39 is 97.5, shown as 97,
// and 7 at step 20 is 3.5, shown as 3. Step 40 lands exactly on the score.
TEST(CountUp, FortyStepsWithoutFraction) {
    EXPECT_EQ(quillow::countUpValue(100, 0), 0);
    EXPECT_EQ(quillow::countUpValue(100, 1), 2);  // 2.5 shown without its fraction
    EXPECT_EQ(quillow::countUpValue(100, 39), 97);
    EXPECT_EQ(quillow::countUpValue(100, 40), 100);
    EXPECT_EQ(quillow::countUpValue(7, 20), 3);
}
