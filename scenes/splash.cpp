/*
 * Shows the opening picture, then fades through white into the scene of the current game mode.
 * `create` builds the page and starts the display timer that leads to `fadeOver`, while `onShow`
 * separately schedules the music. Both timers belong to the scene's scope, which is cancelled at
 * the moment the scenes change.
 */
#include "scenes/splash.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/fade.h"
#include "app/modes.h"
#include "app/playlist.h"

namespace quillow {

namespace {

// Launch pictures by (short side, long side) in pixels.
const std::map<std::pair<int, int>, std::string>& launchPictures() {
    // Built once, on the first call. Keys hold the smaller number first, and a new entry must do
    // the same or the lookup will miss it.
    static const std::map<std::pair<int, int>, std::string> table = {
        {{320, 480}, "Default.png"},
        {{640, 960}, "Default@2x.png"},
        {{640, 1136}, "Default-568h-iphone5.png"},
        {{750, 1334}, "Default-667h-iphone6.png"},
        {{1080, 1920}, "Default-736h-iphone6plus.png"},
        {{768, 1024}, "Default-Landscape.png"},
        {{1536, 2048}, "Default-Landscape@2x.png"},
    };
    return table;
}
const char* const kUnknownSizePicture = "Default-667h-iphone6.png";

constexpr double kLogoAboveMiddle = 50, kCreditsAboveBottom = 120, kCreditsScale = 0.8;

}  // namespace

std::string launchPictureFor(int pixelsA, int pixelsB) {
    // Sorting the two sizes lets 1334 x 750 and 750 x 1334 find the same entry. Only exact sizes
    // match; any other gets the fallback picture.
    const auto it = launchPictures().find({std::min(pixelsA, pixelsB), std::max(pixelsA, pixelsB)});
    return it == launchPictures().end() ? kUnknownSizePicture : it->second;
}

void SplashScene::create(const engine::SceneParams&) {
    const auto& platform = ctx.engine.config.platform;
    const double w = ctx.engine.contentWidth(), h = ctx.engine.contentHeight();
    if (platform.isIOS()) {
        auto picture =
            engine::newImageRect(view.get(), launchPictureFor(platform.pixelWidth, platform.pixelHeight), w, h);
        picture->setPosition(w / 2, h / 2);
        picture->name = "launchPicture";
    } else {
        auto white = engine::newRect(view.get(), w / 2, h / 2, w, h);
        white->setFillColour(1, 1, 1);
        auto logo = engine::newImage(ctx.engine.images, view.get(), "logoAndroid.png");
        logo->setPosition(w / 2, h / 2 - kLogoAboveMiddle);
        logo->name = "logo";
        auto credits = engine::newImage(ctx.engine.images, view.get(), "musicCredits.png");
        credits->xScale = credits->yScale = kCreditsScale;
        credits->setPosition(w / 2, h - kCreditsAboveBottom);
        credits->name = "musicCredits";
    }
    // The display time runs from creation of the scene, not from the moment it is fully shown.
    const double displayMs = platform.isIOS() ? kIOSDisplayMs : kOtherDisplayMs;
    scope().after(displayMs, [this] { fadeOver(); });
}

void SplashScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    // Other phases are ignored so that they do not schedule the music as well.
    if (phase != engine::ScenePhase::Did) return;
    // The playlist starts only when the setting is on and nothing plays; it records `firstPlay`.
    scope().after(kMusicDelayMs, [this] {
        if (ctx.playlist) ctx.playlist->startMusic();
    });
}

void SplashScene::fadeOver() {
    CoverFade fade;
    fade.colour = {255, 255, 255};
    fade.name = "splashFade";
    fade.coverMs = kFadeInMs;
    fade.uncoverMs = kFadeOutMs;
    // Runs while the splash is still the current scene: the scene it opens discards it.
    fade.change = [this] {
        // Timers still waiting are dropped before the view is emptied, so none of them fires into
        // a scene that is being left.
        scope().cancel();
        view->removeAll();
        std::string mode = ctx.currentGameMode();
        // A mode with no registered scene falls back to the single game, so the splash always has
        // a scene name to go to.
        if (!ctx.engine.composer.hasScene(mode)) mode = kSceneGameSingle;
        ctx.engine.composer.gotoScene(mode);
    };
    coverChangeUncover(ctx, std::move(fade));
}

}  // namespace quillow
