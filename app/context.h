#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/profile.h"
#include "app/settings.h"
#include "engine/engine.h"
#include "engine/net/connectivity.h"
#include "engine/platform/map_view.h"
#include "engine/storage/box_store.h"

namespace quillow {

// Filled by their own modules; the context only holds them.
struct Objectives;    // challenge tables (progress/)
class Halvern;        // backend client (online/)
class Leaderboard;    // leaderboard wrapper (online/)
class Playlist;       // the music playlist and its state (app/playlist.h)
class RewardedVideo;  // the rewarded video (video/)

// Everything the scenes share: the profile box, the globals set at start-up, the engine and the
// settings. One object, handed to every scene.
struct AppContext {
    AppContext(engine::Engine& eng, Settings s)
        : engine(eng), settings(std::move(s)), scope(eng), colourMarks(settings.colourMarks) {}
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    engine::Engine& engine;
    Settings settings;
    // What outlives any one scene (the scene-change fades, start-up listeners) belongs here.
    engine::Scope scope;
    // The colour mode's colour-blind marks: from the settings, and toggled on the desktop with the
    // "m" key. A toggle is handed to `colourMarksToggled`, which keeps it in the desktop
    // preferences (desktop.json) for the next run of a window.
    bool colourMarks = false;
    std::function<void(bool)> colourMarksToggled;

    // The profile box "scores": unset keys are absent. Read and written through `profile()`.
    nlohmann::json box = nlohmann::json::object();
    Profile profile() { return box; }
    ProfileView profile() const { return box; }
    std::unique_ptr<engine::BoxStore> store;
    // Writes the whole box through the store and traces "save". A failed save keeps the last
    // good file (the store logs it once) and the game goes on with the box in memory.
    bool saveBox();

    // Challenge tables, backend client and leaderboard wrapper (null until their step fills them).
    std::shared_ptr<const Objectives> objectives;
    std::shared_ptr<Halvern> halvern;
    std::shared_ptr<Leaderboard> leaderboard;
    // The connectivity probe, the map service and the activity indicator of the results screen's
    // online step (null when no server is configured: nothing is sent then).
    std::shared_ptr<engine::Connectivity> connectivity;
    std::shared_ptr<engine::MapService> maps;
    std::shared_ptr<engine::ActivityIndicator> activityIndicator;

    // Shared sound effects (null until the sound step loads them; playing null is a no-op).
    engine::SoundRef buttonSound, touchSound, boostSound, pointSound01, applauseSound, dingSound, dingSound2;
    engine::SoundRef swishSound;
    // The playlist: `musicTable`, `currentMusicIndex`, `backgroundMusic` and the operations
    // `shuffle`, `nextMusic`, `songFinished` live on it (null until the playlist step).
    std::shared_ptr<Playlist> playlist;

    // Rewarded-video retry state: the number of the current attempt and the request operation
    // (both set at start-up by the video module, which `video` holds).
    int loadAttempts = 0;
    std::function<void()> showVideo;
    std::shared_ptr<RewardedVideo> video;

    // Scene-change fades. `screenFade` covers the screen, changes scene passing the calling
    // scene's name as from_screen, and uncovers it. `go` is the back operation of the challenges
    // screen that is current (set by that screen; empty otherwise).
    void screenFade(const std::string& screen);
    std::function<void()> go;
    engine::ObjectRef transitionOverlay;

    // Font names, set by every scene that shows text.
    std::string customFont = "Lemon/Milk";
    std::string customTutorialFont = "GoodDog";
    std::string customThemeFont = "Lisbon-Script";  // the colour mode's palette names
    void setFonts();                                // by platform name

    // Plays a shared sound if it was loaded (and traces it through the audio service).
    void playSound(const engine::SoundRef& s, engine::PlayOptions opts = {});

    // The recording of the mode's best game as kept in the data folder, when that game scored
    // `score` (set while games are recorded). It goes with the best-score upload.
    std::function<std::optional<std::string>(const std::string& mode, int64_t score)> bestRecording;

    std::string currentGameMode() const;  // the selected mode's scene name
    bool isSmallerDevice() const;
};

}  // namespace quillow
