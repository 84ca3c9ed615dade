// Commits survive a killed process: a child commits numbered states to a
// real file in a loop and is killed at random moments; every reopened file
// holds one complete numbered state, never older than one seen before.
// ctest-labels: soak

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>

#include "engine/storage.h"
#include "engine/view.h"
#include "tests/persist_support.h"

namespace {

c4_IntProp pN("n");
c4_StringProp pS("s");
c4_BytesProp pB("b");

const char kLayout[] = "state[n:I,s:S,b:B],log[n:I]";

// The rows that state number n consists of.
int RowsOf(int n) { return 5 + n % 9; }
std::string TextOf(int n, int r) {
  return "state " + std::to_string(n) + " row " + std::to_string(r);
}
std::string BlobOf(int n, int r) {
  return std::string((size_t)((n + r) % 4 == 0 ? 15000 + n % 100 : 50 + r), (char)('a' + n % 26));
}

// The state number the storage holds, or -1 when it is not one complete
// state (0 for a file without one yet).
int CheckState(c4_Storage& st) {
  c4_View state = st.View("state");
  c4_View log = st.View("log");
  if (state.GetSize() == 0 && log.GetSize() == 0) return 0;
  if (log.GetSize() != 1) return -1;
  const int n = pN(log[0]);
  if (state.GetSize() != RowsOf(n)) return -1;
  for (int r = 0; r < state.GetSize(); ++r) {
    if ((int)pN(state[r]) != n) return -1;
    if (TextOf(n, r) != (const char*)pS(state[r])) return -1;
    const c4_Bytes b = pB(state[r]);
    const std::string expect = BlobOf(n, r);
    if (b.Size() != (int)expect.size() || memcmp(b.Contents(), expect.data(), expect.size()) != 0)
      return -1;
  }
  return n;
}

void ChildLoop(const char* path) {
  c4_Storage st(path, 1);
  int n = CheckState(st);
  if (n < 0) _exit(3);
  st.SetLayout(kLayout);
  for (;;) {
    ++n;
    c4_View state = st.View("state");
    state.SetSize(RowsOf(n));
    for (int r = 0; r < RowsOf(n); ++r) {
      pN(state[r]) = n;
      pS(state[r]) = TextOf(n, r).c_str();
      const std::string blob = BlobOf(n, r);
      pB(state[r]) = c4_Bytes(blob.data(), (int)blob.size());
    }
    c4_View log = st.View("log");
    log.SetSize(1);
    pN(log[0]) = n;
    if (!st.Commit()) _exit(4);
  }
}

TEST(Soak, KilledCommitsLeaveOneCompleteState) {
  TempPath path("soak");
  std::mt19937 rng(2024);
  int last = 0;
  int advanced = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ChildLoop(path.c_str());
    const long micros = 2000 + (long)(rng() % 40000);
    struct timespec pause = {0, micros * 1000};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

    c4_Storage st(path.c_str(), 0);
    EXPECT_FALSE(st.IsDamaged()) << round;
    const int n = CheckState(st);
    ASSERT_GE(n, last) << "round " << round;
    advanced += n > last;
    last = n;
  }
  EXPECT_GT(advanced, 10);
  EXPECT_GT(last, 40);
}

}  // namespace
