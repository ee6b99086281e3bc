#pragma once
// Players' progress in the database (schema 10): each account's standing after its last game, and
// every game it has sent, judged in the order they arrive (server/progress.h).
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/progress.h"
#include "server/storage.h"

namespace quillow::server {

// One game of an account, as it was judged.
struct ProgressGame {
    std::string progressId;
    std::int64_t number = 0;  // 1 for the account's first game
    std::int64_t score = 0;
    bool carried = false, counts = false;
    std::string reason;
    std::string startProfile;  // the recording's start profile, as compact JSON
};

class ProgressStore {
public:
    explicit ProgressStore(Storage& storage) : storage_(storage) {}

    // A new account; `adoptsFirstStart` for one whose player had records before progress was
    // followed here. `done` runs on the writer thread.
    void createAsync(const std::string& progressId, const std::string& tokenHash, std::int64_t createdAt,
                     bool adoptsFirstStart, Storage::Done done);
    // Judges a replayed game against the account as the writer finds it, and keeps it. A game sent
    // again (its answer was lost) is answered as it was judged; a game another account holds is
    // `sameGame`; an unknown account `notFound`, a wrong token `forbidden`.
    void addGameAsync(const std::string& progressId, const std::string& tokenHash, const std::string& digest,
                      std::int64_t score, const nlohmann::json& start, const nlohmann::json& end,
                      std::function<void(WriteResult, const ProgressGame&)> done);

    // Reads, on a reader connection.
    std::optional<ProgressGame> game(const std::string& digest);
    std::optional<std::string> tokenHashOf(const std::string& progressId);

private:
    Storage& storage_;
};

}  // namespace quillow::server
