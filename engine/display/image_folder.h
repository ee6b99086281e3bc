#pragma once
#include <string>
#include <unordered_map>
#include <utility>

namespace engine {

// Where an engine finds its pictures, and their natural sizes. One per engine: two engines in one
// process may read their pictures from different folders.
class ImageFolder {
public:
    explicit ImageFolder(std::string root = "assets") : root_(std::move(root)) {}
    const std::string& root() const { return root_; }
    void setRoot(std::string root) {
        root_ = std::move(root);
        sizes_.clear();
    }
    // Natural size of `file` (1x pixels), read from its PNG header under the folder (once: every
    // new block shows the same picture). False when the file is missing or is not a PNG.
    bool size(const std::string& file, int& w, int& h) const;

private:
    std::string root_;
    mutable std::unordered_map<std::string, std::pair<int, int>> sizes_;  // by path
};

}  // namespace engine
