// The failure path of VARNEL_ASSERT.

#include "engine/check.h"

#ifdef VARNEL_CHECKS

#include <cstdio>
#include <cstdlib>

void c4_CheckFailed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "varnel: check failed: %s (%s:%d)\n", cond, file, line);
  // abort() need not flush stdio buffers, so the message is pushed out before the process dies.
  std::fflush(stderr);
  std::abort();
}

#endif
