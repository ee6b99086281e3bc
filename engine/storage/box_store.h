#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace engine {

// Replaces `path` with `bytes` crash-safely: a temporary file beside it, written whole and flushed,
// renamed over the old file, then the folder flushed. On failure the old file is left as it was and
// `error` says why.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// Moves a damaged file out of the way under a dated name beside it (scores.json ->
// scores.damaged-20270104-063000.json, never over an earlier one). The new path, or "" with
// `error` set when it could not be moved.
std::string moveAside(const std::string& path, std::string& error);

// A named persistent box, saved whole as one JSON file in the data folder.
// Saving is crash-safe: temporary file, flush, rename over the old file, flush the folder. A save
// whose bytes are those the file already holds writes nothing.
// Only a file that does not exist is a first launch (an empty box). A file that is there but cannot
// be read (permissions, an I/O error, a folder or FIFO in its place) yields an empty box too, and is
// never written over: from then on the box is not saved (`unreadable()` says why, logged once).
// A damaged or oversized file is moved aside under a dated name and yields an empty box (logged once).
// A failed save keeps the last good file and reports false (logged once per run).
class BoxStore {
public:
    BoxStore(std::string dataDir, std::string name);
    nlohmann::json load();  // always an object
    bool save(const nlohmann::json& box);
    std::string path() const;
    // From now on the box lives in memory only: save() keeps it and writes nothing, load() gives
    // the last one saved (at first an empty box). A replayed game's player is one: replaying must
    // not pay a new file and two flushes for every save, nor leave files behind.
    void keepInMemory() { inMemory_ = true; }
    bool lastLoadWasDamaged() const { return damaged_; }
    std::string movedAsidePath() const { return movedAside_; }
    // Why the stored box could not be read ("" when it could, or there was none): saves are refused.
    const std::string& unreadable() const { return unreadable_; }
    // Why the last save failed ("" after a good one).
    const std::string& saveError() const { return saveError_; }

private:
    bool refuse(const std::string& why);
    std::string dir_, name_;
    bool damaged_ = false;
    bool saveFailureLogged_ = false;
    std::string movedAside_;
    std::string unreadable_;
    std::string saveError_;
    bool inMemory_ = false;
    nlohmann::json held_ = nlohmann::json::object();  // the box, when kept in memory
};

}  // namespace engine
