// Sorted views: every row of an underlying sequence, ordered on all its
// properties in column order (some of them descending), ties kept in
// underlying order.
//
// A sorted view is a filter whose row map is a permutation of all underlying
// rows. The initial order comes from a stable merge sort of the row numbers;
// later changes of the underlying sequence re-position only the rows they
// touch. The decisive width records the highest property position that ever
// decided a comparison: a change to a property beyond it cannot move a row.
//
// Like a filter, a sorted view follows the underlying sequence once its data
// is in the new state, and tells its own dependents about each change of its
// rows (a removal of rows that are scattered in sorted order is told as one
// removal per run of adjacent positions). Writes through it are ignored.

#ifndef VARNEL_ENGINE_DERIVED_SORT_H
#define VARNEL_ENGINE_DERIVED_SORT_H

#include <cstdint>
#include <vector>

#include "engine/derived/filter.h"
#include "engine/handler.h"

class c4_SortSeq : public c4_FilterSeq {
 public:
  // All rows of seq in sorted order; the properties that down (may be null)
  // has sort in descending order.
  c4_SortSeq(c4_Sequence& seq, c4_Sequence* down);
  ~c4_SortSeq() override;

  // Compares row index with other over all properties of this view, the
  // descending ones reversed, without a row-number tie-break.
  int Compare(int index, c4_Cursor other) const override;

  // The first position whose row does not sort before row (rows equal to it
  // come after), or RowCount().
  int MapPosition(c4_Cursor row) const;

  int DecisiveWidth() const { return _width; }
  bool IsDescending(int column) const;

 private:
  void FollowInsert(int row, int count) override;
  void FollowRemove(int row, int count) override;
  void FollowSetRow(const c4_Notifier& change) override;
  void FollowMove(int from, int to) override;

  // One byte per property position at creation: 1 for descending.
  c4_Bytes _down;
  int _width;
};

// The row numbers of seq in the order that seq's view sorted on keys
// (SortByKeys) presents them, without making that view: for operations
// that only walk the rows once in that order.
void SortedRowsByKeys(c4_Sequence& seq, const c4_View& keys, std::vector<int32_t>& rows);

#endif  // VARNEL_ENGINE_DERIVED_SORT_H
