#pragma once
// Score records and the storage behind them. One writer thread commits the pending writes in
// groups (one transaction, one upsert per distinct tally key) and acknowledges each write only
// after its commit; reads that need the database use their own read-only connections; ranks are
// answered from memory (RankIndex), kept in step with every commit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/rank_index.h"
#include "server/sql.h"

namespace quillow::server {

// A verified game: the digest of its mode, seed and inputs, its seed, and its recording in Base64.
struct Game {
    std::string digest;
    std::int64_t seed = 0;
    std::string recordingBase64;
};

struct Record {
    std::string objectId;
    std::string username;
    std::int64_t score = 0;
    std::string platform;
    std::optional<std::string> city;
    std::string country;
    std::optional<std::string> userId;  // set on leaderboard entries made by "addScore"
    std::int64_t createdAt = 0;         // Unix seconds
    std::int64_t updatedAt = 0;
    std::string writeTokenHash;  // digest of the token that lets the record's creator update it
    // What replaying the score's recording showed (see verification:: below), and the score it
    // replayed to when it could be replayed.
    std::string verification = "unverified";
    std::optional<std::int64_t> replayedScore;
    // A verified score's game: kept so that no other record can be made with it, and so that it
    // can be watched again. Not read back with the record.
    std::optional<Game> game;
};

// A record's verification: its recording replays to its score on this server's game build
// ("verified"), replays to another score ("rejected"), or could not be checked or was never sent.
namespace verification {
inline constexpr const char* verified = "verified";
inline constexpr const char* unverified = "unverified";
inline constexpr const char* rejected = "rejected";
}  // namespace verification

// Fields a query may name; the column names live in one table in storage.cpp.
enum class Field { objectId, username, score, platform, city, country, userId, verification };

// A query is a conjunction of string equalities and one inclusive score range.
struct StringCondition {
    Field field;
    std::string value;
};
struct Query {
    std::vector<StringCondition> equal;
    std::int64_t scoreMin = INT64_MIN;
    std::int64_t scoreMax = INT64_MAX;
    bool hasScoreRange() const { return scoreMin != INT64_MIN || scoreMax != INT64_MAX; }
    // An equality `verification` = "verified": ranks have a view of their own for it.
    bool verifiedOnly() const;
};

// How a query is answered. Shapes that no index serves are refused rather than left to scan.
enum class QueryPlan {
    rank,     // count by a score range in at most one place (verified records only or all): from memory
    byKey,    // an equality on objectId, username or userId: that index
    byScore,  // a score range alone, or the verified records of one place, highest first: a score index
    refused,
};
QueryPlan planQuery(const Query& query, bool counting);

struct UnsupportedQuery : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RecordUpdate {
    std::optional<std::int64_t> score;
    std::optional<std::string> platform;
    std::optional<std::string> city;
    // The outcome of the recording sent with the change. A new score without one is unverified.
    std::optional<std::string> verification;
    std::optional<std::int64_t> replayedScore;
    std::optional<Game> game;  // with a verified score
};

struct User {
    std::string objectId;
    std::string username;
    std::string passwordHash;
    std::int64_t createdAt = 0;
};

enum class WriteResult {
    ok,
    notFound,
    nameTaken,
    forbidden,  // an update without its record's write token
    late,       // waited in the queue past its deadline; nothing was written
    failed,     // the database refused the transaction; nothing was written
    sameGame,   // the game is already another record's; nothing was written
};

struct StorageOptions {
    int readers = 4;                                        // read-only connections
    int readTimeoutMs = 1000;                               // longest statement on a reader
    int queueDeadlineMs = 5000;                             // a write not started by then is answered "late"
    std::size_t maxBatch = 512;                             // writes per transaction
    std::size_t maxQueue = 20'000;                          // writes waiting; more are answered "late" at once
    std::int64_t walRestartBytes = std::int64_t{64} << 20;  // SQLite: the WAL is started again past this
    // SQLite: tally changes wait in a journal until this many distinct rows (or foldEverySeconds)
    // have gathered, then go into the tally table foldSlice rows (or twice its own, if more) with
    // each group.
    std::size_t foldRows = 65'536;
    int foldEverySeconds = 5;
    std::size_t foldSlice = 256;
    bool sqliteFullSync = true;  // SQLite: every commit synced before it is acknowledged
};

using SqlOpener = std::function<std::unique_ptr<SqlDb>(SqlOpenOptions)>;

class Storage {
public:
    using Done = std::function<void(WriteResult)>;

    // Opens the writer (creating or migrating the schema), the readers and the rank index.
    Storage(SqlOpener open, StorageOptions options = {});
    ~Storage();  // finishes the queued writes first
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Writes, answered on the writer thread after their commit.
    void createAsync(const std::string& cls, const Record& record, Done done);
    void updateAsync(const std::string& cls, const std::string& objectId, const RecordUpdate& change, std::int64_t now,
                     const std::string& writeTokenHash, Done done);
    void addUserAsync(const User& user, Done done);

    // Inside the done callback of a failed write (it runs on the writer thread): the database's
    // reason, for the log.
    static const std::string& failureCause();

    // The same, waiting for the answer.
    WriteResult create(const std::string& cls, const Record& record);
    WriteResult update(const std::string& cls, const std::string& objectId, const RecordUpdate& change,
                       std::int64_t now, const std::string& writeTokenHash);
    WriteResult addUser(const User& user);

    // Reads on a reader connection (they block the calling thread briefly; not on I/O threads).
    std::optional<Record> get(const std::string& cls, const std::string& objectId);
    // Highest scores first, then oldest first. Throws UnsupportedQuery for a refused shape.
    std::vector<Record> find(const std::string& cls, const Query& query, int limit);
    std::optional<User> findUser(const std::string& username);
    std::optional<User> getUser(const std::string& objectId);
    // The record that holds a verified game, by the game's digest.
    std::optional<std::string> gameHolder(const std::string& digest);
    // The recording (Base64) of the verified game behind a record's score, if it has one.
    std::optional<std::string> recordingOf(const std::string& cls, const std::string& objectId);
    // A write of another kind (a player's progress, server/progress_store.cpp): `work` runs on the
    // writer's connection inside a group's transaction (it may run again if the group is retried),
    // and `done` gets its result after the commit.
    void writeAsync(std::function<WriteResult(SqlDb&)> work, Done done);
    // A read of another kind, on a reader connection.
    std::vector<SqlRow> read(const std::string& sql, const std::vector<SqlValue>& params);
    // When this database began to follow players' progress (Unix seconds; schema 10).
    std::int64_t progressSince();
    // Rank-shaped counts come from memory without touching the database; others as find.
    std::int64_t count(const std::string& cls, const Query& query);
    // The rank count alone; nullopt when the query is not rank-shaped.
    std::optional<std::int64_t> countFromMemory(const std::string& cls, const Query& query) const;

    int schemaVersion();
    const char* driverName() const { return driver_.c_str(); }
    // How many times a server has opened this database, this opening included.
    std::int64_t startNumber() const { return startNumber_; }

    static constexpr int kSchemaVersion = 10;

private:
    struct WriteOp;
    class Lease;
    Lease reader();
    void migrate(SqlDb& db);
    void loadRanks(SqlDb& db);
    // SQLite: the journal of tally changes and the folding of it into the tally table.
    struct TallyFold;
    void loadJournal(SqlDb& db, TallyDeltas& counts);
    const TallyDeltas& journalTallies(SqlDb& db, const TallyDeltas& deltas, TallyDeltas& slice);
    void journalCommitted(const TallyDeltas& deltas, const TallyDeltas& slice);
    void enqueue(std::unique_ptr<WriteOp> op);
    void writerLoop();
    void commitBatch(std::vector<std::unique_ptr<WriteOp>>& batch);
    std::vector<WriteResult> runBatch(std::vector<std::unique_ptr<WriteOp>>& batch, TallyDeltas& deltas);
    std::vector<WriteResult> insertRecords(const std::vector<WriteOp*>& creates, TallyDeltas& deltas);
    void insertRecordsBlind(const std::vector<WriteOp*>& creates, TallyDeltas& deltas);
    void writeTallies(SqlDb& db, const TallyDeltas& deltas, TallyDeltas& slice);
    WriteResult execute(WriteOp& op, TallyDeltas& deltas);
    WriteResult createWithGame(SqlDb& db, WriteOp& op, TallyDeltas& deltas);
    bool keepGame(SqlDb& db, const std::string& cls, const std::string& objectId, const Game& game);
    void checkpointLoop();
    // PostgreSQL shared by several servers: each hears the others' tally changes.
    void openListener();
    void listenerLoop();
    void notifyOthers(SqlDb& db, const TallyDeltas& deltas);

    StorageOptions options_;
    SqlOpener open_;
    std::string driver_;
    std::string instance_;  // names this server's own notifications
    std::int64_t startNumber_ = 0;
    std::unique_ptr<SqlDb> writer_;
    RankIndex ranks_;
    std::unique_ptr<TallyFold> fold_;  // SQLite only; the writer's
    int carefulGroups_ = 0;            // the writer's: see runBatch

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<std::unique_ptr<WriteOp>> queue_;
    bool stopping_ = false;
    std::thread writerThread_;

    std::mutex readersMutex_;
    std::condition_variable readerFree_;
    std::vector<std::unique_ptr<SqlDb>> readers_;

    // SQLite only: checkpoints run here, not inside a commit.
    std::unique_ptr<SqlDb> checkpointer_;
    std::thread checkpointThread_;
    std::condition_variable checkpointWake_;
    // Under queueMutex_: a group is being written, and how many were begun; a pass is due; the
    // WAL's length after the last commit, and its bound; the writer pausing before its next group
    // (past the bound, see checkpointLoop) until walPauseUntil_, or until a pass has copied
    // everything so that the next group starts the WAL again.
    bool writing_ = false;
    std::uint64_t groupsStarted_ = 0;
    bool checkpointDue_ = false;
    std::int64_t walFrames_ = 0;
    std::int64_t walBoundFrames_ = 0;
    std::chrono::steady_clock::time_point walPauseUntil_{};
    bool walCaughtUp_ = false;

    bool shared_ = false;  // PostgreSQL: other servers may share the database
    std::mutex reloadMutex_;
    std::unique_ptr<SqlDb> listener_;
    std::thread listenerThread_;
    std::string startSnapshot_;  // changes visible in it were loaded with the tallies
};

std::unique_ptr<Storage> openStorage(const std::string& databaseUrl, const std::string& sqlitePath,
                                     StorageOptions options = {});

}  // namespace quillow::server
