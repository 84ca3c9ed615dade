// Hashed views: a data view with unique keys (its first k properties) and a
// hash map of those keys kept in a second view, the map view, which may be
// a stored view beside the data so that the map is reused when the datafile
// is opened again.
//
// The map view has two 32-bit integer properties, "_H" and "_R", and S + 1
// rows: S slots (empty, deleted, or naming a data row with its key's hash)
// and a control row with the probe polynomial of S and the deleted count.
// The layout is part of the datafile format, and so are the key hash
// (HashValues, which does not depend on the byte order of the host) and the
// probe sequence (FindSlot): docs/datafile.md ("Hash maps"). A look-up ends
// at the first empty slot, so at least one slot is always kept empty.
//
// Inserting a row whose key exists replaces that row; changing a key onto
// another row's key removes that other row. The map grows to the first
// power of two above twice the row count when used plus deleted slots
// reach two thirds of the slots (also after key changes), and shrinks when
// fewer than a third are used; a map is never made more than two thirds
// full. A map that would need more slots than the polynomial table has
// cannot be made: the view is then refused (Refusal() says why), shows the
// data view's rows, takes no changes and narrows no search. An insertion or
// key change that would leave no empty slot because the map cannot grow is
// refused likewise. So is a map without rows of its own (the data view, a
// view derived from another or a custom viewer's: see MapRowsOf), since
// emptying and refilling it would change its sources.
//
// A stored map is used unchanged when it checks out: S + 1 rows with S in
// the table, the polynomial for S, every slot in one of the three states,
// each data row named by exactly one used slot, the deleted count right,
// one slot empty, and the look-up of each row's key ending at the slot that
// names it with its hash. Anything else is rebuilt from the data. (The
// check reads every key but writes nothing, so a reused map costs no
// rewrite at the next commit.) Changes made to the data view or the map view directly, not
// through the hashed view, are noticed when the row count no longer agrees
// or the map's shape is broken: look-ups then fall back to scanning and the
// next change through the view rebuilds the map. Other direct changes (a
// key written in the data, a slot rewritten) go unnoticed until the map is
// made again: look-ups may then miss rows, and an insertion may add a key
// the data holds already. Whatever the map holds, the viewer never reads
// or writes outside either view.

#ifndef VARNEL_ENGINE_DERIVED_HASH_H
#define VARNEL_ENGINE_DERIVED_HASH_H

#include <cstdint>
#include <string>

#include "engine/derived/cellvalue.h"
#include "engine/derived/custom.h"
#include "engine/derived/keys.h"

class c4_HashViewer : public c4_CustomViewer {
 public:
  // numKeys is clamped to 1 .. the data view's property count.
  c4_HashViewer(const c4_View& data, const c4_View& map, int numKeys);
  ~c4_HashViewer() override;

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

  // The probe polynomial for a slot count, or 0 when the table has none.
  static int Polynomial(int slots);
  // The hash of count key values of the given type letters. bigEndian says
  // the numbers are in big-endian byte order (that of the host, normally).
  static int32_t HashValues(int count, const char* types, const c4_Bytes* values, bool bigEndian);
  // The most slots a map may have: the last size of the polynomial table,
  // unless a test lowered it. Returns the previous limit.
  static int SetSlotLimit(int slots);

  // The cells of map row slot.
  int32_t Row(int slot) const;
  int32_t Hash(int slot) const;
  void SetRow(int slot, int32_t row);
  void SetHash(int slot, int32_t hash);

 private:
  int32_t HashKey(const c4_KeyValues& key) const;
  bool KeysEqual(int row, const c4_KeyValues& key) const;
  // The slot of key (or, with matchRow, of that data row), else the free
  // slot where it would go; -1 when probing reached neither.
  int FindSlot(int slots, int32_t hash, const c4_KeyValues& key, int matchRow = -1) const;
  bool AddToMap(int slots, int row);
  void DropFromMap(int slots, int row);
  bool RebuildMap(int minimum);
  // Checks (engine/check.h) a map just built from the data: every used
  // slot names a distinct data row under its key's hash and is where a
  // look-up of that key ends, no slot is deleted and one is empty. A map
  // built from the data holds this whatever happened before; changes made
  // behind the view later may leave it stale. Returns true, for
  // VARNEL_ASSERT.
  bool CheckBuiltMap(int slots) const;

  // The slot count when the map view has the shape of a map, else 0.
  int Slots() const;
  // The slot count when the map is in step with the data view, else 0.
  int InStep() const;
  // The slot count for a change through the view, rebuilding the map when
  // it is not in step; 0 when it cannot be made, or when the data or the
  // map view drops some changes (Takes).
  int Prepare();
  // Whether a stored map can be used as it is.
  bool MapChecksOut() const;
  // Whether a change that may take one more slot must be refused because
  // the map could not grow if it took the last empty one.
  bool CannotTakeSlot(int slots, int rowsAfter) const;
  // Adds delta to every used slot's row number at or above from, and frees
  // the slots naming rows in [gone, from).
  void ShiftRows(int slots, int gone, int from, int delta);
  // The growth step after a change that may have taken a slot.
  bool GrowIfFull(int slots);
  // Re-enters data row row after its key changed, replacing the row that
  // had that key already.
  bool ReenterRow(int row);
  // The key cells of data row row.
  c4_KeyValues KeyAt(int row) const;
  // Whether, after a change, the data view still has rows rows and row holds
  // key: a data view that keeps an order of its own (an ordered or hashed
  // view) puts rows at their key's place, or replaces one, instead.
  bool StaysAt(int row, const c4_KeyValues& key, int rows) const;
  // Makes the map again from where the data view's rows are.
  bool Resync();

  c4_View _data;
  c4_View _map;
  int _numKeys;
  c4_IntProp _pHash;
  c4_IntProp _pRow;
  c4_View _structure;
  c4_KeyProps _keys;
  std::string _types;
  // The data row count the map holds (-1: not in step).
  int _rows;
  const char* _refusal;
  // Whether the first rebuild asked if the data shows the map's rows.
  bool _probed;
  // The map's columns _H and _R, read typed by slot.
  c4_View _mapColumns;
  mutable c4_SourceCells _mapCells;
};

#endif  // VARNEL_ENGINE_DERIVED_HASH_H
