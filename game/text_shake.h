#pragma once
#include <functional>
#include <vector>

#include "engine/display/display.h"
#include "engine/scene/scope.h"

namespace quillow {

// The attention shake of a text: eight moves that alternate a turn to -8 degrees with a step 8 to
// the left and a turn to +8 degrees with a step 8 to the right, each from where the text is; the
// first move takes 20 ms and every further move 10 ms longer. Then the text swings back to no
// rotation at its starting x, taking as long as a ninth move would. Each call runs its own count.
// The tweens belong to `scope`.
void shakeText(engine::Scope& scope, const engine::ObjectRef& text);

inline constexpr int kShakeMoves = 8;
inline constexpr double kShakeFirstMoveMs = 20, kShakeMoveGrowthMs = 10;
inline constexpr double kShakeAngle = 8, kShakeStep = 8;

// Total length of one shake, the return included.
constexpr double shakeDurationMs() {
    double total = 0;
    for (int i = 0; i <= kShakeMoves; ++i) total += kShakeFirstMoveMs + i * kShakeMoveGrowthMs;
    return total;
}

}  // namespace quillow
