// Ordered and indexed views, c4_View::Ordered and c4_View::Indexed.

#include "engine/derived/ordered.h"

#include <cstdint>
#include <cstring>

#include "engine/derived/search.h"

namespace {

// Gives a data view keyed look-up by bisection in two ways: the ordered viewer moves the data rows
// themselves to their key's place, while the indexed viewer leaves them alone and sorts row
// numbers in a separate map. Both copy a key out first and let Bound compare it with data rows,
// the indexed one going through the map for each comparison. Changes are written through to the
// data view. The indexed viewer then checks that the data view did exactly what was asked, and
// either patches the map or makes it again. Look-ups never repair the map; they only test it with
// InStep.
const char kIndexNotIntegers[] = "index map's first property must be an integer";
const char kIndexSameView[] = "index map must be a view of its own";
const char kIndexUnchangeable[] = "index map view takes no changes";
const char kIndexOtherProperties[] = "index map must have only one property";

// Only the lower limit is set here, so 0 or -3 becomes 1; c4_KeyProps itself stops at the number
// of properties the data has.
int ClampKeys(int numKeys) { return numKeys < 1 ? 1 : numKeys; }

// A map without properties passes the constructor's checks, so it needs a name for the column that
// will hold the row numbers.
const char* MapPropName(const c4_View& map) {
  return map.NumProperties() > 0 ? map.PropertyAt(0).Name() : "_I";
}

// The key of data row row.
c4_KeyValues KeyOfRow(const c4_KeyProps& keys, const c4_View& data, int row) {
  c4_KeyValues key;
  // With defaults allowed Take cannot fail, so its answer is not looked at. The values are copies
  // and stay good after the row is changed or removed.
  key.Take(keys, c4_Cursor(*data.Sequence(), row), true);
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// c4_OrderedViewer

c4_OrderedViewer::c4_OrderedViewer(const c4_View& data, int numKeys)
    : _data(data),
      _numKeys(0),
      _structure(data.EmptyCopy()),
      _keys(data, ClampKeys(numKeys)),
      _inOrder(true) {
  // Taken from the key properties and not from the argument, so that SetCellAt's test for a key
  // column uses the limited count.
  _numKeys = _keys.Count();
  const int rows = _data.GetSize();
  // Neighbours with equal keys count as in order. One pair out of order clears the flag for the
  // life of the viewer, since nothing sets it again.
  for (int r = 1; r < rows && _inOrder; ++r)
    _inOrder = CompareKey(_keys, KeyOfRow(_keys, _data, r - 1), *_data.Sequence(), r) <= 0;
}

c4_OrderedViewer::~c4_OrderedViewer() {}

c4_View c4_OrderedViewer::GetStructure() { return _structure; }

int c4_OrderedViewer::RowCount() { return _data.GetSize(); }

int c4_OrderedViewer::Bound(const c4_KeyValues& key, bool upper) const {
  c4_Sequence& seq = *_data.Sequence();
  // Among keys 2, 4, 4, 7 the key 4 has lower bound 1 and upper bound 3: the lower search passes
  // only rows below the key, the upper one also those equal to it.
  return LowerBound(_data.GetSize(), [&](int mid) {
    int f = CompareKey(_keys, key, seq, mid);
    return upper ? f >= 0 : f > 0;
  });
}

int c4_OrderedViewer::LookupKey(c4_Cursor key, int& count) {
  c4_KeyValues values;
  // Here a key row without all key properties must not be filled with defaults, or the look-up
  // would answer for a key nobody asked for; -1 says there is no answer.
  if (!_inOrder || !values.Take(_keys, key)) return -1;
  int first = Bound(values, false);
  count = Bound(values, true) - first;
  return first;
}

bool c4_OrderedViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadDataCell(_structure, _data, row, column, out);
}

// The row must come from RowLike: its key is then the one the data will hold, and it does not
// change when data rows shift.
int c4_OrderedViewer::Place(const c4_View& one) {
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  const int rows = _data.GetSize();
  c4_Sequence& seq = *_data.Sequence();
  int p = Bound(key, false);
  if (!_inOrder) {
    // Bisection cannot find an equal key among rows out of order.
    for (int r = 0; r < rows; ++r)
      if (CompareKey(_keys, key, seq, r) == 0) {
        p = r;
        break;
      }
  }
  // The bound may equal the row count, when the key sorts after all rows; that row must not be
  // compared, and the new row is appended.
  if (p < rows && CompareKey(_keys, key, seq, p) == 0)
    _data.SetAt(p, one[0]);
  else
    _data.InsertAt(p, one[0]);
  return p;
}

bool c4_OrderedViewer::InsertAt(int, c4_Cursor row, int) {
  // Position and count are ignored: the key decides the place, and further copies would only
  // replace the first.
  Place(RowLike(_data, row));
  return true;
}

int c4_OrderedViewer::Takes() { return KeyedTakes(_data, nullptr); }

bool c4_OrderedViewer::TakesCell(int row, int column) {
  return Takes() != 0 && KeyedTakesCell(_structure, _data, row, column);
}

bool c4_OrderedViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  int col = DataColumn(_structure, _data, column);
  if (row < 0 || row >= _data.GetSize() || col < 0) return false;
  // The key properties are the first ones of the structure, so a later column cannot affect the
  // order and is written in place.
  if (column >= _numKeys) {
    _data.SetCellAt(row, col, value);
    return true;
  }
  // A copy of its own, because the bytes may belong to a cell that the write below changes.
  c4_Bytes v(value.Contents(), value.Size(), true);
  c4_Bytes current;
  if (_data.GetCellAt(row, col, current) && current == v) return true;
  _data.SetCellAt(row, col, v);
  // A row that still sorts between its neighbours stays where it is.
  c4_Sequence& seq = *_data.Sequence();
  c4_KeyValues key = KeyOfRow(_keys, _data, row);
  // The comparisons are strict so that a key equal to a neighbour's goes on to Place. With keys
  // 10, 20, 30, changing 20 to 25 stays here; changing it to 30 removes the row, and Place then
  // replaces the row that had 30.
  if (_inOrder && (row == 0 || CompareKey(_keys, key, seq, row - 1) > 0) &&
      (row + 1 >= _data.GetSize() || CompareKey(_keys, key, seq, row + 1) < 0))
    return true;
  // Copied before the removal, after which this index names another row. The removal comes before
  // Place so that the row does not meet itself as an equal key.
  c4_View one = RowLike(_data, &_data[row]);
  _data.RemoveAt(row);
  Place(one);
  return true;
}

bool c4_OrderedViewer::SetRowAt(int row, c4_Cursor src) {
  if (row < 0 || row >= _data.GetSize()) return false;
  c4_View one = RowLike(_data, src);
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  // Bytes are compared, not sort order: a key that differs in any byte takes the path through
  // Place.
  if (SameKeyBytes(_keys, key, *_data.Sequence(), row)) {
    _data.SetAt(row, one[0]);
  } else {
    _data.RemoveAt(row);
    Place(one);
  }
  return true;
}

bool c4_OrderedViewer::RemoveAt(int position, int count) {
  const int rows = _data.GetSize();
  if (position < 0 || position >= rows || count <= 0) return false;
  // Comparing with rows - position avoids a sum that could overflow: of 5 rows, position 3 with
  // count 10 removes 2.
  _data.RemoveAt(position, count < rows - position ? count : rows - position);
  return true;
}

// ---------------------------------------------------------------------------
// c4_IndexedViewer

c4_IndexedViewer::c4_IndexedViewer(const c4_View& data, const c4_View& map, const c4_View& props,
                                   bool unique)
    : _data(data),
      _map(map),
      _props(props),
      _unique(unique),
      _mapProp(MapPropName(map)),
      _structure(data.EmptyCopy()),
      _keys(data, props),
      _rows(-1),
      _refusal(nullptr),
      _probed(false) {
  // The checks run before anything is written to the map. A refused viewer keeps _rows at -1 and
  // still shows the data.
  const c4_MapRows mapRows = MapRowsOf(_map);
  if (_map.Sequence() == _data.Sequence() || mapRows == c4_MapRows::kDerived) {
    _refusal = kIndexSameView;
    return;
  }
  if (mapRows == c4_MapRows::kComputed) {
    _refusal = kIndexUnchangeable;
    return;
  }
  if (_map.NumProperties() > 0 && _map.PropertyAt(0).Type() != 'I') {
    _refusal = kIndexNotIntegers;
    return;
  }
  // Making the map sizes the view to the data: one that holds other
  // properties holds other data.
  if (_map.NumProperties() > 1) {
    _refusal = kIndexOtherProperties;
    return;
  }
  if (_map.GetSize() == _data.GetSize() && MapChecksOut()) {
    _rows = _data.GetSize();
    return;
  }
  // RebuildMap may already have set a more exact reason, which is kept.
  if (!RebuildMap() && _refusal == nullptr) _refusal = kIndexUnchangeable;
}

c4_IndexedViewer::~c4_IndexedViewer() {}

c4_View c4_IndexedViewer::GetStructure() { return _structure; }

// Counted from the data and not from the map, so a refused or outdated map hides no rows.
int c4_IndexedViewer::RowCount() { return _data.GetSize(); }

int c4_IndexedViewer::StoredMapRow(int i) const {
  c4_Bytes b;
  if (i < 0 || i >= _map.GetSize() || !_map.Sequence()->GetCell(i, _mapProp.GetId(), b)) return -1;
  int32_t v = 0;
  // At most four bytes are copied, and a shorter cell leaves the rest of v zero, so an empty cell
  // reads as row 0.
  memcpy(&v, b.Contents(), b.Size() < 4 ? (size_t)(b.Size() > 0 ? b.Size() : 0) : 4);
  return v;
}

int c4_IndexedViewer::MapRow(int i) const {
  int r = StoredMapRow(i);
  return r >= 0 && r < _data.GetSize() ? r : -1;
}

void c4_IndexedViewer::SetMapRow(int i, int row) {
  int32_t v = row;
  // A write outside the map is dropped and does not make it grow; callers size the map first.
  if (i >= 0 && i < _map.GetSize()) _map.Sequence()->SetCell(i, _mapProp, c4_Bytes(&v, 4));
}

// A cheap test of counts and column type, made for every look-up; the entries themselves are
// checked only by MapChecksOut.
bool c4_IndexedViewer::InStep() const {
  if (_refusal != nullptr || _rows < 0 || _rows != _data.GetSize() || _map.GetSize() != _rows)
    return false;
  c4_Sequence& m = *_map.Sequence();
  int col = m.FindProperty(_mapProp.GetId());
  // With no rows the map may not have its column yet, and needs none.
  return _rows == 0 || (col >= 0 && m.NthHandler(col).Property().Type() == 'I');
}

bool c4_IndexedViewer::Prepare() {
  // A data or map view that drops some changes (a slice with a step, say)
  // would leave the map naming rows where the data holds none.
  if (Takes() == 0) return false;
  if (InStep()) return true;
  return _refusal == nullptr && RebuildMap();
}

// As many entries as rows, each in range and none repeated, means that each row is named once. For
// data keys 30, 10, 20 the map 1, 2, 0 passes; 1, 1, 0 fails at its second entry.
bool c4_IndexedViewer::MapChecksOut() const {
  const int rows = _data.GetSize();
  if (_map.GetSize() != rows) return false;
  c4_Sequence& m = *_map.Sequence();
  int col = m.FindProperty(_mapProp.GetId());
  if (rows > 0 && (col < 0 || m.NthHandler(col).Property().Type() != 'I')) return false;
  std::vector<bool> named((size_t)rows, false);
  int previous = -1;
  for (int i = 0; i < rows; ++i) {
    int r = MapRow(i);
    if (r < 0 || named[(size_t)r]) return false;
    named[(size_t)r] = true;
    if (previous >= 0 &&
        CompareKey(_keys, KeyOfRow(_keys, _data, previous), *_data.Sequence(), r) > 0)
      return false;
    previous = r;
  }
  return true;
}

bool c4_IndexedViewer::RebuildMap() {
  // Marked out of step first, so that each early return below leaves look-ups scanning instead of
  // trusting a half-written map.
  _rows = -1;
  // The probe changes the map for a moment, so it is made once, before the first write.
  if (!_probed) {
    _probed = true;
    if (DataShowsMapRows(_data, _map)) {
      _refusal = kIndexSameView;
      return false;
    }
  }
  const int rows = _data.GetSize();
  c4_View sorted = _data.SortByKeys(_props);
  _map.SetSize(rows);
  c4_Sequence* order = sorted.Sequence();
  // IndexIn turns a sorted position into a data row: keys 30, 10, 20 give 1, 2, 0.
  for (int i = 0; i < rows; ++i) SetMapRow(i, order->IndexIn(i, _data.Sequence()));
  if (_data.GetSize() != rows) {
    // Making the map changed the data: the data shows the map's rows.
    _refusal = kIndexSameView;
    return false;
  }
  if (_map.GetSize() != rows) return false;
  // Read back, so that a map view that dropped or altered a write is not taken as in step.
  for (int i = 0; i < rows; ++i)
    if (StoredMapRow(i) != order->IndexIn(i, _data.Sequence())) return false;
  _rows = rows;
  return true;
}

// The answer is a position in the map, not a data row; callers pass it to MapRow for that.
int c4_IndexedViewer::Bound(const c4_KeyValues& key, bool upper) const {
  c4_Sequence& seq = *_data.Sequence();
  return LowerBound(_map.GetSize(), [&](int mid) {
    int f = CompareKey(_keys, key, seq, MapRow(mid));
    return upper ? f >= 0 : f > 0;
  });
}

// The key is read from the data, so the bisection works only while the row still holds the key it
// was entered under. Among equal keys the row number decides.
int c4_IndexedViewer::FindEntry(int row) const {
  c4_KeyValues key = KeyOfRow(_keys, _data, row);
  int end = Bound(key, true);
  for (int i = Bound(key, false); i < end; ++i)
    if (StoredMapRow(i) == row) return i;
  // Not where its key says: the map is out of step.
  for (int i = 0; i < _map.GetSize(); ++i)
    if (StoredMapRow(i) == row) return i;
  return -1;
}

int c4_IndexedViewer::LookupKey(c4_Cursor key, int& count) {
  c4_KeyValues values;
  if (!InStep() || !values.Take(_keys, key)) return -1;
  int lo = Bound(values, false);
  int hi = Bound(values, true);
  int first = -1, last = -1;
  for (int i = lo; i < hi; ++i) {
    int r = MapRow(i);
    if (r < 0) continue;
    if (first < 0 || r < first) first = r;
    if (r > last) last = r;
  }
  // Count 0 says that the key is known to be absent, unlike -1, which says that the map cannot
  // tell.
  if (first < 0) {
    count = 0;
    return 0;
  }
  // Equal keys in data rows 2, 5 and 9 give first 2 and count 8, so the stretch may include rows
  // with other keys.
  count = last - first + 1;
  return first;
}

bool c4_IndexedViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadDataCell(_structure, _data, row, column, out);
}

// The row must be in the data with its new key but not yet in the map, or it could be found as its
// own duplicate.
void c4_IndexedViewer::Enter(int row) {
  c4_KeyValues key = KeyOfRow(_keys, _data, row);
  if (_unique) {
    int i = Bound(key, false);
    int other = MapRow(i);
    if (other >= 0 && other != row && CompareKey(_keys, key, *_data.Sequence(), other) == 0) {
      DropRows(other, 1);
      // Removing an earlier row moves this one up: with the other at 2, row 5 becomes 4.
      if (other < row) --row;
    }
  }
  c4_StandaloneRow entry;
  _mapProp(entry) = row;
  // The bound is searched only now, since DropRows may have shortened the map.
  _map.InsertAt(Bound(key, true), entry);
  _rows = _data.GetSize();
}

// The map is one entry short until Enter or RebuildMap runs.
void c4_IndexedViewer::Leave(int row) {
  int i = FindEntry(row);
  if (i >= 0) _map.RemoveAt(i);
}

// The kept entries stay in key order. Dropping row 1 from the map 1, 2, 0 leaves 1, 0, as old row
// 2 is now row 1.
void c4_IndexedViewer::DropRows(int row, int count) {
  const int n = _map.GetSize();
  std::vector<int> kept;
  kept.reserve((size_t)n);
  for (int i = 0; i < n; ++i) {
    int d = StoredMapRow(i);
    if (d < row)
      kept.push_back(d);
    else if (d >= row + count)
      kept.push_back(d - count);
  }
  const int rows = _data.GetSize();
  _data.RemoveAt(row, count);
  // A data view that removed another number of rows makes the renumbering wrong.
  if (_data.GetSize() != rows - count) {
    RebuildMap();
    return;
  }
  for (int i = 0; i < (int)kept.size(); ++i)
    if (StoredMapRow(i) != kept[(size_t)i]) SetMapRow(i, kept[(size_t)i]);
  _map.SetSize((int)kept.size());
  _rows = _data.GetSize();
}

bool c4_IndexedViewer::InsertAt(int position, c4_Cursor row, int count) {
  if (!Prepare()) return false;
  c4_View one = RowLike(_data, row);
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  if (_unique) {
    int other = MapRow(Bound(key, false));
    if (other >= 0 && CompareKey(_keys, key, *_data.Sequence(), other) == 0) {
      const int rows = _data.GetSize();
      // The position asked for is not used; the key sorts the same, so the map entry remains
      // valid.
      _data.SetAt(other, one[0]);
      return StaysAt(other, PlainCells(one, 0), rows) || RebuildMap();
    }
  }
  // Copies of a row with a unique key would replace each other; without
  // one, each copy is a row of its own.
  if (_unique || count < 1) count = 1;
  const int rows = _data.GetSize();
  if (position < 0) position = 0;
  if (position > rows) position = rows;
  if (position < rows)
    for (int i = 0; i < rows; ++i) {
      // Renumbered to match the data after the insertion: two rows inserted at 1 turn the map 1,
      // 2, 0 into 3, 4, 0. Bound reads the data through these numbers below.
      int d = StoredMapRow(i);
      // Only a map changed directly names a row this far past the data's
      // end; it stays past it rather than wrap.
      if (d >= position && d <= INT32_MAX - count) SetMapRow(i, d + count);
    }
  _data.InsertAt(position, one[0], count);
  // A data view that keeps an order of its own puts the rows at their
  // key's place, or replaces one: the map is made again from where rows are.
  if (!StaysAt(position, PlainCells(one, 0), rows + count)) return RebuildMap();
  c4_StandaloneRow entry;
  for (int k = 0; k < count; ++k) {
    // After the equal keys entered before it: the map keeps data order
    // among equal keys.
    _mapProp(entry) = position + k;
    _map.InsertAt(Bound(key, true), entry);
  }
  _rows = rows + count;
  return true;
}

bool c4_IndexedViewer::RemoveAt(int position, int count) {
  const int rows = _data.GetSize();
  // Prepare is tested last, so a call with a bad range does not rebuild the map.
  if (position < 0 || position >= rows || count <= 0 || !Prepare()) return false;
  DropRows(position, count < rows - position ? count : rows - position);
  return true;
}

int c4_IndexedViewer::Takes() { return _refusal != nullptr ? 0 : KeyedTakes(_data, &_map); }

bool c4_IndexedViewer::TakesCell(int row, int column) {
  return Takes() != 0 && KeyedTakesCell(_structure, _data, row, column);
}

bool c4_IndexedViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  int col = DataColumn(_structure, _data, column);
  if (_refusal != nullptr || row < 0 || row >= _data.GetSize() || col < 0) return false;
  const int rows = _data.GetSize();
  c4_Bytes v(value.Contents(), value.Size(), true);
  // The row as the write should leave it.
  std::vector<c4_Bytes> cells = PlainCells(_data, row);
  // The expected cells are indexed by data column. Subviews take no part in the comparison, so
  // their slot is left alone.
  if (_data.Sequence()->NthHandler(col).Property().Type() != 'V') cells[(size_t)col] = v;
  // The map depends only on keys, so other columns need no Prepare.
  if (_keys.PositionOf(_structure.PropertyAt(column).GetId()) < 0) {
    _data.SetCellAt(row, col, v);
    // A data view that keeps an order of its own may have moved the row.
    return StaysAt(row, cells, rows) || RebuildMap();
  }
  c4_Bytes current;
  if (_data.GetCellAt(row, col, current) && current == v) return true;
  if (!Prepare()) return false;
  // The entry leaves under the old key and returns under the new one. With keys 30, 10, 20 and map
  // 1, 2, 0, setting row 1 to 25 gives 2, 0 and then 2, 1, 0.
  Leave(row);
  _data.SetCellAt(row, col, v);
  if (!StaysAt(row, cells, rows)) return RebuildMap();
  Enter(row);
  return true;
}

bool c4_IndexedViewer::StaysAt(int row, const std::vector<c4_Bytes>& cells, int rows) const {
  // A replaced row shows in the count, a moved one in the cells.
  return _data.GetSize() == rows && HoldsCells(_data, row, cells);
}

bool c4_IndexedViewer::SetRowAt(int row, c4_Cursor src) {
  if (_refusal != nullptr || row < 0 || row >= _data.GetSize()) return false;
  c4_View one = RowLike(_data, src);
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  const int rows = _data.GetSize();
  const std::vector<c4_Bytes> cells = PlainCells(one, 0);
  // With the key unchanged the map entry still fits, so only the data is written.
  if (SameKeyBytes(_keys, key, *_data.Sequence(), row)) {
    _data.SetAt(row, one[0]);
    if (!StaysAt(row, cells, rows)) RebuildMap();
    return true;
  }
  if (!Prepare()) return true;
  Leave(row);
  _data.SetAt(row, one[0]);
  if (StaysAt(row, cells, rows))
    Enter(row);
  else
    RebuildMap();
  return true;
}

// ---------------------------------------------------------------------------

c4_View c4_View::Ordered(int numKeys) const {
  return c4_View(new c4_OrderedViewer(*this, numKeys));
}

c4_View c4_View::Indexed(const c4_View& map, const c4_View& props, bool unique) const {
  // A refused map still yields a view; callers ask KeyedViewRefusal for the reason.
  return c4_View(new c4_IndexedViewer(*this, map, props, unique));
}
