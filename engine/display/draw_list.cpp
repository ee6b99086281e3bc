/*
 * Flattens a tree of display objects into a list of draw items and supplies the geometry and
 * colour helpers for drawing them. DrawList::add starts a Walk, which multiplies maps and
 * opacities down the tree and appends items in drawing order. Call clear first, as it empties
 * emitters too, then set view and call collectEmitters before add: the walk tests rects against
 * view and looks up each group's emitters. Items hold plain pointers, so the tree must outlive
 * them.
 */
#include "engine/display/draw_list.h"

#include <algorithm>
#include <cmath>

#include "engine/core/det_math.h"
#include "engine/particles/emitter.h"

namespace engine {

using soft::Xf;

// A point maps as x' = a*x + c*y + tx, y' = b*x + d*y + ty. With rotation 90 and xScale 2, la is
// about 0 and lb is 2, so local (1, 0) lands 2 units down in the parent.
Xf compose(const Xf& p, const DisplayObject& o) {
    double r = o.rotation * M_PI / 180.0;
    double cs = det::cos(r), sn = det::sin(r);
    // local = translate(x, y) * rotate(r) * scale(xScale, yScale)
    double la = cs * o.xScale, lb = sn * o.xScale, lc = -sn * o.yScale, ld = cs * o.yScale;
    Xf m;
    m.a = p.a * la + p.c * lb;
    m.b = p.b * la + p.d * lb;
    m.c = p.a * lc + p.c * ld;
    m.d = p.b * lc + p.d * ld;
    m.tx = p.a * o.x() + p.c * o.y() + p.tx;
    m.ty = p.b * o.x() + p.d * o.y() + p.ty;
    return m;
}

void boxCorners(const Xf& m, double w, double h, double ax, double ay, SDL_FPoint out[4]) {
    double x0 = -ax * w, y0 = -ay * h;
    out[0] = m.apply(x0, y0);
    out[1] = m.apply(x0 + w, y0);
    out[2] = m.apply(x0 + w, y0 + h);
    out[3] = m.apply(x0, y0 + h);
}

// n must be at least 1, since p[0] seeds the bounds. A box that only touches the view's edge is
// not off view.
bool offView(const SDL_FRect& view, const SDL_FPoint* p, int n) {
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x);
        y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
    }
    return x1 < view.x || y1 < view.y || x0 > view.x + view.w || y0 > view.y + view.h;
}

// Clamping first keeps the cast in range; 0.5 gives 127.5, which rounds to 128.
Uint8 toByte(double v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

SDL_Color drawColour(const DisplayObject& o, double alpha) {
    return {toByte(o.fill.r), toByte(o.fill.g), toByte(o.fill.b), toByte(o.fill.a * alpha)};
}

void sourceUv(int w, int h, const SDL_Rect* src, float uv[4]) {
    uv[0] = 0, uv[1] = 0, uv[2] = 1, uv[3] = 1;
    if (src)
        uv[0] = float(src->x) / float(w), uv[1] = float(src->y) / float(h), uv[2] = float(src->x + src->w) / float(w),
        uv[3] = float(src->y + src->h) / float(h);
}

void renderQuad(SDL_Renderer* r, SDL_Texture* tex, const SDL_FPoint p[4], SDL_Color col, const float uv[4]) {
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_Vertex v[4];
    const float us[4] = {uv[0], uv[2], uv[2], uv[0]}, vs[4] = {uv[1], uv[1], uv[3], uv[3]};
    for (int i = 0; i < 4; ++i) v[i] = {p[i], col, {us[i], vs[i]}};
    SDL_RenderGeometry(r, tex, v, 4, idx, 6);
}

void particleQuads(const Emitter& e, const soft::Xf& m, double alpha, std::vector<SDL_Vertex>& verts,
                   std::vector<int>& indices) {
    verts.clear();
    indices.clear();
    double hw = e.params.imageWidth / 2, hh = e.params.imageHeight / 2;
    for (const auto& p : e.particles()) {
        Uint8 a = toByte(p.alpha * p.colour.a * alpha);
        if (a == 0) continue;
        SDL_Color col{toByte(p.colour.r), toByte(p.colour.g), toByte(p.colour.b), a};
        double r = p.rotation * M_PI / 180.0, cs = det::cos(r), sn = det::sin(r);
        const double lx[4] = {-hw, hw, hw, -hw}, ly[4] = {-hh, -hh, hh, hh};
        const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
        // Indices count from this particle's first vertex: the second visible particle has base 4
        // and adds 4, 5, 6, 4, 6, 7.
        int base = int(verts.size());
        for (int k = 0; k < 4; ++k) {
            double x = lx[k] * p.sx, y = ly[k] * p.sy;
            verts.push_back({m.apply(p.x + x * cs - y * sn, p.y + x * sn + y * cs), col, {us[k], vs[k]}});
        }
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
    }
}

void DrawList::clear() {
    items.clear();
    emitters.clear();
    first = 0;
    fillWhite = true;
    letterbox = false;
}

void DrawList::collectEmitters(const Particles* particles) {
    emitters.clear();
    if (!particles) return;
    for (const auto& e : particles->emitters()) {
        if (e && !e->destroyed() && e->layer()) emitters[e->layer()].push_back(e.get());
    }
}

namespace {

struct Walk {
    DrawList& list;
    long cover = -1;  // the last rect that covers the content area

    // With an axis-aligned map, corners 0 and 2 bound the rect. Mirroring swaps them and the test
    // fails, which only means that nothing gets skipped.
    bool covers(const Rect& o, const Xf& m, double alpha) const {
        if (!m.axisAligned() || o.fill.a * alpha < 1) return false;
        SDL_FPoint p[4];
        boxCorners(m, o.width(), o.height(), o.anchorX, o.anchorY, p);
        const SDL_FRect& v = list.view;
        return p[0].x <= v.x && p[0].y <= v.y && p[2].x >= v.x + v.w && p[2].y >= v.y + v.h;
    }

    // An invisible or fully transparent object ends the walk here, so its children are left out
    // too.
    void add(const DisplayObject& o, const Xf& parent, double parentAlpha) {
        if (!o.isVisible) return;
        double alpha = parentAlpha * o.alpha;
        if (alpha <= 0) return;
        Xf m = compose(parent, o);
        using K = DrawItem::Kind;
        switch (o.kind) {
            case DisplayObject::Kind::Group: {
                const auto& g = static_cast<const Group&>(o);
                for (const auto& child : g.children()) add(*child, m, alpha);
                // Pushed after the children, so a group's particles are drawn over them.
                if (list.emitters.count(&g)) list.items.push_back({K::Particles, &o, m, alpha});
                return;
            }
            case DisplayObject::Kind::Rect:
                // Taken before the push, this is the rect's own index; a later covering rect
                // overwrites it.
                if (covers(static_cast<const Rect&>(o), m, alpha)) cover = long(list.items.size());
                list.items.push_back({K::Rect, &o, m, alpha});
                return;
            case DisplayObject::Kind::Image:
                list.items.push_back({K::Image, &o, m, alpha});
                return;
            case DisplayObject::Kind::Text:
                list.items.push_back({K::Text, &o, m, alpha});
                return;
            default:
                return;
        }
    }
};

}  // namespace

void DrawList::add(const DisplayObject& root, const Xf& base, double alpha, bool skipCovered) {
    Walk w{*this};
    const size_t before = items.size();
    w.add(root, base, alpha);
    // cover is -1 when no rect covers, hence the signed comparison. With cover 5, first becomes 5:
    // that rect is still drawn, and items 0 to 4 are skipped, even those from earlier add calls.
    if (skipCovered && w.cover >= long(before)) {
        first = size_t(w.cover);
        fillWhite = false;
    }
}

}  // namespace engine

namespace engine {

// scale must not be zero. A picture 300 pixels wide at scale 2 has w = 150; centred in a wrapWidth
// of 200, dx is 25, and anchorX 0.5 gives ox = -100 + 25 = -75. Without a wrap width the box is
// the picture and dx is 0.
void placeText(const Text& o, const Xf& m, double scale, int pw, int ph, Xf& placed, double& w, double& h) {
    w = pw / scale, h = ph / scale;
    double boxW = o.wrapWidth > 0 ? o.wrapWidth : w;
    double dx = o.align == Align::Center ? (boxW - w) / 2 : o.align == Align::Right ? boxW - w : 0;
    placed = m;
    double ox = -o.anchorX * boxW + dx, oy = -o.anchorY * h;
    placed.tx = m.a * ox + m.c * oy + m.tx;
    placed.ty = m.b * ox + m.d * oy + m.ty;
}

}  // namespace engine
