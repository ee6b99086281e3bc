/*
 * Plays a recorded game at a chosen speed and lets live input pause it, seek in it or close it.
 * Each tick() first handles the waiting events, then turns the real time passed into owed frames
 * that advance() plays, and last draws the game's stage with the controls over it. Seeking forward
 * plays the current game on, while seeking back goes through rebuild(), which replaces game_ with
 * a new one, so no reference into the old game's engine may be kept across a seek. Positions are
 * counted in played frames starting at 1, and times in milliseconds starting at 0.
 */
#include "app/replay_viewer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "app/replay_overlay.h"
#include "engine/core/log.h"
#include "engine/platform/turn_loop.h"

namespace quillow {

namespace {

constexpr double kFrameMs = engine::Engine::kFrameMs;
// After a stall (a seek, a dragged window) the game catches up this many frames at most per speed step.
constexpr double kMaxOwedFrames = 4;

uint32_t framesIn(double ms) { return static_cast<uint32_t>(std::max(0.0, std::round(ms / kFrameMs))); }

}  // namespace

ReplayViewer::ReplayViewer(const Recording& r, const Options& options) : recording_(r), options_(options) {}

// The window helper lets go of the renderer's window before the renderer closes.
ReplayViewer::~ReplayViewer() {
    overlay_.reset();
    game_.reset();
    window_.attach(nullptr);
    renderer_.close();
}

// The game is built before the renderer and the overlay because the pixel size, the asset root and
// the font all come from it. On failure the half-built viewer is destroyed and `error` holds the
// reason.
std::unique_ptr<ReplayViewer> ReplayViewer::open(const Recording& r, const Options& options, std::string& error) {
    std::unique_ptr<ReplayViewer> v(new ReplayViewer(r, options));
    if (!v->rebuild(error)) return nullptr;
    const auto& area = v->game_->engine().stage.area;
    const int w = options.window && options.windowWidth > 0 ? options.windowWidth : area.pixelWidth;
    const int h = options.window && options.windowHeight > 0 ? options.windowHeight : area.pixelHeight;
    v->renderer_.setAssetRoot(v->game_->engine().config.assetRoot);
    if (!v->renderer_.open(!options.window, w, h, "Quillow replay", &error)) return nullptr;
    if (v->renderer_.window()) v->window_.attach(v->renderer_.window());
    v->overlay_ =
        std::make_unique<ReplayOverlay>(area, v->game_->engine().config.assetRoot, v->game_->context().customFont);
    v->draw();
    return v;
}

bool ReplayViewer::rebuild(std::string& error) {
    ReplayGame::Options o;
    o.assetRoot = options_.assetRoot;
    // The game's trace is its run from the start; a seek back would begin it again.
    const bool first = !traced_;
    if (first) o.traceFile = options_.traceFile;
    // The limit is rounded down to a whole frame. A negative runMs leaves lastFrame at its
    // default, so the game runs to its hand-over.
    if (first && options_.runMs >= 0) o.lastFrame = static_cast<uint32_t>(options_.runMs / kFrameMs);
    traced_ = true;
    game_.reset();  // one game's scratch folder and engine at a time
    game_ = ReplayGame::start(recording_, o, error);
    if (!game_) return false;
    auto& eng = game_->engine();
    // Shot moments count from the start of the recorded game, so startMs is added for the engine's
    // clock. Each callback keeps its own copy of the file name, as the list looped over is a
    // temporary.
    for (const auto& shot : first ? options_.screenshots : std::vector<RunOptions::Shot>{})
        eng.atTime(recording_.startMs + shot.ms, [this, file = shot.file] { saveGameFrame(file); });
    game_->playFrame();  // the scene's first frame: the game is on the stage from here
    return true;
}

uint32_t ReplayViewer::position() const { return game_->frame(); }
// The first frame stands at 0 ms, hence the one extra: with lengthFrames 600, positions run from 1
// to 601 and positionMs() from 0 to 600 frames' time.
uint32_t ReplayViewer::length() const { return recording_.lengthFrames + 1; }
// The subtraction is unsigned and would wrap at position 0; the frame rebuild() plays keeps it at
// 1 or more.
double ReplayViewer::positionMs() const { return (position() - 1) * kFrameMs; }
double ReplayViewer::lengthMs() const { return recording_.lengthFrames * kFrameMs; }
int64_t ReplayViewer::score() const { return game_->score(); }
bool ReplayViewer::atEnd() const { return game_->ended(); }

// At the end there is nothing to resume, so the same button starts the game over. Dropping the
// owed fraction keeps time from before the pause out of the resumed game.
void ReplayViewer::togglePause() {
    if (atEnd()) return watchAgain();
    paused_ = !paused_;
    owed_ = 0;
}

void ReplayViewer::faster() {
    // speed_ must be one of kSpeeds for this search to hold. At the fastest speed nothing changes.
    const auto* at = std::find(std::begin(kSpeeds), std::end(kSpeeds), speed_);
    if (at + 1 < std::end(kSpeeds)) speed_ = *(at + 1);
}

void ReplayViewer::slower() {
    const auto* at = std::find(std::begin(kSpeeds), std::end(kSpeeds), speed_);
    if (at != std::begin(kSpeeds)) speed_ = *(at - 1);
}

void ReplayViewer::seekTo(uint32_t frame) {
    frame = std::clamp<uint32_t>(frame, 1, length());
    // From frame 500, a seek to 700 plays 200 more frames, while a seek to 300 builds a new game
    // and plays it up to 300. The cost of a seek back therefore grows with the target frame.
    if (frame < position()) {
        std::string error;
        if (!rebuild(error)) {
            // The recording played once with this build; it cannot fail now but for the machine.
            engine::logWarn("replay: cannot seek: " + error);
            closed_ = true;
            return;
        }
    }
    game_->playTo(frame);
    owed_ = 0;
    if (lastTicks_ != 0) lastTicks_ = SDL_GetPerformanceCounter();  // the seek's own time is not the game's
}

void ReplayViewer::seekBy(double ms) {
    const double to = std::max(0.0, positionMs() + ms);
    // Times start at 0 and frames at 1, hence the added one. A skip past the end is clamped by
    // seekTo().
    seekTo(framesIn(to) + 1);
}

void ReplayViewer::watchAgain() {
    seekTo(1);
    paused_ = false;
}

void ReplayViewer::setControlsShown(bool on) { overlay_->setShown(on); }

void ReplayViewer::advance(double realMs) {
    if (paused_ || dragging_ || atEnd()) return;
    // Fractions carry over, so turns of half a frame each play one frame every second turn at 1x.
    // At 2x a stall of 10 frames would owe 20 and is cut to 8.
    owed_ = std::min(owed_ + realMs / kFrameMs * speed_, kMaxOwedFrames * speed_);
    // The small tolerance lets a sum that rounding left just short of 1 still play its frame. The
    // end is checked before each frame because any of them may finish the game.
    for (; owed_ >= 1 - 1e-9 && !atEnd(); owed_ -= 1) game_->playFrame();
    if (atEnd()) owed_ = 0;
}

void ReplayViewer::draw() {
    overlay_->update({positionMs(), lengthMs(), paused_, atEnd(), speed_, score()});
    auto& stage = game_->engine().stage;
    // On the game's stage for this frame only, and in front of its shake: the game never sees it.
    const auto& controls = overlay_->group();
    // With the root shaken to (12, -5) the controls sit at (-12, 5) inside it, and so stay still
    // on screen.
    controls->setPosition(-stage.root->x(), -stage.root->y());
    stage.root->insert(controls);
    renderer_.render(stage, &game_->engine().particles);
    // Taken off again at once, the controls are not on the stage when a seek back destroys it; the
    // overlay's own reference keeps them alive.
    stage.root->remove(controls.get());
}

// As the headless replay saves it: the game's frame as it stands, the controls left out.
void ReplayViewer::saveGameFrame(const std::string& pngPath) {
    renderer_.render(game_->engine().stage, &game_->engine().particles);
    if (!renderer_.screenshot(pngPath)) engine::logWarn("could not write screenshot " + pngPath);
}

bool ReplayViewer::screenshot(const std::string& pngPath) { return renderer_.screenshot(pngPath); }

void ReplayViewer::pointer(Press phase, double x, double y) {
    // Once a drag has begun, every event seeks by x alone, even with the pointer off the strip.
    // advance() plays nothing meanwhile, and paused_ is left as it was, so a running game goes on
    // after the release.
    if (dragging_) {
        seekTo(static_cast<uint32_t>(std::lround(overlay_->timeBarShare(x) * (length() - 1))) + 1);
        if (phase == Press::ended) dragging_ = false;
        return;
    }
    if (phase != Press::began) return;
    switch (overlay_->hit(x, y)) {
        case ReplayOverlay::Hit::timeBar:
            dragging_ = true;
            // With a length of 601, the middle of the bar gives 300 + 1, frame 301.
            seekTo(static_cast<uint32_t>(std::lround(overlay_->timeBarShare(x) * (length() - 1))) + 1);
            break;
        case ReplayOverlay::Hit::playPause:
            togglePause();
            break;
        case ReplayOverlay::Hit::speed:
            // Goes round 1, 2, 4 and back to 1. The doubling matches kSpeeds only while each entry
            // is twice the one before.
            speed_ = speed_ == kSpeeds[std::size(kSpeeds) - 1] ? kSpeeds[0] : speed_ * 2;
            break;
        case ReplayOverlay::Hit::watchAgain:
            watchAgain();
            break;
        case ReplayOverlay::Hit::close:
            closed_ = true;
            break;
        case ReplayOverlay::Hit::strip:
            break;
        // Hidden controls also report nothing, so a tap anywhere then pauses or resumes. At the
        // end taps are ignored, since togglePause() would restart the game.
        case ReplayOverlay::Hit::nothing:
            if (!atEnd()) togglePause();  // a tap on the game
            break;
    }
}

void ReplayViewer::key(const std::string& name) {
    if (name == "space" || name == "p") togglePause();
    if (name == "left") seekBy(-kSkipMs);
    if (name == "right") seekBy(kSkipMs);
    if (name == "home") seekTo(1);
    if (name == "end") seekTo(length());
    if (name == "+" || name == "=" || name == "keypad +") faster();
    if (name == "-" || name == "keypad -") slower();
    if (name == "h") setControlsShown(!overlay_->shown());
    if (name == "escape" || name == "q") closed_ = true;
}

// Without a window the sizes stay 1 and the point passes to the letterbox step unscaled. For a
// window 800 wide with an output of 1600, an offset of 40 and a scale of 2, px 100 becomes 200 and
// then x 80.
void ReplayViewer::contentPoint(double px, double py, double& x, double& y) const {
    // Window points to output pixels (high-density displays), then through the letterbox.
    int ww = 1, wh = 1, ow = 1, oh = 1;
    if (renderer_.window()) {
        SDL_GetWindowSize(renderer_.window(), &ww, &wh);
        renderer_.outputSize(ow, oh);
    }
    px *= static_cast<double>(ow) / std::max(1, ww);
    py *= static_cast<double>(oh) / std::max(1, wh);
    const auto& a = renderer_.area();
    const double s = a.scale > 0 ? a.scale : 1;
    x = (px - a.offsetX) / s;
    y = (py - a.offsetY) / s;
}

void ReplayViewer::handle(const SDL_Event& ev) {
    if (window_.handle(ev)) return;  // full screen keys
    double x = 0, y = 0;
    switch (ev.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_KEYDOWN: {
            std::string name = SDL_GetKeyName(ev.key.keysym.sym);
            // SDL's names are capitalised while key() compares lower case. The unsigned char
            // matters because tolower is undefined for negative values.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // Held arrows skip on; a held Space would only flicker.
            if (!ev.key.repeat || name == "left" || name == "right") key(name);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // SDL can also report a touch as mouse events; the finger cases below handle touches,
            // and taking both would toggle the pause twice.
            if (ev.button.button != SDL_BUTTON_LEFT || ev.button.which == SDL_TOUCH_MOUSEID) break;
            contentPoint(ev.button.x, ev.button.y, x, y);
            pointer(ev.type == SDL_MOUSEBUTTONDOWN ? Press::began : Press::ended, x, y);
            break;
        case SDL_MOUSEMOTION:
            if (!dragging_ || ev.motion.which == SDL_TOUCH_MOUSEID) break;
            contentPoint(ev.motion.x, ev.motion.y, x, y);
            pointer(Press::moved, x, y);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            int ww = 1, wh = 1;
            if (renderer_.window()) SDL_GetWindowSize(renderer_.window(), &ww, &wh);
            // SDL gives finger positions as shares from 0 to 1, so they are scaled to window
            // points first.
            contentPoint(ev.tfinger.x * static_cast<float>(ww), ev.tfinger.y * static_cast<float>(wh), x, y);
            pointer(ev.type == SDL_FINGERDOWN ? Press::began
                    : ev.type == SDL_FINGERUP ? Press::ended
                                              : Press::moved,
                    x, y);
            break;
        }
        default:
            break;
    }
}

bool ReplayViewer::tick() {
    // A drag's motions come many a frame: each one seeks, so only the last of a batch is kept.
    SDL_Event ev;
    SDL_Event lastMotion{};
    bool motion = false;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_MOUSEMOTION && dragging_) {
            lastMotion = ev;
            motion = true;
            continue;
        }
        // The kept motion goes in before the next event, so a release still comes after the drag
        // that led to it.
        if (motion) handle(lastMotion), motion = false;
        handle(ev);
    }
    if (motion) handle(lastMotion);
    const uint64_t now = SDL_GetPerformanceCounter();
    // The first turn has no earlier reading and counts as one frame.
    const double ms = lastTicks_ == 0 ? kFrameMs
                                      : static_cast<double>(now - lastTicks_) * 1000.0 /
                                            static_cast<double>(SDL_GetPerformanceFrequency());
    lastTicks_ = now;
    advance(ms);
    if (options_.runMs >= 0 && atEnd()) closed_ = true;
    if (closed_) return false;
    draw();
    return true;
}

void ReplayViewer::run() {
    // The turns hold a plain pointer to this viewer, which must outlive them; watchRecording()
    // shares ownership instead.
    engine::runTurns([this] { return tick(); });
}

// Returns 2 with the reason in `error` when the viewer cannot open, otherwise 0.
int watchRecording(const Recording& r, const ReplayViewer::Options& options, std::string& error) {
    std::shared_ptr<ReplayViewer> viewer = ReplayViewer::open(r, options, error);
    if (!viewer) return 2;
    // The turns own the viewer: in the browser they outlive this call.
    engine::runTurns([viewer] { return viewer->tick(); });
    return 0;
}

}  // namespace quillow
