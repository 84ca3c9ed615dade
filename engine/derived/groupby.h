// Grouped views: one row per distinct combination of key values, in
// ascending key order, with either the number of source rows in the group
// (a result property of type I) or a subview of those rows without the key
// properties (type V).
//
// The source is sorted on the keys once, when the view is made, and the
// position of each group's first row in that order is recorded in the
// group map; entry g and entry g + 1 bound group g. The group map is never
// updated: key cells and subviews are read live from the sorted view at the
// recorded positions, and a position the sorted view no longer has (its
// source shrank) reads as no value.
//
// Keys that the source lacks read as their default value in every row, so
// they group nothing; a key whose id is the result property's is left out
// of the keys (a view shows each property once). A key column shows the
// source's property of that name, with the source's type, when there is
// one.

#ifndef VARNEL_ENGINE_DERIVED_GROUPBY_H
#define VARNEL_ENGINE_DERIVED_GROUPBY_H

#include <memory>
#include <vector>

#include "engine/cellreader.h"
#include "engine/derived/custom.h"

class c4_GroupByViewer : public c4_CustomViewer {
 public:
  // Whether a grouping can hold results of prop's type: I and V only. A
  // viewer made with any other type is refused: it presents its structure
  // without groups.
  static bool AcceptsResult(const c4_Property& prop);

  c4_GroupByViewer(const c4_View& source, const c4_View& keys, const c4_Property& result);
  ~c4_GroupByViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;

 private:
  // Flags every position i in [lo, hi) whose key row differs from the one
  // before it, skipping stretches whose ends hold one key; returns how many
  // it flagged.
  int MarkGroupStarts(std::vector<c4_CellReader>& keys, uint8_t* flags, int lo, int hi);
  // Whether sorted rows a and b hold the same keys.
  static bool SameKeys(std::vector<c4_CellReader>& keys, int a, int b);
  bool KeyCell(int group, int column, c4_Bytes& out);
  bool ResultCell(int group, c4_Bytes& out);

  c4_View _source;
  c4_View _keys;
  // The source sorted on the keys, and on its other properties after them
  // unless only counts are wanted and every row of a group shows its keys
  // alike (the order within a group then shows nowhere).
  c4_View _sorted;
  // The subview of each group, made when it is first read and kept as long
  // as the grouped view: a comparison of two subview cells (a sort, a set
  // operation) holds both at once, and a group reads as the same subview
  // every time.
  std::vector<std::unique_ptr<c4_View>> _subviews;
  c4_Property _result;
  c4_DWordArray _map;
  c4_View _structure;
};

#endif  // VARNEL_ENGINE_DERIVED_GROUPBY_H
