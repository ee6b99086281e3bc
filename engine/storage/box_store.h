#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace engine {

// A named persistent box, saved whole as one JSON file in the data folder.
// Saving is crash-safe: temporary file, flush, rename over the old file, flush the folder.
// A failed save keeps the last good file and reports false (logged once per run).
// A damaged file is moved aside under a dated name and yields an empty box (logged once).
class BoxStore {
public:
    BoxStore(std::string dataDir, std::string name);
    nlohmann::json load();  // always an object
    bool save(const nlohmann::json& box);
    std::string path() const;
    bool lastLoadWasDamaged() const { return damaged_; }
    std::string movedAsidePath() const { return movedAside_; }

private:
    std::string dir_, name_;
    bool damaged_ = false;
    bool saveFailureLogged_ = false;
    std::string movedAside_;
};

}  // namespace engine
