#include "app/app_runner.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/config.h"
#include "app/context.h"
#include "app/data_folders.h"
#include "app/desktop_prefs.h"
#include "app/recording.h"
#include "app/replay.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "app/watch_online.h"
#include "engine/core/file_read.h"
#include "engine/core/json_text.h"
#include "game/autoplay.h"
#include "scenes/game_single.h"

namespace quillow {

namespace {

std::string defaultModel(const std::string& platform) {
    if (platform == "iPhone OS") return "iPhone";
    if (platform == "Android") return "Android";
    return "Desktop";
}

// The device's pixel size (given, or the desktop window's size for this screen) and, in a window,
// a window that fits the screen.
// Writes the colour marks into the desktop preferences as soon as they are toggled.
class PrefsKeeper final : public ColourMarksKeeper {
public:
    PrefsKeeper(DesktopPrefs& prefs, std::string dataDir) : prefs_(prefs), dataDir_(std::move(dataDir)) {}
    void keepColourMarks(bool on) override {
        prefs_.colourMarks = on;
        saveDesktopPrefs(dataDir_, prefs_);
    }

private:
    DesktopPrefs& prefs_;
    std::string dataDir_;
};

void chooseSizes(const RunOptions& opts, const DesktopPrefs* prefs, engine::EngineConfig& cfg) {
    auto& p = cfg.platform;
    int usableW = 0, usableH = 0;
    // Before video starts: SDL would hold off the screen saver itself; start-up's idle-timer step
    // does that, and lets it go while the window is minimised.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (!opts.headless && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(0, &r) == 0) {
            usableW = r.w;
            usableH = r.h;
        }
        // Video stays started for the renderer's window (main quits SDL at the end).
    }
    if (opts.deviceA > 0) {
        p.pixelWidth = std::max(opts.deviceA, opts.deviceB);
        p.pixelHeight = std::min(opts.deviceA, opts.deviceB);
    } else {
        desktopWindowSize(usableW, usableH, p.pixelWidth, p.pixelHeight);
    }
    if (!opts.headless)
        deviceWindowSize(p.pixelWidth, p.pixelHeight, usableW, usableH, cfg.windowWidth, cfg.windowHeight);
    // The size the player left the window at, while it still fits the screen.
    if (prefs && prefs->windowWidth > 0 && prefs->windowHeight > 0 && (usableW <= 0 || prefs->windowWidth <= usableW) &&
        (usableH <= 0 || prefs->windowHeight <= usableH)) {
        cfg.windowWidth = prefs->windowWidth;
        cfg.windowHeight = prefs->windowHeight;
    }
}

// The desktop window remembers its place, size and full-screen state between runs. An emulated
// device's window is sized for that device, so those runs leave the window's place alone; the
// player's other choices (the colour marks) are read and kept in every window run.
bool remembersWindow(const RunOptions& opts) { return !opts.headless && opts.deviceA == 0; }

// A window needs a display. Without one SDL falls back to a driver that draws nowhere, and the
// game would run unseen: unless that driver was asked for (SDL_VIDEODRIVER), say so and stop.
bool displayAvailable(std::string& error) {
    const std::string hint = "; use --headless to run without one";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return error = std::string("no display to open the window on (") + SDL_GetError() + ")" + hint, false;
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && *asked))
        return error = "no display to open the window on (is DISPLAY or WAYLAND_DISPLAY set?)" + hint, false;
    return true;
}

bool writeBox(const AppContext& ctx, const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ctx.box.dump(2) << "\n";
    return static_cast<bool>(out);
}

void takeScreenshot(AppContext& ctx, const std::string& file) {
    const bool ok = ctx.engine.renderer && ctx.engine.renderer->screenshot(file);
    if (!ok) engine::logWarn("could not write screenshot " + file);
    ctx.engine.trace.emit("screenshot", {{"file", file}, {"ok", ok}});
}

engine::Phase touchPhase(const std::string& name) {
    if (name == "began") return engine::Phase::Began;
    if (name == "moved") return engine::Phase::Moved;
    if (name == "ended") return engine::Phase::Ended;
    return engine::Phase::Cancelled;
}

// Feeds one script line to the game at its time.
void schedule(AppContext& ctx, const ScriptLine& l) {
    auto& eng = ctx.engine;
    eng.atTime(l.ms, [&ctx, l] {
        auto& e = ctx.engine;
        switch (l.kind) {
            case ScriptLine::Kind::Touch: {
                engine::TouchEvent t;
                t.id = l.touchId;
                t.phase = touchPhase(l.phase);
                t.x = l.x;
                t.y = l.y;
                e.input.queueTouch(t);
                break;
            }
            case ScriptLine::Kind::Tap:
                e.input.queueTap(l.x, l.y);
                break;
            case ScriptLine::Kind::Key:
                e.input.queueKey({l.text, l.phase});
                break;
            case ScriptLine::Kind::Alert:
                if (!e.alerts || !e.alerts->press(l.text))
                    engine::logWarn("script line " + std::to_string(l.lineNumber) + ": no alert button \"" + l.text +
                                    "\"");
                break;
            case ScriptLine::Kind::Screenshot:
                takeScreenshot(ctx, l.text);
                break;
            case ScriptLine::Kind::Profile:
                if (!writeBox(ctx, l.text)) engine::logWarn("could not write profile " + l.text);
                break;
        }
    });
}

struct Prepared {
    std::string dataDir;  // the player's
    AssetFolder assets;
    std::vector<ScriptLine> script;
    std::optional<nlohmann::json> profile;
    SettingsLoad settings;
};

// Everything read from files before the game starts; any fault stops the run here.
bool prepare(const RunOptions& opts, Prepared& p, std::string& error) {
    p.dataDir = opts.dataDir;
    std::string note;
    if (p.dataDir.empty() && !playerDataFolder(p.dataDir, error, &note)) return false;
    engine::setLogFile(p.dataDir + "/quillow.log");
    if (!note.empty()) engine::logWarn(note);
    const char* env = std::getenv("QUILLOW_ASSETS");
    if (!findAssetFolder(assetCandidates(opts.assetsDir, env ? env : "", executableDir()), p.assets, error))
        return false;
    if (!opts.scriptFile.empty()) {
        const auto file = engine::readFileLimited(opts.scriptFile, engine::kMaxScriptBytes);
        if (!file.ok()) return error = "cannot read the script: " + file.error, false;
        if (!parseScript(file.bytes, p.script, error)) return error = opts.scriptFile + ": " + error, false;
    }
    if (!opts.profileFile.empty()) {
        const auto file = engine::readFileLimited(opts.profileFile, engine::kMaxSavedFileBytes);
        if (!file.ok()) return error = "cannot read the profile: " + file.error, false;
        std::string why;
        auto j = engine::parseJson(file.bytes, why);
        if (!j || !j->is_object())
            return error = "profile " + opts.profileFile + " is not a JSON object" + (j ? "" : " (" + why + ")"), false;
        p.profile = *std::move(j);
    }
    // Without --settings the player's own file in the data folder, if there is one; without one
    // there is no server, and the results screen stays offline without a word.
    const bool named = !opts.settingsFile.empty();
    p.settings =
        loadSettings(named ? opts.settingsFile : (std::filesystem::path(p.dataDir) / "settings.json").string(), named);
    if (!p.settings.error.empty()) return error = p.settings.error, false;
    return true;
}

double lastScriptTime(const Prepared& p, const RunOptions& opts) {
    double last = 0;
    for (const auto& l : p.script) last = std::max(last, l.ms);
    for (const auto& s : opts.screenshots) last = std::max(last, s.ms);
    return last + 2 * engine::Engine::kFrameMs;
}

// Start-up time: logs once how long the first drawn frame of a game scene took from launch.
void timeFirstGameFrame(engine::Engine& eng, std::chrono::steady_clock::time_point launched) {
    auto logged = std::make_shared<bool>(false);
    eng.onFrameDrawn = [&eng, launched, logged] {
        if (*logged || eng.composer.currentSceneName().rfind("game-", 0) != 0) return;
        *logged = true;
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launched);
        engine::logInfo("first frame of " + eng.composer.currentSceneName() + " drawn " +
                        std::to_string(static_cast<int>(ms.count())) + " ms after launch");
    };
}

}  // namespace

int runQuillow(const RunOptions& opts, std::string& error) {
    if (!opts.verifyFile.empty()) return runVerify(opts, error);
    if (opts.verifyStream) return runVerifyStream(opts, error);
    if (!opts.replayFile.empty()) return runReplay(opts, error);
    if (opts.watchBest) return runWatchBest(opts, error);
    if (!opts.watchId.empty()) return runWatchOnline(opts, error);
    const auto launched = std::chrono::steady_clock::now();
    Prepared p;
    if (!prepare(opts, p, error)) return 2;
    engine::logInfo("assets from " + p.assets.path + " (" + p.assets.from + "); data in " + p.dataDir);
    if (!p.settings.found) engine::logInfo("no settings.json in the data folder: no score server, playing offline");
    for (const auto& warning : p.settings.warnings) engine::logWarn(warning);
    if (!opts.headless && !displayAvailable(error)) return 1;

    engine::EngineConfig cfg;
    cfg.headless = opts.headless;
    cfg.holdClockForNetwork = opts.headless;  // same server answers, same trace
    cfg.assetRoot = p.assets.path;
    cfg.wallStartSeconds = opts.seed ? *opts.seed : static_cast<int64_t>(std::time(nullptr));
    cfg.platform.platformName = opts.platform;
    cfg.platform.model = opts.model.empty() ? defaultModel(opts.platform) : opts.model;
    std::optional<DesktopPrefs> prefs;
    if (!opts.headless) prefs = loadDesktopPrefs(p.dataDir);
    const bool keepsPlace = remembersWindow(opts);
    chooseSizes(opts, prefs && keepsPlace ? &*prefs : nullptr, cfg);
    bool wantsShots = !opts.screenshots.empty();
    for (const auto& l : p.script) wantsShots = wantsShots || l.kind == ScriptLine::Kind::Screenshot;
    cfg.render = !opts.headless || wantsShots;

    engine::Engine eng(cfg);
    if (!opts.headless && !eng.renderer)
        return error = std::string("no display: the window could not be opened (") + SDL_GetError() + ")", 1;
    if (!opts.traceFile.empty() && !eng.trace.open(opts.traceFile))
        return error = "cannot create trace file " + opts.traceFile, 2;

    std::optional<PrefsKeeper> keeper;
    AppContext ctx(eng, p.settings.settings);
    if (prefs && !prefs->unreadable.empty()) ctx.noticeSavingTrouble(true);
    if (prefs) {
        // The marks as the player last left them, kept as soon as they are toggled.
        if (prefs->colourMarks) ctx.colourMarks = *prefs->colourMarks;
        ctx.colourMarksKeeper = &keeper.emplace(*prefs, p.dataDir);
    }
    registerScenes(ctx);
    for (const auto& l : p.script) schedule(ctx, l);
    for (const auto& s : opts.screenshots) {
        ScriptLine l;
        l.ms = s.ms;
        l.kind = ScriptLine::Kind::Screenshot;
        l.text = s.file;
        schedule(ctx, l);
    }
    if (!opts.headless) timeFirstGameFrame(eng, launched);
    Recorder recorder(ctx, p.dataDir);  // every game, kept as the last and the best of its mode
    startUp(ctx, {p.dataDir, p.profile});
    std::unique_ptr<Autoplay> bot;
    if (opts.autoplay)
        bot = std::make_unique<Autoplay>(
            eng, [&eng] { return runningGame(eng); }, Autoplay::Options{opts.autoplayPass / 100.0, 1});

    if (opts.headless) {
        eng.runFor(opts.runMs >= 0 ? opts.runMs : lastScriptTime(p, opts));
    } else {
        if (prefs && keepsPlace) eng.desktopWindow.restore(prefs->windowPlace());
        eng.runWindow(opts.runMs);
        if (prefs && keepsPlace) {
            prefs->setWindowPlace(eng.desktopWindow.place());
            saveDesktopPrefs(p.dataDir, *prefs);
        }
    }
    return 0;
}

}  // namespace quillow
