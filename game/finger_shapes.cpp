#include "game/finger_shapes.h"

#include <stdexcept>

namespace quillow::finger_shapes {

namespace {

using Vertices = std::vector<std::pair<double, double>>;

struct ShapePart {
    const char* shape;
    const char* part;
    Vertices vertices;
};

// The tip flares 15 units above and below the drawn finger so it catches blocks at its edges.
const std::vector<ShapePart>& shapeParts() {
    static const std::vector<ShapePart> table = {
        {"fingerLeft13", "tip", {{599, 38.5}, {599, -38.5}, {801, -53.5}, {801, 53.5}}},
        {"fingerLeft13", "shaft", {{-801, 38.5}, {-801, -38.5}, {599, -38.5}, {599, 38.5}}},
        {"fingerRight13", "tip", {{-599, -38.5}, {-599, 38.5}, {-801, 53.5}, {-801, -53.5}}},
        {"fingerRight13", "shaft", {{801, -38.5}, {801, 38.5}, {-599, 38.5}, {-599, -38.5}}},
    };
    return table;
}

}  // namespace

std::vector<engine::FixtureDef> physicsData(const std::string& shapeName, double scale) {
    std::vector<engine::FixtureDef> fixtures;
    for (const ShapePart& p : shapeParts()) {
        if (shapeName != p.shape) continue;
        engine::FixtureDef f;  // density, friction and bounce 0; category 1, mask 65535, group 0
        f.name = p.part;
        for (const auto& [x, y] : p.vertices) f.vertices.emplace_back(x * scale, y * scale);
        fixtures.push_back(std::move(f));
    }
    if (fixtures.empty()) throw std::invalid_argument("no finger shape named \"" + shapeName + "\"");
    return fixtures;
}

}  // namespace quillow::finger_shapes
