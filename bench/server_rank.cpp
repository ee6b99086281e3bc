// Storage read costs at 1,000, 100,000 and 1,000,000 records: the rank query (records of the class
// in the player's city or country with a higher score, answered from memory), with scores bunched
// (0-10,000) and spread (10^4-10^9), and the lookup by name that the best-score upload makes.
// SQLite always; PostgreSQL when QUILLOW_BENCH_PG holds a connection string to an empty database.
// Reports median and p99 per query as counters.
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

// A multiple of kCountries, so that c % kCountries puts exactly 10 cities in each country. At
// 1,000,000 records a city holds about 2,000 of them and a country about 20,000.
constexpr int kCities = 500;
constexpr int kCountries = 50;

struct Shape {
    std::int64_t records;
    bool spread;  // scores over 10^4..10^9 instead of 0..10^4
};

// Fills records and tallies in bulk, the way the server's own writes would leave them.
void fill(SqlDb& db, const Shape& shape) {
    db.exec("DELETE FROM records");
    db.exec("DELETE FROM score_tally");
    const bool sqlite = std::string(db.name()) == "sqlite";
    if (sqlite) db.exec("DELETE FROM tally_journal");
    db.beginWrite();
    // A score is lo plus a random number from 0 to width - 1, so bunched scores run from 0 to
    // 10,000 and spread ones from 10,000 to 999,999,999.
    const std::int64_t lo = shape.spread ? 10'000 : 0, width = shape.spread ? 999'990'000 : 10'001;
    std::string series = sqlite
                             ? "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ?) "
                               "SELECT i, ? + abs(random()) % ? AS score, abs(random()) % ? AS c FROM s"
                             : "SELECT i, ? + floor(random() * ?)::bigint AS score, floor(random() * ?)::bigint AS c "
                               "FROM generate_series(1, ?) AS i";
    // The placeholders are bound by position: the SQLite series asks for the record count first,
    // the PostgreSQL one last. Changing either text means changing its list here.
    std::vector<SqlValue> params = sqlite ? std::vector<SqlValue>{shape.records, lo, width, std::int64_t{kCities}}
                                          : std::vector<SqlValue>{lo, width, std::int64_t{kCities}, shape.records};
    // The row number makes the id and name unique (id1 and u1 upwards), and byName relies on that
    // numbering. The country follows from the city: c = 137 gives city137 in C37, as 137 % 50 =
    // 37.
    db.exec(
        "INSERT INTO records (object_id, class, username, score, platform, city, country, created_at, updated_at) "
        "SELECT 'id' || i, 'Score', 'u' || i, score, 'Android', 'city' || c, 'C' || (c % " +
            std::to_string(kCountries) + "), 0, 0 FROM (" + series + ") AS g",
        params);
    // One tally row stands for all records of a class that share a place and a score. Three
    // records in city7 with score 500 become one city row with n = 3, and count again in the row
    // for C7.
    for (const char* scope : {"city", "country"})
        db.exec(std::string("INSERT INTO score_tally (class, scope, place, score, n) SELECT class, '") + scope + "', " +
                scope + ", score, COUNT(*) FROM records GROUP BY class, " + scope + ", score");
    db.exec(
        "INSERT INTO score_tally (class, scope, place, score, n) "
        "SELECT class, 'all', '', score, COUNT(*) FROM records GROUP BY class, score");
    db.commit();
}

// For PostgreSQL the variable must be set, since a std::string cannot be built from the null that
// getenv returns otherwise; rank and byName call skipPostgres first. The lambdas hold their own
// copy of the string, so they outlive this call.
SqlOpener opener(bool postgres) {
    if (postgres) {
        std::string url = std::getenv("QUILLOW_BENCH_PG");
        return [url](SqlOpenOptions o) { return openPostgres(url, o); };
    }
    auto path = (std::filesystem::temp_directory_path() / "quillow-bench-rank.sqlite").string();
    return [path](SqlOpenOptions o) { return openSqlite(path, o); };
}

// One storage per database, refilled when the shape changes and opened again so that it loads its ranks.
Storage* storageFor(bool postgres, const Shape& shape) {
    static std::map<bool, std::pair<std::unique_ptr<Storage>, std::pair<std::int64_t, bool>>> open;
    auto& [storage, filled] = open[postgres];
    // The three benchmarks of one shape run one after another, so the first pays for the fill and
    // the other two come out here.
    if (storage && filled == std::pair{shape.records, shape.spread}) return storage.get();
    // The old storage must go before its files are deleted and its tables rewritten, or it would
    // keep answering from the ranks of the previous shape.
    storage.reset();
    // SQLite's write-ahead log and shared-memory file belong to the database file, so all three go
    // together. The PostgreSQL database stays, and fill empties its tables.
    if (!postgres)
        for (auto suffix : {"", "-wal", "-shm"})
            std::filesystem::remove((std::filesystem::temp_directory_path() / "quillow-bench-rank.sqlite").string() +
                                    suffix);
    { Storage schema(opener(postgres)); }  // creates the tables
    fill(*opener(postgres)({}), shape);
    storage = std::make_unique<Storage>(opener(postgres));
    // Set last: if the fill or the opening throws, storage is still null and the next call starts
    // over.
    filled = {shape.records, shape.spread};
    return storage.get();
}

// Times each call by itself, because percentiles need the single times and the library reports a
// mean. Whatever fn does besides the query, such as drawing numbers and building the name, is in
// the time.
template <class Fn>
void measure(benchmark::State& state, Fn&& fn) {
    std::vector<double> micros;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    // Both lines index the sorted times, so at least one iteration must have run. With 1,000
    // samples the median is element 500 and p99 element 990.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// On true the benchmark is already marked as skipped, and the caller must return before it touches
// storage.
bool skipPostgres(benchmark::State& state, bool postgres) {
    if (postgres && !std::getenv("QUILLOW_BENCH_PG")) {
        state.SkipWithError("set QUILLOW_BENCH_PG to a PostgreSQL connection string");
        return true;
    }
    return false;
}

void rank(benchmark::State& state, bool postgres, Field place) {
    if (skipPostgres(state, postgres)) return;
    Shape shape{state.range(0), state.range(1) != 0};
    Storage* storage = storageFor(postgres, shape);
    // A fixed seed, so that every run asks for the same sequence of places and scores and results
    // can be compared.
    std::mt19937_64 rng(7);
    measure(state, [&] {
        Query q;
        int c = static_cast<int>(rng() % kCities);
        std::string name = place == Field::city ? "city" : "C";
        // Must build the same names as fill: c = 137 asks for city137 or for C37.
        name.append(std::to_string(place == Field::city ? c : c % kCountries));
        q.equal.push_back({place, name});
        // Between 1 and 10,000 for bunched scores and between 1 and 1,000,000,000 for spread ones,
        // so the share of the place that counts varies from nearly all to nearly none.
        q.scoreMin = static_cast<std::int64_t>(rng() % (shape.spread ? 1'000'000'000 : 10'000)) + 1;
        benchmark::DoNotOptimize(storage->count("Score", q));
    });
}

void byName(benchmark::State& state, bool postgres) {
    if (skipPostgres(state, postgres)) return;
    Shape shape{state.range(0), state.range(1) != 0};
    Storage* storage = storageFor(postgres, shape);
    std::mt19937_64 rng(7);
    measure(state, [&] {
        Query q;
        // Half the names exist, half do not (a "Username taken" check or a lost account).
        auto i = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * shape.records)) + 1;
        std::string name = "u";
        // With 1,000 records the number lies between 1 and 2,000: u700 is found, u1500 is not.
        q.equal.push_back({Field::username, name.append(std::to_string(i))});
        benchmark::DoNotOptimize(storage->find("Score", q, 1000));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Registered shape by shape, so that each database is filled once per shape.
    const std::vector<Shape> shapes = {{1000, false}, {100000, false}, {1000000, false}, {1000000, true}};
    for (bool postgres : {false, true}) {
        const std::string db = postgres ? "Postgres" : "Sqlite";
        for (auto& shape : shapes) {
            // Read back as state.range(0) and state.range(1), which also show in the benchmark's
            // name.
            std::vector<std::int64_t> args{shape.records, shape.spread ? 1 : 0};
            benchmark::RegisterBenchmark(("RankByCity_" + db).c_str(),
                                         [postgres](benchmark::State& s) { rank(s, postgres, Field::city); })
                ->Args(args)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.5);
            benchmark::RegisterBenchmark(("RankByCountry_" + db).c_str(),
                                         [postgres](benchmark::State& s) { rank(s, postgres, Field::country); })
                ->Args(args)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.5);
            benchmark::RegisterBenchmark(("ByName_" + db).c_str(),
                                         [postgres](benchmark::State& s) { byName(s, postgres); })
                ->Args(args)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.5);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
