#pragma once

union SDL_Event;
struct SDL_Window;

namespace engine {

// Where the window stands on the desktop and whether it fills the screen. The place and size
// are the window's own (windowed), also while it is full screen.
struct WindowPlace {
    bool placed = false;  // x and y are known
    int x = 0, y = 0;
    int width = 0, height = 0;  // 0: not known
    bool fullscreen = false;
};

// The desktop window's own behaviour: F11 and Alt+Enter switch full screen (the desktop's size,
// no mode change), and the windowed place and size are followed so they can be remembered.
class DesktopWindow {
public:
    void attach(SDL_Window* window);
    // Sees every window event first; true when it was a full-screen shortcut, which the game
    // then never receives.
    bool handle(const SDL_Event& ev);
    void toggleFullscreen();
    void setFullscreen(bool on);
    bool fullscreen() const;
    WindowPlace place() const;
    // Restores a remembered place: the size and place only if the place is on a display now.
    void restore(const WindowPlace& p);
    // Once a frame: whether a game is being played. The mouse cursor hides while one is played
    // full screen, shows again when the mouse moves, and hides at the next key the game gets.
    void playing(bool on);

private:
    void follow();  // notes the windowed geometry
    // The place is the client area's. A window manager that has not framed the window yet puts
    // the frame there instead (the client lands a title bar lower): asked again for a moment, until
    // the frame is on and the client stays there.
    void moveTo(int x, int y);
    void settlePlace();
    SDL_Window* window_ = nullptr;
    WindowPlace windowed_;
    bool fullscreenWhenShown_ = false;
    bool playingFullScreen_ = false, cursorHidden_ = false;
    void showCursor(bool on);
    bool placePending_ = false;
    int pendingX_ = 0, pendingY_ = 0, placeTries_ = 0;
    unsigned long long placeDeadline_ = 0;  // SDL ticks
};

}  // namespace engine
