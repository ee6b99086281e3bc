/*
 * Plans the line's jumps, measures its outer edges and brings it into place at the start.
 * `setNextLinePos` only stores the plan in `LineState`; `lineJump` carries it out later.
 */
#include "game/line.h"

#include "engine/engine.h"
#include "game/game_state.h"
#include "game/services.h"

namespace quillow {

void setNextLinePos(GameServices& ctx, const PlayField& field, LineState& line) {
    line.movingScore += 8;
    const double x = line.line->x();
    auto& rnd = ctx.engine.random;
    const double near = field.rules.jumpNear, far = field.rules.jumpFar;
    const double left = static_cast<double>(rnd.range(x - far, x - near));
    const double right = static_cast<double>(rnd.range(x + near, x + far));
    const bool takeLeft = rnd.range(1, 2) == 1;
    line.xPosLine = takeLeft ? left : right;
    line.lineDirection = takeLeft ? "left" : "right";

    // In the standard mode a width of 700 gives 700 / 3.5 + 100 = 300: a target at or below 300
    // becomes the right candidate, one at or above 400 the left.
    const double margin = field.width / field.rules.jumpBoundsDivisor + line.blockLength;
    if (line.xPosLine <= margin) {
        line.xPosLine = right;
        line.lineDirection = "right";
    } else if (line.xPosLine >= field.width - margin) {
        line.xPosLine = left;
        line.lineDirection = "left";
    }

    // Comes after the bounds check and overrides it. A line far left after mostly left jumps goes
    // right by 80 to 120 units in the standard mode.
    if (line.directionCounter <= -2 && x <= field.centerX - 60) {
        line.xPosLine = right + 60;
        line.lineDirection = "right";
        line.directionCounter = 0;
    } else if (line.directionCounter >= 2 && x >= field.centerX + 60) {
        line.xPosLine = left - 60;
        line.lineDirection = "left";
        line.directionCounter = 0;
    }
    // Counts the final direction, so a forced jump right leaves the counter at 1.
    line.directionCounter += line.lineDirection == "left" ? -1 : 1;
}

double lineLeftEdge(const LineState& line) {
    const auto& bar = *line.bars.front().obj;
    // Needs at least one bar. With anchor 0.5, width 40 and x 200 the edges are 180 and 220.
    return bar.x() - bar.anchorX * bar.width();
}
double lineRightEdge(const LineState& line) {
    const auto& bar = *line.bars.back().obj;
    return bar.x() + (1 - bar.anchorX) * bar.width();
}

void revealLine(const PlayField& field, const LineState& line) {
    for (const Bar& bar : line.bars) bar.obj->alpha = 1;
    field.scope->after(800, [&field, &line] {
        for (const Bar& bar : line.bars) {
            engine::TweenParams p;
            p.y = field.height;
            p.time = 200;
            field.scope->tween(bar.obj, p);
        }
    });
}

}  // namespace quillow
