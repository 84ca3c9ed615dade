// Filtered views: the rows of an underlying sequence whose values lie between
// a low and a high bound row, both bounds included, in underlying order.
//
// A filter keeps no values, only the row numbers that pass: entry i of the
// row map is the underlying row shown as row i, and the reverse map gives
// each underlying row's position (or -1). Every cell is read through the
// underlying sequence.
//
// A filter follows its underlying sequence through the change notifications.
// It works out each change once the underlying data is in its new state, so
// that membership is always decided on the values actually stored, and tells
// its own dependents about every change of its rows as a change of its own
// (announced before its row map changes, delivered after). Writes through a
// filter are ignored: it is a read-only window.

#ifndef VARNEL_ENGINE_DERIVED_FILTER_H
#define VARNEL_ENGINE_DERIVED_FILTER_H

#include "engine/values.h"
#include "engine/view.h"

class c4_FilterSeq : public c4_DerivedSeq {
 public:
  // The rows of seq between the rows low and high, which are copied: later
  // changes to them do not change the filter. Only the properties each
  // bound row has are bounded by it.
  c4_FilterSeq(c4_Sequence& seq, c4_Cursor low, c4_Cursor high);
  ~c4_FilterSeq() override;

  int Compare(int index, c4_Cursor other) const override;
  int IndexIn(int index, const c4_Sequence* owner) const override;
  int RowCount() const override;
  void InsertAt(int index, c4_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  void MoveRow(int from, int to) override;
  int AppendHandler(c4_Handler* handler) override;
  int CellSize(int index, int propId) override;
  bool GetCell(int index, int propId, c4_Bytes& out) override;
  void SetCell(int index, const c4_Property& prop, const c4_Bytes& value) override;
  c4_Notifier* BeforeChange(c4_Notifier& change) override;
  void AfterChange(c4_Notifier& change) override;
  void SetRowCount(int rows) override;
  void SetAt(int index, c4_Cursor src) override;
  // Nothing: every change is ignored.
  int Takes() override;
  bool TakesCell(int index, const c4_Property& prop) override;

  // The underlying row shown at index, or -1 outside the view.
  int RowAt(int index) const;
  // RowAt, or -1 when that row is past the underlying sequence's end: a
  // custom view underneath announces none of its row changes, so the row
  // map may have outlived some of its rows.
  int LiveRowAt(int index) const;
  // The position of underlying row, or -1 when the view does not show it.
  int PositionOf(int row) const;
  // Tells the memory that the underlying row shown at index is about to be
  // looked up; reads nothing.
  void PrefetchRowAt(int index) const {
    if (index >= 0 && index < _rowMap.GetSize()) c4_PrefetchHint(_rowMap.GetData(index));
  }

  // Whether row of seq lies within both bounds. A bounded property that seq
  // lacks is taken at its type's default value.
  bool MatchRow(c4_Sequence& seq, int row) const;
  // Whether value lies within the bounds of property propId (true for a
  // property without bounds). An empty value stands for the default, as it
  // does when it is stored.
  bool MatchProperty(int propId, const c4_Bytes& value) const;
  // The position at which underlying row would stand: the first position
  // whose row is not below it, or RowCount().
  int MapPosition(int row) const;

 protected:
  // All rows of seq, unbounded, in underlying order (the start of a sort).
  explicit c4_FilterSeq(c4_Sequence& seq);

  // Recomputes the reverse map from the row map.
  void RebuildReverseMap();
  // Shows count underlying rows, first and those after it, from position
  // on, telling the dependents (delivered once both maps are updated).
  void ShowRows(int position, const c4_Cursor& first, int count);
  // Renumbers the row map for an underlying row moved from from to to (to
  // counting before the removal); returns the moved row's new number.
  static int MovedRowNumber(int row, int from, int to);

  // How the row map follows each kind of change of the underlying sequence,
  // once that is in its new state; a sorted view places rows its own way.
  virtual void FollowInsert(int row, int count);
  virtual void FollowRemove(int row, int count);
  virtual void FollowSetRow(const c4_Notifier& change);
  virtual void FollowMove(int from, int to);

  c4_DWordArray _rowMap;
  c4_DWordArray _revMap;

 private:
  enum { kLowBound = 1, kHighBound = 2 };

  // Whether the bound row's value for one of its properties (column col of
  // its private sequence) admits value. low: the value must not be below
  // the bound; otherwise it must not be above it.
  bool WithinBound(const c4_Cursor& bound, int col, bool low, const c4_Bytes& value) const;
  // The flag bits of a property id.
  int Flags(int propId) const;

  c4_StandaloneRow _lowRow;
  c4_StandaloneRow _highRow;
  // One byte per property id up to the highest bounded one: kLowBound and
  // kHighBound bits.
  c4_Bytes _propFlags;
};

#endif  // VARNEL_ENGINE_DERIVED_FILTER_H
