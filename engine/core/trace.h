#pragma once
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
    // Stops writing: the file is closed and nothing more is kept.
    void close();

    // Observers see every event, written or not, before it is written (recordings follow the
    // game through them). Removal by id.
    using Observer = std::function<void(const std::string& event, const nlohmann::json& fields)>;
    int addObserver(Observer fn);
    void removeObserver(int id);

private:
    const Clock& clock_;
    FILE* file_ = nullptr;
    bool memory_ = false;
    std::vector<nlohmann::json> lines_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
};

}  // namespace engine
