/*
 * Holds back the one alert about lost saving until the first scene is up, and routes the scenes'
 * music and fade requests. A saving problem is only noted in `savingNotice` until startNotices has
 * run; after that it is shown at once. Music goes through the playlist when there is one and
 * otherwise straight to the profile, so the switch also works before the playlist exists.
 */
#include "app/context.h"

#include "app/config.h"
#include "app/fade.h"
#include "app/modes.h"
#include "app/playlist.h"
#include "app/profile.h"

namespace quillow {

namespace {
constexpr const char* kNotSavedTitle = "Progress not saved";
constexpr const char* kUnreadableText =
    "Your saved progress could not be read. It is left as it was, and this game is not saved.";
constexpr const char* kSaveFailedText =
    "Your progress could not be saved (is the disk full?). The game goes on "
    "without saving.";
}  // namespace

// The first report wins: while one is pending or already shown, later calls return early, so a
// failed save cannot replace the text about an unreadable file.
void AppContext::noticeSavingTrouble(bool unreadable) {
    auto& n = savingNotice;
    if (n.shown || n.pending) return;
    n.pending = true;
    n.unreadable = unreadable;
    if (n.ready) startNotices();
}

void AppContext::startNotices() {
    auto& n = savingNotice;
    // Set before the early return, so that a problem reported later finds it true and is shown
    // without waiting.
    n.ready = true;
    if (!n.pending || n.shown) return;
    n.pending = false;
    n.shown = true;
    engine::logWarn(std::string("told the player: ") + (n.unreadable ? kUnreadableText : kSaveFailedText));
    if (engine.alerts)
        engine.alerts->showAlert(kNotSavedTitle, n.unreadable ? kUnreadableText : kSaveFailedText, {"OK"}, [](int) {});
}

std::string AppContext::currentGameMode() const { return profile().value(keys::currentGameMode); }

bool AppContext::isSmallerDevice() const { return quillow::isSmallerDevice(engine.config.platform); }

bool AppContext::musicSetting() const {
    if (playlist) return playlist->musicSetting();
    return profile().value(keys::isMusicPlaying);
}

void AppContext::switchMusic(bool on) {
    if (playlist) {
        on ? playlist->musicOn() : playlist->musicOff();
    } else {
        profile().set(keys::isMusicPlaying, on);
        saveBox();
    }
}

void AppContext::screenFade(const std::string& screen) {
    CoverFade fade;
    fade.colour = {254, 253, 248};
    fade.coverMs = 200;
    fade.uncoverMs = 200;
    fade.skipWhileCovered = true;  // a fade is already under way
    // The scene name is captured when the fade is requested, not when `change` runs, so
    // `from_screen` names the scene the request came from.
    fade.change = [this, screen, from = engine.composer.currentSceneName()] {
        engine::GotoOptions opts;
        opts.time = 400;
        opts.params.from_screen = from;
        engine.composer.gotoScene(screen, opts);
    };
    quillow::coverChangeUncover(*this, std::move(fade));
}

void AppContext::coverChangeUncover(CoverFade fade) { quillow::coverChangeUncover(*this, std::move(fade)); }

}  // namespace quillow
