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
// mutex; while a single thread is all that has used the lock, they take no
// mutex at all (the first other thread hands the lock over to it).
#ifndef DOVRAN_BINDING_BINDING_LOCK_H
#define DOVRAN_BINDING_BINDING_LOCK_H

#include <tcl.h>

#include "engine/check.h"

// States, as a check (engine/check.h), that the calling thread holds the
// lock: the first line of every function that reads or changes what the
// lock guards and relies on its caller to hold it.
#define VNBIND_ASSERT_LOCKED() VARNEL_ASSERT(::vnbind::BindingLock::HeldByCaller())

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

// Leaves the lock once for a scope and enters it again afterwards. Every
// script the binding calls back runs without the lock: loop bodies, the
// traces that reading or storing a variable may fire, the scripts of the
// channels that vn::file load and save read and write. A script may wait
// for another thread that uses the binding (thread::send), which would
// deadlock against a lock held here. When the caller is nested inside
// another binding operation of its thread, the outer level keeps the lock,
// because that operation is still in the middle of its work.
//
// The pattern at every release:
//   - Only the call that may run a script goes inside the scope. No engine
//     object is touched there, not even copied or dropped: views and
//     sequences of a shared storage are counted without a lock of their
//     own, so their handles are made and let go under this lock.
//   - Whatever the command needs afterwards is either held by count before
//     the release (a PathRef, a view; a storage handle together with the
//     storage's StorageClaim, as memo channels hold them) or found again
//     afterwards and checked:
//     the script may have changed anything, closed the storage, or closed
//     it and opened another under the same tag (OpenStorage::serial tells
//     them apart). Cursor rows are checked again by whatever uses them next.
//   - Work the engine does on a storage never waits for a script: a load
//     reads the datafile into memory first, a save makes it in memory and
//     writes it out afterwards.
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

#endif  // DOVRAN_BINDING_BINDING_LOCK_H
