#include "engine/platform/desktop_window.h"

#include <SDL.h>

namespace engine {

namespace {
// A window just placed is watched this long for the window manager's framing to move it.
constexpr Uint64 kPlaceSettleMs = 1500;
constexpr int kPlaceTries = 4;                            // a window manager that keeps moving it elsewhere has its way
constexpr int kMinimumWidth = 480, kMinimumHeight = 320;  // 0.4 of the 1200 x 800 content area
}  // namespace

void DesktopWindow::attach(SDL_Window* window) {
    if (!window && cursorHidden_) showCursor(true);
    playingFullScreen_ = false;
    window_ = window;
    // Smaller than this the screens' texts could no longer be read (a window may be dragged down
    // to a few pixels otherwise).
    if (window_) SDL_SetWindowMinimumSize(window_, kMinimumWidth, kMinimumHeight);
    follow();
}

bool DesktopWindow::handle(const SDL_Event& ev) {
    if (!window_) return false;
    if (ev.type == SDL_MOUSEMOTION && (ev.motion.xrel != 0 || ev.motion.yrel != 0) && cursorHidden_) showCursor(true);
    if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
        const SDL_Keycode key = ev.key.keysym.sym;
        const bool alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
        const bool shortcut = key == SDLK_F11 || (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER));
        if (!shortcut && ev.type == SDL_KEYDOWN && playingFullScreen_ && !cursorHidden_) showCursor(false);
        if (!shortcut) return false;
        if (ev.type == SDL_KEYDOWN && !ev.key.repeat) toggleFullscreen();
        return true;
    }
    if (ev.type != SDL_WINDOWEVENT) return false;
    const auto what = ev.window.event;
    if (placePending_) settlePlace();
    if (what == SDL_WINDOWEVENT_MOVED || what == SDL_WINDOWEVENT_SIZE_CHANGED) follow();
    // A window asked to fill the screen before it was first drawn on screen may be put back to its
    // own size when it appears: ask again once it is there.
    if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && fullscreenWhenShown_) {
        fullscreenWhenShown_ = false;
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    return false;
}

bool DesktopWindow::fullscreen() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void DesktopWindow::follow() {
    // A full-screen or maximised window's geometry is the screen's, not the one to come back to.
    if (!window_ || (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED))) return;
    SDL_GetWindowSize(window_, &windowed_.width, &windowed_.height);
    // On its way to a place: that place is the one to remember, not where the frame put it first.
    if (placePending_) return;
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    windowed_.placed = true;
}

void DesktopWindow::moveTo(int x, int y) {
    pendingX_ = x;
    pendingY_ = y;
    placeTries_ = 0;
    placePending_ = true;
    placeDeadline_ = SDL_GetTicks64() + kPlaceSettleMs;
    windowed_.x = x;
    windowed_.y = y;
    windowed_.placed = true;
    SDL_SetWindowPosition(window_, x, y);
}

void DesktopWindow::settlePlace() {
    if (SDL_GetTicks64() > placeDeadline_ || placeTries_ >= kPlaceTries) {
        placePending_ = false;  // the window manager has its way, or the player has moved it since
        return;
    }
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    if (x == pendingX_ && y == pendingY_) return;  // a later event may still say otherwise
    ++placeTries_;
    SDL_SetWindowPosition(window_, pendingX_, pendingY_);
}

void DesktopWindow::setFullscreen(bool on) {
    if (!window_ || on == fullscreen()) return;
    if (on) {
        follow();
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    // Back to the window as it was, whatever the screen's size did to it meanwhile.
    const WindowPlace back = windowed_;
    SDL_SetWindowFullscreen(window_, 0);
    if (back.width > 0 && back.height > 0) SDL_SetWindowSize(window_, back.width, back.height);
    windowed_ = back;
    if (back.placed) moveTo(back.x, back.y);
}

void DesktopWindow::playing(bool on) {
    const bool now = on && fullscreen();
    if (now != playingFullScreen_) showCursor(!now);
    playingFullScreen_ = now;
}

void DesktopWindow::showCursor(bool on) {
    SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
    cursorHidden_ = !on;
}

void DesktopWindow::toggleFullscreen() { setFullscreen(!fullscreen()); }

WindowPlace DesktopWindow::place() const {
    WindowPlace p = windowed_;
    p.fullscreen = fullscreen();
    // Where it is now, once it is no longer on its way somewhere (no event may have said so).
    const bool windowed = window_ && !(SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED));
    if (windowed && (!placePending_ || SDL_GetTicks64() > placeDeadline_)) {
        SDL_GetWindowPosition(window_, &p.x, &p.y);
        p.placed = true;
    }
    return p;
}

void DesktopWindow::restore(const WindowPlace& p) {
    if (!window_) return;
    if (p.placed && p.width > 0 && p.height > 0) {
        // Only onto a display that is there now (a second screen may have gone).
        const SDL_Point corner{p.x, p.y}, centre{p.x + p.width / 2, p.y + p.height / 2};
        for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
            SDL_Rect r;
            if (SDL_GetDisplayUsableBounds(d, &r) != 0) continue;
            if (!SDL_PointInRect(&corner, &r) && !SDL_PointInRect(&centre, &r)) continue;
            int w = 0, h = 0, x = 0, y = 0;
            SDL_GetWindowSize(window_, &w, &h);
            SDL_GetWindowPosition(window_, &x, &y);
            if (w != SDL_min(p.width, r.w) || h != SDL_min(p.height, r.h))
                SDL_SetWindowSize(window_, SDL_min(p.width, r.w), SDL_min(p.height, r.h));
            if (x != p.x || y != p.y) moveTo(p.x, p.y);
            break;
        }
    }
    follow();
    setFullscreen(p.fullscreen);
    fullscreenWhenShown_ = p.fullscreen;
}

}  // namespace engine
