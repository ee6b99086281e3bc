#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace engine {

class Clock;

// Trace of game events as JSON Lines: {"t": <game ms>, "event": <name>, ...fields}.
// Disabled (no file) unless a path is given; tests can also read the lines back from memory.
class Trace {
public:
    explicit Trace(const Clock& clock) : clock_(clock) {}
    ~Trace();
    bool open(const std::string& path);  // false when the file cannot be created
    void keepInMemory(bool on) { memory_ = on; }
    void emit(const std::string& event, nlohmann::json fields = nlohmann::json::object());
    const std::vector<nlohmann::json>& lines() const { return lines_; }  // when kept in memory
    void clearMemory() { lines_.clear(); }

private:
    const Clock& clock_;
    FILE* file_ = nullptr;
    bool memory_ = false;
    std::vector<nlohmann::json> lines_;
};

}  // namespace engine
