#include "server/storage.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <unordered_set>
#include <utility>

namespace quillow::server {
namespace {

using Clock = std::chrono::steady_clock;

// Once the WAL is past its bound the writer pauses after each group, at most kWalPause, for the
// checkpoint pass that lets the WAL start again. Past kWalHardBound times its bound it waits for
// that pass however long it takes (kWalHoldLimit only in case the disk hangs).
constexpr auto kWalPause = std::chrono::milliseconds(20);
constexpr std::int64_t kWalHardBound = 4;
constexpr auto kWalHoldLimit = std::chrono::milliseconds(2000);

const char* column(Field field) {
    static constexpr std::array<std::pair<Field, const char*>, 8> kColumns{{
        {Field::objectId, "object_id"},
        {Field::username, "username"},
        {Field::score, "score"},
        {Field::platform, "platform"},
        {Field::city, "city"},
        {Field::country, "country"},
        {Field::userId, "user_id"},
        {Field::verification, "verification"},
    }};
    for (auto& [f, name] : kColumns)
        if (f == field) return name;
    throw SqlError("unknown field");
}

// Version 1. Each later version appends its own statements; a started server applies the missing ones.
const std::vector<std::string> kSchemaV1 = {
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over three lines
    "CREATE TABLE records (object_id TEXT PRIMARY KEY, class TEXT NOT NULL, username TEXT NOT NULL, "
    "score BIGINT NOT NULL, platform TEXT NOT NULL, city TEXT, country TEXT NOT NULL, user_id TEXT, "
    "created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)",
    // Account records have one name per class; leaderboard entries repeat their player's name.
    "CREATE UNIQUE INDEX records_name ON records (class, username) WHERE class <> 'Leaderboard'",
    "CREATE INDEX records_class_score ON records (class, score)",
    // Lookups by name; the partial unique index above cannot serve them.
    "CREATE INDEX records_class_username ON records (class, username)",
    "CREATE INDEX records_user ON records (user_id)",
    // How many records of a class hold each score, overall ('all'), per city and per country.
    "CREATE TABLE score_tally (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL, "
    "score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, scope, place, score))",
    "CREATE TABLE score_block (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL, "
    "block BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, scope, place, block))",
    "CREATE TABLE users (object_id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, created_at BIGINT NOT NULL)",
};

// Version 2: ranks are counted in memory, so the per-block sums go; records carry the digest of
// their write token (records made before have none and cannot be updated).
const std::vector<std::string> kSchemaV2 = {
    "DROP TABLE score_block",
    "ALTER TABLE records ADD COLUMN write_token TEXT",
};

// Version 3: fewer trees to write per record. Only leaderboard entries carry a user id, so only
// they are indexed by it; SQLite keeps the tallies in their key order (no separate rowid tree).
const std::vector<std::string> kSchemaV3 = {
    "DROP INDEX records_user",
    "CREATE INDEX records_user ON records (user_id) WHERE user_id IS NOT NULL",
};
const std::vector<std::string> kSchemaV3Sqlite = {
    "CREATE TABLE score_tally_v3 (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL, "
    "score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, scope, place, score)) WITHOUT ROWID",
    "INSERT INTO score_tally_v3 SELECT class, scope, place, score, n FROM score_tally",
    "DROP TABLE score_tally",
    "ALTER TABLE score_tally_v3 RENAME TO score_tally",
};

// Version 4: each record keeps what replaying its recording showed. Records made before had
// none sent with them: unverified.
const std::vector<std::string> kSchemaV4 = {
    "ALTER TABLE records ADD COLUMN verification TEXT NOT NULL DEFAULT 'unverified'",
    "ALTER TABLE records ADD COLUMN replayed_score BIGINT",
};

// Version 5: fewer pages written per record. Names in the score classes are looked up through the
// unique index, so the second index on (class, username) only serves leaderboard entries; SQLite
// keeps a record's three tally rows (overall, country, city: same class and score) side by side.
const std::vector<std::string> kSchemaV5 = {
    "DROP INDEX IF EXISTS records_class_username",
    "CREATE INDEX IF NOT EXISTS records_leaderboard_name ON records (username) WHERE class = 'Leaderboard'",
};
const std::vector<std::string> kSchemaV5Sqlite = {
    "CREATE TABLE score_tally_v5 (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL, "
    "score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, score, scope, place)) WITHOUT ROWID",
    "INSERT INTO score_tally_v5 SELECT class, scope, place, score, n FROM score_tally",
    "DROP TABLE score_tally",
    "ALTER TABLE score_tally_v5 RENAME TO score_tally",
};

// Version 6: the starts of servers on this database are counted; each start's number goes into
// the object ids it makes, so that ids can grow with time and still never meet.
const std::vector<std::string> kSchemaV6 = {
    "CREATE TABLE IF NOT EXISTS server_starts (n BIGINT NOT NULL)",
    "INSERT INTO server_starts (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM server_starts)",
};

// Version 7, SQLite: tally changes are journaled with each group (one row appended) and folded
// into score_tally in slices of many rows at once: a row of score_tally sits at a random place,
// and it is written once per fold instead of once per record. score_tally and the changes in the
// journal that tally_fold does not mark as folded are the counts.
const std::vector<std::string> kSchemaV7Sqlite = {
    "CREATE TABLE IF NOT EXISTS tally_journal (entry INTEGER PRIMARY KEY, changes TEXT NOT NULL)",
    // The fold under way covers the journal's entries up to round_end; the rows up to
    // folded_through (in score_tally's key order) are in score_tally. NULL: none under way.
    "CREATE TABLE IF NOT EXISTS tally_fold (round_end BIGINT NOT NULL, folded_through TEXT)",
    "INSERT INTO tally_fold (round_end) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM tally_fold)",
};

// Version 8: verified games are kept, one row each, so that no second record is made with one
// (the digest of its mode, seed and inputs is the key) and so that a record's game can be watched
// again (its recording, in Base64; an older game of the record keeps its row without it). Lists
// by score over verified records alone have an index of their own.
const std::vector<std::string> kSchemaV8 = {
    "CREATE TABLE IF NOT EXISTS games (digest TEXT PRIMARY KEY, class TEXT NOT NULL, object_id TEXT NOT NULL, "
    "seed BIGINT NOT NULL, recording TEXT)",
    "CREATE INDEX IF NOT EXISTS games_record ON games (object_id)",
    "CREATE INDEX IF NOT EXISTS records_verified_score ON records (class, score) WHERE verification = 'verified'",
};

// Schema 9: the best verified records of a city or a country (the games players can watch), each
// from an index of its own rather than a walk down every verified score.
const std::vector<std::string> kSchemaV9 = {
    "CREATE INDEX IF NOT EXISTS records_verified_city ON records (class, city, score) WHERE verification = 'verified'",
    "CREATE INDEX IF NOT EXISTS records_verified_country ON records (class, country, score) "
    "WHERE verification = 'verified'",
};

// Schema 10: each player's progress (server/progress_store.cpp): the account, where its last game
// left it, and every game it has sent, by the digest of the whole recording; and when this
// database began to follow progress, which an account older than that may adopt once.
const std::vector<std::string> kSchemaV10 = {
    "CREATE TABLE IF NOT EXISTS progress (progress_id TEXT PRIMARY KEY, token_hash TEXT NOT NULL, "
    "created_at BIGINT NOT NULL, games BIGINT NOT NULL, proven BIGINT NOT NULL, adopts INTEGER NOT NULL, state TEXT)",
    "CREATE TABLE IF NOT EXISTS progress_games (digest TEXT PRIMARY KEY, progress_id TEXT NOT NULL, "
    "number BIGINT NOT NULL, score BIGINT NOT NULL, carried INTEGER NOT NULL, counts INTEGER NOT NULL, "
    "reason TEXT NOT NULL, start_profile TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS progress_games_account ON progress_games (progress_id, number)",
    "CREATE TABLE IF NOT EXISTS progress_since (since BIGINT NOT NULL)",
};

const char* kRecordColumns =
    "object_id, username, score, platform, city, country, user_id, created_at, updated_at, write_token, "
    "verification, replayed_score";

std::int64_t toInt(const std::optional<std::string>& text) { return text ? std::stoll(*text) : 0; }

Record toRecord(const SqlRow& row) {
    Record r;
    r.objectId = row[0].value_or("");
    r.username = row[1].value_or("");
    r.score = toInt(row[2]);
    r.platform = row[3].value_or("");
    r.city = row[4];
    r.country = row[5].value_or("");
    r.userId = row[6];
    r.createdAt = toInt(row[7]);
    r.updatedAt = toInt(row[8]);
    r.writeTokenHash = row[9].value_or("");
    r.verification = row[10].value_or(verification::unverified);
    if (row[11]) r.replayedScore = toInt(row[11]);
    return r;
}

SqlValue optionalText(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(nullptr); }
SqlValue optionalNumber(const std::optional<std::int64_t>& n) { return n ? SqlValue(*n) : SqlValue(nullptr); }

// Verified records count a second time under these scopes: the ranks among verified scores.
constexpr const char* kVerifiedScope = "verified:";

// The tally rows one record counts in: overall, its country, and its city when it has one; and
// the same again among verified records when it is one.
void tally(TallyDeltas& deltas, const std::string& cls, const Record& r, std::int64_t n) {
    for (const std::string prefix : {"", kVerifiedScope}) {
        if (!prefix.empty() && r.verification != verification::verified) break;
        deltas[{cls, prefix + "all", "", r.score}] += n;
        deltas[{cls, prefix + "country", r.country, r.score}] += n;
        if (r.city) deltas[{cls, prefix + "city", *r.city, r.score}] += n;
    }
}

bool isVerifiedCondition(const StringCondition& c) {
    return c.field == Field::verification && c.value == verification::verified;
}

// Appends " AND ..." for every condition and binds its values.
void appendConditions(const Query& query, std::string& sql, std::vector<SqlValue>& params) {
    for (auto& c : query.equal) {
        // Written out, so that the planner may take the index of verified records.
        if (isVerifiedCondition(c)) {
            sql += " AND verification = 'verified'";
            continue;
        }
        sql += " AND ";
        sql += column(c.field);
        sql += " = ?";
        params.emplace_back(c.value);
    }
    if (query.hasScoreRange()) {
        sql += " AND score BETWEEN ? AND ?";
        params.emplace_back(query.scoreMin);
        params.emplace_back(query.scoreMax);
    }
}

constexpr const char* kLeaderboard = "Leaderboard";

bool isPlace(Field f) { return f == Field::city || f == Field::country; }
bool isKey(Field f) { return f == Field::objectId || f == Field::username || f == Field::userId; }

}  // namespace

bool Query::verifiedOnly() const { return std::any_of(equal.begin(), equal.end(), isVerifiedCondition); }

QueryPlan planQuery(const Query& query, bool counting) {
    if (std::any_of(query.equal.begin(), query.equal.end(), [](auto& c) { return isKey(c.field); }))
        return QueryPlan::byKey;
    // Ranks: at most one place, over every record or over the verified ones.
    std::vector<const StringCondition*> places;
    for (auto& c : query.equal)
        if (!isVerifiedCondition(c)) places.push_back(&c);
    if (counting && places.size() <= 1 && (places.empty() || isPlace(places[0]->field))) return QueryPlan::rank;
    if (!counting && places.empty()) return QueryPlan::byScore;
    // The best verified records of one place.
    if (!counting && places.size() == 1 && isPlace(places[0]->field) && query.verifiedOnly() && !query.hasScoreRange())
        return QueryPlan::byScore;
    return QueryPlan::refused;
}

struct Storage::WriteOp {
    enum class Kind { create, update, addUser, other } kind;
    std::string cls;
    Record record;  // create; for update the id
    RecordUpdate change;
    std::int64_t now = 0;
    std::string tokenHash;
    User user;
    std::function<WriteResult(SqlDb&)> work;  // Kind::other
    Done done;
    Clock::time_point queued = Clock::now();

    // Rows are taken in this order within a transaction: creates by name, users by name, updates by id.
    std::tuple<int, const std::string&, const std::string&> orderKey() const {
        if (kind == Kind::addUser) return {1, user.username, user.username};
        if (kind == Kind::create) return {0, cls, record.username};
        if (kind == Kind::other) return {3, cls, record.objectId};
        return {2, cls, record.objectId};
    }
};

class Storage::Lease {
public:
    Lease(Storage& owner, std::unique_ptr<SqlDb> db) : owner_(owner), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept : owner_(other.owner_), db_(std::move(other.db_)) {}
    ~Lease() {
        if (!db_) return;
        std::lock_guard lock(owner_.readersMutex_);
        owner_.readers_.push_back(std::move(db_));
        owner_.readerFree_.notify_one();
    }
    SqlDb* operator->() { return db_.get(); }

private:
    Storage& owner_;
    std::unique_ptr<SqlDb> db_;
};

Storage::Lease Storage::reader() {
    std::unique_lock lock(readersMutex_);
    readerFree_.wait(lock, [this] { return !readers_.empty(); });
    auto db = std::move(readers_.back());
    readers_.pop_back();
    return Lease(*this, std::move(db));
}

Storage::Storage(SqlOpener open, StorageOptions options) : options_(options), open_(std::move(open)) {
    std::random_device random;
    instance_ = std::to_string(random()) + "-" + std::to_string(random());
    writer_ = open_({});
    driver_ = writer_->name();
    migrate(*writer_);
    const bool sqlite = driver_ == "sqlite";
    if (sqlite) {
        // Checkpoints run on their own connection (below), never inside a commit; each commit
        // tells the WAL's length.
        writer_->manageLog();
        // Statistics let the planner pick the name index for lookups by name; a sample is enough.
        writer_->exec("PRAGMA analysis_limit=1000");
        writer_->exec("ANALYZE");
        fold_ = std::make_unique<TallyFold>();
        loadRanks(*writer_);
    } else {
        writer_->exec("ANALYZE records");
        shared_ = true;
        openListener();
        listenerThread_ = std::thread([this] { listenerLoop(); });
    }
    for (int i = 0; i < std::max(1, options_.readers); ++i) readers_.push_back(open_({true, options_.readTimeoutMs}));
    if (sqlite) {
        checkpointer_ = open_({});
        auto page = checkpointer_->query("PRAGMA page_size", {});
        walBoundFrames_ =
            options_.walRestartBytes / std::max<std::int64_t>(512, page.empty() ? 4096 : toInt(page[0][0]));
        checkpointThread_ = std::thread([this] { checkpointLoop(); });
    }
    writerThread_ = std::thread([this] { writerLoop(); });
}

Storage::~Storage() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    checkpointWake_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
    if (checkpointThread_.joinable()) checkpointThread_.join();
    if (listenerThread_.joinable()) listenerThread_.join();
}

template <class Fn>
static auto inWriteTransaction(SqlDb& db, Fn&& fn) {
    db.beginWrite();
    try {
        auto result = fn();
        db.commit();
        return result;
    } catch (...) {
        db.rollback();
        throw;
    }
}

void Storage::migrate(SqlDb& db) {
    db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    inWriteTransaction(db, [&] {
        auto rows = db.query(std::string("SELECT version FROM schema_version") + db.lockSuffix(), {});
        int version = rows.empty() ? 0 : static_cast<int>(toInt(rows[0][0]));
        if (version > kSchemaVersion) throw SqlError("database schema is newer than this server");
        if (version < 1)
            for (auto& statement : kSchemaV1) db.exec(statement);
        if (version < 2)
            for (auto& statement : kSchemaV2) db.exec(statement);
        if (version < 3) {
            for (auto& statement : kSchemaV3) db.exec(statement);
            if (std::string(db.name()) == "sqlite")
                for (auto& statement : kSchemaV3Sqlite) db.exec(statement);
        }
        if (version < 4)
            for (auto& statement : kSchemaV4) db.exec(statement);
        if (version < 5) {
            for (auto& statement : kSchemaV5) db.exec(statement);
            if (std::string(db.name()) == "sqlite")
                for (auto& statement : kSchemaV5Sqlite) db.exec(statement);
        }
        if (version < 6)
            for (auto& statement : kSchemaV6) db.exec(statement);
        if (version < 7 && std::string(db.name()) == "sqlite")
            for (auto& statement : kSchemaV7Sqlite) db.exec(statement);
        if (version < 8)
            for (auto& statement : kSchemaV8) db.exec(statement);
        if (version < 9)
            for (auto& statement : kSchemaV9) db.exec(statement);
        if (version < 10) {
            for (auto& statement : kSchemaV10) db.exec(statement);
            db.exec(
                "INSERT INTO progress_since (since) SELECT CAST(? AS BIGINT) WHERE NOT EXISTS "
                "(SELECT 1 FROM progress_since)",
                {static_cast<std::int64_t>(std::time(nullptr))});
        }
        if (rows.empty())
            db.exec("INSERT INTO schema_version (version) VALUES (?)", {std::int64_t{kSchemaVersion}});
        else
            db.exec("UPDATE schema_version SET version = ?", {std::int64_t{kSchemaVersion}});
        auto started = db.query("UPDATE server_starts SET n = n + 1 RETURNING n", {});
        startNumber_ = started.empty() ? 0 : toInt(started[0][0]);
        return 0;
    });
}

void Storage::loadRanks(SqlDb& db) {
    TallyDeltas all;
    for (auto& row : db.query("SELECT class, scope, place, score, n FROM score_tally WHERE n > 0", {}))
        all[{row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), toInt(row[3])}] = toInt(row[4]);
    if (fold_) loadJournal(db, all);
    ranks_.reset(all);
}

// ---- the tally journal (SQLite) ----------------------------------------------------------------
//
// Each group appends its tally changes to tally_journal as one row. They gather in memory (`next`)
// until foldRows distinct tally rows (or foldEverySeconds) are due; then they become the round
// being folded, and each later group writes the next foldSlice of its rows, in score_tally's key
// order, into score_tally, marking in tally_fold how far it got; the group that writes the last of
// them deletes the round's journal entries. So a page of score_tally is written once per round for
// all the rows on it, instead of once for each record, and a crash anywhere leaves score_tally plus
// the unfolded journal equal to the records.

namespace {
// score_tally's primary key order on SQLite: (class, score, scope, place).
struct InTallyOrder {
    bool operator()(const TallyKey& a, const TallyKey& b) const {
        return std::tie(a.cls, a.score, a.scope, a.place) < std::tie(b.cls, b.score, b.scope, b.place);
    }
};

nlohmann::json keyJson(const TallyKey& key) { return {key.cls, key.scope, key.place, key.score}; }
TallyKey jsonKey(const nlohmann::json& j) {
    return {j.at(0).get<std::string>(), j.at(1).get<std::string>(), j.at(2).get<std::string>(),
            j.at(3).get<std::int64_t>()};
}
}  // namespace

struct Storage::TallyFold {
    using Rows = std::map<TallyKey, std::int64_t, InTallyOrder>;
    Rows round;                  // what is left to fold of the round under way
    std::int64_t roundEnd = 0;   // its last journal entry
    Rows next;                   // journaled since
    std::int64_t lastEntry = 0;  // the journal's last entry
    Clock::time_point roundStarted = Clock::now();
    // Written by the running group, taken on its commit.
    std::int64_t stagedEntry = 0;
    bool stagedRoundDone = false;
};

void Storage::loadJournal(SqlDb& db, TallyDeltas& counts) {
    TallyFold& fold = *fold_;
    auto state = db.query("SELECT round_end, folded_through FROM tally_fold", {});
    std::optional<TallyKey> foldedThrough;
    if (!state.empty()) {
        fold.roundEnd = toInt(state[0][0]);
        if (state[0][1]) foldedThrough = jsonKey(nlohmann::json::parse(*state[0][1]));
    }
    fold.lastEntry = fold.roundEnd;
    for (auto& row : db.query("SELECT entry, changes FROM tally_journal ORDER BY entry", {})) {
        const std::int64_t entry = toInt(row[0]);
        fold.lastEntry = std::max(fold.lastEntry, entry);
        const bool inRound = entry <= fold.roundEnd;
        for (auto& change : nlohmann::json::parse(row[1].value_or("[]"))) {
            const TallyKey key = jsonKey(change);
            // Already in score_tally.
            if (inRound && foldedThrough && !InTallyOrder()(*foldedThrough, key)) continue;
            const std::int64_t n = change.at(4).get<std::int64_t>();
            counts[key] += n;
            (inRound ? fold.round : fold.next)[key] += n;
        }
    }
    for (auto* rows : {&fold.round, &fold.next}) std::erase_if(*rows, [](auto& row) { return row.second == 0; });
}

// Inside the group's transaction: appends the group's changes to the journal and gives the slice of
// the round under way that goes into score_tally with them.
const TallyDeltas& Storage::journalTallies(SqlDb& db, const TallyDeltas& deltas, TallyDeltas& slice) {
    TallyFold& fold = *fold_;
    fold.stagedEntry = 0;
    fold.stagedRoundDone = false;
    nlohmann::json changes = nlohmann::json::array();
    for (auto& [key, n] : deltas)
        if (n != 0) changes.push_back({key.cls, key.scope, key.place, key.score, n});
    if (!changes.empty()) {
        fold.stagedEntry = fold.lastEntry + 1;
        db.exec("INSERT INTO tally_journal (entry, changes) VALUES (?, ?)", {fold.stagedEntry, changes.dump()});
    }
    if (fold.round.empty()) return slice;
    // Twice what the group journaled at least, so that folding keeps ahead of journaling.
    const std::size_t rows = std::max({std::size_t{1}, options_.foldSlice, 2 * changes.size()});
    auto it = fold.round.begin();
    for (std::size_t i = 0; i < rows && it != fold.round.end(); ++i, ++it) slice.insert(*it);
    if (it == fold.round.end()) {
        fold.stagedRoundDone = true;
        db.exec("DELETE FROM tally_journal WHERE entry <= ?", {fold.roundEnd});
        db.exec("UPDATE tally_fold SET round_end = ?, folded_through = NULL", {fold.roundEnd});
    } else {
        db.exec("UPDATE tally_fold SET round_end = ?, folded_through = ?",
                {fold.roundEnd, keyJson(std::prev(it)->first).dump()});
    }
    return slice;
}

// After the group's commit: what it journaled and folded, and maybe the start of the next round.
void Storage::journalCommitted(const TallyDeltas& deltas, const TallyDeltas& slice) {
    TallyFold& fold = *fold_;
    for (auto& [key, n] : slice) fold.round.erase(key);
    if (fold.stagedEntry != 0) {
        fold.lastEntry = fold.stagedEntry;
        for (auto& [key, n] : deltas)
            if (n != 0 && (fold.next[key] += n) == 0) fold.next.erase(key);
    }
    const auto now = Clock::now();
    if (fold.round.empty() && !fold.next.empty() &&
        (fold.next.size() >= options_.foldRows ||
         now - fold.roundStarted >= std::chrono::seconds(options_.foldEverySeconds))) {
        fold.round = std::move(fold.next);
        fold.next.clear();
        fold.roundEnd = fold.lastEntry;
        fold.roundStarted = now;
    }
}

int Storage::schemaVersion() {
    auto rows = reader()->query("SELECT version FROM schema_version", {});
    return rows.empty() ? 0 : static_cast<int>(toInt(rows[0][0]));
}

// ---- writes ------------------------------------------------------------------------------------

void Storage::enqueue(std::unique_ptr<WriteOp> op) {
    {
        std::lock_guard lock(queueMutex_);
        if (!stopping_ && queue_.size() < options_.maxQueue) {
            queue_.push_back(std::move(op));
            queued_.notify_one();
            return;
        }
    }
    op->done(WriteResult::late);
}

void Storage::createAsync(const std::string& cls, const Record& record, Done done) {
    auto op = std::make_unique<WriteOp>();
    op->kind = WriteOp::Kind::create;
    op->cls = cls;
    op->record = record;
    op->done = std::move(done);
    enqueue(std::move(op));
}

void Storage::updateAsync(const std::string& cls, const std::string& objectId, const RecordUpdate& change,
                          std::int64_t now, const std::string& writeTokenHash, Done done) {
    auto op = std::make_unique<WriteOp>();
    op->kind = WriteOp::Kind::update;
    op->cls = cls;
    op->record.objectId = objectId;
    op->change = change;
    op->now = now;
    op->tokenHash = writeTokenHash;
    op->done = std::move(done);
    enqueue(std::move(op));
}

void Storage::writeAsync(std::function<WriteResult(SqlDb&)> work, Done done) {
    auto op = std::make_unique<WriteOp>();
    op->kind = WriteOp::Kind::other;
    op->work = std::move(work);
    op->done = std::move(done);
    enqueue(std::move(op));
}

std::vector<SqlRow> Storage::read(const std::string& sql, const std::vector<SqlValue>& params) {
    return reader()->query(sql, params);
}

std::int64_t Storage::progressSince() {
    auto rows = reader()->query("SELECT since FROM progress_since", {});
    return rows.empty() ? 0 : toInt(rows[0][0]);
}

void Storage::addUserAsync(const User& user, Done done) {
    auto op = std::make_unique<WriteOp>();
    op->kind = WriteOp::Kind::addUser;
    op->user = user;
    op->done = std::move(done);
    enqueue(std::move(op));
}

namespace {
template <class Submit>
WriteResult waitFor(Submit&& submit) {
    std::promise<WriteResult> answer;
    auto result = answer.get_future();
    submit([&answer](WriteResult r) { answer.set_value(r); });
    return result.get();
}
}  // namespace

WriteResult Storage::create(const std::string& cls, const Record& record) {
    return waitFor([&](Done done) { createAsync(cls, record, std::move(done)); });
}
WriteResult Storage::update(const std::string& cls, const std::string& objectId, const RecordUpdate& change,
                            std::int64_t now, const std::string& writeTokenHash) {
    return waitFor([&](Done done) { updateAsync(cls, objectId, change, now, writeTokenHash, std::move(done)); });
}
WriteResult Storage::addUser(const User& user) {
    return waitFor([&](Done done) { addUserAsync(user, std::move(done)); });
}

void Storage::writerLoop() {
    for (;;) {
        std::vector<std::unique_ptr<WriteOp>> batch;
        bool restartWal = false;
        {
            std::unique_lock lock(queueMutex_);
            // Past its bound the WAL waits to start again: this thread pauses between groups (see
            // checkpointLoop), until the pause ends or a pass has copied everything.
            for (;;) {
                const bool paused = !walCaughtUp_ && Clock::now() < walPauseUntil_;
                if (stopping_ || (!queue_.empty() && !paused)) break;
                if (paused)
                    queued_.wait_until(lock, walPauseUntil_);
                else
                    queued_.wait(lock);
            }
            if (queue_.empty()) return;  // stopping, and everything queued is done
            while (!queue_.empty() && batch.size() < options_.maxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            writing_ = true;
            ++groupsStarted_;
            restartWal = std::exchange(walCaughtUp_, false);
        }
        if (restartWal) {
            // Everything was copied while this thread waited: RESTART has nothing left to copy or
            // sync; it makes sure no reader still reads the WAL, so that this group starts it again.
            try {
                writer_->exec("PRAGMA busy_timeout=0");
                writer_->exec("PRAGMA wal_checkpoint(RESTART)");
            } catch (const std::exception&) {
                // A reader in the way: a later pass tries again.
            }
            writer_->exec("PRAGMA busy_timeout=5000");
        }
        // A write that waited past its deadline is answered at once: its client has likely given up.
        const auto tooOld = Clock::now() - std::chrono::milliseconds(options_.queueDeadlineMs);
        std::vector<std::unique_ptr<WriteOp>> fresh;
        for (auto& op : batch) {
            if (op->queued < tooOld)
                op->done(WriteResult::late);
            else
                fresh.push_back(std::move(op));
        }
        if (!fresh.empty()) commitBatch(fresh);
        std::lock_guard lock(queueMutex_);
        writing_ = false;
        if (const std::int64_t frames = writer_->logFrames(); frames >= 0) walFrames_ = frames;
        // Past the bound the next group waits a little, for the pass that may let the WAL start
        // again; past the hard bound, for as long as that takes.
        walPauseUntil_ = {};
        if (walBoundFrames_ > 0 && walFrames_ > walBoundFrames_)
            walPauseUntil_ = Clock::now() + (walFrames_ > kWalHardBound * walBoundFrames_ ? kWalHoldLimit : kWalPause);
        checkpointDue_ = true;
        checkpointWake_.notify_all();
    }
}

namespace {
thread_local std::string writeFailureCause;

// Tally rows sent in one statement. A statement is prepared once per row count, so this bounds
// the writer's statement cache as well as the parameters per statement.
constexpr std::size_t kTalliesPerStatement = 64;

// Record rows sent in one statement: one of a few sizes (the largest that fits what is left), so
// that a connection keeps only these seven insert statements prepared.
constexpr std::array<std::size_t, 7> kRecordRows{64, 32, 16, 8, 4, 2, 1};
constexpr std::size_t kRecordParams = 13;  // kRecordColumns and the class

// Groups written the careful way after one whose guess that no name was taken failed.
constexpr int kCarefulGroups = 16;

std::size_t recordRowsFor(std::size_t left) {
    for (std::size_t n : kRecordRows)
        if (n <= left) return n;
    return 1;
}

// "(?, ?, ?), (?, ?, ?)" for rows = 2, columns = 3.
std::string placeholderRows(std::size_t rows, std::size_t columns) {
    std::string row = "(";
    for (std::size_t c = 0; c < columns; ++c) row += c ? ", ?" : "?";
    row += ")";
    std::string out;
    for (std::size_t r = 0; r < rows; ++r) out += (r ? ", " : "") + row;
    return out;
}
}  // namespace

const std::string& Storage::failureCause() { return writeFailureCause; }

// A group's new records go in as a few multi-row inserts on PostgreSQL, sent together (one round
// trip) instead of one statement and round trip per record. A row whose name is taken is skipped,
// not an error, so it does not sink the others: the rows that went in come back by id, and each
// one that did not is told apart (a taken name, or else a taken id).
std::vector<WriteResult> Storage::insertRecords(const std::vector<WriteOp*>& creates, TallyDeltas& deltas) {
    SqlDb& db = *writer_;
    // SQLite runs a statement in process: there, one row a statement is the faster (64-row
    // statements gave about 12 % fewer creates a second).
    const bool oneByOne = driver_ == "sqlite";
    std::vector<SqlStatement> inserts;
    for (std::size_t at = 0; at < creates.size();) {
        const std::size_t n = oneByOne ? 1 : recordRowsFor(creates.size() - at);
        SqlStatement insert{std::string("INSERT INTO records (") + kRecordColumns + ", class) VALUES " +
                                placeholderRows(n, kRecordParams) + " ON CONFLICT DO NOTHING RETURNING object_id",
                            {}};
        insert.params.reserve(n * kRecordParams);
        for (std::size_t i = at; i < at + n; ++i) {
            const Record& r = creates[i]->record;
            insert.params.insert(insert.params.end(),
                                 {r.objectId, r.username, r.score, r.platform, optionalText(r.city), r.country,
                                  optionalText(r.userId), r.createdAt, r.updatedAt, r.writeTokenHash, r.verification,
                                  optionalNumber(r.replayedScore), creates[i]->cls});
        }
        inserts.push_back(std::move(insert));
        at += n;
    }
    std::unordered_set<std::string> stored;
    for (auto& rows : db.queryEach(inserts))
        for (auto& row : rows)
            if (row[0]) stored.insert(*row[0]);

    std::vector<WriteResult> results(creates.size(), WriteResult::failed);
    std::vector<std::size_t> refused;
    std::vector<SqlStatement> named;
    for (std::size_t i = 0; i < creates.size(); ++i) {
        const WriteOp& op = *creates[i];
        if (stored.erase(op.record.objectId) != 0) {
            tally(deltas, op.cls, op.record, +1);
            results[i] = WriteResult::ok;
        } else {
            refused.push_back(i);
            named.push_back({"SELECT 1 FROM records WHERE class = ? AND username = ? AND class <> 'Leaderboard'",
                             {op.cls, op.record.username}});
        }
    }
    if (!named.empty()) {
        auto answers = db.queryEach(named);
        for (std::size_t k = 0; k < refused.size(); ++k)
            results[refused[k]] = answers[k].empty() ? WriteResult::failed : WriteResult::nameTaken;
    }
    return results;
}

// The same rows as plain inserts, left to go out with the commit: one that would take a taken name
// or id fails the transaction (a unique violation).
void Storage::insertRecordsBlind(const std::vector<WriteOp*>& creates, TallyDeltas& deltas) {
    for (std::size_t at = 0; at < creates.size();) {
        const std::size_t n = recordRowsFor(creates.size() - at);
        std::vector<SqlValue> values;
        values.reserve(n * kRecordParams);
        for (std::size_t i = at; i < at + n; ++i) {
            const Record& r = creates[i]->record;
            values.insert(values.end(), {r.objectId, r.username, r.score, r.platform, optionalText(r.city), r.country,
                                         optionalText(r.userId), r.createdAt, r.updatedAt, r.writeTokenHash,
                                         r.verification, optionalNumber(r.replayedScore), creates[i]->cls});
            tally(deltas, creates[i]->cls, r, +1);
        }
        writer_->execLater(std::string("INSERT INTO records (") + kRecordColumns + ", class) VALUES " +
                               placeholderRows(n, kRecordParams),
                           std::move(values));
        at += n;
    }
}

void Storage::commitBatch(std::vector<std::unique_ptr<WriteOp>>& batch) {
    std::vector<WriteResult> results;
    TallyDeltas deltas;
    std::string cause;
    std::unique_lock hold(reloadMutex_);  // a commit and its changes in memory, with no reload between
    for (int attempt = 0;; ++attempt) {
        deltas.clear();
        try {
            results = runBatch(batch, deltas);
            break;
        } catch (const SqlRetry&) {
            // A deadlock or serialisation failure against another server: run the group again.
            if (attempt < 8) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1 << std::min(attempt, 6)));
                continue;
            }
            results.assign(batch.size(), WriteResult::failed);
            deltas.clear();
            cause = "still deadlocked or conflicting after 8 tries";
            break;
        } catch (const std::exception& e) {
            // One bad write (or a full disk) must not sink the others: each goes again on its own.
            if (batch.size() > 1) {
                hold.unlock();
                for (auto& op : batch) {
                    std::vector<std::unique_ptr<WriteOp>> single;
                    single.push_back(std::move(op));
                    commitBatch(single);
                }
                return;
            }
            results.assign(1, WriteResult::failed);
            deltas.clear();
            cause = e.what();
            break;
        }
    }
    ranks_.apply(deltas);
    hold.unlock();
    writeFailureCause = std::move(cause);
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->done(results[i]);
    writeFailureCause.clear();
}

std::vector<WriteResult> Storage::runBatch(std::vector<std::unique_ptr<WriteOp>>& batch, TallyDeltas& deltas) {
    std::vector<std::size_t> order(batch.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return batch[a]->orderKey() < batch[b]->orderKey(); });
    std::vector<WriteResult> results(batch.size(), WriteResult::failed);
    SqlDb& db = *writer_;
    TallyDeltas slice;
    // The creates (first in that order) go in together, then the rest one by one.
    std::vector<std::size_t> made, rest;
    std::vector<WriteOp*> creates;
    for (std::size_t i : order) {
        // A create with a verified game checks the game first: one by one, with the others.
        const bool plain = batch[i]->kind == WriteOp::Kind::create && !batch[i]->record.game;
        (plain ? made : rest).push_back(i);
        if (plain) creates.push_back(batch[i].get());
    }
    // PostgreSQL, a group of creates only: sent whole in one round trip, on the guess that no name
    // in it is taken. A taken one fails the insert and the transaction; the group is then written
    // again the careful way, which learns what each insert did before writing the tallies, and so
    // are the next few groups (where one name was taken, more may follow).
    if (driver_ != "sqlite" && rest.empty() && carefulGroups_ == 0) {
        try {
            inWriteTransaction(db, [&] {
                insertRecordsBlind(creates, deltas);
                writeTallies(db, deltas, slice);
                return 0;
            });
            results.assign(batch.size(), WriteResult::ok);
            return results;
        } catch (const SqlUniqueViolation&) {
            deltas.clear();
            carefulGroups_ = kCarefulGroups;
        }
    } else if (carefulGroups_ > 0) {
        --carefulGroups_;
    }
    inWriteTransaction(db, [&] {
        const std::vector<WriteResult> created = insertRecords(creates, deltas);
        for (std::size_t k = 0; k < made.size(); ++k) results[made[k]] = created[k];
        for (std::size_t i : rest) results[i] = execute(*batch[i], deltas);
        writeTallies(db, deltas, slice);
        return 0;
    });
    if (fold_) journalCommitted(deltas, slice);
    return results;
}

void Storage::writeTallies(SqlDb& db, const TallyDeltas& deltas, TallyDeltas& slice) {
    // One upsert per distinct tally key, in key order, many keys to a statement (a group of
    // creates changes about three keys each), left to go out with the commit.
    // On SQLite the group's changes go into the journal, and a slice of older ones into score_tally.
    const TallyDeltas& tallyRows = fold_ ? journalTallies(db, deltas, slice) : deltas;
    std::vector<const TallyDeltas::value_type*> changed, emptied;
    for (auto& entry : tallyRows) {
        if (entry.second != 0) changed.push_back(&entry);
        // Empty rows would only make the start-up load longer.
        if (entry.second < 0) emptied.push_back(&entry);
    }
    for (std::size_t at = 0; at < changed.size(); at += kTalliesPerStatement) {
        const std::size_t n = std::min(kTalliesPerStatement, changed.size() - at);
        std::vector<SqlValue> rows;
        for (std::size_t i = at; i < at + n; ++i) {
            const auto& [key, delta] = *changed[i];
            rows.insert(rows.end(), {key.cls, key.scope, key.place, key.score, delta});
        }
        db.execLater("INSERT INTO score_tally (class, scope, place, score, n) VALUES " + placeholderRows(n, 5) +
                         " ON CONFLICT (class, scope, place, score) DO UPDATE SET n = score_tally.n + excluded.n",
                     std::move(rows));
    }
    for (std::size_t at = 0; at < emptied.size(); at += kTalliesPerStatement) {
        const std::size_t n = std::min(kTalliesPerStatement, emptied.size() - at);
        std::vector<SqlValue> keys;
        for (std::size_t i = at; i < at + n; ++i) {
            const auto& key = emptied[i]->first;
            keys.insert(keys.end(), {key.cls, key.scope, key.place, key.score});
        }
        db.execLater(
            "DELETE FROM score_tally WHERE n <= 0 AND (class, scope, place, score) IN (" + placeholderRows(n, 4) + ")",
            std::move(keys));
    }
    if (shared_) notifyOthers(db, deltas);
}

// ---- several servers on one PostgreSQL database -------------------------------------------------
//
// Each writer sends its group's tally changes with NOTIFY inside the group's transaction, so they
// are delivered exactly when (and only if) it commits, in commit order. Each server LISTENs before
// loading the tallies, and loads them with the snapshot they were read in: a change heard later
// that the snapshot already saw is skipped, every other one applied.

namespace {
constexpr const char* kChannel = "quillow_tally";
constexpr std::size_t kPayloadLimit = 7000;  // PostgreSQL takes up to 8000 bytes

// "xmin:xmax:xip,..." of txid_current_snapshot(): was `txid` committed when it was taken?
bool visibleIn(const std::string& snapshot, std::int64_t txid) {
    auto colon = snapshot.find(':'), second = snapshot.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) return false;
    std::int64_t xmin = std::stoll(snapshot.substr(0, colon));
    std::int64_t xmax = std::stoll(snapshot.substr(colon + 1, second - colon - 1));
    if (txid < xmin) return true;
    if (txid >= xmax) return false;
    std::stringstream inProgress(snapshot.substr(second + 1));
    for (std::string id; std::getline(inProgress, id, ',');)
        if (!id.empty() && std::stoll(id) == txid) return false;
    return true;
}
}  // namespace

void Storage::notifyOthers(SqlDb& db, const TallyDeltas& deltas) {
    nlohmann::json changes = nlohmann::json::array();
    std::int64_t part = 0;
    auto send = [&] {
        if (changes.empty()) return;
        // The payload is made by the database, which knows the transaction's id; it goes out with
        // the commit. The part number keeps two equal payloads of one transaction from being folded
        // into one.
        db.execLater(
            "SELECT pg_notify('quillow_tally', json_build_object('s', ?::text, 'x', txid_current(), 'p', ?::bigint, "
            "'d', ?::json)::text)",
            {instance_, part++, changes.dump()});
        changes = nlohmann::json::array();
    };
    std::size_t size = 0;
    for (auto& [key, n] : deltas) {
        if (n == 0) continue;
        nlohmann::json change = {key.cls, key.scope, key.place, key.score, n};
        size += change.dump().size() + 1;
        changes.push_back(std::move(change));
        if (size > kPayloadLimit) {
            send();
            size = 0;
        }
    }
    send();
}

void Storage::openListener() {
    // Held while the tallies are read and swapped in: no own commit can fall between the two.
    std::lock_guard hold(reloadMutex_);
    listener_ = open_({});
    listener_->listen(kChannel);
    // One snapshot for both: the tallies as of it, and the means to tell which later news it saw.
    listener_->exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    try {
        auto snap = listener_->query("SELECT txid_current_snapshot()::text", {});
        startSnapshot_ = snap.empty() ? "" : snap[0][0].value_or("");
        loadRanks(*listener_);
        listener_->exec("COMMIT");
    } catch (...) {
        listener_->rollback();
        throw;
    }
}

void Storage::listenerLoop() {
    for (;;) {
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) return;
        }
        try {
            if (!listener_) openListener();  // after a lost connection: everything afresh
            TallyDeltas heard;
            for (auto& text : listener_->notifications(200)) {
                auto payload = nlohmann::json::parse(text, nullptr, false);
                if (!payload.is_object() || payload.value("s", "") == instance_) continue;
                if (visibleIn(startSnapshot_, payload.value("x", std::int64_t{0}))) continue;
                for (auto& c : payload.value("d", nlohmann::json::array()))
                    heard[{c[0].get<std::string>(), c[1].get<std::string>(), c[2].get<std::string>(),
                           c[3].get<std::int64_t>()}] += c[4].get<std::int64_t>();
            }
            if (!heard.empty()) ranks_.apply(heard);
        } catch (const std::exception&) {
            // Lost the database: wait a little, then reconnect and reload (news may have been missed).
            listener_.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

namespace {
// The record that holds a game, if one does.
std::optional<std::string> gameOwner(SqlDb& db, const std::string& digest) {
    auto rows = db.query(std::string("SELECT object_id FROM games WHERE digest = ?") + db.lockSuffix(), {digest});
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
}

void insertGame(SqlDb& db, const std::string& cls, const std::string& objectId, const Game& game) {
    db.execLater("INSERT INTO games (digest, class, object_id, seed, recording) VALUES (?, ?, ?, ?, ?)",
                 {game.digest, cls, objectId, game.seed, game.recordingBase64});
}
}  // namespace

// The game becomes the record's current one (its earlier games keep their rows, without their
// recordings); false when it is another record's.
bool Storage::keepGame(SqlDb& db, const std::string& cls, const std::string& objectId, const Game& game) {
    const auto owner = gameOwner(db, game.digest);
    if (owner && *owner != objectId) return false;
    db.execLater("UPDATE games SET recording = NULL WHERE object_id = ? AND digest <> ? AND recording IS NOT NULL",
                 {objectId, game.digest});
    if (owner)
        db.execLater("UPDATE games SET recording = ? WHERE digest = ?", {game.recordingBase64, game.digest});
    else
        insertGame(db, cls, objectId, game);
    return true;
}

WriteResult Storage::createWithGame(SqlDb& db, WriteOp& op, TallyDeltas& deltas) {
    const Record& r = op.record;
    if (gameOwner(db, r.game->digest)) return WriteResult::sameGame;
    auto rows =
        db.query(std::string("INSERT INTO records (") + kRecordColumns + ", class) VALUES " +
                     placeholderRows(1, kRecordParams) + " ON CONFLICT DO NOTHING RETURNING object_id",
                 {r.objectId, r.username, r.score, r.platform, optionalText(r.city), r.country, optionalText(r.userId),
                  r.createdAt, r.updatedAt, r.writeTokenHash, r.verification, optionalNumber(r.replayedScore), op.cls});
    if (rows.empty()) return WriteResult::nameTaken;
    tally(deltas, op.cls, r, +1);
    insertGame(db, op.cls, r.objectId, *r.game);
    return WriteResult::ok;
}

WriteResult Storage::execute(WriteOp& op, TallyDeltas& deltas) {
    SqlDb& db = *writer_;
    if (op.kind == WriteOp::Kind::addUser) {
        const User& u = op.user;
        auto rows = db.query(
            "INSERT INTO users (object_id, username, password_hash, created_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT DO NOTHING RETURNING object_id",
            {u.objectId, u.username, u.passwordHash, u.createdAt});
        return rows.empty() ? WriteResult::nameTaken : WriteResult::ok;
    }
    if (op.kind == WriteOp::Kind::create) return createWithGame(db, op, deltas);
    if (op.kind == WriteOp::Kind::other) return op.work(db);
    auto rows = db.query(
        std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ? AND object_id = ?" + db.lockSuffix(),
        {op.cls, op.record.objectId});
    if (rows.empty()) return WriteResult::notFound;
    const Record old = toRecord(rows[0]);
    if (old.writeTokenHash.empty() || old.writeTokenHash != op.tokenHash) return WriteResult::forbidden;
    if (op.change.game && !keepGame(db, op.cls, old.objectId, *op.change.game)) return WriteResult::sameGame;
    Record next = old;
    if (op.change.score) next.score = *op.change.score;
    if (op.change.platform) next.platform = *op.change.platform;
    if (op.change.city) next.city = *op.change.city;
    if (op.change.verification) {
        next.verification = *op.change.verification;
        next.replayedScore = op.change.replayedScore;
    } else if (next.score != old.score) {
        // The old verification was about the old score.
        next.verification = verification::unverified;
        next.replayedScore.reset();
    }
    if (next.score != old.score || next.city != old.city || next.verification != old.verification) {
        tally(deltas, op.cls, old, -1);
        tally(deltas, op.cls, next, +1);
    }
    db.execLater(
        "UPDATE records SET score = ?, platform = ?, city = ?, updated_at = ?, verification = ?, replayed_score = ? "
        "WHERE object_id = ?",
        {next.score, next.platform, optionalText(next.city), op.now, next.verification,
         optionalNumber(next.replayedScore), old.objectId});
    return WriteResult::ok;
}

// Checkpoints copy the WAL into the database on their own connection, never inside a commit.
// PASSIVE never waits for the writer or the readers, but under steady writing it is always a
// group or two behind, and the WAL starts again from its beginning only when a write transaction
// begins with every frame already copied and the database file synced. So a pass runs after each
// group, and once the WAL is past its bound the writer pauses after each group, at most kWalPause,
// while the pass after it runs; a pass that began in that pause and ended in it, with no group
// written meanwhile, has copied everything and synced the database file: the next group starts the
// WAL again. The pauses give the disk the time to catch up (each pass past the bound also syncs the
// database file, so that what the next one leaves to sync is only what it copies), and no write
// waits more than one pause for them. Past kWalHardBound times its bound the pause lasts until
// the WAL can start again (kWalHoldLimit only in case the disk hangs): no more than one group is
// ever written past that.
void Storage::checkpointLoop() {
    std::unique_lock lock(queueMutex_);
    while (!stopping_) {
        checkpointWake_.wait(lock, [this] { return stopping_ || checkpointDue_; });
        if (stopping_) break;
        checkpointDue_ = false;
        const bool over = walBoundFrames_ > 0 && walFrames_ > walBoundFrames_;
        const bool paused = !writing_ && Clock::now() < walPauseUntil_;
        const std::uint64_t group = groupsStarted_;
        lock.unlock();
        bool caughtUp = false;
        try {
            auto rows = checkpointer_->query("PRAGMA wal_checkpoint(PASSIVE)", {});
            caughtUp = !rows.empty() && toInt(rows[0][0]) == 0 && toInt(rows[0][1]) == toInt(rows[0][2]);
            // Only a pass that reaches the end of the WAL as the writer left it syncs the database
            // file; the others leave their pages for the one that does. Past the bound they are
            // synced here (when the pass synced them, this is quick).
            if (over) checkpointer_->syncDatabaseFile();
        } catch (const std::exception&) {
            // A busy or full disk: the next round tries again.
            caughtUp = false;
        }
        lock.lock();
        if (paused && caughtUp && groupsStarted_ == group) {
            // Everything copied and synced while the writer waited: its next group starts the WAL
            // again, which a pass running alongside would prevent, so the next pass waits for it.
            walCaughtUp_ = true;
            queued_.notify_all();
        }
    }
}

// ---- reads -------------------------------------------------------------------------------------

std::optional<Record> Storage::get(const std::string& cls, const std::string& objectId) {
    auto rows = reader()->query(
        std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ? AND object_id = ?", {cls, objectId});
    if (rows.empty()) return std::nullopt;
    return toRecord(rows[0]);
}

std::vector<Record> Storage::find(const std::string& cls, const Query& query, int limit) {
    QueryPlan plan = planQuery(query, false);
    if (plan == QueryPlan::refused) throw UnsupportedQuery("no index serves this query");
    std::string sql = std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ?";
    std::vector<SqlValue> params{cls};
    appendConditions(query, sql, params);
    // Names are unique in the score classes and indexed apart for leaderboard entries: the class
    // written out lets the planner take the partial index that holds them.
    if (std::any_of(query.equal.begin(), query.equal.end(), [](auto& c) { return c.field == Field::username; }))
        sql += cls == kLeaderboard ? " AND class = 'Leaderboard'" : " AND class <> 'Leaderboard'";
    // With a key the rows are few: "+score" keeps the planner off the score index, which would
    // otherwise walk the whole class in score order looking for them.
    sql += plan == QueryPlan::byKey ? " ORDER BY +score DESC" : " ORDER BY score DESC";
    sql += ", created_at ASC, object_id ASC LIMIT ?";
    params.emplace_back(std::int64_t{limit});
    std::vector<Record> out;
    for (auto& row : reader()->query(sql, params)) out.push_back(toRecord(row));
    return out;
}

std::optional<std::string> Storage::gameHolder(const std::string& digest) {
    auto rows = reader()->query("SELECT object_id FROM games WHERE digest = ?", {digest});
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
}

std::optional<std::string> Storage::recordingOf(const std::string& cls, const std::string& objectId) {
    auto rows = reader()->query(
        "SELECT g.recording FROM games g JOIN records r ON r.object_id = g.object_id WHERE g.object_id = ? AND "
        "g.class = ? AND g.recording IS NOT NULL AND r.verification = 'verified'",
        {objectId, cls});
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
}

std::optional<std::int64_t> Storage::countFromMemory(const std::string& cls, const Query& query) const {
    if (planQuery(query, true) != QueryPlan::rank) return std::nullopt;
    std::string scope = "all", place;
    for (auto& c : query.equal)
        if (!isVerifiedCondition(c)) scope = column(c.field), place = c.value;
    if (query.verifiedOnly()) scope = kVerifiedScope + scope;
    return ranks_.count(cls, scope, place, std::max<std::int64_t>(query.scoreMin, 0), query.scoreMax);
}

std::int64_t Storage::count(const std::string& cls, const Query& query) {
    if (auto n = countFromMemory(cls, query)) return *n;
    if (planQuery(query, true) == QueryPlan::refused) throw UnsupportedQuery("no index serves this query");
    std::string sql = "SELECT COUNT(*) FROM records WHERE class = ?";
    std::vector<SqlValue> params{cls};
    appendConditions(query, sql, params);
    auto rows = reader()->query(sql, params);
    return rows.empty() ? 0 : toInt(rows[0][0]);
}

namespace {
std::optional<User> firstUser(const std::vector<SqlRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return User{rows[0][0].value_or(""), rows[0][1].value_or(""), rows[0][2].value_or(""), toInt(rows[0][3])};
}
}  // namespace

std::optional<User> Storage::findUser(const std::string& username) {
    return firstUser(reader()->query(
        "SELECT object_id, username, password_hash, created_at FROM users WHERE username = ?", {username}));
}

std::optional<User> Storage::getUser(const std::string& objectId) {
    return firstUser(reader()->query(
        "SELECT object_id, username, password_hash, created_at FROM users WHERE object_id = ?", {objectId}));
}

std::unique_ptr<Storage> openStorage(const std::string& databaseUrl, const std::string& sqlitePath,
                                     StorageOptions options) {
    if (!databaseUrl.empty())
        return std::make_unique<Storage>([databaseUrl](SqlOpenOptions o) { return openPostgres(databaseUrl, o); },
                                         options);
    return std::make_unique<Storage>(
        [sqlitePath, full = options.sqliteFullSync](SqlOpenOptions o) {
            o.fullSync = full;
            return openSqlite(sqlitePath, o);
        },
        options);
}

}  // namespace quillow::server
