/*
 * Blits the given areas into the window's surface, then presents them, both through SDL.
 */
#include "engine/display/window_show.h"

namespace engine {

void copyFrameRects(SDL_Surface* frame, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    for (int i = 0; i < count; ++i) {
        // SDL_BlitSurface writes the clipped area back into its destination rectangle.
        SDL_Rect from = rects[i], to = rects[i];
        SDL_BlitSurface(frame, &from, surface, &to);
    }
}

void showWindowRects(SDL_Window* window, SDL_Surface*, const SDL_Rect* rects, int count) {
    SDL_UpdateWindowSurfaceRects(window, rects, count);
}

}  // namespace engine
