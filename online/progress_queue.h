#pragma once
// Every finished game goes to the player's progress account on the score server, which replays
// an account's games in the order they were played and ranks a score as verified only when its
// game started where the games before it left the player (docs/server.md, "A player's progress").
// Games wait here until the server has them: one file each, the recording's bytes, in a folder of
// the data folder (not in the profile, which is written whole at every save), sent oldest first.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "online/mod_halvern.h"

namespace quillow {

class ProgressQueue {
public:
    // About 360 KB of recordings: weeks of play between two visits online. Past it the oldest
    // waiting game is dropped: the server then misses a game, the next one's start does not follow
    // from what it has, and that game ranks unverified (and a boost level reached in the dropped
    // games only once later games have earned it again). The newest games are kept: the best
    // score to upload is most likely among them.
    static constexpr std::size_t kMaxGames = 256;

    explicit ProgressQueue(std::string folder, std::size_t maxGames = kMaxGames);
    // Keeps a finished game's recording (the file's bytes) at the end of the queue, dropping the
    // oldest when full. False, with the reason, when it could not be written.
    bool add(const std::string& recording, std::string& error);
    // The waiting games' files, oldest first.
    std::vector<std::string> games() const;
    std::size_t size() const { return games().size(); }
    // The game has reached the server (or was refused for good): it leaves the queue.
    void remove(const std::string& file);
    // A waiting game's bytes. One that cannot be read, or is larger than any recording the game
    // keeps, is dropped from the queue with a log line (false): it would never reach the server.
    bool read(const std::string& file, std::string& recording);
    static constexpr std::size_t kMaxGameBytes = 4 << 20;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::size_t maxGames_;
};

// The player's account there: its id and the token that lets only this profile add games to it.
struct ProgressAccount {
    std::string id, token;
    bool empty() const { return id.empty() || token.empty(); }
};

// What one visit's sending did.
struct ProgressRound {
    int sent = 0;              // games the server took (judged, or refused for good)
    std::size_t waiting = 0;   // games still in the queue
    bool accountLost = false;  // the server knows no such account (or not its token): a new one is made next time
    std::string stoppedBy;     // why sending stopped before the queue was empty (offline, busy), if it did
};

// Sends the queue: makes the account first when `account` is empty (with `olderRecord`, the name,
// class and write token of the player's record, so that an account older than progress on the
// server may bring its progress), then each game oldest first, one at a time. A busy or unreachable
// server ends the round; the rest waits for the next visit. `madeAccount` runs once the server
// has made the account (keep it in the profile); `done` at the end.
void sendProgress(Halvern& halvern, std::shared_ptr<ProgressQueue> queue, ProgressAccount account,
                  std::optional<nlohmann::json> olderRecord, std::function<void(const ProgressAccount&)> madeAccount,
                  std::function<void(const ProgressRound&)> done);

}  // namespace quillow
