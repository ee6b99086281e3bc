/*
 * Checks blocks against the line and plays out a landing. `checkWin` finds the bar for each block
 * in play, gives colour feedback on contact and passes a block at rest there to `land`. That adds
 * the score, starts `lineJump` once enough landings are counted and ends in `winTransitions`,
 * which runs the boost step and the visual effects. A jump uses the target already stored in
 * `LineState`; when the bars arrive, `setNextLinePos` stores the next target and raises the
 * landing count it needs. The tween callbacks hold references to the scene's state, so that state
 * must outlive them.
 */
#include "game/landing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/engine.h"
#include "game/blocks.h"
#include "game/colour_transition.h"
#include "game/line.h"
#include "game/services.h"

namespace quillow {

namespace {

constexpr double kFeedbackMs = 200;
constexpr double kJumpMs = 400, kCapSettleMs = 80;

ColourFractions fractions(const Rgb& c) { return {col(c.r), col(c.g), col(c.b)}; }
ColourFractions ownColour(const Block& b) { return {col(b.rColour), col(b.gColour), col(b.bColour)}; }

// Two ranges overlap when either one starts inside the other. Equal ends count: 0 to 10 and 10 to
// 20 overlap, because 0 <= 10 and 10 <= 10.
bool overlaps(double aMin, double aMax, double bMin, double bMax) {
    return (aMin <= bMin && bMin <= aMax) || (bMin <= aMin && aMin <= bMax);
}

// The vertical speed is left out on purpose, since a block that rests on the line sideways may
// still be rising. A block without a body counts as speed 0.
double sidewaysSpeed(const Block& b) {
    double vx = 0, vy = 0;
    if (auto* body = b.obj->body()) body->getLinearVelocity(vx, vy);
    return std::abs(vx);
}

engine::TweenRef tweenTo(engine::Scope& tr, const engine::ObjectRef& obj, engine::TweenParams p) {
    return tr.tween(obj, std::move(p));
}

// A block crossing the line takes the line's colour for as long as it touches it; on the bar of
// its own colour it keeps its colour. Either way its trail pauses.
// Where bar i's anchor stands from the line's centre: the outer bars hang by the edges they share
// with the middle one.
double barOffset(const LineState& line, size_t i) {
    if (line.bars.size() < 3) return 0;
    // With bars 53 wide and the line's centre at 200, the three anchors come to 173.5, 200 and
    // 226.5.
    const double w = line.bars[i].obj->width();
    return i == 0 ? -w / 2 : i == 2 ? w / 2 : 0;
}

// Acts only when contact begins or ends. `touchesLine` holds the result of the previous check;
// without that test the colour tween would start again at every check while the block stays on the
// line.
void colourFeedback(const PlayField& field, Block& b, bool onLine, const Rgb& line) {
    if (onLine == b.touchesLine) return;
    if (!field.rules.colourMatching) {
        const ColourFractions from = onLine ? ownColour(b) : fractions(line);
        const ColourFractions to = onLine ? fractions(line) : ownColour(b);
        colorTransition(*field.scope, b.obj, from, to, kFeedbackMs);
    }
    if (b.vent) b.vent->params.particlesPerEmission = onLine ? 0 : 1;  // no trail across the line
    b.touchesLine = onLine;
}

void pulseScore(const PlayField& field, Blocks& blocks) {
    blocks.scoreText->setText(std::to_string(blocks.score));
    auto p = engine::timed(100);
    p.xScale = p.yScale = 1.05;
    auto& tr = *field.scope;
    // The callback holds the text weakly, so a pending pulse neither keeps it alive nor touches it
    // after it is gone.
    std::weak_ptr<engine::DisplayObject> text = blocks.scoreText;
    p.onComplete = [&tr, text] {
        auto back = engine::timed(100);
        back.xScale = back.yScale = 1;
        if (auto t = text.lock()) tr.tween(t, back);
    };
    tr.tween(blocks.scoreText, p);
}

void land(GameServices& ctx, const PlayField& field, LineState& line, BoostMeter& boost, Blocks& blocks, Block& b) {
    // `checkWin` skips blocks with `win` set, so a block scores once even though it stays in play
    // and may still overlap the line.
    b.win = true;
    blocks.score += boost.scoreValue;
    // Counts landings, not points: a landing worth 3 raises the score by 3 but brings the next
    // jump only one step closer.
    line.movingScoreCounter += 1;
    ctx.engine.trace.emit(
        "landing",
        {{"score", blocks.score}, {"scoreValue", boost.scoreValue}, {"movingScoreCounter", line.movingScoreCounter}});
    pulseScore(field, blocks);
    if (line.movingScoreCounter >= line.movingScore) lineJump(ctx, field, line, boost);
    winTransitions(ctx, field, line, boost, blocks, b);
}

void flashOutline(const PlayField& field, const BoostMeter& boost, Blocks& blocks, const Block& b) {
    auto outline = engine::newImage(field.scope->engine().images, nullptr, "brickOutline.png");
    const int depth = field.sceneGroup->indexOf(b.obj.get());
    // Places the outline directly after its block in the group. A negative index means the block
    // is not in the group, and the outline then goes to the end.
    field.sceneGroup->insert(depth < 0 ? field.sceneGroup->numChildren() : static_cast<size_t>(depth) + 1, outline);
    const Rgb c = field.rules.colourMatching ? Rgb{b.rColour, b.gColour, b.bColour} : lineColour(field, boost);
    outline->setFillColour(col(c.r), col(c.g), col(c.b));
    outline->setPosition(b.obj->x(), b.obj->y());
    outline->xScale = outline->yScale = 0.1;
    outline->alpha = 0;
    blocks.outlines.push_back(outline);

    auto& tr = *field.scope;
    auto in = engine::timed(200);
    in.alpha = 1;
    tr.tween(outline, in);
    auto out = engine::timed(200, 200, engine::easing::linear);
    out.alpha = 0;
    tr.tween(outline, out);
    // The fades are over at 400 ms (200 in, then 200 out after a wait of 200), so the outline is
    // already invisible when this tween removes it at 420.
    auto grow = engine::timed(420);
    grow.xScale = grow.yScale = 0.7;
    // The flashes all last equally long, so the one that ends is the oldest and stands at the
    // front. The list may have been emptied in the meantime, hence the check.
    grow.onComplete = [&blocks] {
        if (blocks.outlines.empty()) return;
        blocks.outlines.front()->removeSelf();
        blocks.outlines.erase(blocks.outlines.begin());
    };
    tr.tween(outline, grow);
}

// Onto its bar, a little up, swell and shrink away; the hidden block keeps rising to the top.
void moveOntoLine(const PlayField& field, const LineState& line, Block& b) {
    auto& tr = *field.scope;
    auto slide = engine::timed(80, 0, engine::easing::inSine);
    // `checkWin` sets `currentLine` to this block's bar just before the landing, so in the colour
    // mode the block slides to its own bar and not to the middle of the line.
    slide.x = (line.currentLine ? line.currentLine->obj : line.line)->x();
    slide.y = b.obj->y() - 80;
    tr.tween(b.obj, slide);
    auto swell = engine::timed(100);
    swell.xScale = swell.yScale = 1.5;
    std::weak_ptr<engine::DisplayObject> block = b.obj;
    swell.onComplete = [&tr, block] {
        auto o = block.lock();
        if (!o) return;
        auto shrink = engine::timed(200);
        shrink.xScale = shrink.yScale = 0.01;
        shrink.onComplete = [block] {
            // The object is hidden, not removed, because the block is still listed in play and
            // later checks read its bounds and body.
            if (auto hidden = block.lock()) hidden->isVisible = false;
        };
        tr.tween(o, shrink);
    };
    tr.tween(b.obj, swell);
}

}  // namespace

// The pointer leads into `line.bars` and is kept in `currentLine`, so adding or removing bars
// while it is held would leave it dangling.
const Bar* targetBar(const PlayField& field, const LineState& line, const Block& b) {
    if (!field.rules.colourMatching) return line.bars.empty() ? nullptr : &line.bars.back();
    for (const Bar& bar : line.bars)
        if (bar.rColour == b.rColour && bar.gColour == b.gColour && bar.bColour == b.bColour) return &bar;
    return nullptr;
}

bool hasCollided(const engine::DisplayObject* obj1, const engine::DisplayObject* obj2) {
    if (!obj1 || !obj2) return false;
    const engine::Bounds a = obj1->contentBounds(), b = obj2->contentBounds();
    return overlaps(a.xMin, a.xMax, b.xMin, b.xMax) && overlaps(a.yMin, a.yMax, b.yMin, b.yMax);
}

Rgb lineColour(const PlayField& field, const BoostMeter& meter) {
    if (!meter.changePointText) return field.palette()[3];
    // The worth of a landing is one above the completed level: a `scoreValue` of 3 gives level 2
    // and so the second colour, index 1. The clamp keeps values outside the table on its first or
    // last colour.
    const int level = std::clamp(meter.scoreValue - 1, 1, static_cast<int>(boostLineColour.size()));
    return boostLineColour[static_cast<size_t>(level - 1)];
}

void checkWin(GameServices& ctx, const PlayField& field, LineState& line, BoostMeter& boost, Blocks& blocks) {
    const auto inPlay = blocks.onField;  // a landing never removes a block, but stay safe
    for (const BlockRef& b : inPlay) {
        const Bar* target = targetBar(field, line, *b);
        if (target) line.currentLine = target;
        const bool onLine = target && hasCollided(b->obj.get(), target->obj.get());
        // Per block: a landing earlier in this check may have completed a level.
        if (!b->lost) colourFeedback(field, *b, onLine, lineColour(field, boost));
        // A sideways speed of 3.9 lands, 4 does not. `onLine` is false when the block has no
        // target bar, so `land` runs only after `currentLine` was set for this block.
        if (!b->win && sidewaysSpeed(*b) < kLandingSpeed && !b->isPushed && onLine)
            land(ctx, field, line, boost, blocks, *b);
    }
}

void winTransitions(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& boost, Blocks& blocks,
                    Block& b) {
    stopOldestTrail(blocks);
    // Runs before the outline is made, so that a level completed by this landing already shows in
    // the outline's colour. `land` has added the score by then, so a new `scoreValue` counts from
    // the next landing on.
    if (boost.boostStep) boost.boostStep();
    flashOutline(field, boost, blocks, b);
    ctx.playSound(ctx.pointSound01);
    moveOntoLine(field, line, b);
}

void lineJump(GameServices& ctx, const PlayField& field, LineState& line, const BoostMeter& meter) {
    ctx.playSound(field.swishSound);
    ctx.engine.trace.emit("jump", {{"xPosLine", line.xPosLine}, {"lineDirection", line.lineDirection}});
    auto& tr = *field.scope;
    // Copied because `setNextLinePos` overwrites `xPosLine` when the bars arrive, while the cap's
    // correction 80 ms later still needs the target of this jump.
    const double target = line.xPosLine;

    // The bars move as one, the middle one's centre (the line's centre) onto the target; the next
    // jump is prepared when the line (the last bar) arrives.
    for (size_t i = 0; i < line.bars.size(); ++i) {
        const Bar& bar = line.bars[i];
        auto move = engine::timed(kJumpMs, 0, engine::easing::outBack);
        move.x = target + barOffset(line, i);
        // Only the bar that is also `line.line` carries the callback. On every bar it would
        // prepare the next jump three times in the colour mode and raise `movingScore` by 24
        // instead of 8.
        if (bar.obj == line.line) move.onComplete = [&ctx, &field, &line] { setNextLinePos(ctx, field, line); };
        tweenTo(tr, bar.obj, move);
    }
    if (!meter.boostCap) return;  // no boost meter in this mode

    auto barMove = engine::timed(kJumpMs, 0, engine::easing::outBack);
    barMove.x = target;
    tweenTo(tr, meter.boostLine, barMove);

    auto capMove = engine::timed(kJumpMs, 0, engine::easing::outBack);
    capMove.x = target;
    std::weak_ptr<engine::DisplayObject> cap = meter.boostCap;
    capMove.onComplete = [&field, cap, target] {
        // The overshoot can leave it a hair off; put it exactly on the target a moment later.
        field.scope->after(kCapSettleMs, [cap, target] {
            if (auto o = cap.lock()) o->setX(target);
        });
    };
    tweenTo(tr, meter.boostCap, capMove);
}

}  // namespace quillow
