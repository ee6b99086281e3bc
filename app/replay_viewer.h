#pragma once
#include <memory>
#include <string>

#include "app/recording.h"
#include "app/replay_game.h"
#include "app/scenario.h"
#include "engine/display/renderer.h"
#include "engine/platform/desktop_window.h"

union SDL_Event;

namespace quillow {

class ReplayOverlay;

// Watching a recorded game: pause, 1x/2x/4x, seeking by 5 s or to any moment on the time bar,
// and the final score at the end. The game itself runs headless on an engine of its own and the
// viewer draws its stage, with the controls over it, into its own window (or into memory). Live
// input only ever reaches the viewer: the game gets the recorded inputs alone. The game is
// deterministic, so a seek back builds the game afresh and plays it undrawn to the moment.
class ReplayViewer {
public:
    struct Options {
        bool window = true;                     // a window, or a frame in memory (screenshots)
        int windowWidth = 0, windowHeight = 0;  // 0: the recorded device's pixel size
        std::string assetRoot;
        std::string traceFile;  // the game's trace, until the first seek back
        // From the start of the recorded game, until the first seek back: the game's own frame
        // (without the controls) saved as a PNG at each moment, and the viewer closing after
        // this much game time (< 0: it stays open at the end, with the final score).
        std::vector<RunOptions::Shot> screenshots;
        double runMs = -1;
    };
    static std::unique_ptr<ReplayViewer> open(const Recording& r, const Options& options, std::string& error);
    ~ReplayViewer();
    ReplayViewer(const ReplayViewer&) = delete;
    ReplayViewer& operator=(const ReplayViewer&) = delete;

    static constexpr int kSpeeds[] = {1, 2, 4};
    static constexpr double kSkipMs = 5000;

    // Where the game stands, in frames played since its creation, and how far it goes.
    uint32_t position() const;
    uint32_t length() const;
    double positionMs() const;
    double lengthMs() const;
    int64_t score() const;
    bool paused() const { return paused_; }
    int speed() const { return speed_; }
    bool atEnd() const;  // the game has played its last frame: the final score shows
    bool closed() const { return closed_; }

    void togglePause();
    void faster();
    void slower();
    void seekTo(uint32_t frame);
    void seekBy(double ms);
    void watchAgain();
    void close() { closed_ = true; }
    void setControlsShown(bool on);

    // Real time passing: plays that much of the game at the chosen speed, unless paused.
    void advance(double realMs);
    void draw();
    bool screenshot(const std::string& pngPath);

    // Live input, in content units: a press, drag or release (the time bar, the buttons, a tap on
    // the game), and keys by their engine names ("space", "left", "+", ...).
    enum class Press { began, moved, ended };
    void pointer(Press phase, double x, double y);
    void key(const std::string& name);

    // The window: one turn of its loop (events, time, drawing); false once the viewer is closed.
    // run() takes these turns once a displayed frame (engine::runTurns) until then.
    bool tick();
    void run();
    ReplayGame& game() { return *game_; }

private:
    ReplayViewer(const Recording& r, const Options& options);
    bool rebuild(std::string& error);
    void handle(const SDL_Event& ev);
    void contentPoint(double px, double py, double& x, double& y) const;
    void saveGameFrame(const std::string& pngPath);

    Recording recording_;
    Options options_;
    std::unique_ptr<ReplayGame> game_;
    engine::Renderer renderer_;
    engine::DesktopWindow window_;
    std::unique_ptr<ReplayOverlay> overlay_;
    bool paused_ = false, closed_ = false, dragging_ = false, traced_ = false;
    int speed_ = 1;
    double owed_ = 0;  // frames of game time due but not yet played
    uint64_t lastTicks_ = 0;
};

// The command line's --replay in a window.
int watchRecording(const Recording& r, const ReplayViewer::Options& options, std::string& error);

}  // namespace quillow
