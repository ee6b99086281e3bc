#include <libpq-fe.h>
#include <poll.h>

#include <cstring>
#include <exception>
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
        if (!pending_.empty()) return std::move(queryEach({{sql, params}}).back());
        // A connection broken outside a transaction (a database restart) is opened again and the
        // statement sent once more; inside one, the transaction is lost and the caller retries it.
        if (PQstatus(conn_) == CONNECTION_BAD && !inTransaction_) reconnect();
        try {
            return run(sql, params);
        } catch (const SqlError&) {
            if (PQstatus(conn_) != CONNECTION_BAD) throw;
            if (inTransaction_) {
                inTransaction_ = false;
                throw SqlRetry("connection to PostgreSQL lost in a transaction");
            }
            reconnect();
            return run(sql, params);
        }
    }
    // Statements sent together (pipeline mode) are answered in one round trip; their results are
    // read in order once all are out.
    std::vector<std::vector<SqlRow>> queryEach(const std::vector<SqlStatement>& statements) override {
        std::vector<SqlStatement> all = std::move(pending_);
        pending_.clear();
        const std::size_t first = all.size();  // the waiting ones' answers are not returned
        all.insert(all.end(), statements.begin(), statements.end());
        if (all.empty()) return {};
        const bool opens = all.front().sql == kBegin;
        if (PQstatus(conn_) == CONNECTION_BAD) {
            if (inTransaction_) {
                inTransaction_ = false;
                throw SqlRetry("connection to PostgreSQL lost in a transaction");
            }
            reconnect();
        }
        if (opens) inTransaction_ = true;
        const bool inside = inTransaction_;
        try {
            auto rows = runTogether(all);
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
            return rows;
        } catch (const SqlError&) {
            if (PQstatus(conn_) != CONNECTION_BAD) throw;
            if (inside) {
                inTransaction_ = false;
                throw SqlRetry("connection to PostgreSQL lost in a transaction");
            }
            reconnect();
            auto rows = runTogether(all);
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
            return rows;
        }
    }
    void execLater(const std::string& sql, std::vector<SqlValue> params) override {
        if (pending_.empty() && !inTransaction_) return exec(sql, params);
        pending_.push_back({sql, std::move(params)});
    }
    // BEGIN goes out with the transaction's first statement, and the statements left waiting go
    // out with the COMMIT.
    void beginWrite() override {
        pending_.clear();
        pending_.push_back({kBegin, {}});
    }
    void commit() override {
        if (pending_.size() == 1 && pending_.front().sql == kBegin) {
            pending_.clear();  // nothing was written
            return;
        }
        queryEach({{"COMMIT", {}}});
        inTransaction_ = false;
    }
    void rollback() override {
        pending_.clear();
        inTransaction_ = false;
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

    // The error a result carries, as the exception to throw; null for a result that succeeded.
    std::exception_ptr errorOf(PGresult* res) {
        auto status = PQresultStatus(res);
        if (res && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return nullptr;
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
        std::string code = state ? state : "";
        if (code == "23505") return std::make_exception_ptr(SqlUniqueViolation(msg));
        if (code == "40P01" || code == "40001")
            return std::make_exception_ptr(SqlRetry("postgres " + code + ": " + msg));
        return std::make_exception_ptr(SqlError("postgres error: " + msg));
    }
    void check(PGresult* res) {
        if (auto error = errorOf(res)) {
            PQclear(res);
            std::rethrow_exception(error);
        }
    }

    // Parameters as libpq takes them: text, or null.
    struct Texts {
        explicit Texts(const std::vector<SqlValue>& params) : texts(params.size()), values(params.size(), nullptr) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                if (std::holds_alternative<std::int64_t>(params[i])) {
                    texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
                    values[i] = texts[i].c_str();
                } else if (std::holds_alternative<std::string>(params[i])) {
                    values[i] = std::get<std::string>(params[i]).c_str();
                }
            }
        }
        Texts(const Texts&) = delete;  // `values` points into `texts`
        Texts& operator=(const Texts&) = delete;
        int count() const { return static_cast<int>(values.size()); }
        std::vector<std::string> texts;
        std::vector<const char*> values;
    };
    // BEGIN, COMMIT, SET and schema statements are sent as they are; the others prepared.
    static bool plain(const std::string& sql, const std::vector<SqlValue>& params) {
        return params.empty() && sql.find('?') == std::string::npos && sql.rfind("SELECT", 0) != 0;
    }

    std::vector<std::vector<SqlRow>> runTogether(const std::vector<SqlStatement>& all) {
        // Statements not yet prepared are prepared first: that cannot be part of the pipeline.
        std::vector<const std::string*> names(all.size(), nullptr);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!plain(all[i].sql, all[i].params))
                names[i] = &statement(all[i].sql, static_cast<int>(all[i].params.size()));
        if (PQenterPipelineMode(conn_) != 1)
            throw SqlError(std::string("postgres error: cannot send statements together: ") + PQerrorMessage(conn_));
        std::size_t sent = 0;
        for (; sent < all.size(); ++sent) {
            Texts p(all[sent].params);
            const int ok =
                names[sent]
                    ? PQsendQueryPrepared(conn_, names[sent]->c_str(), p.count(), p.values.data(), nullptr, nullptr, 0)
                    : PQsendQueryParams(conn_, all[sent].sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
            if (!ok) break;
        }
        std::exception_ptr error;
        auto lost = [&] {
            return std::make_exception_ptr(SqlError(std::string("postgres error: ") + PQerrorMessage(conn_)));
        };
        if (sent < all.size()) error = lost();
        if (PQpipelineSync(conn_) == 1) {
            // Every answer is read, in order: a statement after a failed one comes back "aborted".
            std::vector<std::vector<SqlRow>> out(all.size());
            for (std::size_t i = 0; i < sent; ++i) {
                PGresult* res = PQgetResult(conn_);
                if (!res) break;  // the connection is gone
                if (PQresultStatus(res) != PGRES_PIPELINE_ABORTED) {
                    if (auto e = errorOf(res)) {
                        if (!error) error = e;
                    } else {
                        out[i] = rowsOf(res);
                    }
                }
                PQclear(res);
                while ((res = PQgetResult(conn_)) != nullptr) PQclear(res);  // the end of this statement's answer
            }
            for (PGresult* res; (res = PQgetResult(conn_)) != nullptr;) {
                const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
                PQclear(res);
                if (sync) break;
            }
            if (PQexitPipelineMode(conn_) == 1 && !error) return out;
        }
        if (!error) error = lost();
        // A connection left in pipeline mode with answers unread cannot serve another statement.
        if (PQstatus(conn_) == CONNECTION_OK && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQreset(conn_);
        std::rethrow_exception(error);
    }

    static std::vector<SqlRow> rowsOf(PGresult* res) {
        std::vector<SqlRow> rows;
        int nrows = PQntuples(res), ncols = PQnfields(res);
        rows.reserve(static_cast<size_t>(nrows));
        for (int r = 0; r < nrows; ++r) {
            SqlRow row(static_cast<size_t>(ncols));
            for (int c = 0; c < ncols; ++c)
                if (!PQgetisnull(res, r, c))
                    row[static_cast<size_t>(c)] =
                        std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c)));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params) {
        PGresult* res;
        if (plain(sql, params)) {
            res = PQexec(conn_, sql.c_str());
        } else {
            Texts p(params);
            const std::string& name = statement(sql, p.count());
            res = PQexecPrepared(conn_, name.c_str(), p.count(), p.values.data(), nullptr, nullptr, 0);
        }
        check(res);
        auto rows = rowsOf(res);
        PQclear(res);
        return rows;
    }

    static constexpr const char* kBegin = "BEGIN";

    SqlOpenOptions options_;
    PGconn* conn_;
    bool inTransaction_ = false;         // BEGIN has gone out: a lost connection loses the transaction
    std::vector<SqlStatement> pending_;  // to go out with the next statement waited for
    // From the SQL as callers write it, with '?', to its prepared name.
    std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace

std::unique_ptr<SqlDb> openPostgres(const std::string& conninfo, SqlOpenOptions options) {
    return std::make_unique<PgDb>(conninfo, options);
}

}  // namespace quillow::server
