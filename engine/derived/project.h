// Projected views: the rows of an underlying sequence one for one, showing
// only some of its properties, or all of them in another order.
//
// The column map lists the underlying column of each shown property. A
// frozen projection (a plain Project) shows exactly the columns in its map;
// any other projection also shows the columns the underlying sequence gains
// later, after the ones it showed before.
//
// Cells are read and written in the underlying sequence. Row insertions and
// removals go to the underlying sequence as whole rows, so that its columns
// always keep equal lengths.
//
// The map is remade from the properties it was made for whenever the
// column layout stamp has moved (columns of the underlying sequence may
// have been inserted, moved or removed, by restructuring or by a storage
// letting go of it): a property the underlying sequence lost is no longer
// shown.

#ifndef VARNEL_ENGINE_DERIVED_PROJECT_H
#define VARNEL_ENGINE_DERIVED_PROJECT_H

#include <vector>

#include "engine/values.h"
#include "engine/view.h"

class c4_ProjectSeq : public c4_DerivedSeq {
 public:
  // Shows the properties of in that seq has, in in's order. With reorder,
  // all other properties of seq follow in seq's order. Properties that out
  // (may be null) has are left out and counted as omitted. Frozen when
  // neither reordering nor omitting.
  c4_ProjectSeq(c4_Sequence& seq, c4_Sequence& in, bool reorder, c4_Sequence* out);
  ~c4_ProjectSeq() override;

  void InsertAt(int index, c4_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  void MoveRow(int from, int to) override;
  int NumHandlers() const override;
  c4_Handler& NthHandler(int column) const override;
  const c4_Sequence* HandlerOwner(int column) const override;
  int AppendHandler(c4_Handler* handler) override;
  c4_Handler* MakeHandler(const c4_Property& prop) override;
  int CellSize(int index, int propId) override;
  bool GetCell(int index, int propId, c4_Bytes& out) override;
  void SetCell(int index, const c4_Property& prop, const c4_Bytes& value) override;
  c4_Notifier* BeforeChange(c4_Notifier& change) override;
  void AfterChange(c4_Notifier& change) override;
  void SetRowCount(int rows) override;
  void SetAt(int index, c4_Cursor src) override;

  bool IsFrozen() const { return _frozen; }
  int OmittedCount() const { return _omitted; }

 private:
  // The underlying column of column.
  int UnderlyingColumn(int column) const;
  // Remakes the map when the column layout stamp has moved.
  void Refresh() const;
  void BuildMap() const;
  // Frozen: the properties of ids that the underlying sequence has gained
  // by a write through this view become shown (appended to the map).
  void AdoptNewColumns();

  mutable c4_DWordArray _colMap;
  bool _frozen;
  mutable int _omitted;
  // What the map is made from: the properties to show in order (all of the
  // underlying sequence's when inBase), those to leave out, and whether the
  // others follow.
  std::vector<c4_Property> _in;
  std::vector<c4_Property> _out;
  bool _inBase;
  bool _reorder;
  mutable unsigned _stamp;
  // Ids a write through this view is adding to the underlying sequence.
  std::vector<int> _adopt;
};

#endif  // VARNEL_ENGINE_DERIVED_PROJECT_H
