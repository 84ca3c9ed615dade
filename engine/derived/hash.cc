// Hashed views and c4_View::Hash.

#include "engine/derived/hash.h"

#include <cstring>
#include <vector>

#include "engine/check.h"

namespace {

// Probe polynomials of the slot counts 4, 8, 16, ... 1073741824.
const int kPolynomials[] = {7,        11,        19,        37,        67,        131,
                            285,      529,       1033,      2053,      4179,      8219,
                            16427,    32771,     65581,     131081,    262183,    524327,
                            1048585,  2097157,   4194307,   8388641,   16777243,  33554441,
                            67108935, 134217767, 268435465, 536870917, 1073741907};
const int kTableSizes = (int)(sizeof kPolynomials / sizeof kPolynomials[0]);
const int kLargestMap = 1 << (kTableSizes + 1);

int slotLimit = kLargestMap;

const char kTooManyRows[] = "too many rows for a hashed view";
const char kNotIntegers[] = "hash map properties _H and _R must be integers";
const char kSameView[] = "hash map must be a view of its own";
const char kUnchangeable[] = "hash map view takes no changes";
const char kOtherProperties[] = "hash map must have only the properties _H and _R";

bool HostIsBigEndian() {
  const uint16_t one = 1;
  uint8_t first = 0;
  memcpy(&first, &one, 1);
  return first == 0;
}

int32_t IntOf(const c4_Bytes& b) {
  int32_t v = 0;
  memcpy(&v, b.Contents(), b.Size() < 4 ? (size_t)(b.Size() > 0 ? b.Size() : 0) : 4);
  return v;
}

// Whether column col of seq holds 32-bit integers, or seq lacks prop (it is
// added as such).
bool IntColumnOrNone(c4_Sequence& seq, const c4_Property& prop) {
  int col = seq.FindProperty(prop.GetId());
  return col < 0 || seq.NthHandler(col).Property().Type() == 'I';
}

}  // namespace

c4_HashViewer::c4_HashViewer(const c4_View& data, const c4_View& map, int numKeys)
    : _data(data),
      _map(map),
      _numKeys(0),
      _pHash("_H"),
      _pRow("_R"),
      _structure(data.EmptyCopy()),
      _keys(data, numKeys < 1 ? 1 : numKeys),
      _rows(-1),
      _refusal(nullptr),
      _probed(false),
      _mapColumns(_pHash),
      _mapCells(*_map.Sequence(), _mapColumns) {
  _mapColumns.AddColumn(_pRow);
  _numKeys = _keys.Count();
  for (int i = 0; i < _numKeys; ++i) _types += _keys.At(i).Type();

  c4_Sequence& m = *_map.Sequence();
  const c4_MapRows mapRows = MapRowsOf(_map);
  if (&m == _data.Sequence() || mapRows == c4_MapRows::kDerived) {
    _refusal = kSameView;
    return;
  }
  if (mapRows == c4_MapRows::kComputed) {
    _refusal = kUnchangeable;
    return;
  }
  if (!IntColumnOrNone(m, _pHash) || !IntColumnOrNone(m, _pRow)) {
    _refusal = kNotIntegers;
    return;
  }
  // Making the map empties the view: one that holds other properties holds
  // other data.
  for (int c = 0; c < m.NumHandlers(); ++c) {
    const int id = m.NthHandler(c).PropId();
    if (id != _pHash.GetId() && id != _pRow.GetId()) {
      _refusal = kOtherProperties;
      return;
    }
  }
  int rows = _data.GetSize();
  bool reuse = _map.GetSize() > 0 && Hash(_map.GetSize() - 1) != 0 && rows < _map.GetSize();
  if (reuse && MapChecksOut()) {
    _rows = rows;
    return;
  }
  if (!RebuildMap(rows) && _refusal == nullptr)
    _refusal = rows >= slotLimit ? kTooManyRows : kUnchangeable;
}

c4_HashViewer::~c4_HashViewer() {}

// ---------------------------------------------------------------------------
// Keys and hashes

int c4_HashViewer::Polynomial(int slots) {
  int size = 4;
  for (int i = 0; i < kTableSizes; ++i, size <<= 1)
    if (size == slots) return kPolynomials[i];
  return 0;
}

int c4_HashViewer::SetSlotLimit(int slots) {
  int old = slotLimit;
  slotLimit = Polynomial(slots) != 0 ? slots : kLargestMap;
  return old;
}

int32_t c4_HashViewer::HashValues(int count, const char* types, const c4_Bytes* values,
                                  bool bigEndian) {
  uint32_t h = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = values[i].Contents();
    const int n = values[i].Size();
    if (n <= 0) continue;
    // Numbers are hashed as little-endian bytes, so that a stored map
    // serves hosts of either byte order.
    const bool reverse = bigEndian && strchr("ILFD", types[i]) != nullptr && types[i] != 0;
    auto at = [&](int j) -> uint32_t { return reverse ? p[n - 1 - j] : p[j]; };
    uint32_t x = at(0) << 7;
    const int head = n <= 200 ? n : 100;
    for (int j = 0; j < head; ++j) x = (x * 1000003u) ^ at(j);
    if (n > 200)
      for (int j = n - 100; j < n; ++j) x = (x * 1000003u) ^ at(j);
    x ^= (uint32_t)n;
    h ^= x ^ (uint32_t)i;
  }
  return h == 0 ? -1 : (int32_t)h;
}

int32_t c4_HashViewer::HashKey(const c4_KeyValues& key) const {
  static const bool bigEndian = HostIsBigEndian();
  VARNEL_ASSERT(key.Count() == _numKeys);
  return HashValues(key.Count(), _types.c_str(), key.Count() > 0 ? &key.At(0) : nullptr, bigEndian);
}

bool c4_HashViewer::KeysEqual(int row, const c4_KeyValues& key) const {
  if (row < 0 || row >= _data.GetSize()) return false;
  return CompareKey(_keys, key, *_data.Sequence(), row) == 0;
}

// ---------------------------------------------------------------------------
// Map rows

int32_t c4_HashViewer::Row(int slot) const {
  c4_Bytes b;
  if (!_mapCells.Read(slot, 1, b)) return -1;
  return IntOf(b);
}

int32_t c4_HashViewer::Hash(int slot) const {
  c4_Bytes b;
  if (!_mapCells.Read(slot, 0, b)) return 0;
  return IntOf(b);
}

void c4_HashViewer::SetRow(int slot, int32_t row) {
  if (slot >= 0 && slot < _map.GetSize()) _map.Sequence()->SetCell(slot, _pRow, c4_Bytes(&row, 4));
}

void c4_HashViewer::SetHash(int slot, int32_t hash) {
  if (slot >= 0 && slot < _map.GetSize())
    _map.Sequence()->SetCell(slot, _pHash, c4_Bytes(&hash, 4));
}

int c4_HashViewer::Slots() const {
  int slots = _map.GetSize() - 1;
  if (slots < 4 || slots > slotLimit || (slots & (slots - 1)) != 0) return 0;
  c4_Sequence& m = *_map.Sequence();
  int h = m.FindProperty(_pHash.GetId());
  int r = m.FindProperty(_pRow.GetId());
  if (h < 0 || r < 0 || m.NthHandler(h).Property().Type() != 'I' ||
      m.NthHandler(r).Property().Type() != 'I')
    return 0;
  return Hash(slots) == Polynomial(slots) ? slots : 0;
}

int c4_HashViewer::InStep() const {
  if (_refusal != nullptr || _rows < 0 || _rows != _data.GetSize()) return 0;
  int slots = Slots();
  if (slots == 0) return 0;
  int64_t deleted = Row(slots);
  // Counted this way, at least one slot is empty.
  if (deleted < 0 || _rows + deleted >= slots) return 0;
  return slots;
}

int c4_HashViewer::Prepare() {
  // A data or map view that drops some changes (a slice with a step, say)
  // would leave the map naming rows where the data holds none.
  if (Takes() == 0) return 0;
  int slots = InStep();
  if (slots == 0 && RebuildMap(_data.GetSize())) slots = InStep();
  return slots;
}

bool c4_HashViewer::MapChecksOut() const {
  int slots = Slots();
  if (slots == 0) return false;
  int rows = _data.GetSize();
  int32_t deleted = Row(slots);
  if (deleted < 0 || rows + (int64_t)deleted >= slots) return false;
  const uint32_t mask = (uint32_t)slots - 1;
  std::vector<bool> named((size_t)rows, false);
  int used = 0, free = 0;
  c4_KeyValues key;
  for (int i = 0; i < slots; ++i) {
    int32_t r = Row(i);
    int32_t h = Hash(i);
    if (r >= 0) {
      if (r >= rows || h == 0 || named[(size_t)r]) return false;
      named[(size_t)r] = true;
      ++used;
      // The row's key must hash to h and lead a look-up here; a slot at
      // the first probe of h is where the look-up ends.
      key.Take(_keys, c4_Cursor(*_data.Sequence(), r), true);
      if (HashKey(key) != h) return false;
      if ((~(uint32_t)h & mask) != (uint32_t)i && FindSlot(slots, h, key) != i) return false;
    } else if (r != -1 || (h != 0 && h != -1)) {
      return false;
    } else if (h == -1) {
      ++free;
    }
  }
  return used == rows && free == deleted;
}

// ---------------------------------------------------------------------------
// Probing

int c4_HashViewer::FindSlot(int slots, int32_t hash, const c4_KeyValues& key, int matchRow) const {
  const uint32_t mask = (uint32_t)slots - 1;
  const uint32_t poly = (uint32_t)Polynomial(slots);
  // One slot: 0 when it is empty, 1 when it holds this key (or row), 2
  // otherwise; a deleted slot is remembered as the free one.
  int freeSlot = -1;
  auto probe = [&](uint32_t slot) {
    int32_t r = Row((int)slot);
    int32_t h = Hash((int)slot);
    if (r < 0) {
      if (h == 0) return 0;
      if (freeSlot < 0) freeSlot = (int)slot;
      return 2;
    }
    if (h != hash) return 2;
    return (matchRow >= 0 ? r == matchRow : KeysEqual(r, key)) ? 1 : 2;
  };

  uint32_t i = ~(uint32_t)hash & mask;
  if (probe(i) < 2) return (int)i;
  uint32_t incr = ((uint32_t)hash ^ ((uint32_t)hash >> 3)) & mask;
  if (incr == 0) incr = mask;
  // The increments repeat within 2 * slots steps: a map without a
  // reachable empty slot (only a damaged one) ends the probe there.
  for (int64_t n = 0; n < 2 * (int64_t)slots; ++n) {
    i = (i + incr) & mask;
    int state = probe(i);
    if (state == 0) return freeSlot >= 0 ? freeSlot : (int)i;
    if (state == 1) return (int)i;
    incr <<= 1;
    if (incr > mask) incr ^= poly;
  }
  return freeSlot;
}

bool c4_HashViewer::AddToMap(int slots, int row) {
  c4_KeyValues key;
  key.Take(_keys, c4_Cursor(*_data.Sequence(), row), true);
  int32_t h = HashKey(key);
  int i = FindSlot(slots, h, key);
  if (i < 0) return false;
  if (Row(i) < 0 && Hash(i) != 0) SetRow(slots, Row(slots) - 1);
  SetHash(i, h);
  SetRow(i, row);
  return true;
}

void c4_HashViewer::DropFromMap(int slots, int row) {
  c4_KeyValues key;
  key.Take(_keys, c4_Cursor(*_data.Sequence(), row), true);
  int i = FindSlot(slots, HashKey(key), key, row);
  // Only the slot naming this row: a row the map does not hold (a duplicate
  // key already in the data) takes nothing with it.
  if (i < 0 || Row(i) != row) return;
  SetHash(i, -1);
  SetRow(i, -1);
  SetRow(slots, Row(slots) + 1);
}

bool c4_HashViewer::RebuildMap(int minimum) {
  if (!_probed) {
    _probed = true;
    if (DataShowsMapRows(_data, _map)) {
      _refusal = kSameView;
      return false;
    }
  }
  const int rows = _data.GetSize();
  int slots = 4;
  while (slots <= minimum && slots < slotLimit) slots <<= 1;
  if (slots <= minimum) return false;
  // Never more than two thirds full from the start.
  if (3 * (int64_t)rows >= 2 * (int64_t)slots && slots < slotLimit) slots <<= 1;
  _rows = -1;
  for (; slots <= slotLimit; slots <<= 1) {
    c4_StandaloneRow empty;
    _pHash(empty) = 0;
    _pRow(empty) = -1;
    _map.SetSize(0);
    _map.InsertAt(0, empty, slots + 1);
    SetHash(slots, Polynomial(slots));
    SetRow(slots, 0);
    if (_map.GetSize() != slots + 1 || Slots() != slots || Row(slots) != 0) return false;
    bool placed = true;
    for (int r = 0; r < rows && placed; ++r) placed = AddToMap(slots, r);
    if (_data.GetSize() != rows) {
      // Remaking the map changed the data: the data shows the map's rows
      // (which DataShowsMapRows did not see, through a range of a fixed
      // size, say).
      _refusal = kSameView;
      return false;
    }
    if (placed) {
      _rows = rows;
      VARNEL_ASSERT(CheckBuiltMap(slots));
      return true;
    }
    // A row found no free slot (not seen with maps up to two thirds full):
    // the next size up.
    if (slots == slotLimit) break;
  }
  return false;
}

bool c4_HashViewer::CheckBuiltMap(int slots) const {
  VARNEL_ASSERT(InStep() == slots && Row(slots) == 0);
  VARNEL_CHECKS_ONLY({
    const int rows = _data.GetSize();
    std::vector<bool> named((size_t)rows, false);
    int empty = 0;
    c4_KeyValues key;
    for (int i = 0; i < slots; ++i) {
      const int32_t r = Row(i);
      const int32_t h = Hash(i);
      if (r < 0) {
        // Nothing is deleted in a fresh map.
        VARNEL_ASSERT(r == -1 && h == 0);
        ++empty;
        continue;
      }
      VARNEL_ASSERT(r < rows && h != 0 && !named[(size_t)r]);
      named[(size_t)r] = true;
      key.Take(_keys, c4_Cursor(*_data.Sequence(), r), true);
      VARNEL_ASSERT(HashKey(key) == h && FindSlot(slots, h, key) == i);
    }
    VARNEL_ASSERT(empty > 0);
  })
  return true;
}

void c4_HashViewer::ShiftRows(int slots, int gone, int from, int delta) {
  int freed = 0;
  for (int i = 0; i < slots; ++i) {
    int32_t r = Row(i);
    if (r >= from) {
      // Only a map changed directly names a row this far past the data's
      // end; it stays past it rather than wrap.
      if (delta < 0 || r <= INT32_MAX - delta) SetRow(i, r + delta);
    } else if (r >= gone) {
      SetHash(i, -1);
      SetRow(i, -1);
      ++freed;
    }
  }
  if (freed > 0) SetRow(slots, Row(slots) + freed);
}

bool c4_HashViewer::CannotTakeSlot(int slots, int rowsAfter) const {
  int64_t taken = (int64_t)_data.GetSize() + Row(slots);
  return taken + 1 >= slots && 2 * (int64_t)rowsAfter >= slotLimit;
}

bool c4_HashViewer::GrowIfFull(int slots) {
  int64_t rows = _data.GetSize();
  if ((rows + Row(slots)) * 3 < 2 * (int64_t)slots) return true;
  return RebuildMap((int)(2 * rows > 0x7fffffff ? 0x7fffffff : 2 * rows));
}

// ---------------------------------------------------------------------------
// Viewer operations

c4_View c4_HashViewer::GetStructure() { return _structure; }

int c4_HashViewer::RowCount() { return _data.GetSize(); }

int c4_HashViewer::LookupKey(c4_Cursor key, int& count) {
  int slots = InStep();
  c4_KeyValues values;
  if (slots == 0 || !values.Take(_keys, key)) return -1;
  int i = FindSlot(slots, HashKey(values), values);
  int32_t r = i >= 0 ? Row(i) : -1;
  if (r >= 0 && KeysEqual(r, values)) {
    count = 1;
    return r;
  }
  count = 0;
  return 0;
}

bool c4_HashViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadDataCell(_structure, _data, row, column, out);
}

int c4_HashViewer::Takes() { return _refusal != nullptr ? 0 : KeyedTakes(_data, &_map); }

bool c4_HashViewer::TakesCell(int row, int column) {
  return Takes() != 0 && KeyedTakesCell(_structure, _data, row, column);
}

bool c4_HashViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  int col = DataColumn(_structure, _data, column);
  if (_refusal != nullptr || row < 0 || row >= _data.GetSize() || col < 0) return false;
  const int rows = _data.GetSize();
  c4_KeyValues key = KeyAt(row);
  if (column >= _numKeys) {
    _data.SetCellAt(row, col, value);
    return StaysAt(row, key, rows) || Resync();
  }
  // An own copy: the value may live in a buffer that reading the data view
  // reuses.
  c4_Bytes v(value.Contents(), value.Size(), true);
  c4_Bytes current;
  if (_data.GetCellAt(row, col, current) && current == v) return true;
  int slots = Prepare();
  if (slots == 0 || CannotTakeSlot(slots, rows)) return false;
  DropFromMap(slots, row);
  _data.SetCellAt(row, col, v);
  key.Set(column, v);
  if (!StaysAt(row, key, rows)) return Resync();
  return ReenterRow(row);
}

c4_KeyValues c4_HashViewer::KeyAt(int row) const {
  c4_KeyValues key;
  key.Take(_keys, c4_Cursor(*_data.Sequence(), row), true);
  return key;
}

bool c4_HashViewer::StaysAt(int row, const c4_KeyValues& key, int rows) const {
  return _data.GetSize() == rows && row >= 0 && row < rows &&
         SameKeyBytes(_keys, key, *_data.Sequence(), row);
}

bool c4_HashViewer::Resync() { return RebuildMap(_data.GetSize()); }

bool c4_HashViewer::SetRowAt(int row, c4_Cursor src) {
  if (_refusal != nullptr || row < 0 || row >= _data.GetSize()) return false;
  c4_View one = RowLike(_data, src);
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  const int rows = _data.GetSize();
  if (SameKeyBytes(_keys, key, *_data.Sequence(), row)) {
    _data.SetAt(row, one[0]);
    if (!StaysAt(row, key, rows)) Resync();
    return true;
  }
  int slots = Prepare();
  if (slots == 0 || CannotTakeSlot(slots, rows)) return true;
  DropFromMap(slots, row);
  _data.SetAt(row, one[0]);
  if (!StaysAt(row, key, rows)) {
    Resync();
    return true;
  }
  ReenterRow(row);
  return true;
}

bool c4_HashViewer::ReenterRow(int row) {
  int slots = InStep();
  c4_KeyValues key;
  key.Take(_keys, c4_Cursor(*_data.Sequence(), row), true);
  int i = slots > 0 ? FindSlot(slots, HashKey(key), key) : -1;
  int32_t other = i >= 0 ? Row(i) : -1;
  if (other >= 0 && other != row) {
    RemoveAt(other, 1);
    if (other < row) --row;
  }
  slots = Prepare();
  if (slots == 0) return false;
  if (!AddToMap(slots, row)) return RebuildMap(2 * _data.GetSize());
  return GrowIfFull(slots);
}

bool c4_HashViewer::InsertAt(int position, c4_Cursor row, int) {
  int slots = Prepare();
  if (slots == 0) return false;
  c4_View one = RowLike(_data, row);
  c4_KeyValues key;
  key.Take(_keys, &one[0], true);
  int32_t h = HashKey(key);
  int i = FindSlot(slots, h, key);
  int32_t existing = i >= 0 ? Row(i) : -1;
  const int rows = _data.GetSize();
  if (existing >= 0) {
    _data.SetAt(existing, one[0]);
    return StaysAt(existing, key, rows) || Resync();
  }

  if (position < 0) position = 0;
  if (position > rows) position = rows;
  if (CannotTakeSlot(slots, rows + 1)) return false;
  if (position < rows) ShiftRows(slots, position, position, 1);
  _data.InsertAt(position, one[0]);
  // A data view that keeps an order of its own puts the row at its place,
  // or replaces a row instead: the map is made again from where rows are.
  if (!StaysAt(position, key, rows + 1)) return Resync();
  _rows = rows + 1;
  if (i < 0) return RebuildMap(2 * _rows);
  if (Row(i) < 0 && Hash(i) != 0) SetRow(slots, Row(slots) - 1);
  SetHash(i, h);
  SetRow(i, position);
  // A look-up of the new row's key ends at its slot, unless an appended
  // row took a number that a slot already named: a map changed directly
  // (not through this view) can name rows past the data's end, and such a
  // slot on the key's probe path now names the new row.
  VARNEL_ASSERT(FindSlot(slots, h, key) == i ||
                (position == rows && Row(FindSlot(slots, h, key)) == position));
  return GrowIfFull(slots);
}

bool c4_HashViewer::RemoveAt(int position, int count) {
  const int rows = _data.GetSize();
  if (position < 0 || position >= rows || count <= 0) return false;
  if (count > rows - position) count = rows - position;
  int slots = Prepare();
  if (slots == 0) return false;
  if (3 * (int64_t)rows < slots) {
    if (!RebuildMap(rows)) return false;
    slots = InStep();
  }
  for (int k = 0; k < count; ++k) DropFromMap(slots, position + k);
  ShiftRows(slots, position, position + count, -count);
  _data.RemoveAt(position, count);
  if (_data.GetSize() != rows - count) return Resync();
  _rows = rows - count;
  if (count > 1 && 3 * (int64_t)_rows < slots) return RebuildMap(_rows);
  return true;
}

// ---------------------------------------------------------------------------

c4_View c4_View::Hash(const c4_View& map, int numKeys) const {
  return c4_View(new c4_HashViewer(*this, map, numKeys));
}
