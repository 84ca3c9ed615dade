// The initial sort of a sorted view: the row numbers of the underlying
// sequence put in order on all its columns (some descending), ties in row
// order, by a stable merge sort.
//
// The columns' values are read once, through c4_CellReader, into typed
// arrays: integers, doubles, and texts (letter case folded) or bytes in one
// block, so that a comparison costs no virtual call and no value copy. The
// first one or two columns also give every entry of the sort a prefix
// that orders like the value (the whole value for numbers, the first 8
// bytes for texts), so that most comparisons look at the entries alone.
// Columns of other types (subviews) are compared through their handler,
// and so are columns that would take the typed values past a fixed budget
// (512 MB for all columns); a view too long for prefixes within 256 MB of
// entries sorts with fewer of them.
//
// The merge sort is the one sorted views are specified with: runs of 2, 3
// and 4 sorted by fixed exchange sequences, longer runs split in halves and
// merged. Its comparisons are exactly those of a comparison through the
// handlers, so the order and the decisive width come out the same. When
// the first column holds whole numbers of a range no longer than the rows
// (a key with few values), the rows are first counted into one stretch per
// value and only each stretch is merge sorted, with the same result.

#ifndef VARNEL_ENGINE_DERIVED_SORTKEYS_H
#define VARNEL_ENGINE_DERIVED_SORTKEYS_H

#include <cstdint>
#include <vector>

#include "engine/values.h"
#include "engine/view.h"

class c4_SortKeys {
 public:
  // The values of every column of seq for rows 0 .. rows - 1; byte k of
  // down (when there is one) set makes column k descending.
  c4_SortKeys(c4_Sequence& seq, int rows, const c4_Bytes& down);
  ~c4_SortKeys();

  // Sorts the n row numbers of run (each below the rows given). width is
  // raised to the highest column that decided a comparison, or set to the
  // number of columns when some comparison found two rows equal on all.
  void Sort(int32_t* run, int n, int& width);

 private:
  struct Column;
  template <int N>
  struct Entry;

  c4_SortKeys(const c4_SortKeys&) = delete;
  c4_SortKeys& operator=(const c4_SortKeys&) = delete;

  int CompareColumn(int k, int a, int b);
  // The handler comparison of a column without typed values.
  int CompareOne(Column& column, int a, int b);
  bool Decide(int k, int f);

  // Whether the rows of run can be counted into one stretch per value of
  // the first column (range values from low) and the stretches sorted
  // alone.
  bool Countable(const int32_t* run, int n, int64_t& low, size_t& range) const;
  // Sorts with entries that carry the prefixes of N columns from _first;
  // when _first is 1, the rows are first counted into stretches by the
  // first column's range values from low.
  template <int N>
  void SortEntries(int32_t* run, int n, int64_t low, size_t range);
  template <int N>
  bool RowLess(const Entry<N>& a, const Entry<N>& b);
  template <int N>
  bool TestSwap(Entry<N>& a, Entry<N>& b);
  template <int N>
  void MergeSortRows(Entry<N>* run, int n, Entry<N>* scratch);

  c4_Sequence& _seq;
  std::vector<Column> _columns;
  // The most columns whose values may also give each entry a prefix.
  int _most;
  // The first column a comparison looks at: 1 when the rows compared
  // always agree on the first column (they are sorted in stretches of one
  // value of it), else 0. The prefixes are those of the columns from it.
  int _first;
  // Whether column _first is descending.
  bool _down0;
  int _width;
};

#endif  // VARNEL_ENGINE_DERIVED_SORTKEYS_H
