#pragma once
#include <array>
#include <string_view>

namespace quillow {

// Scene names, as the scene manager, `from_screen` and the profile's `currentGameMode` know them.
inline constexpr char kSceneSplash[] = "splash";
inline constexpr char kSceneGameSingle[] = "game-single";
inline constexpr char kSceneGameMulti[] = "game-multi";
inline constexpr char kSceneRetry[] = "retry";
inline constexpr char kSceneChallenges[] = "challenges";
inline constexpr char kSceneChallengesMulti[] = "challenges-multi";

// One game mode: every name that differs between the two. Stored values and wire names are these
// exact strings.
struct GameMode {
    const char* scene;            // its scene, also its `currentGameMode` value
    const char* otherMode;        // the mode the start overlay's other icon switches to
    const char* accountKey;       // its entry of `createdAccount`
    const char* scoreClass;       // the server's object class of its scores (the entry's `db`)
    const char* challengesScene;  // its challenges screen
    const char* tutorialKey;      // profile flag: its tutorial has been completed
    const char* label;            // the difficulty label
    const char* ownIcon;          // the start overlay's icon of this mode
    bool judgesChallenges;        // a finished game is judged against the current challenge
};

inline constexpr std::array<GameMode, 2> kGameModes{{
    {kSceneGameSingle, kSceneGameMulti, "gamesingle", "Score", kSceneChallenges, "tutorial_single_done", "Hard",
     "singleIcon", true},
    {kSceneGameMulti, kSceneGameSingle, "gamemulti", "ScoreMulti", kSceneChallengesMulti, "tutorial_multi_done",
     "Harder", "multiIcon", false},
}};

// The mode of a game scene; null for any other name.
constexpr const GameMode* findGameMode(std::string_view scene) {
    for (const auto& m : kGameModes)
        if (std::string_view(m.scene) == scene) return &m;
    return nullptr;
}
// The mode of a scene name, the standard mode for anything that is not a game scene.
constexpr const GameMode& gameMode(std::string_view scene) {
    const GameMode* m = findGameMode(scene);
    return m ? *m : kGameModes[0];
}
constexpr bool isGameScene(std::string_view scene) { return findGameMode(scene) != nullptr; }
constexpr bool isChallengesScene(std::string_view scene) {
    return scene == kSceneChallenges || scene == kSceneChallengesMulti;
}

}  // namespace quillow
