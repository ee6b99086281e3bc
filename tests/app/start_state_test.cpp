// The start a recorded game claims: only profiles this game can have written are replayed.
#include <gtest/gtest.h>

#include <fstream>

#include "app/recording.h"
#include "app/start_state_check.h"

namespace {

using nlohmann::json;

// Reads a stored profile from the source tree and reduces it to the keys a recording carries, so
// the checks below see the same shape of box as a replay does. The filter loop has no step of its
// own: erase already returns the next entry, and stepping again would skip one. A missing file
// makes the parse throw, which fails the test instead of checking an empty box.
json profileFile(const char* name) {
    std::ifstream in(std::string(QUILLOW_SOURCE_DIR) + "/tests/app/profiles/" + name);
    json box = json::parse(in);
    // What a recording keeps of it.
    for (auto it = box.begin(); it != box.end();) it = quillow::isAccountKey(it.key()) ? box.erase(it) : std::next(it);
    return box;
}

// Takes the box by value, so the shared base profiles stay unchanged from one case to the next.
json with(json box, const json& changes) {
    // A merge patch replaces only the named keys and keeps the rest. An array is replaced whole,
    // so the thresholds case ends up with exactly 1, 2, 3, 4, and a null would remove its key.
    box.merge_patch(changes);
    return box;
}

TEST(StartState, OnlyProfilesTheGameWritesAreAccepted) {
    const json fresh = profileFile("first_launch.json");
    const json midChain = profileFile("lived_in.json");  // challenge 7 (type3 row 2), level 1, 7 extra lives
    // These four values must agree. Challenge 49 lies past all four default thresholds (3, 12, 24,
    // 48), hence level 4; in the same way challenge 3 still has level 0 and challenge 4 has level
    // 1. Position 13 is accepted together with "finished" but refused for a fresh profile.
    const json finished = with(fresh, {{"current_obj_type", "finished"},
                                       {"current_obj_pos", 13},
                                       {"challenge_number", 49},
                                       {"boostLevelAvailable", 4}});
    const struct {
        const char* name;
        json profile;
        // A refused case gives just a fragment of the expected reason. To pin one rule, the other
        // keys have to stay consistent: challenge 25 comes with level 3, so the complaint is about
        // the row.
        const char* refused;  // nullptr: accepted
    } cases[] = {
        {"a fresh profile", fresh, nullptr},
        {"one mid-chain, with extra lives and a newer build's key", midChain, nullptr},
        {"nothing but defaults to come", json::object(), nullptr},
        {"the whole chain done", finished, nullptr},
        {"the last challenge before level 1", with(fresh, {{"current_obj_type", "type3"}, {"challenge_number", 3}}),
         nullptr},
        {"level 1 just unlocked",
         with(fresh, {{"current_obj_type", "type4"}, {"challenge_number", 4}, {"boostLevelAvailable", 1}}), nullptr},
        {"ten extra lives (a video just watched)", with(fresh, {{"extraLives", 10}}), nullptr},

        {"lives 10", with(fresh, {{"myLives", 10}}), "myLives is 10"},
        {"lives 3", with(fresh, {{"myLives", 3}}), "myLives is 3"},
        {"extra lives beyond a video's ten", with(fresh, {{"extraLives", 11}}), "extraLives is 11"},
        {"half an extra life", with(fresh, {{"extraLives", 2.5}}), "extraLives is not a whole number"},
        {"lives as a text", with(fresh, {{"myLives", "4"}}), "myLives is not a whole number"},
        {"boost 4 on a fresh profile", with(fresh, {{"boostLevelAvailable", 4}}),
         "boostLevelAvailable 4 is not what challenge 1 has unlocked (0)"},
        {"level 1 one challenge early",
         with(fresh, {{"current_obj_type", "type3"}, {"challenge_number", 3}, {"boostLevelAvailable", 1}}),
         "boostLevelAvailable 1"},
        {"a level mid-chain the chain has not given", with(midChain, {{"boostLevelAvailable", 2}}),
         "boostLevelAvailable 2"},
        {"a level below what the chain gave", with(midChain, {{"boostLevelAvailable", 0}}), "boostLevelAvailable 0"},
        {"a challenge number ahead of the chain",
         with(midChain, {{"challenge_number", 25}, {"boostLevelAvailable", 3}}),
         "challenge_number 25 does not follow from type3 row 2 (7)"},
        {"finished before the last row", with(finished, {{"current_obj_pos", 12}}), "current_obj_pos 12"},
        {"a row past the chain", with(fresh, {{"current_obj_pos", 13}}), "current_obj_pos 13"},
        {"an unknown kind", with(fresh, {{"current_obj_type", "type5"}}), "current_obj_type"},
        {"other reward thresholds", with(fresh, {{"nextReward_atChallenge", {1, 2, 3, 4}}}), "nextReward_atChallenge"},
        {"a tutorial flag the game never writes", with(fresh, {{"tutorial_single_done", false}}),
         "tutorial_single_done"},
        {"a results-screen count of 0", with(midChain, {{"scene_viewed", 0}}), "scene_viewed is 0"},
        {"a progress bar over full", with(fresh, {{"currentRewardProgress", 1.5}}), "currentRewardProgress"},
        {"another game mode", with(fresh, {{"currentGameMode", "game-cheat"}}), "currentGameMode"},
        {"a negative total", with(fresh, {{"score_total", -5}}), "score_total"},
    };
    for (const auto& c : cases) {
        // An empty result means the profile is accepted; otherwise it holds the reason.
        const auto why = quillow::impossibleStartState(c.profile, "game-single");
        if (!c.refused) {
            EXPECT_FALSE(why) << c.name << ": " << why.value_or("");
        } else {
            // Must be an ASSERT, because the next line dereferences the reason. A failure here
            // ends the whole test, so later cases do not run.
            ASSERT_TRUE(why) << c.name;
            EXPECT_NE(why->find(c.refused), std::string::npos) << c.name << ": " << *why;
        }
    }
}

}  // namespace
