// Filling the text cells of rows that exist already, against appending the
// same rows with their texts, in the same run. A store that changes an
// item's length moves the offsets of all later items; the time per store
// must not grow with the number of rows after it. Reports ns_per_set and
// x_append (the fill's time over the appends' time); both should stay flat
// from 10^5 to 10^6 rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/view.h"

namespace {

c4_IntProp pN("n");
c4_StringProp pS("s");

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The texts of the workload: 10 characters each, as in the script
// benchmarks.
std::vector<std::string> Texts(int rows) {
  std::vector<std::string> texts((size_t)rows);
  char buffer[16];
  for (int i = 0; i < rows; ++i) {
    snprintf(buffer, sizeof buffer, "t%09d", (int)(((int64_t)i * 9973) % 1000000000));
    texts[(size_t)i] = buffer;
  }
  return texts;
}

c4_View Table() {
  c4_View v(pN);
  v.AddColumn(pS);
  return v;
}

// state.range(0) rows; state.range(1) is 1 to fill them last row first.
void BM_FillExistingTexts(benchmark::State& state) {
  const int rows = (int)state.range(0);
  const bool backwards = state.range(1) != 0;
  std::vector<std::string> texts = Texts(rows);
  double fill = 0, append = 0;
  for (auto _ : state) {
    {
      c4_View v = Table();
      v.SetSize(rows);
      Clock::time_point t0 = Clock::now();
      for (int k = 0; k < rows; ++k) {
        int i = backwards ? rows - 1 - k : k;
        pS(v[i]) = texts[(size_t)i].c_str();
      }
      Clock::time_point t1 = Clock::now();
      fill += Seconds(t0, t1);
      if (std::string((const char*)pS(v[rows / 2])) != texts[(size_t)(rows / 2)])
        state.SkipWithError("a filled text reads back wrong");
    }
    {
      c4_View v = Table();
      c4_StandaloneRow row;
      Clock::time_point t0 = Clock::now();
      for (int i = 0; i < rows; ++i) {
        pS(row) = texts[(size_t)i].c_str();
        v.InsertAt(i, row);
      }
      Clock::time_point t1 = Clock::now();
      append += Seconds(t0, t1);
      benchmark::DoNotOptimize(v.GetSize());
    }
  }
  state.counters["ns_per_set"] = fill * 1e9 / ((double)state.iterations() * rows);
  state.counters["x_append"] = fill / append;
}
BENCHMARK(BM_FillExistingTexts)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
