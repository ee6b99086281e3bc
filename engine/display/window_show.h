#pragma once
#include <SDL.h>

namespace engine {

// Copies these rectangles of a frame drawn in memory (RGB888, the window surface's size) into the
// window's surface, whose pixel format is another. A desktop has SDL convert them; a page writes
// them in its canvas's byte order itself.
void copyFrameRects(SDL_Surface* frame, SDL_Surface* surface, const SDL_Rect* rects, int count);

// Shows these rectangles of the window's surface (as SDL_GetWindowSurface gave it) on screen.
// A desktop hands them to SDL; a page copies each one to its canvas itself.
void showWindowRects(SDL_Window* window, SDL_Surface* surface, const SDL_Rect* rects, int count);

}  // namespace engine
