// Keys of the keyed viewers.

#include "engine/derived/keys.h"

#include <typeinfo>

#include "engine/derived/cellvalue.h"
#include "engine/derived/hash.h"
#include "engine/derived/ordered.h"
#include "engine/handler.h"

namespace {

// The default of a type is DefaultSize zero bytes. The buffer is static, so it outlives the call
// even where out points into it.
void DefaultOf(const c4_Property& prop, c4_Bytes& out) {
  static const uint8_t zeros[16] = {0};
  out = c4_Bytes(zeros, c4_Handler::DefaultSize(prop.Type()));
}

}  // namespace

// A count above the number of properties is lowered to it; a count of zero or less gives a key
// without properties.
c4_KeyProps::c4_KeyProps(const c4_View& data, int count) {
  int n = data.NumProperties();
  if (count > n) count = n;
  for (int i = 0; i < count; ++i) _props.AddColumn(data.PropertyAt(i));
}

// The data's own property is preferred, so its type decides how a key is read and compared. A key
// property the data lacks is kept as given and reads as its default in every row.
c4_KeyProps::c4_KeyProps(const c4_View& data, const c4_View& keys) {
  for (int i = 0; i < keys.NumProperties(); ++i) {
    const c4_Property& key = keys.PropertyAt(i);
    int col = data.FindProperty(key.GetId());
    _props.AddColumn(col >= 0 ? data.PropertyAt(col) : key);
  }
}

// Without useDefaults the first property the row cannot supply ends the call with false. The
// values are then only partly filled and must not be used.
bool c4_KeyValues::Take(const c4_KeyProps& keys, c4_Cursor row, bool useDefaults) {
  c4_Sequence& seq = *row._seq;
  int n = keys.Count();
  _values.resize((size_t)n);
  for (int i = 0; i < n; ++i) {
    const c4_Property& prop = keys.At(i);
    int col = seq.FindProperty(prop.GetId());
    c4_Bytes value;
    if (col < 0 || seq.NthHandler(col).Property().Type() != prop.Type() ||
        !seq.GetCell(row._index, prop.GetId(), value)) {
      if (!useDefaults) return false;
      DefaultOf(prop, value);
    }
    // An own copy: the value may live in a buffer the next read reuses, or
    // in a row the change under way shifts.
    _values[(size_t)i] = c4_Bytes(value.Contents(), value.Size(), true);
  }
  return true;
}

// This cannot fail: a row out of range, a missing column, one of another type and a failed read
// all give the default.
void ReadKeyCell(c4_Sequence& seq, int row, const c4_Property& prop, c4_Bytes& out) {
  if (row >= 0 && row < seq.RowCount()) {
    // Only a column of the key's own type: a key taken from a row (Take)
    // reads any other as the default, and a comparison must agree with the
    // hash of that key.
    int col = seq.FindProperty(prop.GetId());
    if (col >= 0 && seq.NthHandler(col).Property().Type() == prop.Type() &&
        seq.GetCell(row, prop.GetId(), out))
      return;
  }
  DefaultOf(prop, out);
}

// The first property that differs decides, and its sign is that of the key against the row: key
// (3, "b") against row (3, "c") ties on 3 and is settled by the second property.
int CompareKey(const c4_KeyProps& keys, const c4_KeyValues& key, c4_Sequence& data, int row) {
  c4_Bytes cell;
  for (int i = 0; i < keys.Count(); ++i) {
    ReadKeyCell(data, row, keys.At(i), cell);
    int f = c4_Handler::CompareValues(keys.At(i).Type(), key.At(i), cell);
    if (f != 0) return f;
  }
  return 0;
}

// Unlike CompareKey this goes by the bytes, so values that CompareValues ranks as equal but that
// are stored differently count as different keys.
bool SameKeyBytes(const c4_KeyProps& keys, const c4_KeyValues& key, c4_Sequence& data, int row) {
  c4_Bytes cell;
  for (int i = 0; i < keys.Count(); ++i) {
    ReadKeyCell(data, row, keys.At(i), cell);
    if (cell != key.At(i)) return false;
  }
  return true;
}

// A snapshot of a row in own copies, which later changes to the view leave intact. Subview
// columns, failed reads and a row out of range leave empty entries, so the result has one entry
// per column in any case.
std::vector<c4_Bytes> PlainCells(const c4_View& view, int row) {
  std::vector<c4_Bytes> cells((size_t)view.NumProperties());
  c4_Sequence& seq = *view.Sequence();
  if (row < 0 || row >= seq.RowCount()) return cells;
  for (int c = 0; c < view.NumProperties(); ++c) {
    if (seq.NthHandler(c).Property().Type() == 'V') continue;
    c4_Bytes value;
    if (seq.GetCell(row, seq.PropIdAt(c), value))
      cells[(size_t)c] = c4_Bytes(value.Contents(), value.Size(), true);
  }
  return cells;
}

// Subview columns are empty on both sides of the comparison, so a difference in them goes
// unnoticed.
bool HoldsCells(const c4_View& view, int row, const std::vector<c4_Bytes>& cells) {
  if (row < 0 || row >= view.GetSize() || (int)cells.size() != view.NumProperties()) return false;
  return PlainCells(view, row) == cells;
}

// Columns are matched by property id, not by position, so the structure and the data may order
// them differently.
int DataColumn(const c4_View& structure, const c4_View& data, int column) {
  if (column < 0 || column >= structure.NumProperties()) return -1;
  const c4_Property& prop = structure.PropertyAt(column);
  int col = data.FindProperty(prop.GetId());
  return ColumnKindMatches(*data.Sequence(), col, prop.Type()) ? col : -1;
}

bool ReadDataCell(const c4_View& structure, const c4_View& data, int row, int column,
                  c4_Bytes& out) {
  if (row < 0 || row >= data.GetSize() || DataColumn(structure, data, column) < 0) return false;
  return data.Sequence()->GetCell(row, structure.PropertyAt(column).GetId(), out);
}

// A keyed change has to reach data and map alike, so it is all or nothing: a data view that takes
// cells but not rows gives 0, not kTakesCells.
int KeyedTakes(const c4_View& data, const c4_View* map) {
  const int all = c4_Sequence::kTakesCells | c4_Sequence::kTakesRows;
  if (data.Takes() != all || (map != nullptr && map->Takes() != all)) return 0;
  return all;
}

bool KeyedTakesCell(const c4_View& structure, const c4_View& data, int row, int column) {
  int col = DataColumn(structure, data, column);
  if (row < 0 || row >= data.GetSize() || col < 0) return false;
  return data.TakesCell(row, data.PropertyAt(col));
}

c4_View RowLike(const c4_View& data, c4_Cursor row) {
  c4_View one = data.EmptyCopy();
  one.InsertAt(0, *row);
  return one;
}

// The order and kind of tests matter. The cast also catches classes derived from c4_CustomSeq,
// while typeid accepts c4_HandlerSeq itself only; a cast there would let its derived classes pass
// as holding their own rows.
c4_MapRows MapRowsOf(const c4_View& map) {
  c4_Sequence& seq = *map.Sequence();
  if (dynamic_cast<c4_CustomSeq*>(&seq) != nullptr) return c4_MapRows::kComputed;
  if (typeid(seq) != typeid(c4_HandlerSeq)) return c4_MapRows::kDerived;
  return c4_MapRows::kOwn;
}

// Finds out by trial: a blank row is put into the map, the data is looked at, and the row is taken
// out again. The map must therefore be one that may be written to.
bool DataShowsMapRows(const c4_View& data, c4_View& map) {
  // The row goes first: a view of a fixed number of the map's rows shows
  // it as a change of its first row rather than of its row count.
  const int before = data.GetSize();
  const std::vector<c4_Bytes> first = PlainCells(data, 0);
  const int rows = map.GetSize();
  map.InsertAt(0, c4_StandaloneRow());
  // If data shows all 5 rows of the map, its count goes to 6. If it shows just the first 3, the
  // count stays 3 but its row 0 is now the blank one, which the cells saved before the insertion
  // reveal.
  const bool shows = data.GetSize() != before || (before > 0 && !HoldsCells(data, 0, first));
  // Removing only when the count grew keeps a map that did not take the insertion from losing a
  // row of its own.
  if (map.GetSize() > rows) map.RemoveAt(0);
  return shows;
}

// Null means either that the view was not refused or that it is neither a hashed nor an ordered
// view, so it does not tell a caller which kind of view it has.
const char* KeyedViewRefusal(const c4_View& view) {
  c4_CustomSeq* seq = dynamic_cast<c4_CustomSeq*>(view.Sequence());
  if (seq == nullptr) return nullptr;
  if (c4_HashViewer* hash = dynamic_cast<c4_HashViewer*>(&seq->Viewer())) return hash->Refusal();
  if (c4_IndexedViewer* index = dynamic_cast<c4_IndexedViewer*>(&seq->Viewer()))
    return index->Refusal();
  return nullptr;
}
