#include "binding/binding_lock.h"

namespace vnbind {

namespace {

// The main mutex is what other threads wait on; it is the interpreter
// library's mutex, created by it on first use in a thread-safe way. How
// deep the calling thread is inside the lock is its own business, so
// entering again costs no mutex at all.
Tcl_Mutex mainMutex = nullptr;
thread_local int depth = 0;
// The interpreter that took the lock last, for debugging; changed only by
// the holder.
Tcl_Interp* ownerInterp = nullptr;

}  // namespace

void BindingLock::Enter(Tcl_Interp* interp) {
  if (depth++ > 0) return;
  Tcl_MutexLock(&mainMutex);
  ownerInterp = interp;
}

void BindingLock::Leave() {
  if (depth <= 0) return;
  if (--depth > 0) return;
  ownerInterp = nullptr;
  Tcl_MutexUnlock(&mainMutex);
}

bool BindingLock::HeldByCaller() { return depth > 0; }

int BindingLock::Depth() { return depth; }

}  // namespace vnbind
