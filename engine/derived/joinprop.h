// Flattened views: one row per row of each source row's subview, showing
// the source row's other values beside the subview row's values. With the
// outer flag a source row whose subview is empty is shown once, its
// subview properties without values; without it such a row is left out.
//
// The subview properties shown are those of the first source row's
// subview, in place of the subview property; a subview property whose name
// the source also has is left out (the source's own value shows). A
// subview property that the source lacks, or that is no subview column
// there, is taken as a subview that is empty in every row.
//
// The row maps are made once, when the view is made, and never updated.
// Values are read live at the recorded positions; a position that the
// source or a subview no longer has reads as no value.

#ifndef VARNEL_ENGINE_DERIVED_JOINPROP_H
#define VARNEL_ENGINE_DERIVED_JOINPROP_H

#include "engine/derived/custom.h"

class c4_JoinPropViewer : public c4_CustomViewer {
 public:
  c4_JoinPropViewer(const c4_View& source, const c4_ViewProp& sub, bool outer);
  ~c4_JoinPropViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;

 private:
  // The subview of source row, or an empty view.
  c4_View SubviewOf(int row);

  c4_View _source;
  c4_View _structure;
  c4_ViewProp _sub;
  // The subview property's column in the source; the source's column count
  // when it has none.
  int _subPos;
  // How many subview properties stand in its place.
  int _subWidth;
  c4_DWordArray _outerMap;
  c4_DWordArray _innerMap;
  // The subview read last: a value handed out may point into it.
  c4_View _current;
};

#endif  // VARNEL_ENGINE_DERIVED_JOINPROP_H
