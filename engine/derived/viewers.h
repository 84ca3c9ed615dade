// The simple viewers: slice, product, remap, pair, concatenation and rename.
//
// Each holds views on its sources (which keeps them alive) and maps every
// cell of the view it presents onto one cell of a source, read or written
// live, finding the source's column by property (so that a source whose
// columns were reordered or lost since shows the right values, or none). Row counts follow the
// sources. A viewer's structure is fixed when it is made; properties added to a source later are
// not presented.
//
// The pair and concatenation viewers find that cell with Locate, which
// turns a presented row and column (of a presented property) into those of
// the source or other view holding the cell, or gives null when neither
// does. A cell that maps outside its source's rows or columns has no value
// and takes no writes. A source column whose kind (subview or plain value) no
// longer agrees with the presented property is treated the same way, so
// that bytes are never handed out as a subview or the reverse.

#ifndef VARNEL_ENGINE_DERIVED_VIEWERS_H
#define VARNEL_ENGINE_DERIVED_VIEWERS_H

#include "engine/derived/custom.h"

// Rows first, first + |step|, ... below limit (-1: the end of the source);
// a negative step presents the same rows in reverse order. The step is
// never 0 (c4_View::Slice refuses it; a viewer made with it is empty).
class c4_SliceViewer : public c4_CustomViewer {
 public:
  c4_SliceViewer(const c4_View& source, int first, int limit, int step);
  ~c4_SliceViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  bool InsertAt(int position, c4_Cursor row, int count) override;
  bool RemoveAt(int position, int count) override;
  // Rows only with step 1.
  int Takes() override;
  bool TakesCell(int row, int column) override;

 private:
  // The source row of row, or -1.
  int SourceRow(int row);

  c4_View _source;
  int _first;
  int _limit;
  int _step;
  c4_View _structure;
};

// Every pair of a source row and an other row, the source row varying
// slowest; the other view's properties follow the source's.
class c4_ProductViewer : public c4_CustomViewer {
 public:
  c4_ProductViewer(const c4_View& source, const c4_View& other);
  ~c4_ProductViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;

 private:
  c4_View _source;
  c4_View _other;
  c4_View _structure;
  int _sourceColumns;
};

// Row i is the source row named by the first property of row i of the map.
class c4_RemapWithViewer : public c4_CustomViewer {
 public:
  c4_RemapWithViewer(const c4_View& source, const c4_View& map);
  ~c4_RemapWithViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  int Takes() override;
  bool TakesCell(int row, int column) override;

 private:
  int SourceRow(int row);

  c4_View _source;
  c4_View _map;
  c4_View _structure;
};

// The rows of the source side by side with the rows of the other view; rows
// are inserted into and removed from both.
class c4_PairViewer : public c4_CustomViewer {
 public:
  c4_PairViewer(const c4_View& source, const c4_View& other);
  ~c4_PairViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  bool InsertAt(int position, c4_Cursor row, int count) override;
  bool RemoveAt(int position, int count) override;
  // Rows only when both views take them.
  int Takes() override;
  bool TakesCell(int row, int column) override;

 private:
  c4_View* Locate(int& row, int& column);

  c4_View _source;
  c4_View _other;
  c4_View _structure;
  int _sourceColumns;
};

// The source's rows followed by the other view's, with the source's
// properties only.
class c4_ConcatViewer : public c4_CustomViewer {
 public:
  c4_ConcatViewer(const c4_View& source, const c4_View& other);
  ~c4_ConcatViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  // A row of the other view lacking a property takes no write of it.
  int Takes() override;
  bool TakesCell(int row, int column) override;

 private:
  c4_View* Locate(int& row, int& column);

  c4_View _source;
  c4_View _other;
  c4_View _structure;
};

// The source with one property presented under another name. A rename onto
// a property the source already has elsewhere is not made (no view may
// show one property twice).
class c4_RenameViewer : public c4_CustomViewer {
 public:
  c4_RenameViewer(const c4_View& source, const c4_Property& oldProp, const c4_Property& newProp);
  ~c4_RenameViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  int Takes() override;
  bool TakesCell(int row, int column) override;

 private:
  // The source column of a presented column, or -1.
  int SourceColumnOf(int column);

  c4_View _source;
  c4_View _structure;
  c4_Property _oldProp;
  // The presented column showing the old property, or -1.
  int _renamed;
};

#endif  // VARNEL_ENGINE_DERIVED_VIEWERS_H
