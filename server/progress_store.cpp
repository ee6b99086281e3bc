/*
 * Reads an account's row, judges a sent game against it, and writes the verdict and the account's
 * new standing in one write callback, so that the next game is judged against what this one left.
 * The callbacks answer with a WriteResult, and the judged game travels to `done` beside it. An
 * account must exist through createAsync before addGameAsync takes its games. Lookups by digest or
 * by account go through storage_.read and give nothing when no row matches.
 */
#include "server/progress_store.h"

#include <memory>

namespace quillow::server {

namespace {

using nlohmann::json;

// A NULL column counts as 0; text that is no number makes std::stoll throw.
std::int64_t toInt(const std::optional<std::string>& text) { return text ? std::stoll(*text) : 0; }

// Columns are taken by position, so the indexes must follow the order of kGameColumns.
ProgressGame gameOf(const SqlRow& row) {
    ProgressGame g;
    g.progressId = row[0].value_or("");
    g.number = toInt(row[1]);
    g.score = toInt(row[2]);
    g.carried = toInt(row[3]) != 0;
    g.counts = toInt(row[4]) != 0;
    g.reason = row[5].value_or("");
    g.startProfile = row[6].value_or("");
    return g;
}

constexpr const char* kGameColumns = "progress_id, number, score, carried, counts, reason, start_profile";

}  // namespace

void ProgressStore::createAsync(const std::string& progressId, const std::string& tokenHash, std::int64_t createdAt,
                                bool adoptsFirstStart, Storage::Done done) {
    // Captured by value: the callback may run after the caller's strings are gone.
    storage_.writeAsync(
        [=](SqlDb& db) {
            // A taken id inserts nothing and so returns no row, which tells it apart without an
            // exception. The NULL state is read back as a null profile, that of an account with no
            // games.
            auto made = db.query(
                "INSERT INTO progress (progress_id, token_hash, created_at, games, proven, adopts, state) "
                "VALUES (?, ?, ?, 0, 1, ?, NULL) ON CONFLICT DO NOTHING RETURNING progress_id",
                {progressId, tokenHash, createdAt, std::int64_t{adoptsFirstStart ? 1 : 0}});
            return made.empty() ? WriteResult::nameTaken : WriteResult::ok;
        },
        std::move(done));
}

void ProgressStore::addGameAsync(const std::string& progressId, const std::string& tokenHash, const std::string& digest,
                                 std::int64_t score, const json& start, const json& end,
                                 std::function<void(WriteResult, const ProgressGame&)> done) {
    // Shared by both callbacks: the first fills it, the second hands it to `done`. After notFound
    // or forbidden it is still a default ProgressGame.
    auto judged = std::make_shared<ProgressGame>();
    storage_.writeAsync(
        [=](SqlDb& db) {
            // The lock suffix matters because the row is updated below: two games judged from the
            // same standing would take the same number.
            auto rows = db.query(std::string("SELECT token_hash, games, proven, adopts, state FROM progress WHERE "
                                             "progress_id = ?") +
                                     db.lockSuffix(),
                                 {progressId});
            if (rows.empty()) return WriteResult::notFound;
            if (rows[0][0].value_or("") != tokenHash) return WriteResult::forbidden;
            auto known =
                db.query(std::string("SELECT ") + kGameColumns + " FROM progress_games WHERE digest = ?", {digest});
            // Looked up before judging, so a game sent twice does not move the account on twice.
            if (!known.empty()) {
                *judged = gameOf(known[0]);
                return judged->progressId == progressId ? WriteResult::ok : WriteResult::sameGame;
            }
            ProgressState account;
            account.games = toInt(rows[0][1]);
            account.provenChallenge = toInt(rows[0][2]);
            account.adoptsFirstStart = toInt(rows[0][3]) != 0;
            // Parsing without exceptions: unreadable text gives a discarded value instead of a
            // throw.
            if (rows[0][4]) account.profile = json::parse(*rows[0][4], nullptr, false);
            const ProgressVerdict v = judgeGame(account, start, end);
            *judged = {progressId, v.next.games, score, v.carried, v.counts, v.reason, start.dump()};
            db.exec(
                "INSERT INTO progress_games (digest, progress_id, number, score, carried, counts, reason, "
                "start_profile) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {digest, progressId, judged->number, score, std::int64_t{v.carried ? 1 : 0},
                 std::int64_t{v.counts ? 1 : 0}, v.reason, judged->startProfile});
            // `adopts` is left as it was, so judgeGame is given the flag with every game, along
            // with the number of games so far.
            db.exec("UPDATE progress SET games = ?, proven = ?, state = ? WHERE progress_id = ?",
                    {v.next.games, v.next.provenChallenge, v.next.profile.dump(), progressId});
            return WriteResult::ok;
        },
        [judged, done = std::move(done)](WriteResult result) { done(result, *judged); });
}

std::optional<ProgressGame> ProgressStore::game(const std::string& digest) {
    auto rows =
        storage_.read(std::string("SELECT ") + kGameColumns + " FROM progress_games WHERE digest = ?", {digest});
    if (rows.empty()) return std::nullopt;
    return gameOf(rows[0]);
}

std::optional<std::string> ProgressStore::tokenHashOf(const std::string& progressId) {
    auto rows = storage_.read("SELECT token_hash FROM progress WHERE progress_id = ?", {progressId});
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
}

}  // namespace quillow::server
