// Ordered and indexed views: keyed access by bisection.
//
// An ordered view keeps its data view's rows in the order of their keys
// (the first k properties): a row inserted through it goes to its key's
// place, or replaces the row that already has that key, and a row whose
// key changes moves to its new place (replacing the row that had that
// key). Look-ups bisect on the key properties alone. Rows that are not in
// key order when the view is made stay where they are; the view then
// finds rows by scanning, while insertions still go where bisection puts
// them.
//
// An indexed view leaves its data view's rows in their own order and keeps
// a separate map view whose first property (a 32-bit integer) holds, in
// map row i, the data row of the i-th row in key order (docs/datafile.md,
// "Index maps"); the key properties are those of a key view. The map follows every change made
// through the view (insertions, removals, key changes), so look-ups bisect the map and are right
// whatever the data view's row order. A look-up answers the stretch of data rows from the first to
// the last row with the key.
//
// The unique flag of an indexed view governs changes made through it: with
// it, inserting a row whose key exists replaces that row and a key change
// onto another row's key removes that other row, as in hashed and ordered
// views; without it rows with equal keys stand side by side, every
// insertion adds a row, and an inserted or re-keyed row comes after the
// rows with an equal key. Rows with equal keys already in the data when
// the view is made are kept either way.
//
// A stored index map is used as it is when it has a row for each data row,
// names each data row once and is in key order; otherwise it is made again
// from the data. An index view whose map view cannot hold row numbers (its
// first property is not an integer, or it is the data view itself, or it
// has no rows of its own, see MapRowsOf) is refused: Refusal() says why, and the view shows the
// data view's rows, takes no changes and narrows no search. Changes made to
// the data view or the map directly are noticed when the row counts no
// longer agree: look-ups then scan and the next change through the view
// makes the map again. Nothing the map holds makes the viewer read or
// write outside either view.

#ifndef VARNEL_ENGINE_DERIVED_ORDERED_H
#define VARNEL_ENGINE_DERIVED_ORDERED_H

#include <vector>

#include "engine/derived/custom.h"
#include "engine/derived/keys.h"

class c4_OrderedViewer : public c4_CustomViewer {
 public:
  // numKeys is clamped to 1 .. the data view's property count.
  c4_OrderedViewer(const c4_View& data, int numKeys);
  ~c4_OrderedViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  int LookupKey(c4_Cursor key, int& count) override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  bool InsertAt(int position, c4_Cursor row, int count) override;
  bool RemoveAt(int position, int count) override;
  bool SetRowAt(int row, c4_Cursor src) override;
  int Takes() override;
  bool TakesCell(int row, int column) override;

  // Whether look-ups bisect (the rows were in key order when the view was
  // made).
  bool InOrder() const { return _inOrder; }

 private:
  // The first row whose key is not below key (upper: above key).
  int Bound(const c4_KeyValues& key, bool upper) const;
  // Inserts or replaces a row of the data view's form; its position.
  int Place(const c4_View& one);

  c4_View _data;
  int _numKeys;
  c4_View _structure;
  c4_KeyProps _keys;
  bool _inOrder;
};

class c4_IndexedViewer : public c4_CustomViewer {
 public:
  c4_IndexedViewer(const c4_View& data, const c4_View& map, const c4_View& props, bool unique);
  ~c4_IndexedViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  int LookupKey(c4_Cursor key, int& count) override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  bool InsertAt(int position, c4_Cursor row, int count) override;
  bool RemoveAt(int position, int count) override;
  bool SetRowAt(int row, c4_Cursor src) override;
  // Nothing when refused.
  int Takes() override;
  bool TakesCell(int row, int column) override;

  // Why the view was refused, or null.
  const char* Refusal() const { return _refusal; }

 private:
  // The data row of map row i (-1 outside the data), and as stored.
  int MapRow(int i) const;
  int StoredMapRow(int i) const;
  void SetMapRow(int i, int row);
  // The first map row whose key is not below key (upper: above key).
  int Bound(const c4_KeyValues& key, bool upper) const;
  // The map row naming data row row, or -1.
  int FindEntry(int row) const;
  // Whether the map holds each data row once, in key order.
  bool MapChecksOut() const;
  bool RebuildMap();
  // Whether the map is in step with the data view.
  bool InStep() const;
  // The same, rebuilding the map when it is not; false when it cannot be,
  // or when the data or the map view drops some changes (Takes).
  bool Prepare();
  // Enters data row row into the map after the rows with an equal key,
  // first removing the row with that key when keys are unique.
  void Enter(int row);
  // Removes count data rows at row and their map rows, renumbering the
  // others.
  void DropRows(int row, int count);
  // The map row naming data row row taken out before its key changes.
  void Leave(int row);
  // Whether, after a change, the data view still has rows rows and row holds
  // these cells: a data view that keeps an order of its own (an ordered or
  // hashed view) puts rows at their key's place, or replaces one, instead.
  bool StaysAt(int row, const std::vector<c4_Bytes>& cells, int rows) const;

  c4_View _data;
  c4_View _map;
  c4_View _props;
  bool _unique;
  c4_IntProp _mapProp;
  c4_View _structure;
  c4_KeyProps _keys;
  // The data row count the map holds (-1: not in step).
  int _rows;
  const char* _refusal;
  // Whether the first rebuild asked if the data shows the map's rows.
  bool _probed;
};

#endif  // VARNEL_ENGINE_DERIVED_ORDERED_H
