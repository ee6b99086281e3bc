#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/profile.h"
#include "engine/audio/audio.h"
#include "engine/display/display.h"
#include "engine/scene/scope.h"
#include "game/colour.h"
#include "game/game_ended.h"

namespace engine {
class Engine;
class BoxStore;
}  // namespace engine

namespace quillow {

// The full-screen fade around a scene change: a cover above all scenes fades in (or is there at
// once), the change runs, and the cover fades out and is removed. Everything runs on the app's
// scope: the scene that asked for it may be gone before it ends.
struct CoverFade {
    Rgb colour;
    std::string name;               // of the cover
    double delayMs = 0;             // before the cover appears
    double coverMs = 0;             // fade in; 0 = the cover is there at once and the change runs now
    double holdMs = 0;              // after the change, before the cover fades out
    double uncoverMs = 0;           // fade out
    bool skipWhileCovered = false;  // do nothing while another cover is up
    std::function<void()> change;   // runs once the screen is covered
    std::function<void(const engine::ObjectRef&)> onChanged;  // right after the change (the cover's own tweens)
};

// What the play-field modules use of the game around them: the engine, the profile box and its
// save, the shared sounds and fonts, and the few things only the app can do (the music switch and
// the scene-change fades). The app context is one; tests may hand in their own.
struct GameServices {
    explicit GameServices(engine::Engine& eng);
    virtual ~GameServices();
    GameServices(const GameServices&) = delete;
    GameServices& operator=(const GameServices&) = delete;

    engine::Engine& engine;
    // What outlives any one scene (the scene-change fades, start-up listeners) belongs here.
    engine::Scope scope;

    // The profile box "scores": unset keys are absent. Read and written through `profile()`.
    nlohmann::json box = nlohmann::json::object();
    Profile profile() { return box; }
    ProfileView profile() const { return box; }
    std::unique_ptr<engine::BoxStore> store;
    // Writes the whole box through the store and traces "save". A failed save keeps the last
    // good file (the store logs it once) and the game goes on with the box in memory; the player
    // is told (`noticeSavingTrouble`).
    bool saveBox();
    // Nothing is being saved: the stored box could not be read (`unreadable`), or a save failed.
    virtual void noticeSavingTrouble(bool /*unreadable*/) {}

    // Shared sound effects (null until the sound step loads them; playing null is a no-op).
    engine::SoundRef buttonSound, touchSound, boostSound, pointSound01, applauseSound, dingSound, dingSound2;
    // Plays a shared sound if it was loaded (and traces it through the audio service).
    void playSound(const engine::SoundRef& s, engine::PlayOptions opts = {});

    // Font names, set by every scene that shows text.
    std::string customFont = "Lemon/Milk";
    std::string customTutorialFont = "GoodDog";
    std::string customThemeFont = "Lisbon-Script";  // the colour mode's palette names
    void setFonts();                                // by platform name

    // Told when a game is lost (the trace's "lose"; recordings and replays follow it too).
    GameEndedSignal gameEnded;

    // The music setting (`isMusicPlaying` unset or true) and the start overlay's switch, which
    // saves it and starts or stops the music.
    virtual bool musicSetting() const = 0;
    virtual void switchMusic(bool on) = 0;
    // Covers the screen, changes scene passing the current scene's name as from_screen, and
    // uncovers it.
    virtual void screenFade(const std::string& screen) = 0;
    // The fade above, with its own cover, timing and change.
    virtual void coverChangeUncover(CoverFade fade) = 0;
};

}  // namespace quillow
