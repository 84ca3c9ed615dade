// The binding lock: a thread that has it alone enters without the mutex,
// and the first other thread waits until that thread is out of the lock
// before it goes on; from then on all threads share the mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "binding/binding_lock.h"

namespace {

using vnbind::BindingLock;
using vnbind::LockHold;

TEST(BindingLock, AnotherThreadWaitsForTheOnlyUserToLeave) {
  // The process's first user of the lock: this thread.
  std::atomic<bool> entered{false};
  int shared = 0;
  std::thread other;
  {
    LockHold hold;
    EXPECT_TRUE(BindingLock::HeldByCaller());
    {
      // Nested enters only count.
      LockHold again;
      EXPECT_EQ(2, BindingLock::Depth());
    }
    other = std::thread([&] {
      LockHold hold;
      entered = true;
      // Written while holding the lock, after this thread's write below.
      shared += 10;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    shared = 1;
  }
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_FALSE(BindingLock::HeldByCaller());
  LockHold hold;
  EXPECT_EQ(11, shared);
}

TEST(BindingLock, ThreadsTakeTurnsOnceSeveralUseIt) {
  int counter = 0;
  auto work = [&counter] {
    for (int i = 0; i < 20000; ++i) {
      LockHold hold;
      LockHold nested;
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  LockHold hold;
  EXPECT_EQ(60000, counter);
}

}  // namespace
