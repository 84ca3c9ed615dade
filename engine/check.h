// Invariant checks of the engine and everything built on it.
//
// VARNEL_ASSERT(cond) states what the surrounding code relies on. It is
// active in debug, sanitizer and fuzz builds (VARNEL_CHECKS defined by the
// build) and compiles to nothing in release builds, where the condition is
// not evaluated: a check must never have side effects the code needs.
//
// A failed check prints the condition and where it sits, then aborts, so
// the sanitizer and fuzz stages stop at the first broken invariant instead
// of running on with damaged state.

#ifndef VARNEL_ENGINE_CHECK_H
#define VARNEL_ENGINE_CHECK_H

#ifdef VARNEL_CHECKS

[[noreturn]] void c4_CheckFailed(const char* cond, const char* file, int line);

#define VARNEL_ASSERT(cond) ((cond) ? (void)0 : c4_CheckFailed(#cond, __FILE__, __LINE__))
// Code that only exists to feed checks (a validator's walk, a counter).
#define VARNEL_CHECKS_ONLY(code) code

#else

#define VARNEL_ASSERT(cond) ((void)sizeof(!(cond)))
#define VARNEL_CHECKS_ONLY(code)

#endif

#endif  // VARNEL_ENGINE_CHECK_H
