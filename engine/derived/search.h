// Searching views: finding the first row that matches a criteria row,
// bisection in sorted views, locating the run of rows equal to a key, a
// derived row's number in the view it came from, and search narrowing.
//
// Find first lets the view's sequence narrow the rows to examine
// (c4_Sequence::NarrowSearch; a custom sequence asks its viewer's LookupKey)
// and then examines exactly the rows left, in order. A keyed view that knows
// a key is missing therefore answers without reading a single row; a test
// can see that by wrapping the view in a viewer that counts its reads and
// passes LookupKey on (tests/counting_viewer.h).
//
// Every bisection of the derived views goes through LowerBound below, so
// that all of them agree on what "the first row not below" means.

#ifndef VARNEL_ENGINE_DERIVED_SEARCH_H
#define VARNEL_ENGINE_DERIVED_SEARCH_H

#include <cstdint>

// The first position in [0, n) for which below(position) is false, or n:
// bisection from lo = -1 and hi = n, halving until they meet. below must be
// true for a prefix of the positions and false for the rest (a sorted run);
// otherwise the answer is some position, never one outside [0, n].
template <typename Below>
int LowerBound(int n, Below below) {
  int lo = -1;
  int hi = n < 0 ? 0 : n;
  while (lo + 1 != hi) {
    int mid = (int)(((int64_t)lo + hi) >> 1);
    if (below(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

// The same bisection, telling ahead(position, far) of the positions it
// may look at after the current one, before it looks at that one: the
// next ones (one each way, far false) and those after them (far true). A
// look-up whose rows lie far apart in memory asks for them in advance.
template <typename Below, typename Ahead>
int LowerBound(int n, Below below, Ahead ahead) {
  int lo = -1;
  int hi = n < 0 ? 0 : n;
  // The position between a and b that a bisection of (a, b) looks at.
  auto middle = [](int a, int b) { return (int)(((int64_t)a + b) >> 1); };
  while (lo + 1 != hi) {
    int mid = middle(lo, hi);
    if (lo + 1 != mid) {
      int next = middle(lo, mid);
      if (lo + 1 != next) ahead(middle(lo, next), true);
      if (next + 1 != mid) ahead(middle(next, mid), true);
      ahead(next, false);
    }
    if (mid + 1 != hi) {
      int next = middle(mid, hi);
      if (mid + 1 != next) ahead(middle(mid, next), true);
      if (next + 1 != hi) ahead(middle(next, hi), true);
      ahead(next, false);
    }
    if (below(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

#endif  // VARNEL_ENGINE_DERIVED_SEARCH_H
