/*
 * Finds the run of rows equal to a key with two binary searches; the other functions pass their
 * question to the view's sequence.
 */
#include "binding/search.h"

namespace vnbind {

int LocateKey(const c4_View& view, const c4_RowRef& key, int* first) {
  int size = view.GetSize();
  int lo = -1;
  int hi = size;
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (key > view[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *first = hi;
  // hi equals size for an empty view or a key above every row, so it is tested before indexing.
  if (hi == size || key != view[hi]) return 0;
  int start = hi;
  lo = -1;
  hi = size;
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (key >= view[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // For rows 3, 5, 5, 8 and key 5, the searches end at 1 and 3, giving 2.
  return hi - start;
}

bool NarrowRange(const c4_View& view, const c4_RowRef& key, int* first, int* count) {
  return view.Sequence()->NarrowSearch(&key, *first, *count);
}

int RowInBase(const c4_View& base, const c4_View& derived, int row) {
  return derived.Sequence()->IndexIn(row, base.Sequence());
}

}  // namespace vnbind
