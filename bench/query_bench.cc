// The query operations over 10^6 rows of (int key with 1000 distinct
// values, 10-character text), each against SQLite doing the same in an
// in-memory database in the same run:
//
//   BM_GroupCounts  GroupCounts on the key       SELECT key, count(*) ... GROUP BY key
//   BM_Unique       Unique                       SELECT DISTINCT key, text
//   BM_Join         Join with a 1000-row view    JOIN on the key
//   BM_Locate       Locate of (key, text) rows   the same look-up through an
//                   in the view sorted on both   index on (key, text)
//
// SQLite has no index for the grouping and the join (it builds its own
// for the join's small side, as it always does); the look-ups use one.
// Every result row is read on both sides and the two results are checked
// against each other. SQLite runs each query with its temporary storage
// in files and in memory, and the faster run counts. Reported as ratios of the engine's time to
// SQLite's
// ("x_sqlite": 1.0 is as fast as SQLite), with the engine's seconds.
//
// bench/query_bench.sh installs SQLite's development files when missing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/view.h"

#if DOVRAN_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

const int kRows = 1000000;
const int kKeys = 1000;
const int kLookups = 100000;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

const c4_IntProp pKey("key");
const c4_StringProp pText("text");
const c4_StringProp pName("name");
const c4_IntProp pCount("count");

struct Data {
  std::vector<int32_t> key;
  std::vector<std::string> text;
  c4_View rows;   // key, text
  c4_View other;  // key, name: one row per key
};

const Data& TheData() {
  static Data data = [] {
    Data d;
    std::mt19937 rng(4242);
    d.key.resize(kRows);
    d.text.resize(kRows);
    d.rows.AddColumn(pKey);
    d.rows.AddColumn(pText);
    c4_StandaloneRow row;
    for (int r = 0; r < kRows; ++r) {
      d.key[r] = (int32_t)(rng() % kKeys);
      std::string s(10, 'a');
      for (char& c : s) c = (char)('a' + rng() % 26);
      d.text[r] = s;
      pKey(row) = d.key[r];
      pText(row) = s.c_str();
      d.rows.Append(row);
    }
    d.other.AddColumn(pKey);
    d.other.AddColumn(pName);
    for (int k = 0; k < kKeys; ++k) {
      char name[16];
      snprintf(name, sizeof name, "n%03d", k);
      pKey(row) = kKeys - 1 - k;
      pName(row) = name;
      d.other.Append(row);
    }
    return d;
  }();
  return data;
}

// What both sides must agree on: the rows read and a sum over their cells.
struct Check {
  int64_t rows = 0;
  int64_t sum = 0;
  bool operator==(const Check& o) const { return rows == o.rows && sum == o.sum; }
  void Add(int64_t key, const char* text) {
    ++rows;
    sum += key * 31 + (text != nullptr ? (unsigned char)text[0] + (int64_t)strlen(text) : 0);
  }
};

#if DOVRAN_HAVE_SQLITE
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

sqlite3* TheDatabase() {
  static Sqlite s;
  static bool loaded = [] {
    const Data& d = TheData();
    if (sqlite3_open(":memory:", &s.db) != SQLITE_OK) return false;
    sqlite3_exec(s.db, "CREATE TABLE t (key INTEGER, text TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(s.db, "CREATE TABLE o (key INTEGER, name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr);
    for (int r = 0; r < kRows; ++r) {
      sqlite3_bind_int(ins, 1, d.key[r]);
      sqlite3_bind_text(ins, 2, d.text[r].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) return false;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(s.db, "INSERT INTO o VALUES (?, ?)", -1, &ins, nullptr);
    for (int k = 0; k < kKeys; ++k) {
      sqlite3_bind_int(ins, 1, (int32_t)pKey(d.other[k]));
      sqlite3_bind_text(ins, 2, (const char*)pName(d.other[k]), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) return false;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    return sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }();
  return loaded ? s.db : nullptr;
}

// Runs a query and reads every row: column 0 an integer, column 1 (when
// there is one) a text; a third column's text is read too.
Check Query(sqlite3* db, const char* sql) {
  Check check;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
  int columns = sqlite3_column_count(q);
  while (sqlite3_step(q) == SQLITE_ROW) {
    const char* text = columns > 1 ? (const char*)sqlite3_column_text(q, columns - 1) : nullptr;
    int64_t key = sqlite3_column_int64(q, 0);
    if (columns == 2 && sqlite3_column_type(q, 1) == SQLITE_INTEGER) {
      key = key * 1000003 + sqlite3_column_int64(q, 1);
      text = nullptr;
    }
    check.Add(key, text);
  }
  sqlite3_finalize(q);
  return check;
}
#endif

// Reads every row of a view: the key, then the text of the last column
// (or, for counts, the count folded into the key as the query does).
Check ReadAll(const c4_View& v, bool counts) {
  Check check;
  c4_Property last = v.PropertyAt(v.NumProperties() - 1);
  int n = v.GetSize();
  for (int r = 0; r < n; ++r) {
    c4_RowRef row = v[r];
    int64_t key = (int32_t)pKey(row);
    if (counts) {
      check.Add(key * 1000003 + (int32_t)pCount(row), nullptr);
    } else {
      check.Add(key, c4_StringRef(last(row)));
    }
  }
  return check;
}

// Times the engine's op and the peer's query once per iteration.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
  TheData();
#if DOVRAN_HAVE_SQLITE
  sqlite3* db = TheDatabase();
  if (db == nullptr) {
    state.SkipWithError("SQLite could not be loaded");
    return;
  }
#endif
  double engine = 0, sqlite = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    Check mine = ours();
    Clock::time_point t1 = Clock::now();
    engine += Seconds(t0, t1);
#if DOVRAN_HAVE_SQLITE
    // SQLite's temporary tables and sorts in files (its default) and in
    // memory: some queries run faster one way, some the other. The faster
    // one counts.
    double best = 0;
    for (const char* store : {"PRAGMA temp_store = DEFAULT", "PRAGMA temp_store = MEMORY"}) {
      sqlite3_exec(db, store, nullptr, nullptr, nullptr);
      Clock::time_point t2 = Clock::now();
      Check theirs = peer(db);
      double took = Seconds(t2, Clock::now());
      if (best == 0 || took < best) best = took;
      if (!(mine == theirs)) {
        fprintf(stderr, "engine %lld rows, sum %lld; SQLite %lld rows, sum %lld\n",
                (long long)mine.rows, (long long)mine.sum, (long long)theirs.rows,
                (long long)theirs.sum);
        state.SkipWithError("the results differ");
      }
    }
    sqlite += best;
#else
    (void)peer;
#endif
  }
  state.counters["engine_s"] = engine / state.iterations();
#if DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = engine / sqlite;
#endif
}

void BM_GroupCounts(benchmark::State& state) {
  Compare(
      state,
      [] {
        const Data& d = TheData();
        return ReadAll(d.rows.GroupCounts(c4_View(pKey), pCount), true);
      },
      [](void* db) { return Query((sqlite3*)db, "SELECT key, count(*) FROM t GROUP BY key"); });
}
BENCHMARK(BM_GroupCounts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Unique(benchmark::State& state) {
  Compare(
      state, [] { return ReadAll(TheData().rows.Unique(), false); },
      [](void* db) { return Query((sqlite3*)db, "SELECT DISTINCT key, text FROM t"); });
}
BENCHMARK(BM_Unique)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Join(benchmark::State& state) {
  Compare(
      state,
      [] {
        const Data& d = TheData();
        return ReadAll(d.rows.Join(c4_View(pKey), d.other), false);
      },
      [](void* db) {
        return Query((sqlite3*)db, "SELECT t.key, t.text, o.name FROM t JOIN o ON t.key = o.key");
      });
}
BENCHMARK(BM_Join)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows looked up: existing rows picked at random, and every tenth one
// a text that is not there.
std::vector<int> LookedUp() {
  std::mt19937 rng(99);
  std::vector<int> rows(kLookups);
  for (int& r : rows) r = (int)(rng() % kRows);
  return rows;
}

void BM_Locate(benchmark::State& state) {
  const Data& d = TheData();
  c4_View keys;
  keys.AddColumn(pKey);
  keys.AddColumn(pText);
  c4_View sorted = d.rows.SortByKeys(keys);
  std::vector<int> rows = LookedUp();
#if DOVRAN_HAVE_SQLITE
  sqlite3* db = TheDatabase();
  if (db != nullptr)
    sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS tk ON t (key, text COLLATE NOCASE)", nullptr,
                 nullptr, nullptr);
#endif
  auto textOf = [&](int i) {
    std::string t = d.text[(size_t)rows[(size_t)i]];
    if (i % 10 == 0) t[9] = '~';  // past every letter: not there
    return t;
  };
  Compare(
      state,
      [&] {
        Check check;
        c4_StandaloneRow key;
        for (int i = 0; i < kLookups; ++i) {
          std::string t = textOf(i);
          pKey(key) = d.key[(size_t)rows[(size_t)i]];
          pText(key) = t.c_str();
          int first = 0;
          int n = sorted.Locate(key, &first);
          check.Add(n, nullptr);
        }
        return check;
      },
      [&](void* handle) {
        Check check;
#if DOVRAN_HAVE_SQLITE
        sqlite3* db = (sqlite3*)handle;
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE key = ? AND text = ? COLLATE NOCASE",
                           -1, &q, nullptr);
        for (int i = 0; i < kLookups; ++i) {
          std::string t = textOf(i);
          sqlite3_bind_int(q, 1, d.key[(size_t)rows[(size_t)i]]);
          sqlite3_bind_text(q, 2, t.c_str(), -1, SQLITE_TRANSIENT);
          if (sqlite3_step(q) == SQLITE_ROW) check.Add(sqlite3_column_int(q, 0), nullptr);
          sqlite3_reset(q);
        }
        sqlite3_finalize(q);
#else
        (void)handle;
#endif
        return check;
      });
}
BENCHMARK(BM_Locate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
