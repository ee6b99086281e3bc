/*
 * Keeps score counts per place in memory and answers range counts from them. RankIndex guards its
 * map with a shared mutex: count() calls run side by side, while apply() and the swap in reset()
 * shut everyone else out. Each ScoreCounts holds ascending chunks, none empty between calls. A
 * change within a chunk updates the Fenwick tree in place; adding or removing a chunk shifts the
 * positions after it, so the tree is rebuilt.
 */
#include "server/rank_index.h"

#include <algorithm>
#include <mutex>

namespace quillow::server {

std::size_t ScoreCounts::chunkFor(std::int64_t score) const {
    // Compares last scores, so no chunk may be empty here. With last scores 10, 20 and 30, score
    // 15 gives chunk 1, and 31 gives 3, meaning above them all.
    auto it = std::lower_bound(chunks_.begin(), chunks_.end(), score,
                               [](const Chunk& c, std::int64_t s) { return c.entries.back().first < s; });
    return static_cast<std::size_t>(it - chunks_.begin());
}

void ScoreCounts::rebuildTree() {
    tree_.assign(chunks_.size() + 1, 0);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        tree_[i + 1] += chunks_[i].sum;
        // The parent is the node plus its lowest set bit: node 3 feeds 4, and 4 feeds 8. Each node
        // is complete when reached, so one pass is enough.
        std::size_t parent = (i + 1) + ((i + 1) & -(i + 1));
        if (parent < tree_.size()) tree_[parent] += tree_[i + 1];
    }
}

void ScoreCounts::treeAdd(std::size_t chunk, std::int64_t n) {
    for (std::size_t i = chunk + 1; i < tree_.size(); i += i & -i) tree_[i] += n;
}

std::int64_t ScoreCounts::treePrefix(std::size_t chunks) const {
    std::int64_t sum = 0;
    // Drops the lowest set bit each time: for 6 it adds tree_[6] (chunks 4 and 5) and tree_[4]
    // (chunks 0 to 3).
    for (std::size_t i = chunks; i > 0; i -= i & -i) sum += tree_[i];
    return sum;
}

void ScoreCounts::add(std::int64_t score, std::int64_t n) {
    if (n == 0) return;
    std::size_t c = chunkFor(score);
    if (c == chunks_.size()) {
        // Above every score held: the last chunk takes it, or a new one when there is none.
        if (chunks_.empty()) {
            chunks_.push_back({});
            rebuildTree();
        }
        c = chunks_.size() - 1;
    }
    Chunk& chunk = chunks_[c];
    auto it = std::lower_bound(chunk.entries.begin(), chunk.entries.end(), score,
                               [](const auto& e, std::int64_t s) { return e.first < s; });
    // Counts may go below zero for a while: another server's news can arrive after a later change
    // of our own (a record it made that we then moved), and changes must add up in any order.
    const bool held = it != chunk.entries.end() && it->first == score;
    // A -1 that arrives first is stored as -1, and the later +1 erases the entry, so no zero count
    // stays.
    if (!held)
        chunk.entries.insert(it, {score, n});
    else if (it->second + n != 0)
        it->second += n;
    else
        chunk.entries.erase(it);
    total_ += n;
    chunk.sum += n;
    if (chunk.entries.empty()) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        rebuildTree();
    } else if (chunk.entries.size() > 2 * kChunk) {
        // At 513 entries the lower 256 stay and the upper 257 move to a new chunk right behind,
        // which keeps the order.
        Chunk upper;
        upper.entries.assign(chunk.entries.begin() + kChunk, chunk.entries.end());
        chunk.entries.resize(kChunk);
        for (auto& e : upper.entries) upper.sum += e.second;
        chunk.sum -= upper.sum;
        // The insert may move the chunks in memory, so the reference chunk must not be used after
        // it.
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
        rebuildTree();
    } else {
        treeAdd(c, n);
    }
}

std::int64_t ScoreCounts::atLeast(std::int64_t score) const {
    std::size_t c = chunkFor(score);
    if (c == chunks_.size()) return 0;
    const Chunk& chunk = chunks_[c];
    std::int64_t inChunk = 0;
    for (auto it = chunk.entries.rbegin(); it != chunk.entries.rend() && it->first >= score; ++it)
        inChunk += it->second;
    // Chunks after c count whole. With sums 5, 7 and 4 and c = 1, that is 16 - 12 = 4, plus the
    // matching part of chunk 1.
    return total_ - treePrefix(c + 1) + inChunk;
}

std::string RankIndex::placeKey(const std::string& cls, const std::string& scope, const std::string& place) {
    // Class and scope are fixed names without NUL; the place is last, so keys never collide.
    std::string key;
    key.reserve(cls.size() + scope.size() + place.size() + 2);
    key += cls;
    key += '\0';
    key += scope;
    key += '\0';
    key += place;
    return key;
}

void RankIndex::apply(const TallyDeltas& deltas) {
    std::unique_lock lock(mutex_);
    for (auto& [key, n] : deltas) {
        auto& counts = places_[placeKey(key.cls, key.scope, key.place)];
        counts.add(key.score, n);
        // The erase destroys what counts refers to, so nothing may use it afterwards.
        if (counts.empty()) places_.erase(placeKey(key.cls, key.scope, key.place));
    }
}

std::int64_t RankIndex::count(const std::string& cls, const std::string& scope, const std::string& place,
                              std::int64_t lo, std::int64_t hi) const {
    if (hi < lo) return 0;
    std::shared_lock lock(mutex_);
    auto it = places_.find(placeKey(cls, scope, place));
    if (it == places_.end()) return 0;
    // No score lies above INT64_MAX, and hi + 1 would overflow there.
    std::int64_t above = hi == INT64_MAX ? 0 : it->second.atLeast(hi + 1);
    // Entries that are negative for a while can pull the difference below zero.
    return std::max<std::int64_t>(0, it->second.atLeast(lo) - above);
}

void RankIndex::reset(const TallyDeltas& counts) {
    std::unordered_map<std::string, ScoreCounts> fresh;
    for (auto& [key, n] : counts)
        if (n > 0) fresh[placeKey(key.cls, key.scope, key.place)].add(key.score, n);
    // Taken only for the swap, so readers go on during the build. The lock is released before
    // fresh, now holding the old map, is destroyed.
    std::unique_lock lock(mutex_);
    places_.swap(fresh);
}

}  // namespace quillow::server
