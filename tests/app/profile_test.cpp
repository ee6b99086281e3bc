/*
 * Checks how the saved profile, a JSON box, is filled with defaults, cleared of unusable values
 * and read through typed accessors. fillDefaults() adds absent keys and refreshes the reward
 * values, while sanitizeBox() removes bad entries and returns their names. ProfileView reads
 * without changing the box and falls back when a value is unusable; Profile writes into the
 * caller's box. Each test builds its own JSON, so the tests share no state and can run in any
 * order.
 */
#include "app/profile.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quillow::fillDefaults;
using quillow::sanitizeBox;

// The whole box is compared, so a default added, dropped or changed in the profile code must be
// matched here. The boost level starts at 0 because challenge 1 is below the first threshold, 3.
TEST(ProfileDefaults, FirstLaunchGetsExactlyTheDefaultedKeys) {
    json box = json::object();
    fillDefaults(box);
    const json expected = {
        {"myLives", 4},
        {"extraLives", 0},
        {"current_obj_pos", 1},
        {"current_obj_type", "type1"},
        {"objective_done", false},
        {"score_total", 0},
        {"objective_shown", false},
        {"boostLevelAvailable", 0},
        {"nextReward_atChallenge", {3, 12, 24, 48}},
        {"challenge_number", 1},
        {"currentRewardProgress", 0},
        {"isMusicPlaying", true},
        {"currentGameMode", "game-single"},
        {"createdAccount",
         {{"gamesingle",
           {{"db", "Score"}, {"need_to_upload_highscore", false}, {"already_displayed_highscore", false}}},
          {"gamemulti",
           {{"db", "ScoreMulti"}, {"need_to_upload_highscore", false}, {"already_displayed_highscore", false}}}}},
    };
    EXPECT_EQ(box, expected);
}

TEST(ProfileDefaults, StoredValuesSurviveExceptTheRewardThresholds) {
    // Apart from boostLevelAvailable, each value that has a default differs from it here, so an
    // overwrite would show.
    json box = {{"myLives", 2},
                {"extraLives", 7},
                {"current_obj_type", "type3"},
                {"score_total", 1234},
                {"isMusicPlaying", false},
                {"currentGameMode", "game-multi"},
                {"currentRewardProgress", 0.375},
                {"tutorial_single_done", true},
                {"nextReward_atChallenge", {1, 2}},
                {"challenge_number", 7},
                {"boostLevelAvailable", 0}};
    const json before = box;
    fillDefaults(box);
    // Walks the copy, not the filled box, because keys that were added have no earlier value to
    // compare. The two skipped keys are set anew by fillDefaults() and checked below.
    for (const auto& [key, value] : before.items()) {
        if (key == "nextReward_atChallenge" || key == "boostLevelAvailable") continue;
        EXPECT_EQ(box[key], value) << key;
    }
    // Stored thresholds 1 and 2 both lie below challenge 7, but of the replacements only 3 does,
    // so the boost level of 1 fits the new list and not the stored one.
    EXPECT_EQ(box["nextReward_atChallenge"], json({3, 12, 24, 48}));
    EXPECT_EQ(box["boostLevelAvailable"], 1);  // challenge 7 is past the first threshold
    EXPECT_EQ(box["currentRewardProgress"].get<double>(), 0.375);
    EXPECT_FALSE(box.contains("current_score"));  // keys without a default stay unset
    EXPECT_FALSE(box.contains("firstPlay"));
}

// The account default applies as a whole, only when createdAccount is absent; it is not merged
// into a stored account. Code reading an account therefore can't count on need_to_upload_highscore
// or the other fields being there.
TEST(ProfileDefaults, StoredAccountLackingAFieldKeepsLackingIt) {
    json account = {{"gamesingle", {{"db", "Score"}, {"created", true}, {"username", "BlueFox"}}},
                    {"gamemulti", {{"db", "ScoreMulti"}}}};
    json box = {{"createdAccount", account}};
    fillDefaults(box);
    EXPECT_EQ(box["createdAccount"], account);
}

TEST(ProfileSanitize, WrongTypeUnsetsOnlyThatKey) {
    struct Case {
        const char* key;
        json bad;
    };
    // Types are strict: the number 1 does not pass for true, the text "true" does not either, and
    // null counts as a wrong value rather than an absent one.
    const Case cases[] = {
        {"myLives", "four"},
        {"isMusicPlaying", 1},
        {"currentGameMode", "game-triple"},  // not a scene of the game
        {"current_obj_type", 3},
        {"nextReward_atChallenge", {3, "x"}},
        {"nextReward_atChallenge", {3, 12, 24}},      // four thresholds, one per level
        {"nextReward_atChallenge", {3, 12, 12, 48}},  // rising, so no level is empty
        {"myLives", 1e10},                            // no whole number the game counts with
        {"createdAccount", "yes"},
        {"tutorial_single_done", "true"},
        {"currentRewardProgress", nullptr},
    };
    for (const auto& c : cases) {
        // Two valid neighbours and a key the profile does not know surround the bad one, to show
        // that cleaning neither spreads nor drops unknown keys.
        json box = {{"score_total", 99}, {"firstPlay", false}, {"someoneElsesKey", "kept"}};
        box[c.key] = c.bad;
        const auto removed = sanitizeBox(box);
        EXPECT_FALSE(box.contains(c.key)) << c.key;
        EXPECT_EQ(removed, std::vector<std::string>{c.key});
        EXPECT_EQ(box["score_total"], 99);
        EXPECT_EQ(box["firstPlay"], false);
        EXPECT_EQ(box["someoneElsesKey"], "kept");
    }
}

// Damage is removed at the smallest level that is wrong: a bad highscore goes alone, but a
// gamemulti that is no object goes whole. The removed names are dotted paths, and their order is
// part of the check.
TEST(ProfileSanitize, WrongAccountFieldUnsetsOnlyThatField) {
    json box = {{"createdAccount",
                 {{"gamesingle", {{"db", "Score"}, {"highscore", "lots"}, {"created", true}}}, {"gamemulti", 5}}}};
    const auto removed = sanitizeBox(box);
    EXPECT_EQ(box["createdAccount"], json({{"gamesingle", {{"db", "Score"}, {"created", true}}}}));
    EXPECT_EQ(removed, (std::vector<std::string>{"createdAccount.gamesingle.highscore", "createdAccount.gamemulti"}));
}

// Defaults must pass the sanitizer's own checks, so a change to either side has to keep them in
// agreement. The two keys added here have no default and are valid when present.
TEST(ProfileSanitize, ValidBoxIsUntouched) {
    json box = json::object();
    fillDefaults(box);
    box["current_score"] = 17;
    box["myLocation"] = "Lyon";
    const json before = box;
    EXPECT_TRUE(sanitizeBox(box).empty());
    EXPECT_EQ(box, before);
}

TEST(ProfileAccessors, ReadTheStoredValueElseTheTableDefault) {
    using namespace quillow;
    const json stored = {{"myLives", 2},
                         {"currentRewardProgress", 0.5},
                         {"current_obj_type", "type3"},
                         {"score_total", 7.9},
                         {"current_score", 12}};
    // value() is for keys with a default and always yields something usable; get() may come back
    // empty, as it does below for current_score.
    const ProfileView s(stored);
    EXPECT_EQ(s.value(keys::myLives), 2);
    EXPECT_EQ(s.value(keys::currentRewardProgress), 0.5);
    EXPECT_EQ(s.value(keys::current_obj_type), "type3");
    EXPECT_EQ(s.value(keys::score_total), 7) << "a fraction is read as its whole part";
    EXPECT_EQ(s.get(keys::current_score), 12);

    const json damaged = {{"myLives", "two"},
                          {"currentRewardProgress", true},
                          {"current_obj_type", 3},
                          {"score_total", 1e19},  // past a 64-bit whole number
                          {"current_score", nullptr}};
    const json unset = json::object();
    // A damaged value must read just like a missing one, so both boxes go through the same checks.
    // For instance, true is not taken as 1 for the reward progress, and 1e19 gives the default 0
    // rather than a cut-off number.
    for (const ProfileView p : {ProfileView(damaged), ProfileView(unset)}) {
        EXPECT_EQ(p.value(keys::myLives), 4) << p.json();
        EXPECT_EQ(p.value(keys::currentRewardProgress), 0) << p.json();
        EXPECT_EQ(p.value(keys::current_obj_type), "type1") << p.json();
        EXPECT_EQ(p.value(keys::score_total), 0) << p.json();
        EXPECT_FALSE(p.get(keys::current_score)) << p.json();
    }
}

TEST(ProfileAccessors, AnAccountIsMadeOnlyWhenWrittenTo) {
    using namespace quillow;
    json box = {{"createdAccount", {{"gamesingle", "damaged"}}}};
    // The stored text is no account object, so the read finds no highscore, yet the text stays in
    // place.
    EXPECT_FALSE(ProfileView(box).account(kGameModes[0]).get(accountField::highscore));
    EXPECT_EQ(box["createdAccount"]["gamesingle"], "damaged") << "reading changes nothing";

    // The first write replaces the damaged text with an object holding just the written field: no
    // defaults are added, and no gamemulti entry appears. The Profile is a temporary, so the
    // change has to land in the box itself.
    Profile(box).account(kGameModes[0]).set(accountField::highscore, 31);
    EXPECT_EQ(box["createdAccount"], json({{"gamesingle", {{"highscore", 31}}}}));
    EXPECT_EQ(ProfileView(box).account(kGameModes[0]).get(accountField::highscore), 31);
}
