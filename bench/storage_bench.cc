// Storage throughput against SQLite's C API doing the same work in the same
// run: 10^6 rows of (32-bit integer, 10-character text) inserted and
// committed, the file reopened and every value read, the file sizes, and
// one changed cell committed again and again. Each benchmark reports the
// datafile's figure as a ratio of SQLite's ("x_sqlite": 1.0 is equal).
// Opening the datafile reads only its marks and root walk, which
// BM_OpenIsLazy shows with a strategy that counts every byte it reads.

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
const char kDatafile[] = "storage_bench.db";
const char kSqlFile[] = "storage_bench.sqlite";

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void TextOf(int i, char* out) { snprintf(out, 11, "t%09d", i); }

long FileSize(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return -1;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fclose(f);
  return n;
}

// Bytes this process has written through system calls so far.
long WrittenBytes() {
  FILE* f = fopen("/proc/self/io", "r");
  if (f == nullptr) return -1;
  char line[128];
  long value = -1;
  while (fgets(line, sizeof line, f) != nullptr)
    if (sscanf(line, "wchar: %ld", &value) == 1) break;
  fclose(f);
  return value;
}

// A file strategy that counts what goes through it; optionally without a
// memory map, so that every column byte must be read through ReadAt.
class CountingStrategy : public c4_FileStrategy {
 public:
  explicit CountingStrategy(bool mapped) : _mapped(mapped) {}
  int ReadAt(int32_t position, void* buffer, int length) override {
    const int n = c4_FileStrategy::ReadAt(position, buffer, length);
    if (n > 0) bytesRead += n;
    return n;
  }
  void WriteAt(int32_t position, const void* buffer, int length) override {
    bytesWritten += length;
    c4_FileStrategy::WriteAt(position, buffer, length);
  }
  void Remap() override {
    if (_mapped) c4_FileStrategy::Remap();
  }
  long bytesRead = 0;
  long bytesWritten = 0;

 private:
  bool _mapped;
};

void WriteDatafile() {
  unlink(kDatafile);
  c4_Storage st(kDatafile, 1);
  st.SetLayout("t[i:I,s:S]");
  c4_View v = st.View("t");
  c4_IntProp pI("i");
  c4_StringProp pS("s");
  // Appended row by row: text cells set in place in the middle of a view
  // shift the offsets of every later row.
  c4_StandaloneRow row;
  char text[11];
  for (int i = 0; i < kRows; ++i) {
    TextOf(i, text);
    pI(row) = i;
    pS(row) = text;
    v.Append(row);
  }
  if (!st.Commit()) fprintf(stderr, "datafile commit failed\n");
}

#ifdef DOVRAN_HAVE_SQLITE
void WriteSqlite() {
  unlink(kSqlFile);
  sqlite3* db = nullptr;
  sqlite3_open(kSqlFile, &db);
  sqlite3_exec(db, "CREATE TABLE t(i INTEGER, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  char text[11];
  for (int i = 0; i < kRows; ++i) {
    TextOf(i, text);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, text, 10, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}
#endif

void BM_InsertAndCommit(benchmark::State& state) {
  double ours = 0, peer = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    WriteDatafile();
    Clock::time_point t1 = Clock::now();
#ifdef DOVRAN_HAVE_SQLITE
    WriteSqlite();
#endif
    Clock::time_point t2 = Clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  state.counters["varnel_s"] = ours / state.iterations();
#ifdef DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = ours / peer;
  state.counters["size_x_sqlite"] = (double)FileSize(kDatafile) / (double)FileSize(kSqlFile);
#endif
  state.counters["varnel_bytes"] = (double)FileSize(kDatafile);
}
BENCHMARK(BM_InsertAndCommit)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReopenAndReadAll(benchmark::State& state) {
  if (FileSize(kDatafile) <= 0) WriteDatafile();
#ifdef DOVRAN_HAVE_SQLITE
  if (FileSize(kSqlFile) <= 0) WriteSqlite();
#endif
  double ours = 0, peer = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    long sumI = 0, sumS = 0;
    {
      c4_Storage st(kDatafile, 0);
      c4_View v = st.View("t");
      c4_IntProp pI("i");
      c4_StringProp pS("s");
      const int rows = v.GetSize();
      for (int i = 0; i < rows; ++i) {
        sumI += (int)pI(v[i]);
        sumS += (long)strlen((const char*)pS(v[i]));
      }
    }
    Clock::time_point t1 = Clock::now();
#ifdef DOVRAN_HAVE_SQLITE
    long peerI = 0, peerS = 0;
    {
      sqlite3* db = nullptr;
      sqlite3_open_v2(kSqlFile, &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT i, s FROM t", -1, &select, nullptr);
      while (sqlite3_step(select) == SQLITE_ROW) {
        peerI += sqlite3_column_int(select, 0);
        peerS += (long)strlen((const char*)sqlite3_column_text(select, 1));
      }
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    if (peerI != sumI || peerS != sumS) state.SkipWithError("the two stores disagree");
#endif
    Clock::time_point t2 = Clock::now();
    benchmark::DoNotOptimize(sumI + sumS);
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  state.counters["varnel_s"] = ours / state.iterations();
#ifdef DOVRAN_HAVE_SQLITE
  state.counters["x_sqlite"] = ours / peer;
#endif
}
BENCHMARK(BM_ReopenAndReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// One changed cell committed, repeatedly: time and bytes written per
// commit. The datafile rewrites the changed column (4 bytes a row here)
// and its walks; SQLite writes a page and its journal.
void BM_OneCellCommit(benchmark::State& state) {
  if (FileSize(kDatafile) <= 0) WriteDatafile();
#ifdef DOVRAN_HAVE_SQLITE
  if (FileSize(kSqlFile) <= 0) WriteSqlite();
  sqlite3* db = nullptr;
  sqlite3_open(kSqlFile, &db);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET i = ? WHERE rowid = ?", -1, &update, nullptr);
#endif
  CountingStrategy strategy(true);
  strategy.OpenFile(kDatafile, 1);
  c4_Storage st(strategy, false, 1);
  c4_View v = st.View("t");
  c4_IntProp pI("i");
  double ours = 0, peer = 0;
  long oursBytes = 0, peerBytes = 0, strategyBytes = 0;
  int round = 0;
  for (auto _ : state) {
    const int row = (round * 7919) % kRows;
    ++round;
    const long w0 = WrittenBytes();
    const long s0 = strategy.bytesWritten;
    Clock::time_point t0 = Clock::now();
    pI(v[row]) = -round;
    st.Commit();
    Clock::time_point t1 = Clock::now();
    const long w1 = WrittenBytes();
#ifdef DOVRAN_HAVE_SQLITE
    sqlite3_bind_int(update, 1, -round);
    sqlite3_bind_int(update, 2, row + 1);
    sqlite3_step(update);
    sqlite3_reset(update);
#endif
    Clock::time_point t2 = Clock::now();
    const long w2 = WrittenBytes();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    oursBytes += w1 - w0;
    peerBytes += w2 - w1;
    strategyBytes += strategy.bytesWritten - s0;
  }
#ifdef DOVRAN_HAVE_SQLITE
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.counters["x_sqlite"] = ours / peer;
  state.counters["bytes_x_sqlite"] = (double)oursBytes / (double)peerBytes;
  state.counters["sqlite_bytes_per_commit"] = (double)peerBytes / state.iterations();
#endif
  state.counters["varnel_bytes_per_commit"] = (double)strategyBytes / state.iterations();
  state.counters["varnel_file_bytes"] = (double)FileSize(kDatafile);
}
BENCHMARK(BM_OneCellCommit)->Unit(benchmark::kMillisecond)->Iterations(20);

// Opening reads the tail marks and the root walk only: with the map turned
// off every byte the engine needs goes through ReadAt and is counted. The
// first use of a view parses its walk and, for a text column, reads the
// item sizes to place the items; values are read when they are used. With
// the map (the default) no byte at all goes through ReadAt.
void BM_OpenIsLazy(benchmark::State& state) {
  if (FileSize(kDatafile) <= 0) WriteDatafile();
  long onOpen = 0, onView = 0, forOneValue = 0, forAll = 0, mapped = 0;
  for (auto _ : state) {
    {
      CountingStrategy strategy(false);
      strategy.OpenFile(kDatafile, 0);
      c4_Storage st(strategy, false, 0);
      onOpen = strategy.bytesRead;
      c4_View v = st.View("t");
      benchmark::DoNotOptimize(v.GetSize());
      onView = strategy.bytesRead;
      c4_IntProp pI("i");
      benchmark::DoNotOptimize((int)pI(v[kRows / 2]));
      forOneValue = strategy.bytesRead;
      c4_StringProp pS("s");
      long sum = 0;
      for (int i = 0; i < v.GetSize(); ++i) sum += *(const char*)pS(v[i]);
      benchmark::DoNotOptimize(sum);
      forAll = strategy.bytesRead;
    }
    {
      CountingStrategy strategy(true);
      strategy.OpenFile(kDatafile, 0);
      c4_Storage st(strategy, false, 0);
      c4_View v = st.View("t");
      c4_StringProp pS("s");
      long sum = 0;
      for (int i = 0; i < v.GetSize(); ++i) sum += *(const char*)pS(v[i]);
      benchmark::DoNotOptimize(sum);
      mapped = strategy.bytesRead;
    }
  }
  state.counters["read_on_open"] = (double)onOpen;
  state.counters["read_first_use_of_view"] = (double)(onView - onOpen);
  state.counters["read_for_one_int"] = (double)(forOneValue - onView);
  state.counters["read_for_all_texts"] = (double)(forAll - forOneValue);
  state.counters["read_mapped_everything"] = (double)mapped;
  state.counters["file_bytes"] = (double)FileSize(kDatafile);
}
BENCHMARK(BM_OpenIsLazy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
