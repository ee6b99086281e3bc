#pragma once
#include <SDL.h>

namespace engine {

// Shows these rectangles of the window's surface (as SDL_GetWindowSurface gave it) on screen.
// A desktop hands them to SDL; a page copies each one to its canvas itself.
void showWindowRects(SDL_Window* window, SDL_Surface* surface, const SDL_Rect* rects, int count);

}  // namespace engine
