// Rank query cost (records of the class in the player's city or country with a higher score) at
// 1,000, 100,000 and 1,000,000 records. SQLite always; PostgreSQL when QUILLOW_BENCH_PG holds a
// connection string to an empty database. Reports median and p99 per query as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "server/storage.h"

namespace {

using namespace quillow::server;

constexpr int kCities = 500;
constexpr int kCountries = 50;
constexpr int kMaxScore = 10000;

// Fills the records and their tallies in bulk, the way the server's own writes would leave them.
void fill(SqlDb& db, std::int64_t n) {
    db.exec("DELETE FROM records");
    db.exec("DELETE FROM score_tally");
    db.exec("DELETE FROM score_block");
    db.beginWrite();
    std::string series = std::string(db.name()) == "sqlite"
                             ? "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ?) "
                               "SELECT i, abs(random()) % ? AS score, abs(random()) % ? AS c FROM s"
                             : "SELECT i, floor(random() * ?)::bigint AS score, floor(random() * ?)::bigint AS c "
                               "FROM generate_series(1, ?) AS i";
    std::vector<SqlValue> params = std::string(db.name()) == "sqlite"
                                       ? std::vector<SqlValue>{n, std::int64_t{kMaxScore + 1}, std::int64_t{kCities}}
                                       : std::vector<SqlValue>{std::int64_t{kMaxScore + 1}, std::int64_t{kCities}, n};
    db.exec(
        "INSERT INTO records (object_id, class, username, score, platform, city, country, created_at, updated_at) "
        "SELECT 'id' || i, 'Score', 'u' || i, score, 'Android', 'city' || c, 'C' || (c % " +
            std::to_string(kCountries) + "), 0, 0 FROM (" + series + ") AS g",
        params);
    for (const char* scope : {"city", "country"})
        db.exec(std::string("INSERT INTO score_tally (class, scope, place, score, n) SELECT class, '") + scope + "', " +
                scope + ", score, COUNT(*) FROM records GROUP BY class, " + scope + ", score");
    db.exec(
        "INSERT INTO score_tally (class, scope, place, score, n) "
        "SELECT class, 'all', '', score, COUNT(*) FROM records GROUP BY class, score");
    db.exec(
        "INSERT INTO score_block (class, scope, place, block, n) "
        "SELECT class, scope, place, score / 64, SUM(n) FROM score_tally GROUP BY class, scope, place, score / 64");
    db.commit();
}

struct Fixture {
    std::unique_ptr<Storage> storage;
    std::int64_t filled = 0;
};

Fixture& fixture(bool postgres) {
    static std::map<bool, Fixture> fixtures;
    Fixture& f = fixtures[postgres];
    if (!f.storage) {
        if (postgres) {
            std::string url = std::getenv("QUILLOW_BENCH_PG");
            f.storage = std::make_unique<Storage>([url] { return openPostgres(url); }, 1);
        } else {
            auto path = std::filesystem::temp_directory_path() / "quillow-bench-rank.sqlite";
            for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
            f.storage = std::make_unique<Storage>([path] { return openSqlite(path.string()); }, 1);
        }
    }
    return f;
}

void rank(benchmark::State& state, bool postgres, Field place) {
    if (postgres && !std::getenv("QUILLOW_BENCH_PG")) {
        state.SkipWithError("set QUILLOW_BENCH_PG to a PostgreSQL connection string");
        return;
    }
    Fixture& f = fixture(postgres);
    std::int64_t n = state.range(0);
    if (f.filled != n) {
        auto db = postgres
                      ? openPostgres(std::getenv("QUILLOW_BENCH_PG"))
                      : openSqlite((std::filesystem::temp_directory_path() / "quillow-bench-rank.sqlite").string());
        fill(*db, n);
        if (postgres) db->exec("ANALYZE");
        f.filled = n;
    }
    std::mt19937 rng(7);
    std::vector<double> micros;
    for (auto _ : state) {
        Query q;
        int c = static_cast<int>(rng() % kCities);
        std::string name = place == Field::city ? "city" : "C";
        name += std::to_string(place == Field::city ? c : c % kCountries);
        q.equal.push_back({place, name});
        q.scoreMin = static_cast<std::int64_t>(rng() % kMaxScore) + 1;  // $gt the player's best
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.storage->count("Score", q));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_RankByCity_Sqlite(benchmark::State& s) { rank(s, false, Field::city); }
void BM_RankByCountry_Sqlite(benchmark::State& s) { rank(s, false, Field::country); }
void BM_RankByCity_Postgres(benchmark::State& s) { rank(s, true, Field::city); }
void BM_RankByCountry_Postgres(benchmark::State& s) { rank(s, true, Field::country); }

#define SIZES ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->MinTime(0.5)
// Grouped by size so each database is filled once per size.
BENCHMARK(BM_RankByCity_Sqlite) SIZES;
BENCHMARK(BM_RankByCountry_Sqlite) SIZES;
BENCHMARK(BM_RankByCity_Postgres) SIZES;
BENCHMARK(BM_RankByCountry_Postgres) SIZES;

}  // namespace

BENCHMARK_MAIN();
