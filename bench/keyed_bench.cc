// Keyed look-ups on 10^6 rows of (32-bit integer key, 10-character text):
// the text of the row with a key, found through a hashed view and through
// an ordered view, against SQLite in the same run, looking the same keys
// up in an in-memory table by an indexed column and by its integer primary
// key. Each look-up narrows the view's search to the key's row and reads
// its text. Reported as ratios of the view's time ("x_sqlite_index",
// "x_sqlite_pk"; 1.0 is as fast as the peer), with the time a look-up
// takes. BM_MakeHashed times making the map of a hashed view against
// SQLite's CREATE INDEX over the same rows, and making the view again on
// the map it made (which checks the map and reuses it) against making it.
//
// bench/keyed_bench.sh installs SQLite's development files when missing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/derived/keys.h"
#include "engine/view.h"

#if DOVRAN_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

const int kRows = 1000000;
const int kLookups = 200000;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

const c4_IntProp pKey("key");
const c4_StringProp pText("text");

void TextOf(int key, char* out) { snprintf(out, 11, "t%09d", key); }

// The keys in row order (a shuffle of 0 .. kRows - 1) and the keys looked
// up (existing keys in another random order).
struct Keys {
  std::vector<int> rows;
  std::vector<int> probes;
};

const Keys& TheKeys() {
  static Keys keys = [] {
    Keys k;
    std::mt19937 rng(4242);
    k.rows.resize(kRows);
    for (int i = 0; i < kRows; ++i) k.rows[i] = i;
    std::shuffle(k.rows.begin(), k.rows.end(), rng);
    k.probes.resize(kLookups);
    for (int& p : k.probes) p = (int)(rng() % kRows);
    return k;
  }();
  return keys;
}

c4_View Rows(const std::vector<int>& keys) {
  c4_View v;
  v.AddColumn(pKey);
  v.AddColumn(pText);
  c4_StandaloneRow row;
  char text[11];
  for (int key : keys) {
    TextOf(key, text);
    pKey(row) = key;
    pText(row) = text;
    v.Append(row);
  }
  return v;
}

// Looks every probe up through the view; the sum of the texts' first
// digits, or -1 when a key was not found.
long LookUpAll(const c4_View& view, const std::vector<int>& probes) {
  c4_StandaloneRow key;
  long sum = 0;
  for (int p : probes) {
    pKey(key) = p;
    int pos = 0, count = view.GetSize();
    if (!view.Sequence()->NarrowSearch(&key, pos, count) || count != 1) return -1;
    sum += ((const char*)pText(view[pos]))[9] - '0';
  }
  return sum;
}

#if DOVRAN_HAVE_SQLITE
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

// Table t holds the rows with an index on key; table p the same rows with
// key as its integer primary key.
bool Load(Sqlite& s, const std::vector<int>& keys, bool index) {
  if (sqlite3_open(":memory:", &s.db) != SQLITE_OK) return false;
  sqlite3_exec(s.db,
               "CREATE TABLE t (key INTEGER, text TEXT);"
               "CREATE TABLE p (key INTEGER PRIMARY KEY, text TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  for (const char* sql : {"INSERT INTO t VALUES (?, ?)", "INSERT INTO p VALUES (?, ?)"}) {
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(s.db, sql, -1, &ins, nullptr);
    char text[11];
    for (int key : keys) {
      TextOf(key, text);
      sqlite3_bind_int(ins, 1, key);
      sqlite3_bind_text(ins, 2, text, 10, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) return false;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
  }
  if (sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  return !index ||
         sqlite3_exec(s.db, "CREATE INDEX tk ON t(key)", nullptr, nullptr, nullptr) == SQLITE_OK;
}

long SqlLookUpAll(Sqlite& s, const char* sql, const std::vector<int>& probes) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(s.db, sql, -1, &q, nullptr);
  long sum = 0;
  for (int p : probes) {
    sqlite3_bind_int(q, 1, p);
    if (sqlite3_step(q) != SQLITE_ROW) {
      sum = -1;
      break;
    }
    sum += ((const char*)sqlite3_column_text(q, 0))[9] - '0';
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  return sum;
}
#endif

// One look-up benchmark: the view made by make over the rows (in order of
// the keys when sorted), timed against the two SQLite look-ups.
template <typename Make>
void LookUps(benchmark::State& state, bool sorted, Make make) {
  const Keys& keys = TheKeys();
  std::vector<int> order = keys.rows;
  if (sorted) std::sort(order.begin(), order.end());
  c4_View data = Rows(order);
  c4_View map;
  c4_View view = make(data, map);
  if (KeyedViewRefusal(view) != nullptr) {
    state.SkipWithError(KeyedViewRefusal(view));
    return;
  }
#if DOVRAN_HAVE_SQLITE
  Sqlite sql;
  if (!Load(sql, keys.rows, true)) {
    state.SkipWithError("SQLite could not be loaded");
    return;
  }
#endif
  double ours = 0, byIndex = 0, byKey = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    long sum = LookUpAll(view, keys.probes);
    Clock::time_point t1 = Clock::now();
    ours += Seconds(t0, t1);
    if (sum < 0) state.SkipWithError("a key was not found");
#if DOVRAN_HAVE_SQLITE
    long a = SqlLookUpAll(sql, "SELECT text FROM t WHERE key = ?", keys.probes);
    Clock::time_point t2 = Clock::now();
    long b = SqlLookUpAll(sql, "SELECT text FROM p WHERE key = ?", keys.probes);
    Clock::time_point t3 = Clock::now();
    byIndex += Seconds(t1, t2);
    byKey += Seconds(t2, t3);
    if (a != sum || b != sum) state.SkipWithError("SQLite found other rows");
#endif
  }
  state.counters["ns_per_lookup"] = 1e9 * ours / state.iterations() / kLookups;
#if DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite_index"] = ours / byIndex;
  state.counters["x_sqlite_pk"] = ours / byKey;
#endif
  (void)byIndex;
  (void)byKey;
}

void BM_HashedLookUp(benchmark::State& state) {
  LookUps(state, false, [](c4_View& data, c4_View& map) { return data.Hash(map); });
}
BENCHMARK(BM_HashedLookUp)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OrderedLookUp(benchmark::State& state) {
  LookUps(state, true, [](c4_View& data, c4_View&) { return data.Ordered(); });
}
BENCHMARK(BM_OrderedLookUp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Making the map of 10^6 rows, against CREATE INDEX on the same rows.
void BM_MakeHashed(benchmark::State& state) {
  const Keys& keys = TheKeys();
  c4_View data = Rows(keys.rows);
  double ours = 0, reuse = 0, peer = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    c4_View map;
    c4_View view = data.Hash(map);
    Clock::time_point t1 = Clock::now();
    c4_View again = data.Hash(map);
    reuse += Seconds(t1, Clock::now());
    ours += Seconds(t0, t1);
    benchmark::DoNotOptimize(view.GetSize() + again.GetSize());
#if DOVRAN_HAVE_SQLITE
    Sqlite sql;
    if (!Load(sql, keys.rows, false)) state.SkipWithError("SQLite could not be loaded");
    Clock::time_point t2 = Clock::now();
    sqlite3_exec(sql.db, "CREATE INDEX tk ON t(key)", nullptr, nullptr, nullptr);
    peer += Seconds(t2, Clock::now());
#endif
  }
  state.counters["varnel_s"] = ours / state.iterations();
  state.counters["reuse_x_make"] = reuse / ours;
#if DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite_create_index"] = ours / peer;
#endif
  (void)peer;
}
BENCHMARK(BM_MakeHashed)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
