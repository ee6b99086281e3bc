/*
 * Plays a recorded game again in an engine, profile and scratch folder of its own. Building
 * restores the starting state, enters the recorded scene and queues the first inputs; a frame
 * listener then feeds each following frame's inputs just ahead of it. The boundary handlers note
 * the loss and the hand-over, and the hand-over or the last frame asks the engine to quit. Callers
 * step frames through playFrame and playTo, or run the engine's window loop, and then read the
 * outcome.
 */
#include "app/replay_game.h"

#include <SDL.h>
#include <unistd.h>

#include <filesystem>

#include "app/modes.h"
#include "app/playlist.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "scenes/game_scene.h"

namespace quillow {

namespace {

// The start-up steps a game needs, without the first scene: the replay enters the game itself.
void startWithoutScene(AppContext& ctx, const std::string& dataDir, const nlohmann::json& profile) {
    openProfileBox(ctx, {dataDir, profile, true});
    loadChallengeTables(ctx);
    createBackendClient(ctx);
    loadSharedSounds(ctx);
    seedRandomGenerator(ctx);
    preparePlaylist(ctx);
    fillProfileDefaults(ctx);  // a genuine recording is complete; a hostile one gets the defaults
    ctx.saveBox();
    setUpVideoNetwork(ctx);
    registerBackKey(ctx);
}

// The sounds that were playing when the game began, back on their channels.
std::vector<engine::SoundRef> restoreSounds(AppContext& ctx, const Recording& r) {
    auto& audio = ctx.engine.audio;
    ctx.playlist->restore(r.tracks, r.musicIndex, r.musicPlaying, r.musicStartedAt);
    std::vector<engine::SoundRef> held;
    for (const auto& c : r.channels) {
        // The playlist has already put playing music back on this channel, so a snapshot for it is
        // skipped. With the music stopped, the channel is restored like the others.
        if (c.channel == Playlist::kChannel && r.musicPlaying) continue;
        auto s = c.streamed ? audio.loadStream(c.file) : audio.loadSound(c.file);
        // A sound that cannot be loaded or restored is left out, and the replay goes on without
        // it.
        if (s && audio.restore(s, c)) held.push_back(std::move(s));
    }
    return held;
}

}  // namespace

ReplayGame::ReplayGame(const Recording& r, const Options& options) : recording_(r), options_(options) {}

ReplayGame::~ReplayGame() {
    // Tear-down runs against the order of building: the boundaries and sounds were made from the
    // context and its engine, and the context holds a reference to the engine. The scratch folder
    // goes last, once nothing that works in it is left.
    boundaries_.reset();
    heldSounds_.clear();
    context_.reset();
    engine_.reset();
    std::error_code ec;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
}

// Returns null with the reason in `error` when building fails; the half-built game's destructor
// then removes whatever was already made, the scratch folder included.
std::unique_ptr<ReplayGame> ReplayGame::start(const Recording& r, const Options& options, std::string& error) {
    std::unique_ptr<ReplayGame> game(new ReplayGame(r, options));
    if (!game->build(error)) return nullptr;
    return game;
}

bool ReplayGame::build(std::string& error) {
    const Recording& r = recording_;
    const auto area = engine::computeContentArea(r.pixelWidth, r.pixelHeight);
    if (area.width != r.contentWidth || area.height != r.contentHeight)
        return error = "the content size does not follow from the device size", false;
    if (!isSceneRegistered(r.mode)) return error = "this build has no scene " + r.mode, false;
    // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillow-replay-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return error = "cannot make a scratch folder", false;
    scratch_ = pattern;

    engine::EngineConfig cfg;
    cfg.headless = !options_.window;
    cfg.render = options_.window || options_.render;
    cfg.wallStartSeconds = r.seed;
    cfg.platform.platformName = r.platform;
    cfg.platform.model = r.model;
    cfg.platform.pixelWidth = r.pixelWidth;
    cfg.platform.pixelHeight = r.pixelHeight;
    cfg.windowWidth = options_.windowWidth;
    cfg.windowHeight = options_.windowHeight;
    cfg.title = "Quillow replay";
    if (!options_.assetRoot.empty()) cfg.assetRoot = options_.assetRoot;
    engine_ = std::make_unique<engine::Engine>(cfg);
    auto& eng = *engine_;
    if (options_.window && !eng.renderer)
        return error = std::string("no display: the window could not be opened (") + SDL_GetError() + ")", false;
    context_ = std::make_unique<AppContext>(eng, Settings{});  // no server: a replay sends nothing
    auto& ctx = *context_;
    registerScenes(ctx);
    // Unwatched, the game ends at the hand-over: the results screen it hands over to need not be built.
    if (options_.unwatched) eng.composer.registerScene(kSceneRetry, [] { return std::make_unique<engine::Scene>(); });
    startWithoutScene(ctx, scratch_, r.profile);
    heldSounds_ = restoreSounds(ctx, r);

    // Start-up has run by now, so both clocks are set to the recorded moment here, before the
    // scene is entered: the game must be created at the same game time and wall clock as the
    // recorded one.
    eng.clock.jumpTo(r.startMs);
    eng.clock.setWall(r.seed);
    eng.input.setReplaying(true);
    eng.input.onLiveKey = [this](const engine::KeyEvent& k) {
        if (k.keyName == "escape" && k.phase == "down") {
            left_ = true;
            engine_->quit();
        }
    };
    // Opened after start-up and before the scene change, so the trace holds the game's events and
    // not those of the set-up.
    if (!options_.traceFile.empty() && !eng.trace.open(options_.traceFile))
        return error = "cannot create trace file " + options_.traceFile, false;
    boundaries_ = std::make_unique<GameBoundaries>(ctx, GameBoundaries::Handlers{{},
                                                                                 [this](const GameEnded& e) {
                                                                                     // A loss only notes the score; the game plays on
                                                                                     // until the hand-over.
                                                                                     lost_ = true;
                                                                                     lostScore_ = e.score;
                                                                                 },
                                                                                 [this](uint32_t frames, bool) {
                                                                                     // The next scene: the recorded
                                                                                     // game ends here, and so does its
                                                                                     // trace.
                                                                                     handedOver_ = true;
                                                                                     framesAtHandOver_ = frames;
                                                                                     engine_->trace.close();
                                                                                     engine_->quit();
                                                                                 }});

    engine::GotoOptions enter;
    enter.effect = static_cast<engine::SceneEffect>(r.enterEffect);
    enter.time = r.enterMs;
    if (!r.fromScreen.empty()) enter.params.from_screen = r.fromScreen;
    eng.composer.gotoScene(r.mode, enter);
    // The listener below only queues for frames still to come, so the inputs of frame 0 have to be
    // waiting before the first frame runs.
    queueInputsUpTo(0);
    lastFrame_ = std::min(r.lengthFrames, options_.lastFrame);  // the hand-over frame
    // After each frame's listeners, the next frame's inputs wait in the queue for its input step.
    // The last frame ends the run itself: a window catching up after a stall would run on past it.
    eng.addEnterFrameListener([this] {
        if (engine_->frameCount() >= lastFrame_) engine_->quit();
        queueInputsUpTo(engine_->frameCount() + 1);
    });
    return true;
}

// Relies on inputs being in frame order: it stops at the first later one, and nextInput_ only
// moves forward, so no input is queued twice. With inputs on frames 0, 3, 3 and 7, a call for 0
// queues the first, calls for 1 and 2 queue nothing, and a call for 3 queues both of the next in
// recorded order.
void ReplayGame::queueInputsUpTo(uint64_t frame) {
    const auto& inputs = recording_.inputs;
    for (; nextInput_ < inputs.size() && inputs[nextInput_].frame <= frame; ++nextInput_) {
        const auto& in = inputs[nextInput_];
        if (in.isKey)
            engine_->input.queueReplayedKey(in.key);
        else
            engine_->input.queueReplayedTouch(in.touch);
    }
}

uint32_t ReplayGame::frame() const {
    // Saturates instead of wrapping, so a huge count cannot look like an early frame.
    return static_cast<uint32_t>(std::min<uint64_t>(engine_->frameCount(), UINT32_MAX));
}

void ReplayGame::playFrame() {
    if (!ended()) engine_->frame();
}

// A target of UINT32_MAX plays to the end of the game; a target already reached plays nothing.
void ReplayGame::playTo(uint32_t target) {
    while (!ended() && frame() < target) engine_->frame();
}

// Once lost, the score stays the one the loss reported. Before that it is read from the running
// game, or is 0 when there is none.
int64_t ReplayGame::score() const {
    if (lost_) return lostScore_;
    const GameState* g = runningGame(*engine_);
    return g ? g->blocks.score : 0;
}

// After the hand-over the count is the one reported there, whatever the engine's own counter says.
uint32_t ReplayGame::framesPlayed() const { return handedOver_ ? framesAtHandOver_ : frame(); }

}  // namespace quillow
