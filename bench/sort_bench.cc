// Sorting 10^6 rows on an (integer, text) key: a sorted view of a stored
// view, against std::stable_sort of row numbers over the same keys (the
// limit: no virtual calls, no column decoding) and, when SQLite is linked,
// against its ORDER BY over the same rows in an in-memory database, all in
// the same run. Reported as ratios of the sorted view's time:
// "x_stable_sort" and "x_sqlite" (1.0 is as fast as the peer).
//
// bench/sort_bench.sh installs SQLite's development files when missing.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/derived/sort.h"
#include "engine/view.h"

#if DOVRAN_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

const int kRows = 1000000;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Keys {
  std::vector<int32_t> number;
  std::vector<std::string> text;
};

// Integers with many ties (so that texts decide often) and short texts.
const Keys& TheKeys() {
  static Keys keys = [] {
    Keys k;
    std::mt19937 rng(12345);
    k.number.resize(kRows);
    k.text.resize(kRows);
    for (int r = 0; r < kRows; ++r) {
      k.number[r] = (int32_t)(rng() % 1000);
      std::string s(6, 'a');
      for (char& c : s) c = (char)('a' + rng() % 26);
      k.text[r] = s;
    }
    return k;
  }();
  return keys;
}

const c4_IntProp pNumber("number");
const c4_StringProp pText("text");

c4_View Stored(const Keys& keys) {
  c4_View v;
  v.AddColumn(pNumber);
  v.AddColumn(pText);
  // Appended row by row: rewriting texts of existing rows would move every
  // text behind them.
  c4_StandaloneRow row;
  for (int r = 0; r < kRows; ++r) {
    pNumber(row) = keys.number[r];
    pText(row) = keys.text[r].c_str();
    v.Append(row);
  }
  return v;
}

#if DOVRAN_HAVE_SQLITE
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

bool Load(Sqlite& s, const Keys& keys) {
  if (sqlite3_open(":memory:", &s.db) != SQLITE_OK) return false;
  sqlite3_exec(s.db, "CREATE TABLE t (number INTEGER, text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr);
  for (int r = 0; r < kRows; ++r) {
    sqlite3_bind_int(ins, 1, keys.number[r]);
    sqlite3_bind_text(ins, 2, keys.text[r].c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  return sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The row numbers in ORDER BY order, ties in row order like the other two.
std::vector<int> OrderBy(Sqlite& s) {
  std::vector<int> rows;
  rows.reserve(kRows);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT rowid FROM t ORDER BY number, text COLLATE NOCASE, rowid", -1,
                     &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) rows.push_back(sqlite3_column_int(q, 0) - 1);
  sqlite3_finalize(q);
  return rows;
}
#endif

void BM_SortIntText(benchmark::State& state) {
  const Keys& keys = TheKeys();
  c4_View base = Stored(keys);
  c4_View order;
  order.AddColumn(pNumber);
  order.AddColumn(pText);
#if DOVRAN_HAVE_SQLITE
  Sqlite sql;
  if (!Load(sql, keys)) {
    state.SkipWithError("SQLite could not be loaded");
    return;
  }
#endif

  double view = 0, limit = 0, sqlite = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    c4_View sorted = base.SortByKeys(order);
    Clock::time_point t1 = Clock::now();
    std::vector<int> rows(kRows);
    std::iota(rows.begin(), rows.end(), 0);
    std::stable_sort(rows.begin(), rows.end(), [&](int x, int y) {
      if (keys.number[x] != keys.number[y]) return keys.number[x] < keys.number[y];
      return strcasecmp(keys.text[x].c_str(), keys.text[y].c_str()) < 0;
    });
    Clock::time_point t2 = Clock::now();
#if DOVRAN_HAVE_SQLITE
    std::vector<int> byOrder = OrderBy(sql);
    Clock::time_point t3 = Clock::now();
    sqlite += Seconds(t2, t3);
    if (byOrder != rows) state.SkipWithError("SQLite's order differs");
#endif
    view += Seconds(t0, t1);
    limit += Seconds(t1, t2);

    c4_SortSeq& seq = *static_cast<c4_SortSeq*>(sorted.Sequence());
    for (int i = 0; i < kRows; ++i)
      if (seq.RowAt(i) != rows[i]) {
        state.SkipWithError("the sorted view's order differs");
        break;
      }
  }
  state.counters["x_stable_sort"] = view / limit;
#if DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = view / sqlite;
#endif
}
BENCHMARK(BM_SortIntText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
