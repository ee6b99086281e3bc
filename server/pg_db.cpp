#include <libpq-fe.h>

#include <cstring>

#include "server/sql.h"

namespace quillow::server {
namespace {

// Rewrites '?' placeholders as $1, $2, ...; our statements never hold a literal '?'.
std::string numberPlaceholders(const std::string& sql) {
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
    explicit PgDb(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // The message may echo parts of the connection string but never its password.
            std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            throw SqlError("cannot connect to PostgreSQL: " + msg);
        }
        exec("SET client_min_messages TO WARNING");
    }
    ~PgDb() override { PQfinish(conn_); }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(params[i])) {
                texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
                values[i] = texts[i].c_str();
            } else if (std::holds_alternative<std::string>(params[i])) {
                values[i] = std::get<std::string>(params[i]).c_str();
            }
        }
        std::string text = numberPlaceholders(sql);
        PGresult* res = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0);
        auto status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            std::string msg = PQresultErrorMessage(res);
            bool unique = state && std::strcmp(state, "23505") == 0;
            PQclear(res);
            if (unique) throw SqlUniqueViolation(msg);
            throw SqlError("postgres error: " + msg);
        }
        std::vector<SqlRow> rows;
        int nrows = PQntuples(res), ncols = PQnfields(res);
        rows.reserve(nrows);
        for (int r = 0; r < nrows; ++r) {
            SqlRow row(ncols);
            for (int c = 0; c < ncols; ++c)
                if (!PQgetisnull(res, r, c)) row[c] = std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c));
            rows.push_back(std::move(row));
        }
        PQclear(res);
        return rows;
    }
    void beginWrite() override { exec("BEGIN"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) exec("ROLLBACK");
    }
    const char* lockSuffix() const override { return " FOR UPDATE"; }
    const char* name() const override { return "postgresql"; }

private:
    PGconn* conn_;
};

}  // namespace

std::unique_ptr<SqlDb> openPostgres(const std::string& conninfo) { return std::make_unique<PgDb>(conninfo); }

}  // namespace quillow::server
