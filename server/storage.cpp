#include "server/storage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillow::server {
namespace {

const char* column(Field field) {
    static constexpr std::array<std::pair<Field, const char*>, 7> kColumns{{
        {Field::objectId, "object_id"},
        {Field::username, "username"},
        {Field::score, "score"},
        {Field::platform, "platform"},
        {Field::city, "city"},
        {Field::country, "country"},
        {Field::userId, "user_id"},
    }};
    for (auto& [f, name] : kColumns)
        if (f == field) return name;
    throw SqlError("unknown field");
}

// Version 1. Each later version appends its own statements; a started server applies the missing ones.
const std::vector<std::string> kSchemaV1 = {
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
    // The same counts summed over blocks of kBlock consecutive scores, so a rank reads a few
    // hundred rows at most however many distinct scores lie above it.
    "CREATE TABLE score_block (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL, "
    "block BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, scope, place, block))",
    "CREATE TABLE users (object_id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, created_at BIGINT NOT NULL)",
};

// Scores are never negative, so a block is a plain division.
constexpr std::int64_t kBlock = 64;

const char* kRecordColumns = "object_id, username, score, platform, city, country, user_id, created_at, updated_at";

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
    return r;
}

SqlValue optionalText(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(nullptr); }

std::vector<std::pair<const char*, std::string>> places(const std::optional<std::string>& city,
                                                        const std::string& country) {
    std::vector<std::pair<const char*, std::string>> out{{"all", ""}, {"country", country}};
    if (city) out.emplace_back("city", *city);
    return out;
}

void addToTally(SqlDb& db, const std::string& cls, const std::optional<std::string>& city, const std::string& country,
                std::int64_t score) {
    for (auto& [scope, place] : places(city, country)) {
        db.exec(
            "INSERT INTO score_tally (class, scope, place, score, n) VALUES (?, ?, ?, ?, 1) "
            "ON CONFLICT (class, scope, place, score) DO UPDATE SET n = score_tally.n + 1",
            {cls, std::string(scope), place, score});
        db.exec(
            "INSERT INTO score_block (class, scope, place, block, n) VALUES (?, ?, ?, ?, 1) "
            "ON CONFLICT (class, scope, place, block) DO UPDATE SET n = score_block.n + 1",
            {cls, std::string(scope), place, score / kBlock});
    }
}

void removeFromTally(SqlDb& db, const std::string& cls, const std::optional<std::string>& city,
                     const std::string& country, std::int64_t score) {
    for (auto& [scope, place] : places(city, country)) {
        std::vector<SqlValue> key{cls, std::string(scope), place, score};
        db.exec("UPDATE score_tally SET n = n - 1 WHERE class = ? AND scope = ? AND place = ? AND score = ?", key);
        // Empty rows would make a rank cost grow with scores nobody holds any more.
        db.exec("DELETE FROM score_tally WHERE class = ? AND scope = ? AND place = ? AND score = ? AND n <= 0", key);
        key[3] = score / kBlock;
        db.exec("UPDATE score_block SET n = n - 1 WHERE class = ? AND scope = ? AND place = ? AND block = ?", key);
        db.exec("DELETE FROM score_block WHERE class = ? AND scope = ? AND place = ? AND block = ? AND n <= 0", key);
    }
}

// Appends " AND ..." for every condition and binds its values.
void appendConditions(const Query& query, std::string& sql, std::vector<SqlValue>& params) {
    for (auto& c : query.equal) {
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

// The record, locked for the rest of the write transaction (where the database locks rows).
std::optional<Record> lockedRecord(SqlDb& db, const std::string& cls, const std::string& objectId) {
    auto rows = db.query(
        std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ? AND object_id = ?" + db.lockSuffix(),
        {cls, objectId});
    if (rows.empty()) return std::nullopt;
    return toRecord(rows[0]);
}

template <class Fn>
auto inWriteTransaction(SqlDb& db, Fn&& fn) {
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

}  // namespace

class Storage::Lease {
public:
    Lease(Storage& owner, std::unique_ptr<SqlDb> db) : owner_(owner), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept : owner_(other.owner_), db_(std::move(other.db_)) {}
    ~Lease() {
        if (!db_) return;
        std::lock_guard lock(owner_.mutex_);
        owner_.idle_.push_back(std::move(db_));
        owner_.available_.notify_one();
    }
    SqlDb& operator*() { return *db_; }
    SqlDb* operator->() { return db_.get(); }

private:
    Storage& owner_;
    std::unique_ptr<SqlDb> db_;
};

Storage::Lease Storage::lease() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !idle_.empty(); });
    auto db = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(db));
}

Storage::Storage(std::function<std::unique_ptr<SqlDb>()> open, int connections) {
    if (connections < 1) connections = 1;
    auto first = open();
    migrate(*first);
    idle_.push_back(std::move(first));
    for (int i = 1; i < connections; ++i) idle_.push_back(open());
}

void Storage::migrate(SqlDb& db) {
    db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    inWriteTransaction(db, [&] {
        auto rows = db.query(std::string("SELECT version FROM schema_version") + db.lockSuffix(), {});
        int version = rows.empty() ? 0 : static_cast<int>(toInt(rows[0][0]));
        if (version > kSchemaVersion) throw SqlError("database schema is newer than this server");
        if (version < 1)
            for (auto& statement : kSchemaV1) db.exec(statement);
        if (rows.empty())
            db.exec("INSERT INTO schema_version (version) VALUES (?)", {std::int64_t{kSchemaVersion}});
        else
            db.exec("UPDATE schema_version SET version = ?", {std::int64_t{kSchemaVersion}});
        return 0;
    });
}

int Storage::schemaVersion() {
    auto db = lease();
    auto rows = db->query("SELECT version FROM schema_version", {});
    return rows.empty() ? 0 : static_cast<int>(toInt(rows[0][0]));
}

const char* Storage::driverName() { return lease()->name(); }

WriteResult Storage::create(const std::string& cls, const Record& r) {
    auto db = lease();
    try {
        return inWriteTransaction(*db, [&] {
            db->exec(std::string("INSERT INTO records (") + kRecordColumns +
                         ", class) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {r.objectId, r.username, r.score, r.platform, optionalText(r.city), r.country,
                      optionalText(r.userId), r.createdAt, r.updatedAt, cls});
            addToTally(*db, cls, r.city, r.country, r.score);
            return WriteResult::ok;
        });
    } catch (const SqlUniqueViolation&) {
        return WriteResult::nameTaken;
    }
}

std::optional<Record> Storage::get(const std::string& cls, const std::string& objectId) {
    auto db = lease();
    auto rows = db->query(std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ? AND object_id = ?",
                          {cls, objectId});
    if (rows.empty()) return std::nullopt;
    return toRecord(rows[0]);
}

std::vector<Record> Storage::find(const std::string& cls, const Query& query, int limit) {
    std::string sql = std::string("SELECT ") + kRecordColumns + " FROM records WHERE class = ?";
    std::vector<SqlValue> params{cls};
    appendConditions(query, sql, params);
    sql += " ORDER BY score DESC, created_at ASC, object_id ASC LIMIT ?";
    params.emplace_back(std::int64_t{limit});
    auto db = lease();
    std::vector<Record> out;
    for (auto& row : db->query(sql, params)) out.push_back(toRecord(row));
    return out;
}

WriteResult Storage::update(const std::string& cls, const std::string& objectId, const RecordUpdate& change,
                            std::int64_t now) {
    auto db = lease();
    return inWriteTransaction(*db, [&] {
        auto found = lockedRecord(*db, cls, objectId);
        if (!found) return WriteResult::notFound;
        const Record old = *found;
        Record next = old;
        if (change.score) next.score = *change.score;
        if (change.platform) next.platform = *change.platform;
        if (change.city) next.city = *change.city;
        if (next.score != old.score || next.city != old.city) {
            removeFromTally(*db, cls, old.city, old.country, old.score);
            addToTally(*db, cls, next.city, next.country, next.score);
        }
        db->exec("UPDATE records SET score = ?, platform = ?, city = ?, updated_at = ? WHERE object_id = ?",
                 {next.score, next.platform, optionalText(next.city), now, objectId});
        return WriteResult::ok;
    });
}

WriteResult Storage::remove(const std::string& cls, const std::string& objectId) {
    auto db = lease();
    return inWriteTransaction(*db, [&] {
        auto found = lockedRecord(*db, cls, objectId);
        if (!found) return WriteResult::notFound;
        const Record old = *found;
        removeFromTally(*db, cls, old.city, old.country, old.score);
        db->exec("DELETE FROM records WHERE object_id = ?", {objectId});
        return WriteResult::ok;
    });
}

namespace {
// Whole blocks inside [lo, hi] come from score_block, the ragged ends from score_tally.
std::int64_t countFromTallies(SqlDb& db, const std::string& cls, const char* scope, const std::string& place,
                              std::int64_t lo, std::int64_t hi) {
    lo = std::max<std::int64_t>(lo, 0);
    if (hi < lo) return 0;
    const std::int64_t firstBlock = lo / kBlock, lastBlock = hi / kBlock;
    const char* kTally =
        "(SELECT COALESCE(SUM(n), 0) FROM score_tally WHERE class = ? AND scope = ? AND place = ? "
        "AND score BETWEEN ? AND ?)";
    std::vector<SqlValue> params{cls, std::string(scope), place};
    std::vector<SqlRow> rows;
    if (lastBlock - firstBlock < 2) {
        params.insert(params.end(), {lo, hi});
        rows = db.query(std::string("SELECT ") + kTally, params);
    } else {
        std::vector<SqlValue> key = params;
        params.insert(params.end(), {lo, (firstBlock + 1) * kBlock - 1});
        params.insert(params.end(), key.begin(), key.end());
        params.insert(params.end(), {firstBlock + 1, lastBlock - 1});
        params.insert(params.end(), key.begin(), key.end());
        params.insert(params.end(), {lastBlock * kBlock, hi});
        rows = db.query(std::string("SELECT ") + kTally +
                            " + (SELECT COALESCE(SUM(n), 0) FROM score_block WHERE class = ? AND scope = ? "
                            "AND place = ? AND block BETWEEN ? AND ?) + " +
                            kTally,
                        params);
    }
    return rows.empty() ? 0 : toInt(rows[0][0]);
}
}  // namespace

std::int64_t Storage::count(const std::string& cls, const Query& query) {
    const bool byPlace =
        query.equal.size() == 1 && (query.equal[0].field == Field::city || query.equal[0].field == Field::country);
    auto db = lease();
    std::vector<SqlRow> rows;
    if (query.equal.empty() || byPlace) {
        const char* scope = query.equal.empty() ? "all" : column(query.equal[0].field);
        std::string place = query.equal.empty() ? "" : query.equal[0].value;
        return countFromTallies(*db, cls, scope, place, query.scoreMin, query.scoreMax);
    } else {
        std::string sql = "SELECT COUNT(*) FROM records WHERE class = ?";
        std::vector<SqlValue> params{cls};
        appendConditions(query, sql, params);
        rows = db->query(sql, params);
    }
    return rows.empty() ? 0 : toInt(rows[0][0]);
}

WriteResult Storage::addUser(const User& user) {
    auto db = lease();
    try {
        db->exec("INSERT INTO users (object_id, username, password_hash, created_at) VALUES (?, ?, ?, ?)",
                 {user.objectId, user.username, user.passwordHash, user.createdAt});
        return WriteResult::ok;
    } catch (const SqlUniqueViolation&) {
        return WriteResult::nameTaken;
    }
}

namespace {
std::optional<User> firstUser(const std::vector<SqlRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return User{rows[0][0].value_or(""), rows[0][1].value_or(""), rows[0][2].value_or(""), toInt(rows[0][3])};
}
}  // namespace

std::optional<User> Storage::findUser(const std::string& username) {
    return firstUser(lease()->query(
        "SELECT object_id, username, password_hash, created_at FROM users WHERE username = ?", {username}));
}

std::optional<User> Storage::getUser(const std::string& objectId) {
    return firstUser(lease()->query(
        "SELECT object_id, username, password_hash, created_at FROM users WHERE object_id = ?", {objectId}));
}

std::unique_ptr<Storage> openStorage(const std::string& databaseUrl, const std::string& sqlitePath, int connections) {
    if (!databaseUrl.empty())
        return std::make_unique<Storage>([databaseUrl] { return openPostgres(databaseUrl); }, connections);
    // One SQLite connection: its writes are serialised anyway, and readers that never pause on other
    // connections would keep the WAL from ever being checkpointed back to its start.
    (void)connections;
    return std::make_unique<Storage>([sqlitePath] { return openSqlite(sqlitePath); }, 1);
}

}  // namespace quillow::server
