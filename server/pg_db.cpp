/*
 * Implements SqlDb over one libpq connection. query() reopens a broken connection where no
 * transaction is lost by it and hands over to run(), which turns values into text, prepares or
 * reuses the statement and copies the rows out; check() turns a failed result into the exception
 * type that callers act on. inTransaction_ decides between reconnecting and giving up, and
 * prepared_ mirrors the statements of the current session. Nothing here locks, so one object must
 * not be used by two threads at once.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <cstring>
#include <unordered_map>

#include "server/sql.h"

namespace quillow::server {
namespace {

// Rewrites '?' placeholders as $1, $2, ...; our statements never hold a literal '?'.
std::string numberPlaceholders(const std::string& sql) {
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2". Each placeholder up to $9 adds one byte and
    // each up to $99 two, so the 16 spare bytes cover twelve.
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (char c : sql) {
        if (c == '?') {
            out += '$';
            out += std::to_string(++n);
        } else
            out += c;
    }
    return out;
}

class PgDb final : public SqlDb {
public:
    PgDb(const std::string& conninfo, SqlOpenOptions options)
        : options_(options), conn_(PQconnectdb(conninfo.c_str())) {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // The message may echo parts of the connection string but never its password.
            std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
            // No destructor runs when a constructor throws, so the connection is freed here, after
            // its message has been copied. PQfinish accepts null.
            PQfinish(conn_);
            throw SqlError("cannot connect to PostgreSQL: " + msg);
        }
        setUp();
    }
    ~PgDb() override { PQfinish(conn_); }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
        // A connection broken outside a transaction (a database restart) is opened again and the
        // statement sent once more; inside one, the transaction is lost and the caller retries it.
        if (PQstatus(conn_) == CONNECTION_BAD && !inTransaction_) reconnect();
        try {
            return run(sql, params);
        } catch (const SqlError&) {
            // With the connection intact the error belongs to the statement and goes to the
            // caller. SqlUniqueViolation is no SqlError and passes this catch by.
            if (PQstatus(conn_) != CONNECTION_BAD) throw;
            if (inTransaction_) {
                // Cleared so that the next query() may reconnect.
                inTransaction_ = false;
                throw SqlRetry("connection to PostgreSQL lost in a transaction");
            }
            reconnect();
            return run(sql, params);
        }
    }
    void beginWrite() override {
        exec("BEGIN");
        // Set only once BEGIN has succeeded: a connection found broken at BEGIN is still outside a
        // transaction and may be reopened.
        inTransaction_ = true;
    }
    void commit() override {
        exec("COMMIT");
        inTransaction_ = false;
    }
    void rollback() override {
        inTransaction_ = false;
        // Calls run() directly, because query() could reconnect and send ROLLBACK to a session
        // that has no transaction. An idle or broken connection has nothing left to undo.
        if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) run("ROLLBACK", {});
    }
    const char* lockSuffix() const override { return " FOR UPDATE"; }
    const char* name() const override { return "postgresql"; }

    void listen(const std::string& channel) override {
        // Channel names are our own constants, never client text.
        run("LISTEN " + channel, {});
    }
    std::vector<std::string> notifications(int timeoutMs) override {
        std::vector<std::string> out;
        auto drain = [&] {
            while (PGnotify* n = PQnotifies(conn_)) {
                out.emplace_back(n->extra);
                PQfreemem(n);
            }
        };
        // libpq may have read notifications along with an earlier result; the socket then shows
        // nothing to poll, so the queue is emptied before waiting.
        drain();
        if (!out.empty()) return out;
        pollfd fd{PQsocket(conn_), POLLIN, 0};
        if (fd.fd < 0) throw SqlError("connection to PostgreSQL lost");
        // A timeout or an interrupting signal skips the read and normally ends in an empty list. A
        // connection closed by the other end makes the socket readable, and PQconsumeInput then
        // fails.
        if (::poll(&fd, 1, timeoutMs) > 0 && PQconsumeInput(conn_) == 0)
            throw SqlError(std::string("connection to PostgreSQL lost: ") + PQerrorMessage(conn_));
        if (PQstatus(conn_) == CONNECTION_BAD) throw SqlError("connection to PostgreSQL lost");
        drain();
        return out;
    }

private:
    void setUp() {
        // Prepared statements belong to the session, so after a reconnect a kept name would refer
        // to one the database does not have.
        prepared_.clear();
        run("SET client_min_messages TO WARNING", {});
        if (options_.readOnly) run("SET default_transaction_read_only = on", {});
        if (options_.statementTimeoutMs > 0)
            run("SET statement_timeout = " + std::to_string(options_.statementTimeoutMs), {});
    }
    void reconnect() {
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw SqlError(std::string("PostgreSQL unreachable: ") + PQerrorMessage(conn_));
        setUp();
    }

    // Statements are prepared on first use and then only executed: planning is paid once per connection.
    const std::string& statement(const std::string& sql, int nParams) {
        auto it = prepared_.find(sql);
        if (it != prepared_.end()) return it->second;
        // Names run q1, q2 and so on; entries are only ever cleared together, so none repeats
        // within a session.
        std::string name = "q";
        name += std::to_string(prepared_.size() + 1);
        PGresult* res = PQprepare(conn_, name.c_str(), numberPlaceholders(sql).c_str(), nParams, nullptr);
        check(res);
        PQclear(res);
        // Entered only after check(), so a statement that failed to prepare is prepared anew next
        // time. The reference stays good until setUp() clears the map, even if the map grows.
        return prepared_.emplace(sql, name).first->second;
    }

    void check(PGresult* res) {
        auto status = PQresultStatus(res);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        // state points into res, so it is copied before PQclear. A null res gives a null state,
        // and the message then comes from the connection.
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
        std::string code = state ? state : "";
        PQclear(res);
        if (code == "23505") throw SqlUniqueViolation(msg);
        if (code == "40P01" || code == "40001") throw SqlRetry("postgres " + code + ": " + msg);
        throw SqlError("postgres error: " + msg);
    }

    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params) {
        std::vector<std::string> texts(params.size());
        // A null pointer is sent as SQL NULL, so a nullptr value keeps the initial one. The other
        // pointers lead into texts and params, neither of which is resized before the call.
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(params[i])) {
                texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
                values[i] = texts[i].c_str();
            } else if (std::holds_alternative<std::string>(params[i])) {
                values[i] = std::get<std::string>(params[i]).c_str();
            }
        }
        PGresult* res;
        // These go out unprepared, which also lets one string hold several statements; a prepared
        // statement can hold only one. rfind with position 0 tests the prefix alone.
        if (params.empty() && sql.find('?') == std::string::npos && sql.rfind("SELECT", 0) != 0) {
            res = PQexec(conn_, sql.c_str());  // BEGIN, COMMIT, SET and schema statements
        } else {
            const std::string& name = statement(sql, static_cast<int>(params.size()));
            res = PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()), values.data(), nullptr, nullptr,
                                 0);
        }
        check(res);
        std::vector<SqlRow> rows;
        int nrows = PQntuples(res), ncols = PQnfields(res);
        rows.reserve(static_cast<size_t>(nrows));
        for (int r = 0; r < nrows; ++r) {
            // Cells start as nullopt, so SQL NULL stays distinct from an empty string.
            SqlRow row(static_cast<size_t>(ncols));
            for (int c = 0; c < ncols; ++c)
                if (!PQgetisnull(res, r, c))
                    row[static_cast<size_t>(c)] =
                        std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c)));
            rows.push_back(std::move(row));
        }
        PQclear(res);
        return rows;
    }

    SqlOpenOptions options_;
    PGconn* conn_;
    bool inTransaction_ = false;
    // From the SQL as callers write it, with '?', to its prepared name.
    std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace

std::unique_ptr<SqlDb> openPostgres(const std::string& conninfo, SqlOpenOptions options) {
    return std::make_unique<PgDb>(conninfo, options);
}

}  // namespace quillow::server
