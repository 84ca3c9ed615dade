// Blocked views of 10^6 rows of (32-bit integer, 10-character text) against
// a plain stored view of the same rows and against SQLite's C API, all in
// the same run: rows inserted one by one in the middle and committed, rows
// removed one by one from the middle and committed, and one changed cell
// committed again and again. Each benchmark reports the blocked view's
// time as ratios: "x_plain" against the plain view, "x_sqlite" against
// SQLite (1.0 is equal, below 1 the blocked view is faster).
//
// SQLite's rows carry rowids 1024 apart, so that its insertions fall
// between two neighbouring rows in the middle of the table, as ours do.
//
// bench/blocked_bench.sh installs what it needs and runs it in a scratch
// directory.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

#ifdef DOVRAN_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

const int kRows = 1000000;
const int kChanges = 1000;
const int kSpacing = 1024;  // between SQLite's rowids
const char kBlockedFile[] = "blocked_bench_blocked.db";
const char kPlainFile[] = "blocked_bench_plain.db";
const char kSqlFile[] = "blocked_bench.sqlite";

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void TextOf(int i, char* out) { snprintf(out, 11, "t%09d", i); }

// A file strategy that counts the bytes written through it.
class CountingStrategy : public c4_FileStrategy {
 public:
  void WriteAt(int32_t position, const void* buffer, int length) override {
    bytesWritten += length;
    c4_FileStrategy::WriteAt(position, buffer, length);
  }
  long bytesWritten = 0;
};

// The view of a storage that the benchmarks change: the blocked view over
// t, or t itself.
c4_View Rows(c4_Storage& st, bool blocked) {
  c4_View t = st.View("t");
  return blocked ? t.Blocked() : t;
}

void WriteDatafile(const char* file, bool blocked) {
  unlink(file);
  c4_Storage st(file, 1);
  st.SetLayout(blocked ? "t[_B[i:I,s:S]]" : "t[i:I,s:S]");
  c4_View v = Rows(st, blocked);
  c4_IntProp pI("i");
  c4_StringProp pS("s");
  c4_StandaloneRow row;
  char text[11];
  for (int i = 0; i < kRows; ++i) {
    TextOf(i, text);
    pI(row) = i;
    pS(row) = text;
    v.Append(row);
  }
  if (!st.Commit()) fprintf(stderr, "%s: commit failed\n", file);
}

#ifdef DOVRAN_HAVE_SQLITE
void WriteSqlite() {
  unlink(kSqlFile);
  sqlite3* db = nullptr;
  sqlite3_open(kSqlFile, &db);
  sqlite3_exec(db, "CREATE TABLE t(i INTEGER, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, i, s) VALUES(?, ?, ?)", -1, &insert, nullptr);
  char text[11];
  for (int i = 0; i < kRows; ++i) {
    TextOf(i, text);
    sqlite3_bind_int64(insert, 1, (sqlite3_int64)(i + 1) * kSpacing);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_bind_text(insert, 3, text, 10, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Runs statement sql once per change, binding what bind sets, inside one
// transaction; returns the seconds taken.
template <typename Bind>
double SqliteBatch(const char* sql, Bind bind) {
  sqlite3* db = nullptr;
  sqlite3_open(kSqlFile, &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  Clock::time_point t0 = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int j = 0; j < kChanges; ++j) {
    bind(stmt, j);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  Clock::time_point t1 = Clock::now();
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return Seconds(t0, t1);
}
#endif

// The files of this run, written once (each benchmark goes on from what
// the previous ones left).
void EnsureFiles() {
  static bool written = false;
  if (written) return;
  written = true;
  WriteDatafile(kBlockedFile, true);
  WriteDatafile(kPlainFile, false);
#ifdef DOVRAN_HAVE_SQLITE
  WriteSqlite();
#endif
}

// The timings of one batch of changes on a datafile: the changes alone,
// and the changes with the commit that follows them.
struct Batch {
  double changes = 0;
  double total = 0;
  double open = 0;  // opening the storage and the view, not in total
};

// The first commit after opening gives every text column its per-row
// arrays (as it would for any view); it is made before the batch.

template <typename Change>
Batch DatafileBatch(const char* file, bool blocked, Change change) {
  Batch b;
  Clock::time_point t0 = Clock::now();
  c4_Storage st(file, 1);
  c4_View v = Rows(st, blocked);
  benchmark::DoNotOptimize(v.GetSize());
  st.Commit();
  Clock::time_point t1 = Clock::now();
  for (int j = 0; j < kChanges; ++j) change(v, j);
  Clock::time_point t2 = Clock::now();
  if (!st.Commit()) fprintf(stderr, "%s: commit failed\n", file);
  Clock::time_point t3 = Clock::now();
  b.open = Seconds(t0, t1);  // including that first commit
  b.changes = Seconds(t1, t2);
  b.total = Seconds(t1, t3);
  return b;
}

void Report(benchmark::State& state, const Batch& blocked, const Batch& plain, double sqlite) {
  state.counters["blocked_s"] = blocked.total;
  state.counters["x_plain"] = blocked.total / plain.total;
  state.counters["changes_x_plain"] = blocked.changes / plain.changes;
  state.counters["open_blocked_s"] = blocked.open;
#ifdef DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = blocked.total / sqlite;
#else
  (void)sqlite;
#endif
}

// kChanges rows inserted one by one in the middle, then committed.
void BM_InsertInTheMiddle(benchmark::State& state) {
  EnsureFiles();
  c4_IntProp pI("i");
  c4_StringProp pS("s");
  auto insert = [&](c4_View& v, int j) {
    c4_StandaloneRow row;
    pI(row) = -j;
    pS(row) = "inserted!!";
    v.InsertAt(v.GetSize() / 2, row);
  };
  Batch blocked, plain;
  double sqlite = 0;
  for (auto _ : state) {
    blocked = DatafileBatch(kBlockedFile, true, insert);
    plain = DatafileBatch(kPlainFile, false, insert);
#ifdef DOVRAN_HAVE_SQLITE
    sqlite = SqliteBatch("INSERT INTO t(rowid, i, s) VALUES(?, ?, 'inserted!!')",
                         [](sqlite3_stmt* s, int j) {
                           sqlite3_bind_int64(s, 1, (sqlite3_int64)(kRows / 2) * kSpacing + 1 + j);
                           sqlite3_bind_int(s, 2, -j);
                         });
#endif
  }
  Report(state, blocked, plain, sqlite);
}
BENCHMARK(BM_InsertInTheMiddle)->Unit(benchmark::kMillisecond)->Iterations(1);

// kChanges rows removed one by one from the middle, then committed.
void BM_RemoveFromTheMiddle(benchmark::State& state) {
  EnsureFiles();
  auto remove = [](c4_View& v, int) { v.RemoveAt(v.GetSize() / 2 + 1); };
  Batch blocked, plain;
  double sqlite = 0;
  for (auto _ : state) {
    blocked = DatafileBatch(kBlockedFile, true, remove);
    plain = DatafileBatch(kPlainFile, false, remove);
#ifdef DOVRAN_HAVE_SQLITE
    sqlite = SqliteBatch("DELETE FROM t WHERE rowid = ?", [](sqlite3_stmt* s, int j) {
      sqlite3_bind_int64(s, 1, (sqlite3_int64)(kRows / 2 + 2 + j) * kSpacing);
    });
#endif
  }
  Report(state, blocked, plain, sqlite);
}
BENCHMARK(BM_RemoveFromTheMiddle)->Unit(benchmark::kMillisecond)->Iterations(1);

// One changed cell committed, kChanges times: the time of all the commits
// and the bytes each writes through the strategy.
struct CommitRun {
  double seconds = 0;
  double bytesPerCommit = 0;
};

CommitRun OneCellCommits(const char* file, bool blocked) {
  CountingStrategy strategy;
  strategy.OpenFile(file, 1);
  CommitRun run;
  {
    c4_Storage st(strategy, false, 1);
    c4_View v = Rows(st, blocked);
    c4_IntProp pI("i");
    const int rows = v.GetSize();
    Clock::time_point t0 = Clock::now();
    for (int round = 1; round <= kChanges; ++round) {
      pI(v[(int)(((long)round * 7919) % rows)]) = -round;
      if (!st.Commit()) fprintf(stderr, "%s: commit failed\n", file);
    }
    Clock::time_point t1 = Clock::now();
    run.seconds = Seconds(t0, t1);
    run.bytesPerCommit = (double)strategy.bytesWritten / kChanges;
  }
  return run;
}

void BM_OneCellCommits(benchmark::State& state) {
  EnsureFiles();
  CommitRun blocked, plain;
  double sqlite = 0;
  for (auto _ : state) {
    blocked = OneCellCommits(kBlockedFile, true);
    plain = OneCellCommits(kPlainFile, false);
#ifdef DOVRAN_HAVE_SQLITE
    sqlite3* db = nullptr;
    sqlite3_open(kSqlFile, &db);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET i = ? WHERE rowid = ?", -1, &update, nullptr);
    Clock::time_point t0 = Clock::now();
    for (int round = 1; round <= kChanges; ++round) {
      sqlite3_bind_int(update, 1, -round);
      sqlite3_bind_int64(update, 2, (sqlite3_int64)(((long)round * 7919) % kRows + 1) * kSpacing);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    Clock::time_point t1 = Clock::now();
    sqlite3_finalize(update);
    sqlite3_close(db);
    sqlite = Seconds(t0, t1);
#endif
  }
  state.counters["blocked_ms_per_commit"] = blocked.seconds * 1000 / kChanges;
  state.counters["x_plain"] = blocked.seconds / plain.seconds;
  state.counters["blocked_bytes_per_commit"] = blocked.bytesPerCommit;
  state.counters["plain_bytes_per_commit"] = plain.bytesPerCommit;
#ifdef DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = blocked.seconds / sqlite;
  state.counters["plain_x_sqlite"] = plain.seconds / sqlite;
#endif
}
BENCHMARK(BM_OneCellCommits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
