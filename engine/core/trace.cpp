#include "engine/core/trace.h"

#include <cmath>

#include "engine/core/clock.h"

namespace engine {

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

bool Trace::open(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (file_) std::fclose(file_);
    file_ = f;
    return true;
}

void Trace::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    memory_ = false;
}

int Trace::addObserver(Observer fn) {
    observers_.emplace_back(nextObserver_, std::move(fn));
    return nextObserver_++;
}

void Trace::removeObserver(int id) {
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

void Trace::emit(const std::string& event, nlohmann::json fields) {
    if (!observers_.empty()) {
        const auto observers = observers_;  // an observer may remove itself
        for (const auto& [id, fn] : observers) fn(event, fields);
    }
    if (!file_ && !memory_) return;
    nlohmann::json line = nlohmann::json::object();
    // Frame times are sums of 1000/60; rounding to the microsecond keeps the lines readable.
    line["t"] = std::round(clock_.now() * 1000.0) / 1000.0;
    line["event"] = event;
    if (fields.is_object()) {
        for (auto& [k, v] : fields.items()) line[k] = std::move(v);
    }
    if (file_) {
        // One line at a time and flushed, so a trace survives a crash up to its last event.
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(text.c_str(), file_);
        std::fflush(file_);
    }
    if (memory_) lines_.push_back(std::move(line));
}

}  // namespace engine
