#pragma once
#include <string>
#include <vector>

#include "engine/physics/physics.h"

namespace quillow::finger_shapes {

// The two finger shapes, each as two convex fixtures (a flared tip and a straight shaft) around
// the centre of the finger image, scaled by `scale`. Throws std::invalid_argument for a name
// that is not a finger shape ("fingerLeft13" or "fingerRight13").
std::vector<engine::FixtureDef> physicsData(const std::string& shapeName, double scale = 1);

}  // namespace quillow::finger_shapes
