#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/context_interfaces.h"
#include "app/profile.h"
#include "app/settings.h"
#include "engine/engine.h"
#include "engine/net/connectivity.h"
#include "engine/platform/map_view.h"
#include "engine/storage/box_store.h"
#include "game/services.h"

namespace quillow {

// Filled by their own modules; the context only holds them.
struct Objectives;    // challenge tables (progress/)
class Halvern;        // backend client (online/)
class Leaderboard;    // leaderboard wrapper (online/)
class ProgressQueue;  // finished games waiting for the server (online/)
class Playlist;       // the music playlist and its state (app/playlist.h)
class RewardedVideo;  // the rewarded video (video/)

// Everything the scenes share: the play-field modules' services (the engine, the profile box, the
// shared sounds and fonts), the globals set at start-up and the settings. One object, handed to
// every scene.
struct AppContext : GameServices {
    AppContext(engine::Engine& eng, Settings s)
        : GameServices(eng), settings(std::move(s)), colourMarks(settings.colourMarks) {}

    Settings settings;
    // The colour mode's colour-blind marks: from the settings, and toggled on the desktop with the
    // "m" key. A toggle is handed to `colourMarksKeeper`, which keeps it in the desktop
    // preferences (desktop.json) for the next run of a window (none headless).
    bool colourMarks = false;
    ColourMarksKeeper* colourMarksKeeper = nullptr;

    // Tells the player once per run, in an alert over the game, that nothing is being saved:
    // `unreadable` when a saved file is there but could not be read (it is left untouched), else
    // because a save failed (a full disk, a folder that cannot be written). The reason is in the
    // log. Held until start-up has shown the first scene.
    void noticeSavingTrouble(bool unreadable) override;
    void startNotices();  // the first scene is up: a held notice shows now
    struct SavingNotice {
        bool ready = false, pending = false, unreadable = false, shown = false;
    } savingNotice;

    // Challenge tables, backend client and leaderboard wrapper (null until their step fills them).
    std::shared_ptr<const Objectives> objectives;
    std::shared_ptr<Halvern> halvern;
    std::shared_ptr<Leaderboard> leaderboard;
    // The connectivity probe, the map service and the activity indicator of the results screen's
    // online step (null when no server is configured: nothing is sent then).
    std::shared_ptr<engine::Connectivity> connectivity;
    std::shared_ptr<engine::MapService> maps;
    std::shared_ptr<engine::ActivityIndicator> activityIndicator;

    // The playlist: `tracks`, `currentMusicIndex`, `backgroundMusic` and the operations
    // `shuffle`, `nextMusic`, `songFinished` live on it (null until the playlist step).
    std::shared_ptr<Playlist> playlist;

    // Rewarded-video retry state: the number of the current attempt (set at start-up by the video
    // module, which `video` holds; it makes the requests too).
    int loadAttempts = 0;
    std::shared_ptr<RewardedVideo> video;

    // The play field's music switch: through the playlist, or the setting alone before it exists.
    bool musicSetting() const override;
    void switchMusic(bool on) override;

    // Scene-change fades (app/fade.h). `back` is the challenges screen that is current (it sets
    // itself in and out; null otherwise).
    void screenFade(const std::string& screen) override;
    void coverChangeUncover(CoverFade fade) override;
    ScreenBack* back = nullptr;
    engine::ObjectRef transitionOverlay;

    // The recorder's kept games, while games are recorded (null otherwise). The best one goes
    // with the best-score upload.
    const BestRecordings* recordings = nullptr;
    // Every finished game, waiting to be sent to the player's progress account (set while games
    // are recorded; filled only when a server is configured).
    std::shared_ptr<ProgressQueue> progressQueue;

    std::string currentGameMode() const;  // the selected mode's scene name
    bool isSmallerDevice() const;
};

}  // namespace quillow
