#pragma once
#include <string>
#include <vector>

#include "engine/core/trace.h"

// The lines of the trace kept in memory whose event is `name`, in order.
inline std::vector<nlohmann::json> traceEvents(const engine::Trace& trace, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& l : trace.lines())
        if (l["event"] == name) out.push_back(l);
    return out;
}
