#pragma once
// A thin, driver-neutral SQL layer: the storage logic is written once against it and runs on
// SQLite or PostgreSQL. Every value travels as a bound parameter; statements are constants.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quillow::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

// Raised for a unique-key violation, so callers can tell "name in use" from a real failure.
struct SqlUniqueViolation : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A deadlock or serialisation failure: the whole transaction may simply be run again.
struct SqlRetry : SqlError {
    using SqlError::SqlError;
};

struct SqlStatement {
    std::string sql;
    std::vector<SqlValue> params;
};

class SqlDb {
public:
    virtual ~SqlDb() = default;
    // Statements use '?' placeholders; drivers translate them to their own form.
    virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) = 0;
    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) { query(sql, params); }
    // Runs the statements in order and returns each one's rows. PostgreSQL sends them all before it
    // waits for the first answer: one round trip for all. An error is thrown once every statement
    // has been answered; those after the failed one are not run. Meant for a write transaction:
    // outside one, PostgreSQL runs them as one transaction of their own.
    virtual std::vector<std::vector<SqlRow>> queryEach(const std::vector<SqlStatement>& statements) {
        std::vector<std::vector<SqlRow>> out;
        out.reserve(statements.size());
        for (auto& s : statements) out.push_back(query(s.sql, s.params));
        return out;
    }
    // Inside a write transaction, a statement whose answer is not needed: PostgreSQL sends it with
    // the next statement that is waited for, or with the commit, and its error is thrown there.
    // Elsewhere (and on SQLite, where a statement costs no round trip) it runs at once.
    virtual void execLater(const std::string& sql, std::vector<SqlValue> params) { exec(sql, params); }
    // Starts a transaction that will write (SQLite takes the write lock up front).
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Appended to a SELECT that reads a row about to be changed.
    virtual const char* lockSuffix() const = 0;
    virtual const char* name() const = 0;
    // Notifications between servers sharing one database (PostgreSQL LISTEN/NOTIFY); SQLite has none.
    virtual void listen(const std::string& channel);
    // Waits up to `timeoutMs` for notifications on the channels listened to; returns their payloads.
    // Throws SqlError when the connection is lost.
    virtual std::vector<std::string> notifications(int timeoutMs);
    // SQLite: this connection stops checkpointing by itself (the caller runs the checkpoints), and
    // from its next commit on logFrames() is the length of the write-ahead log, in pages, as that
    // commit left it. Other drivers: nothing, and -1.
    virtual void manageLog() {}
    virtual std::int64_t logFrames() const { return -1; }
    // SQLite: writes the main file's changed pages through to the disk, so that the checkpoint
    // after this has little left to sync. Others: nothing.
    virtual void syncDatabaseFile() {}
};

// How a connection is used: the one writer, or a reader whose statements are bounded in time.
struct SqlOpenOptions {
    bool readOnly = false;
    int statementTimeoutMs = 0;  // 0: none
    // SQLite: each commit synced to the disk before it returns (synchronous=FULL); otherwise only
    // at checkpoints (NORMAL: the last commits may be lost on power loss, never the database).
    bool fullSync = true;
};

std::unique_ptr<SqlDb> openSqlite(const std::string& path, SqlOpenOptions options = {});
std::unique_ptr<SqlDb> openPostgres(const std::string& conninfo, SqlOpenOptions options = {});

}  // namespace quillow::server
