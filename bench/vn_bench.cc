// The cost of vn:: calls against an empty Tcl procedure called with the
// same words, measured side by side in every iteration. Each benchmark
// reports ns_per_call and vs_empty (its calls' time over the empty calls'
// time).

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <chrono>
#include <cstdlib>

#include "binding/varnelbind.h"

namespace {

const int kCalls = 10000;

const char kSetup[] = R"(
proc empty {args} {}
proc emptyCalls {n} {
    for {set i 0} {$i < $n} {incr i} {empty db.v!$i n $i}
}
proc setCalls {n} {
    for {set i 0} {$i < $n} {incr i} {vn::set db.v!$i n $i}
}
proc getCalls {n} {
    for {set i 0} {$i < $n} {incr i} {vn::get db.v!$i n}
}
proc cursorGetCalls {n} {
    vn::cursor create c db.v 0
    for {set i 0} {$i < $n} {incr i} {vn::get $c n}
}
proc loopCalls {n} {
    set sum 0
    vn::loop c db.v 0 $n {incr sum [vn::get $c n]}
}
vn::file open db
vn::view layout db.v {n:I}
)";

Tcl_Interp* Interp() {
  static Tcl_Interp* interp = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* ip = Tcl_CreateInterp();
    if (Varnelbind_Init(ip) != TCL_OK || Tcl_Eval(ip, kSetup) != TCL_OK) {
      fprintf(stderr, "setup failed: %s\n", Tcl_GetStringResult(ip));
      exit(1);
    }
    return ip;
  }();
  return interp;
}

double Run(Tcl_Interp* interp, Tcl_Obj* script) {
  auto t0 = std::chrono::steady_clock::now();
  if (Tcl_EvalObjEx(interp, script, 0) != TCL_OK) {
    fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    exit(1);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `proc kCalls` and the empty calls in turn, so both see the same
// machine state.
void Compare(benchmark::State& state, const char* proc) {
  Tcl_Interp* interp = Interp();
  Tcl_Obj* calls = Tcl_ObjPrintf("%s %d", proc, kCalls);
  Tcl_Obj* empty = Tcl_ObjPrintf("emptyCalls %d", kCalls);
  Tcl_IncrRefCount(calls);
  Tcl_IncrRefCount(empty);
  // The rows the readers read exist before the first round.
  Tcl_Eval(interp, "vn::view size db.v 0");
  Tcl_EvalObjEx(interp, Tcl_ObjPrintf("setCalls %d", kCalls), 0);
  double callTime = 0;
  double emptyTime = 0;
  for (auto _ : state) {
    emptyTime += Run(interp, empty);
    callTime += Run(interp, calls);
  }
  double n = (double)state.iterations() * kCalls;
  state.counters["ns_per_call"] = callTime / n;
  state.counters["vs_empty"] = callTime / emptyTime;
  Tcl_DecrRefCount(calls);
  Tcl_DecrRefCount(empty);
}

void BM_VnSet(benchmark::State& state) { Compare(state, "setCalls"); }
void BM_VnGetByText(benchmark::State& state) { Compare(state, "getCalls"); }
void BM_VnGetByCursor(benchmark::State& state) { Compare(state, "cursorGetCalls"); }
void BM_VnLoopGet(benchmark::State& state) { Compare(state, "loopCalls"); }

BENCHMARK(BM_VnSet);
BENCHMARK(BM_VnGetByText);
BENCHMARK(BM_VnGetByCursor);
BENCHMARK(BM_VnLoopGet);

}  // namespace

BENCHMARK_MAIN();
