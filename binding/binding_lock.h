// BindingLock: the one process-wide lock around all binding state.
//
// Storages opened with -shared are reached from the interpreters of several
// threads, and every vn:: command, every path look-up and every cursor
// object operation runs while holding this lock. It is re-entrant: a holder
// may enter again (a command converting an argument to a cursor enters once
// more), and so may any other interpreter of the holder's thread, because
// such nesting happens through variable traces, object frees and child
// interpreters, which would otherwise deadlock a thread against itself.
// Leaving is counted; the last leave releases the lock. The nesting depth
// is kept per thread, so only the outermost enter and leave touch the
// mutex.
#pragma once

#include <tcl.h>

namespace vnbind {

class BindingLock {
 public:
  // Takes the lock for interp (which may be null for object operations that
  // have no interpreter at hand).
  static void Enter(Tcl_Interp* interp);
  static void Leave();
  // Whether the calling thread holds the lock; for assertions and tests.
  static bool HeldByCaller();
  // How often the calling thread has entered without leaving (0 when it
  // does not hold the lock).
  static int Depth();
};

// Holds the lock for a scope.
class LockHold {
 public:
  explicit LockHold(Tcl_Interp* interp = nullptr) { BindingLock::Enter(interp); }
  ~LockHold() { BindingLock::Leave(); }

 private:
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
};

// Leaves the lock once for a scope and enters it again afterwards: loop
// bodies run without it, so that other threads can use the binding
// meanwhile. When the caller is nested inside another binding operation of
// its thread, the outer level keeps the lock, because that operation is
// still in the middle of its work.
class LockRelease {
 public:
  explicit LockRelease(Tcl_Interp* interp) : _interp(interp) { BindingLock::Leave(); }
  ~LockRelease() { BindingLock::Enter(_interp); }

 private:
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

  Tcl_Interp* _interp;
};

}  // namespace vnbind
