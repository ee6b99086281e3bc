#pragma once
#include <SDL.h>

#include <unordered_map>
#include <vector>

#include "engine/display/display.h"
#include "engine/display/soft_blit.h"

namespace engine {

class Emitter;
class Particles;

// One frame as a list of what to draw, in drawing order, made by one walk of the stage; every
// backend draws the same list. A rect that fills the whole content area opaquely hides
// everything before it, so the list starts at the last such rect.
struct DrawItem {
    enum class Kind { Rect, Image, Text, Particles };
    Kind kind = Kind::Rect;
    const DisplayObject* object = nullptr;  // for Particles: the group whose emitters are drawn
    soft::Xf m;                             // local units to device pixels
    double alpha = 1;                       // with its parents' alpha
};

struct DrawList {
    SDL_Rect output{};  // the whole output, in pixels
    SDL_Rect clip{};    // the content area in whole pixels; nothing is drawn outside it
    SDL_FRect view{};   // the same, unrounded
    std::vector<DrawItem> items;
    size_t first = 0;        // items before this one are covered
    bool fillWhite = true;   // nothing covers the content area: it shows white where nothing is drawn
    bool letterbox = false;  // black bars around the content area
    std::unordered_map<const Group*, std::vector<const Emitter*>> emitters;

    void clear();
    // The emitters drawn in each group this frame.
    void collectEmitters(const Particles* particles);
    // Appends `root` and everything in it, drawn through `base` with `alpha`. With `skipCovered`
    // the list starts after the last opaque rect covering the content area.
    void add(const DisplayObject& root, const soft::Xf& base, double alpha, bool skipCovered);
};

// The map of an object inside its parent: translate, rotate (clockwise on a y-down screen), scale.
soft::Xf compose(const soft::Xf& parent, const DisplayObject& o);
// Corners of an object's box (anchor-relative local units), clockwise from top-left.
void boxCorners(const soft::Xf& m, double w, double h, double ax, double ay, SDL_FPoint out[4]);
// Whether the points' bounding box misses the view altogether.
bool offView(const SDL_FRect& view, const SDL_FPoint* p, int n);
Uint8 toByte(double v);
// The colour an object is drawn with: its fill at its drawn opacity.
SDL_Color drawColour(const DisplayObject& o, double alpha);
// Texture coordinates (left, top, right, bottom) of `src` inside a w x h picture; all of it when
// src is null.
void sourceUv(int w, int h, const SDL_Rect* src, float uv[4]);
// One quad, corners clockwise from top-left, drawn by SDL's renderer with `uv` from sourceUv.
void renderQuad(SDL_Renderer* r, SDL_Texture* tex, const SDL_FPoint p[4], SDL_Color col, const float uv[4]);
// An emitter's particles as textured quads for SDL_RenderGeometry (two triangles each, the image's
// corners as texture coordinates), drawn through `m` at `alpha`; invisible particles are left out.
void particleQuads(const Emitter& e, const soft::Xf& m, double alpha, std::vector<SDL_Vertex>& verts,
                   std::vector<int>& indices);

}  // namespace engine

namespace engine {

// Where a text's picture (pw x ph pixels) is drawn: the picture sits inside the text's box, so the
// anchor is moved for the box, not the glyphs, to be anchored. The map of the picture's top left
// in `placed`, its size in local units in w and h.
void placeText(const Text& o, const soft::Xf& m, double scale, int pw, int ph, soft::Xf& placed, double& w, double& h);

}  // namespace engine
