#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <unordered_map>

#include "server/sql.h"

namespace quillow::server {
namespace {

class SqliteDb final : public SqlDb {
public:
    SqliteDb(const std::string& path, SqlOpenOptions options) : options_(options) {
        int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw SqlError("cannot open database " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db_, 5000);
        if (options.statementTimeoutMs > 0) sqlite3_progress_handler(db_, 1000, &SqliteDb::overTime, this);
        // A lookup walks two trees of small pages: room for their upper levels (16 MiB) saves a
        // read from the file per level.
        exec("PRAGMA cache_size=-16384");
        if (options.readOnly) return;
        // Records are small and each one changes a few index pages at random places: small pages
        // keep what every commit writes (and every checkpoint copies) small. A new database only.
        exec("PRAGMA page_size=1024");
        exec("PRAGMA journal_mode=WAL");
        // WAL with FULL syncs every commit before it is acknowledged; NORMAL stays consistent after a
        // crash but may lose the last commits on power loss.
        exec(options.fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        // The WAL is restarted (not shrunk) once it passes its bound: overwriting it in place costs
        // nothing, where truncating and growing it again stalled the writer.
        exec("PRAGMA journal_size_limit=-1");
    }
    ~SqliteDb() override {
        if (mainFd_ >= 0) ::close(mainFd_);
        for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* stmt = prepare(sql);
        if (options_.statementTimeoutMs > 0)
            deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.statementTimeoutMs);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (std::size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i + 1), params[i]);
        std::vector<SqlRow> rows;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                sqlite3_reset(stmt);  // a statement left active would pin its read snapshot
                fail(rc);
            }
            int n = sqlite3_column_count(stmt);
            SqlRow row(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row[static_cast<size_t>(c)] = std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(stmt);
        return rows;
    }
    void beginWrite() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
    }
    const char* lockSuffix() const override { return ""; }
    const char* name() const override { return "sqlite"; }
    // The hook replaces the automatic checkpoint, which is the default hook.
    void manageLog() override { sqlite3_wal_hook(db_, &SqliteDb::committed, this); }
    std::int64_t logFrames() const override { return logFrames_; }
    void syncDatabaseFile() override {
        if (mainFd_ < 0) {
            const char* path = sqlite3_db_filename(db_, "main");
            if (!path || !*path) return;
            mainFd_ = ::open(path, O_RDONLY | O_CLOEXEC);
            if (mainFd_ < 0) throw SqlError(std::string("cannot open ") + path);
        }
        if (::fdatasync(mainFd_) != 0) throw SqlError("cannot sync the database file");
    }

private:
    // Statements are prepared once per connection: their texts come from a small fixed set.
    sqlite3_stmt* prepare(const std::string& sql) {
        if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK) fail(rc);
        if (cache_.size() >= 128) {  // bounded all the same
            for (auto& [text, old] : cache_) sqlite3_finalize(old);
            cache_.clear();
        }
        cache_.emplace(sql, stmt);
        return stmt;
    }
    static int committed(void* self, sqlite3*, const char*, int frames) {
        static_cast<SqliteDb*>(self)->logFrames_ = frames;
        return SQLITE_OK;
    }
    // A reader's statement that runs past its time is interrupted (SQLITE_INTERRUPT).
    static int overTime(void* self) {
        return std::chrono::steady_clock::now() > static_cast<SqliteDb*>(self)->deadline_ ? 1 : 0;
    }
    static void bind(sqlite3_stmt* stmt, int index, const SqlValue& value) {
        if (std::holds_alternative<std::int64_t>(value)) {
            sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(value));
        } else if (std::holds_alternative<std::string>(value)) {
            const auto& s = std::get<std::string>(value);
            sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(stmt, index);
        }
    }
    [[noreturn]] void fail(int rc) {
        std::string msg = sqlite3_errmsg(db_);
        if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE ||
            sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw SqlUniqueViolation(msg);
        throw SqlError("sqlite error " + std::to_string(rc) + ": " + msg);
    }

    sqlite3* db_ = nullptr;
    SqlOpenOptions options_;
    std::chrono::steady_clock::time_point deadline_{};
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
    std::int64_t logFrames_ = -1;
    int mainFd_ = -1;  // for syncDatabaseFile
};

}  // namespace

void SqlDb::listen(const std::string&) { throw SqlError(std::string(name()) + " has no notifications"); }
std::vector<std::string> SqlDb::notifications(int) { return {}; }

std::unique_ptr<SqlDb> openSqlite(const std::string& path, SqlOpenOptions options) {
    return std::make_unique<SqliteDb>(path, options);
}

}  // namespace quillow::server
