// The binding lock: one process-wide mutex, re-entered by the thread that holds it.

#include "binding/binding_lock.h"

#include <atomic>
#include <cstdint>
#include <thread>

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

// While a single thread is all that has ever entered the lock, it enters
// without the mutex: nothing another thread does can meet its work then.
// The first other thread to enter hands the lock over to the mutex for
// good: it marks the lock contended and waits until the single thread is
// out of its current outermost enter. Both sides announce themselves
// before they look at the other (Dekker's order, with sequentially
// consistent operations), so at least one of them sees the other.
//
//   soleUser      the thread that enters without the mutex (0: none yet)
//   soleInside    that thread is between an outermost enter and leave
//   contended     every thread takes the mutex from now on
//   handedOver    the wait for soleInside has been done (under the mutex)
std::atomic<uintptr_t> soleUser{0};
std::atomic<bool> soleInside{false};
std::atomic<bool> contended{false};
bool handedOver = false;
// Whether the calling thread's outermost enter took the mutex.
thread_local bool viaMutex = false;

uintptr_t ThisThread() {
  static thread_local char tag;
  return (uintptr_t)&tag;
}

// The single thread's enter; false when the lock is (or became) contended.
bool EnterAlone() {
  if (contended.load(std::memory_order_relaxed)) return false;
  uintptr_t self = ThisThread();
  uintptr_t user = soleUser.load(std::memory_order_relaxed);
  if (user == 0 && soleUser.compare_exchange_strong(user, self)) user = self;
  if (user != self) return false;
  soleInside.store(true);
  if (!contended.load()) return true;
  soleInside.store(false, std::memory_order_release);
  return false;
}

void EnterWithMutex() {
  Tcl_MutexLock(&mainMutex);
  if (!handedOver) {
    contended.store(true);
    while (soleInside.load()) std::this_thread::yield();
    handedOver = true;
  }
}

}  // namespace

void BindingLock::Enter(Tcl_Interp* interp) {
  if (depth++ > 0) return;
  viaMutex = !EnterAlone();
  if (viaMutex) EnterWithMutex();
  ownerInterp = interp;
}

void BindingLock::Leave() {
  if (depth <= 0) return;
  if (--depth > 0) return;
  ownerInterp = nullptr;
  if (viaMutex) {
    Tcl_MutexUnlock(&mainMutex);
  } else {
    soleInside.store(false, std::memory_order_release);
  }
}

bool BindingLock::HeldByCaller() { return depth > 0; }

int BindingLock::Depth() { return depth; }

}  // namespace vnbind
