#pragma once
// Score records and the storage behind them. One implementation of the logic (tallies kept in the
// same transaction as each record) over a pool of SQL connections, SQLite or PostgreSQL.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/sql.h"

namespace quillow::server {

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
};

// Fields a query may name; the column names live in one table in storage.cpp.
enum class Field { objectId, username, score, platform, city, country, userId };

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
};

struct RecordUpdate {
    std::optional<std::int64_t> score;
    std::optional<std::string> platform;
    std::optional<std::string> city;
};

struct User {
    std::string objectId;
    std::string username;
    std::string passwordHash;
    std::int64_t createdAt = 0;
};

enum class WriteResult { ok, notFound, nameTaken };

class Storage {
public:
    // Opens `connections` connections with `open` and creates or migrates the schema.
    Storage(std::function<std::unique_ptr<SqlDb>()> open, int connections);

    WriteResult create(const std::string& cls, const Record& record);
    std::optional<Record> get(const std::string& cls, const std::string& objectId);
    // Highest scores first, then oldest first.
    std::vector<Record> find(const std::string& cls, const Query& query, int limit);
    WriteResult update(const std::string& cls, const std::string& objectId, const RecordUpdate& change,
                       std::int64_t now);
    WriteResult remove(const std::string& cls, const std::string& objectId);
    // Counts from the score tallies when the query is a score range in at most one place
    // (the rank query), otherwise by scanning the records.
    std::int64_t count(const std::string& cls, const Query& query);

    WriteResult addUser(const User& user);
    std::optional<User> findUser(const std::string& username);
    std::optional<User> getUser(const std::string& objectId);

    int schemaVersion();
    const char* driverName();

    static constexpr int kSchemaVersion = 1;

private:
    class Lease;
    Lease lease();
    void migrate(SqlDb& db);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<SqlDb>> idle_;
};

std::unique_ptr<Storage> openStorage(const std::string& databaseUrl, const std::string& sqlitePath, int connections);

}  // namespace quillow::server
