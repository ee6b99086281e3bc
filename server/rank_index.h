#pragma once
// Ranks from memory: how many records of a class in a place hold a score in a range. Counts per
// (class, scope, place) live in a chunked sorted list of (score, count) with a Fenwick tree over the
// chunk totals, so a count costs O(log n + chunk size) however widely the scores spread.
// The tally tables in the database stay the durable truth; this is rebuilt from them at start.
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillow::server {

// How many records of `cls` in (`scope`, `place`) hold `score` changed by `n`.
struct TallyKey {
    std::string cls, scope, place;
    std::int64_t score = 0;
    bool operator<(const TallyKey& o) const {
        return std::tie(cls, scope, place, score) < std::tie(o.cls, o.scope, o.place, o.score);
    }
    bool operator==(const TallyKey& o) const = default;
};
// Sorted by key: the order in which writers take tally rows, so two writers never wait on each other in a cycle.
using TallyDeltas = std::map<TallyKey, std::int64_t>;

// Counts for one (class, scope, place).
class ScoreCounts {
public:
    void add(std::int64_t score, std::int64_t n);
    std::int64_t atLeast(std::int64_t score) const;  // records with a score >= `score`
    bool empty() const { return chunks_.empty(); }

private:
    struct Chunk {
        std::vector<std::pair<std::int64_t, std::int64_t>> entries;  // ascending score, count != 0
        std::int64_t sum = 0;
    };
    static constexpr std::size_t kChunk = 256;
    std::size_t chunkFor(std::int64_t score) const;  // first chunk whose last score >= score
    void rebuildTree();
    void treeAdd(std::size_t chunk, std::int64_t n);
    std::int64_t treePrefix(std::size_t chunks) const;  // sum of the first `chunks` chunks

    std::vector<Chunk> chunks_;
    std::vector<std::int64_t> tree_;
    std::int64_t total_ = 0;
};

class RankIndex {
public:
    void apply(const TallyDeltas& deltas);
    // Records of `cls` in (`scope`, `place`) with lo <= score <= hi.
    std::int64_t count(const std::string& cls, const std::string& scope, const std::string& place, std::int64_t lo,
                       std::int64_t hi) const;
    // Replaces everything with these counts (built aside, swapped in at once).
    void reset(const TallyDeltas& counts);

private:
    static std::string placeKey(const std::string& cls, const std::string& scope, const std::string& place);
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, ScoreCounts> places_;
};

}  // namespace quillow::server
