#include "binding/binding_lock.h"

namespace vnbind {

namespace {

// The guard protects the owner fields; the main mutex is what waiters block
// on. Both are the interpreter library's mutexes, created by it on first
// use in a thread-safe way.
Tcl_Mutex guardMutex = nullptr;
Tcl_Mutex mainMutex = nullptr;
Tcl_ThreadId ownerThread = nullptr;
Tcl_Interp* ownerInterp = nullptr;
int nesting = 0;

}  // namespace

void BindingLock::Enter(Tcl_Interp* interp) {
  Tcl_ThreadId self = Tcl_GetCurrentThread();
  Tcl_MutexLock(&guardMutex);
  if (nesting == 0 || ownerThread != self) {
    Tcl_MutexUnlock(&guardMutex);
    Tcl_MutexLock(&mainMutex);
    Tcl_MutexLock(&guardMutex);
    ownerThread = self;
    ownerInterp = interp;
  }
  ++nesting;
  Tcl_MutexUnlock(&guardMutex);
}

void BindingLock::Leave() {
  Tcl_MutexLock(&guardMutex);
  if (nesting > 0 && ownerThread == Tcl_GetCurrentThread()) {
    if (--nesting == 0) {
      ownerThread = nullptr;
      ownerInterp = nullptr;
      Tcl_MutexUnlock(&mainMutex);
    }
  }
  Tcl_MutexUnlock(&guardMutex);
}

bool BindingLock::HeldByCaller() { return Depth() > 0; }

int BindingLock::Depth() {
  Tcl_MutexLock(&guardMutex);
  int depth = (nesting > 0 && ownerThread == Tcl_GetCurrentThread()) ? nesting : 0;
  Tcl_MutexUnlock(&guardMutex);
  return depth;
}

}  // namespace vnbind
