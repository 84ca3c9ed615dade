// Column throughput against a std::vector doing the same work in the same
// run. Each benchmark times both and reports the column's time as a ratio
// of the vector's ("x_vector": 1.0 is as fast as the vector).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/column.h"

namespace {

const int kBytes = 10000000;
const int kEntries = 10000000;

// A steady clock never runs backwards, so every difference between two readings is a valid elapsed
// time.
typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Appends 10^7 bytes in chunks of state.range(0) bytes.
void BM_ColumnAppend(benchmark::State& state) {
  const int chunk = (int)state.range(0);
  std::vector<uint8_t> piece(chunk);
  for (int i = 0; i < chunk; ++i) piece[i] = (uint8_t)i;
  c4_Bytes bytes(piece.data(), chunk);
  double col = 0, vec = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    {
      // The column lives in its own block, so t1 is read after its destructor and the time
      // includes freeing it; the vector's block does the same.
      c4_Column c(nullptr);
      // The last chunk is written whole, even past kBytes: chunks of 64 end exactly at 10000000
      // bytes, while chunks of 4096 take 2442 rounds and reach 10002432. The vector's loop
      // overshoots equally.
      for (int done = 0; done < kBytes; done += chunk) {
        c.InsertRange(done, chunk, false);
        c.WriteRange(done, bytes);
      }
      benchmark::DoNotOptimize(c.ColSize());
    }
    Clock::time_point t1 = Clock::now();
    {
      std::vector<uint8_t> v;
      for (int done = 0; done < kBytes; done += chunk)
        v.insert(v.end(), piece.begin(), piece.end());
      benchmark::DoNotOptimize(v.data());
    }
    Clock::time_point t2 = Clock::now();
    col += Seconds(t0, t1);
    vec += Seconds(t1, t2);
  }
  state.counters["x_vector"] = col / vec;
}
BENCHMARK(BM_ColumnAppend)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads 10^7 bytes piece by piece and sums them.
void BM_ColumnRead(benchmark::State& state) {
  c4_Column c(nullptr);
  c.InsertRange(0, kBytes, true);
  std::vector<uint8_t> v(kBytes, 0);
  // Marks every 997th position in both, so that the sums have something to compare: index 997, for
  // example, stores 229, its low byte.
  for (int i = 0; i < kBytes; i += 997) {
    *c.WritableAt(i) = (uint8_t)i;
    v[i] = (uint8_t)i;
  }
  double col = 0, vec = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    uint64_t sumC = 0;
    c4_ColIter iter(c, 0, c.ColSize());
    // Each Advance moves to another contiguous piece of the column, whose BufLen bytes the inner
    // loop adds up.
    while (iter.Advance())
      for (int k = 0; k < iter.BufLen(); ++k) sumC += iter.BufLoad()[k];
    benchmark::DoNotOptimize(sumC);
    Clock::time_point t1 = Clock::now();
    uint64_t sumV = 0;
    for (uint8_t b : v) sumV += b;
    benchmark::DoNotOptimize(sumV);
    Clock::time_point t2 = Clock::now();
    if (sumC != sumV) state.SkipWithError("sums differ");
    col += Seconds(t0, t1);
    vec += Seconds(t1, t2);
  }
  state.counters["x_vector"] = col / vec;
}
BENCHMARK(BM_ColumnRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// The largest value an entry of the given width holds.
int64_t Largest(int width) {
  // Widths 1 to 4 use the full unsigned range, 2^width - 1; widths 8 to 32 are signed, so they
  // stop at 2^(width-1) - 1.
  switch (width) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 3;
    case 4:
      return 15;
    case 8:
      return 127;
    case 16:
      return 32767;
    case 32:
      return 2147483647;
    default:
      // Not the true maximum for 64 bits, but too big for 32, and top + 1 cannot overflow.
      return (int64_t)1 << 40;
  }
}

// Sets and then gets 10^7 entries of an integer column of width
// state.range(0); the peer is a vector of the same item size.
template <typename T>
void IntegerRun(benchmark::State& state) {
  const int width = (int)state.range(0);
  const int64_t top = Largest(width);
  c4_ColOfInts c(nullptr, (int)sizeof(T));
  T zero = 0;
  c.InsertItems(0, c4_Bytes(&zero, sizeof(T)), kEntries);
  T wide = (T)top;
  c.SetItem(0, c4_Bytes(&wide, sizeof(T)));  // settle the width before timing
  // The ratios are reported per width, so a column that settled on another one ends the run before
  // anything is timed.
  if (c.Width() != width) {
    state.SkipWithError("unexpected width");
    return;
  }
  std::vector<T> v(kEntries, 0);
  double setC = 0, setV = 0, getC = 0, getV = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
      // Cycles through 0 to top: for width 2, top is 3 and the entries go 0, 1, 2, 3, 0. The sum
      // top + 1 is taken in 64 bits, so width 32 does not overflow. The vector's loop computes the
      // same expression, so its cost falls on both sides.
      T x = (T)(top == 0 ? 0 : (i & 0x7FFFFFFF) % (top + 1));
      c.SetItem(i, c4_Bytes(&x, sizeof(T)));
    }
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kEntries; ++i) v[i] = (T)(top == 0 ? 0 : (i & 0x7FFFFFFF) % (top + 1));
    benchmark::DoNotOptimize(v.data());
    Clock::time_point t2 = Clock::now();
    int64_t sumC = 0;
    for (int i = 0; i < kEntries; ++i) {
      int len;
      T x;
      // GetItem yields a pointer to the item's bytes; memcpy reads them as a T without relying on
      // alignment.
      std::memcpy(&x, c.GetItem(i, len), sizeof(T));
      sumC += x;
    }
    benchmark::DoNotOptimize(sumC);
    Clock::time_point t3 = Clock::now();
    int64_t sumV = 0;
    for (int i = 0; i < kEntries; ++i) sumV += v[i];
    benchmark::DoNotOptimize(sumV);
    Clock::time_point t4 = Clock::now();
    if (sumC != sumV) state.SkipWithError("sums differ");
    setC += Seconds(t0, t1);
    setV += Seconds(t1, t2);
    getC += Seconds(t2, t3);
    getV += Seconds(t3, t4);
  }
  // A ratio of times summed over all iterations, not a mean of per-iteration ratios.
  state.counters["set_x_vector"] = setC / setV;
  state.counters["get_x_vector"] = getC / getV;
}

void BM_IntegerColumn32(benchmark::State& state) { IntegerRun<int32_t>(state); }
BENCHMARK(BM_IntegerColumn32)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_IntegerColumn64(benchmark::State& state) { IntegerRun<int64_t>(state); }
// Width 64 takes the default case of Largest, which needs the 8-byte item type.
BENCHMARK(BM_IntegerColumn64)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
