#include "app/startup.h"

#include "app/modes.h"
#include "app/playlist.h"
#include "app/profile.h"
#include "app/scene_flow.h"
#include "online/mod_halvern.h"
#include "online/mod_leaderboard.h"
#include "progress/objectives.h"
#include "video/rewarded_video.h"

namespace quillow {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace

void openProfileBox(AppContext& ctx, const StartupOptions& opts) {
    ctx.store = std::make_unique<engine::BoxStore>(opts.dataDir, kBoxName);
    if (opts.boxInMemory) ctx.store->keepInMemory();
    ctx.box = opts.profileOverride ? *opts.profileOverride : ctx.store->load();
    // A profile that is there but cannot be read has been logged and is never written over.
    if (!ctx.store->unreadable().empty()) ctx.noticeSavingTrouble(true);
    // A damaged store has already said so once and yields an empty box, as on a first launch.
    const auto dropped = sanitizeBox(ctx.box);
    if (!dropped.empty()) engine::logWarn("profile values of the wrong type were reset: " + joined(dropped));
}

void applyPlatformSettings(AppContext& ctx) {
    // Runtime error pop-ups, the status bar and the system bars are phone features; the desktop
    // window has none. The idle timer is everyone's: the screen stays on while the game shows.
    ctx.engine.keepScreenAwake(true);
}

void loadChallengeTables(AppContext& ctx) {
    ctx.objectives = std::shared_ptr<const Objectives>(std::shared_ptr<const Objectives>{}, &objectives());
}

void createBackendClient(AppContext& ctx) {
    // The server address is both the host of every request and the app id the server checks.
    ctx.halvern = std::make_shared<Halvern>(ctx.engine.http, ctx.engine.platform(), ctx.engine.alerts.get());
    ctx.halvern->init(HalvernSettings{ctx.settings.serverAddress, ctx.settings.apiKey, false});
    ctx.leaderboard = std::make_shared<Leaderboard>();
    ctx.leaderboard->init(*ctx.halvern);
    // The online step's services. Without a server there is nothing to be online for.
    if (ctx.settings.serverAddress.empty()) return;
    ctx.connectivity = std::make_shared<engine::SocketConnectivity>(ctx.settings.serverAddress);
    ctx.maps = std::make_shared<engine::SettingsMapService>(ctx.settings.city, ctx.settings.countryCode);
    ctx.activityIndicator = std::make_shared<engine::ActivityIndicator>();
    ctx.scope.onEnterFrame([&ctx] {
        if (ctx.connectivity) {
            // A run that holds its clock for the network waits here for the probes asked earlier in
            // this frame: whether an answer lands now or a frame later must not depend on how quick
            // the probe's thread happened to be (as long a hold as the engine's for a request).
            constexpr double kProbeHoldMs = 65000;
            if (ctx.engine.config.headless && ctx.engine.config.holdClockForNetwork)
                ctx.connectivity->settle(kProbeHoldMs);
            ctx.connectivity->poll();
        }
        if (ctx.maps) ctx.maps->poll();
    });
    ctx.engine.settleNetwork = [c = &ctx](double maxMs) {
        if (c->connectivity) c->connectivity->settle(maxMs);
    };
}

void switchOffDiagnosticsInRelease() {
#ifdef QUILLOW_RELEASE
    engine::setLogEnabled(false);
#endif
}

void loadSharedSounds(AppContext& ctx) {
    // They stay loaded for the whole run; the long ones are streamed.
    auto& audio = ctx.engine.audio;
    ctx.buttonSound = audio.loadSound("button.mp3");
    ctx.touchSound = audio.loadSound("touch.wav");
    ctx.boostSound = audio.loadSound("boost.wav");
    ctx.pointSound01 = audio.loadSound("plop1.wav");
    ctx.applauseSound = audio.loadStream("applause.wav");
    ctx.dingSound = audio.loadStream("ding.wav");
    ctx.dingSound2 = audio.loadStream("ding2.wav");
}

void seedRandomGenerator(AppContext& ctx) {
    ctx.engine.random.seed(static_cast<uint64_t>(ctx.engine.clock.wallSeconds()));
}

void preparePlaylist(AppContext& ctx) {
    ctx.playlist = std::make_shared<Playlist>(ctx.engine.audio, ctx.engine.random, ctx.box, [&ctx] { ctx.saveBox(); });
    ctx.playlist->prepare();
}

void fillProfileDefaults(AppContext& ctx) { fillDefaults(ctx.box); }

void setUpVideoNetwork(AppContext& ctx) {
    ctx.video = std::make_shared<RewardedVideo>(ctx);
    ctx.video->setUp();
}

void registerBackKey(AppContext& ctx) {
    ctx.scope.onKey([&ctx](const engine::KeyEvent& e) { return onKeyEvent(ctx, e); });
}

void showFirstScene(AppContext& ctx) {
    // Phones open the splash screen, which opens the selected mode itself; the desktop build opens
    // the mode at once.
    std::string first = ctx.currentGameMode();
    if (!isSceneRegistered(first)) first = kSceneGameSingle;
    if (!ctx.engine.config.platform.isDesktop()) first = kSceneSplash;
    ctx.engine.composer.gotoScene(first);
}

void startUp(AppContext& ctx, const StartupOptions& opts) {
    openProfileBox(ctx, opts);
    applyPlatformSettings(ctx);
    loadChallengeTables(ctx);
    createBackendClient(ctx);
    switchOffDiagnosticsInRelease();
    loadSharedSounds(ctx);
    seedRandomGenerator(ctx);
    preparePlaylist(ctx);
    fillProfileDefaults(ctx);
    ctx.saveBox();
    setUpVideoNetwork(ctx);
    registerBackKey(ctx);
    showFirstScene(ctx);
    ctx.startNotices();
}

}  // namespace quillow
