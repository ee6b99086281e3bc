#include "game/line.h"

#include "game/game_state.h"

namespace quillow {

void setNextLinePos(AppContext& ctx, const PlayField& field, LineState& g) {
    g.movingScore += 8;
    const double x = g.line->x();
    auto& rnd = ctx.engine.random;
    const double near = field.rules.jumpNear, far = field.rules.jumpFar;
    const double left = static_cast<double>(rnd.range(x - far, x - near));
    const double right = static_cast<double>(rnd.range(x + near, x + far));
    const bool takeLeft = rnd.range(1, 2) == 1;
    g.xPosLine = takeLeft ? left : right;
    g.lineDirection = takeLeft ? "left" : "right";

    const double margin = field._w / field.rules.jumpBoundsDivisor + g.brickLength;
    if (g.xPosLine <= margin) {
        g.xPosLine = right;
        g.lineDirection = "right";
    } else if (g.xPosLine >= field._w - margin) {
        g.xPosLine = left;
        g.lineDirection = "left";
    }

    if (g.directionCounter <= -2 && x <= field.centerX - 60) {
        g.xPosLine = right + 60;
        g.lineDirection = "right";
        g.directionCounter = 0;
    } else if (g.directionCounter >= 2 && x >= field.centerX + 60) {
        g.xPosLine = left - 60;
        g.lineDirection = "left";
        g.directionCounter = 0;
    }
    g.directionCounter += g.lineDirection == "left" ? -1 : 1;
}

double lineLeftEdge(const LineState& line) {
    const auto& bar = *line.lineTable.front().obj;
    return bar.x() - bar.anchorX * bar.width();
}
double lineRightEdge(const LineState& line) {
    const auto& bar = *line.lineTable.back().obj;
    return bar.x() + (1 - bar.anchorX) * bar.width();
}

void revealLine(GameState& g) {
    for (const Bar& bar : g.lineTable) bar.obj->alpha = 1;
    g.scope->after(800, [&g] {
        for (const Bar& bar : g.lineTable) {
            engine::TweenParams p;
            p.y = g._h;
            p.time = 200;
            g.scope->tween(bar.obj, p);
        }
    });
}

}  // namespace quillow
