/*
 * Draws a small shape for each bar and for the blocks that match it, and keeps the shapes attached
 * frame by frame. A bar's index in the line picks the shape, and a block finds its index through
 * targetBar, so both get the same one. Marks are siblings of what they mark, not children, so
 * updateColourMarks has to copy position, turn, scale and alpha, and has to drop the mark of a
 * removed block. New marks get no position when they are made; the next update places them.
 */
#include "game/colour_marks.h"

#include <cmath>
#include <numbers>

#include "engine/core/det_math.h"
#include "game/game_state.h"
#include "game/landing.h"

namespace quillow {

namespace {

constexpr int kMarksPerBar = 5;
constexpr double kBarMarkStep = 160, kBarMarkFirst = 80;  // up from the bar's bottom edge
constexpr double kOutline = 2.5;                          // the dark rim that keeps a white mark visible

// One piece of a mark: a rectangle of the given size and turn, white over a dark rim.
struct Piece {
    // Width and height are in unscaled units, rotation is in degrees.
    double w, h, rotation;
};

std::vector<Piece> piecesOf(int index) {
    switch (index) {
        case 0:
            return {{14, 14, 45}};  // a dot (a small diamond)
        case 1:
            return {{34, 7, 0}};  // a stripe
        default:
            return {{30, 7, 45}, {30, 7, -45}};  // a cross
    }
}

engine::GroupRef makeMark(engine::Group* parent, int index) {
    auto mark = engine::newGroup(parent);
    mark->name = std::string("mark-") + markShape(index);
    const auto pieces = piecesOf(index);
    for (int pass = 0; pass < 2; ++pass) {  // the rims first, so no rim covers a white piece
        for (const Piece& p : pieces) {
            // The rim sticks out by kOutline on each side, so the 34 by 7 stripe gets a 39 by 12
            // rim.
            const double grow = pass == 0 ? 2 * kOutline : 0;
            auto r = engine::newRect(mark.get(), 0, 0, p.w + grow, p.h + grow);
            r->rotation = p.rotation;
            if (pass == 0) {
                r->setFillColour(0.17, 0.17, 0.17, 1);
                r->alpha = 0.75;
            } else {
                r->setFillColour(1, 1, 1, 1);
            }
        }
    }
    return mark;
}

int barIndexOf(const PlayField& field, const LineState& line, const Block& b) {
    const Bar* bar = targetBar(field, line, b);
    // The subtraction gives an index only because targetBar points into line.bars itself, not at a
    // copy; -1 means that no bar matches.
    return bar ? static_cast<int>(bar - line.bars.data()) : -1;
}

// Works for any horizontal anchor: at width 100, anchor 0 gives x + 50 and anchor 1 gives x - 50.
double barCentreX(const engine::DisplayObject& bar) { return bar.x() + (0.5 - bar.anchorX) * bar.width(); }

void buildBarMarks(const PlayField& field, const LineState& line, ColourMarks& marks) {
    const int at = field.sceneGroup->indexOf(line.line.get());
    marks.barMarkGroup = engine::newGroup(nullptr);
    field.sceneGroup->insert(at < 0 ? field.sceneGroup->numChildren() : static_cast<size_t>(at) + 1,
                             marks.barMarkGroup);
    marks.barMarkGroup->name = "barMarks";
    // The order matters: the marks of one bar stand together, and updateColourMarks recovers the
    // bar from a mark's position in the group.
    for (int i = 0; i < static_cast<int>(line.bars.size()); ++i)
        for (int k = 0; k < kMarksPerBar; ++k) makeMark(marks.barMarkGroup.get(), i);
}

void removeMark(Block& b) {
    if (b.mark) b.mark->removeSelf();
    b.mark.reset();
}

}  // namespace

const char* markShape(int index) {
    static const char* const kShapes[] = {"dot", "stripe", "cross"};
    return index >= 0 && index < 3 ? kShapes[index] : "none";
}

void setColourMarks(GameState& g, bool on) {
    // An unchanged setting returns here, so a second call cannot build a second group of bar
    // marks.
    if (!g.field.rules.colourMatching || on == g.marks.on) return;
    g.marks.on = on;
    if (!on) {
        if (g.marks.barMarkGroup) g.marks.barMarkGroup->removeSelf();
        g.marks.barMarkGroup.reset();
        for (auto& b : g.blocks.onField) removeMark(*b);
        return;
    }
    buildBarMarks(g.field, g.line, g.marks);
    for (auto& b : g.blocks.onField) markBlock(g.field, g.line, g.marks, *b);
    updateColourMarks(g);
}

void markBlock(const PlayField& field, const LineState& line, const ColourMarks& marks, Block& b) {
    // A block that already has a mark keeps it, so repeated calls do not stack marks.
    if (!marks.on || b.mark) return;
    const int index = barIndexOf(field, line, b);
    if (index < 0) return;
    b.mark = makeMark(nullptr, index);
    const int at = field.sceneGroup->indexOf(b.obj.get());
    field.sceneGroup->insert(at < 0 ? field.sceneGroup->numChildren() : static_cast<size_t>(at) + 1, b.mark);
}

void updateColourMarks(GameState& g) {
    if (!g.marks.on) return;
    for (auto& b : g.blocks.onField) {
        if (!b->mark) continue;
        const engine::DisplayObject& o = *b->obj;
        if (o.removed()) {
            removeMark(*b);
            continue;
        }
        // The block hangs by its top centre; the mark sits at its middle and turns and scales with it.
        const double half = o.height() / 2 * o.yScale, turn = o.rotation * std::numbers::pi / 180;
        // Half the scaled height, turned with the block, leads from its top centre to its middle:
        // at 0 degrees straight down, at 90 degrees straight to the left.
        b->mark->setPosition(o.x() - half * engine::det::sin(turn), o.y() + half * engine::det::cos(turn));
        b->mark->rotation = o.rotation;
        // A block at the rules' own blockScale shows its mark at scale 1; only a change from that
        // scale resizes the mark.
        b->mark->xScale = o.xScale / g.field.rules.blockScale;
        b->mark->yScale = o.yScale / g.field.rules.blockScale;
        b->mark->isVisible = o.isVisible;
        b->mark->alpha = o.alpha;
    }
    if (!g.marks.barMarkGroup) return;
    g.marks.barMarkGroup->isVisible = !g.lives.lost;  // the bars widen into the red wipe at the end
    const auto& marks = g.marks.barMarkGroup->children();
    for (size_t i = 0; i < marks.size(); ++i) {
        // Mark 7 belongs to bar 1 (7 / 5) and is its third (7 % 5 = 2), so it sits 80 + 2 * 160 =
        // 400 above the bar's y.
        const engine::DisplayObject& bar = *g.line.bars[i / kMarksPerBar].obj;
        const double k = static_cast<double>(i % kMarksPerBar);
        marks[i]->setPosition(barCentreX(bar), bar.y() - kBarMarkFirst - kBarMarkStep * k);
        marks[i]->alpha = bar.alpha;
    }
}

}  // namespace quillow
