#include "engine/display/window_show.h"

namespace engine {

void showWindowRects(SDL_Window* window, SDL_Surface*, const SDL_Rect* rects, int count) {
    SDL_UpdateWindowSurfaceRects(window, rects, count);
}

}  // namespace engine
