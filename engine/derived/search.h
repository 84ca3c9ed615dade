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

#endif  // VARNEL_ENGINE_DERIVED_SEARCH_H
