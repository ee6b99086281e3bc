#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace engine {

// Replaces `path` with `bytes` crash-safely: a temporary file beside it, written whole and flushed,
// renamed over the old file, then the folder flushed. On failure the old file is left as it was and
// `error` says why.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// A named persistent box, saved whole as one JSON file in the data folder.
// Saving is crash-safe: temporary file, flush, rename over the old file, flush the folder. A save
// whose bytes are those the file already holds writes nothing.
// A failed save keeps the last good file and reports false (logged once per run).
// A damaged file is moved aside under a dated name and yields an empty box (logged once).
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

private:
    std::string dir_, name_;
    bool damaged_ = false;
    bool saveFailureLogged_ = false;
    std::string movedAside_;
    bool inMemory_ = false;
    nlohmann::json held_ = nlohmann::json::object();  // the box, when kept in memory
};

}  // namespace engine
