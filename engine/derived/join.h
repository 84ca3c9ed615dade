// Joined views: the rows of a source view (the left side) paired with the
// rows of another view (the right side) that agree with them on key
// properties, by a merge of the two sides sorted on the keys. Without the
// outer flag a left row without a match is left out; with it such a row
// is shown once, with no values on the right side.
//
// The joined rows come in ascending key order of the left side (the left
// rows in the order of the left side sorted on the keys); the matches of
// one left row come in the order of the right side sorted on the keys.
// The structure is the source's properties followed by those of the
// sorted right side that the source lacks: a right-side property whose
// name the source has shows the source's value.
//
// Keys are compared on every key property, a side that lacks one taking
// its default value there, so that both sorted sides are in the order the
// merge compares in.
//
// The row maps are made once, when the view is made, and never updated.
// Values are read live at the recorded rows; a row that the source or the
// sorted right side no longer has reads as no value. The rows come in key
// order, which visits the source's rows out of their order: rows read one
// after the other ask the memory for the source rows a little ahead.

#ifndef VARNEL_ENGINE_DERIVED_JOIN_H
#define VARNEL_ENGINE_DERIVED_JOIN_H

#include "engine/derived/cellvalue.h"
#include "engine/derived/custom.h"

class c4_JoinViewer : public c4_CustomViewer {
 public:
  c4_JoinViewer(const c4_View& source, const c4_View& keys, const c4_View& other, bool outer);
  ~c4_JoinViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool GetTypedAt(int row, int column, char type, c4_TypedCell& out) override;

 private:
  // The cells that (row, column) is read from and, in at, their row; null
  // where the joined row has no value there (no such row or column, or no
  // match on the right side).
  c4_SourceCells* Side(int row, int column, int& at);
  // Asks the memory for the source rows of the rows after row.
  void Ahead(int row);

  c4_View _source;
  // The other view sorted on the keys.
  c4_View _right;
  c4_View _structure;
  // How many of the structure's properties are the source's.
  int _sourceColumns;
  c4_DWordArray _leftMap;
  c4_DWordArray _rightMap;
  // The cells of the source and of the sorted right side, by presented
  // column.
  c4_SourceCells _leftCells;
  c4_SourceCells _rightCells;
  // The last row whose left cells were read. Rows read one after the
  // other visit the source out of its order (by key): the source rows of
  // the rows a little further on are asked of the memory in advance.
  int _lastRow;
};

#endif  // VARNEL_ENGINE_DERIVED_JOIN_H
