// The desktop's frame loop: real time, frames on a fixed grid, the thread asleep between them.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "engine/core/frame_pacer.h"
#include "engine/engine.h"

namespace engine {

namespace {
constexpr int kMaxCatchUpFrames = 4;  // after a stall, a few frames at most, not hundreds
constexpr double kDrawLeadMs = 6;     // a frame starts this long before it is shown (no vsync)

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What the window loop says at its end: how even the frames came, and what they cost.
struct FrameStats {
    uint64_t frames = 0, longGaps = 0;
    double lastMs = -1, longestGapMs = 0;
    void shown(double nowMs) {
        if (lastMs >= 0) {
            const double gap = nowMs - lastMs;
            longestGapMs = std::max(longestGapMs, gap);
            if (gap > 20) ++longGaps;
        }
        lastMs = nowMs;
        ++frames;
    }
    void pause() { lastMs = -1; }  // a minimised window's pause is no gap
};

}  // namespace

void Engine::runWindow(double gameMs) {
    const double end = gameMs < 0 ? -1 : clock.now() + gameMs - 1e-6;
    const double ticksPerMs = static_cast<double>(SDL_GetPerformanceFrequency()) / 1000.0;
    const uint64_t firstTicks = SDL_GetPerformanceCounter();
    auto nowMs = [&] { return static_cast<double>(SDL_GetPerformanceCounter() - firstTicks) / ticksPerMs; };
    const bool realWall = config.wallStartSeconds == 0;
    bool wasMinimised = false;
    // Without vsync each frame is drawn ahead of its moment and shown at the moment, so a frame
    // that takes a few milliseconds longer to draw than the last does not reach the screen later.
    const bool paced = renderer && !renderer->presentsWithVsync();
    FramePacer pacer(kFrameMs, kMaxCatchUpFrames, paced ? kDrawLeadMs : 2.0);
    pacer.restart(0);
    double showAtMs = 0;  // 0: show at once (a catch-up frame)
    if (paced)
        renderer->setPresentWait([&] {
            const double wait = showAtMs - nowMs();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
        });
    FrameStats stats;
    const double firstCpu = cpuMs();
    while (!quit_ && (end < 0 || clock.now() < end)) {
        pollWindowEvents();
        desktopWindow.playing(input.keyTouchesOn() && !minimised_);
        if (minimised_) {
            // As a phone suspends the app: game time, and with it timers, tweens and physics, stands.
            // (A window hidden and shown again within one batch of events was never suspended.)
            if (!wasMinimised) systemEvents.queue("applicationSuspend");
            wasMinimised = true;
            stats.pause();
            if (redrawWhileSuspended_ && renderer && !hidden_) renderer->render(stage, &particles);
            redrawWhileSuspended_ = false;
            SDL_Delay(50);
            continue;
        }
        if (wasMinimised) {
            systemEvents.queue("applicationResume");
            pacer.restart(nowMs());
            if (realWall) clock.setWall(std::time(nullptr));
        }
        wasMinimised = false;
        const int due = pacer.framesDue(nowMs());
        if (pacer.droppedTime() && realWall) clock.setWall(std::time(nullptr));
        for (int i = 0; i < due && !quit_; ++i) {
            showAtMs = i + 1 == due ? pacer.momentMs() : 0;
            frame();
            stats.shown(nowMs());
        }
        // With vsync the present has already waited for the display; otherwise sleep to the frame.
        if (due == 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pacer.waitMs(nowMs())));
    }
    if (paced) renderer->setPresentWait(nullptr);
    const double seconds = nowMs() / 1000.0;
    const double cpu = cpuMs() - firstCpu;
    auto fixed = [](double v, int decimals) {
        char b[32];
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
        return std::string(b);
    };
    const double frames = static_cast<double>(std::max<uint64_t>(1, stats.frames));
    logInfo("window loop: " + std::to_string(stats.frames) + " frames in " + fixed(seconds, 2) + " s (" +
            fixed(seconds > 0 ? static_cast<double>(stats.frames) / seconds : 0, 1) + " fps), " +
            fixed(cpu / frames, 2) + " ms CPU a frame, " +
            fixed(100.0 * static_cast<double>(stats.longGaps) / std::max(1.0, frames - 1), 2) +
            "% of gaps over 20 ms (longest " + fixed(stats.longestGapMs, 1) + " ms), drawn by " +
            (renderer ? renderer->drawingPath() : "nothing") +
            (renderer && renderer->presentsWithVsync() ? " with vsync" : "") +
            (renderer ? ", " + std::to_string(renderer->textTexturesCreated()) + " text textures made" : ""));
}

}  // namespace engine
