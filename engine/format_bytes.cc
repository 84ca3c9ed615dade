// Byte string and text handlers: inline items with an offsets array, and
// memo columns for large items.

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/check.h"
#include "engine/format.h"
#include "engine/persist.h"

namespace {

// Values up to this size are copied before they are stored: they may lie
// inside the very column that the store is about to move.
const int kCopyLimit = 4096;

// Memo thresholds: items above kMemoAlways bytes always get a column of
// their own; items above kMemoMinimum do so once the rows are many enough
// that kMemoBudget / (rows + 1) falls below their length.
const int kMemoMinimum = 100;
const int kMemoAlways = 10000;
const int kMemoBudget = 1000000;

// More rows than these cannot be held in the per-row arrays (memo pointers
// and 32-bit offsets).
const int kMaxMemoRows = INT32_MAX / (int)sizeof(void*) - 1;
const int kMaxOffsetRows = INT32_MAX / 4 - 1;

const char kEmpty[1] = {0};

// Offsets and their pending shift wrap modulo 2^32: an entry's stored form
// may lie outside the int32_t range even though its value never does.
int32_t Wrapped(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

}  // namespace

// A memo column on its handler's list of memo columns, so that releasing and
// freeing them costs the memos, not the rows.
struct c4_FormatB::MemoLink : c4_Column {
  explicit MemoLink(c4_Persistence* persist) : c4_Column(persist) {}
  MemoLink* prev = nullptr;
  MemoLink* next = nullptr;
};

c4_FormatB::c4_FormatB(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatHandler(prop, owner),
      _data(owner.Persist()),
      _sizeCol(owner.Persist()),
      _memoCol(owner.Persist()),
      _memoList(nullptr),
      _memoCount(0),
      _memosHandedOut(false),
      _recalc(false),
      _shiftFrom(INT_MAX),
      _shiftBy(0),
      _pendingRows(-1),
      _passRow(-1),
      _passStart(0),
      _lastRow(-1),
      _lastStart(0) {
  _offsets.SetSize(1);
}

c4_FormatB::~c4_FormatB() { FreeMemos(); }

int32_t c4_FormatB::Offset(int index) const {
  int last = _offsets.GetSize() - 1;
  if (index > last) index = last;
  if (index < 0) index = 0;
  int32_t stored = _offsets.GetAt(index);
  return index >= _shiftFrom ? Wrapped(stored, _shiftBy) : stored;
}

void c4_FormatB::SetOffset(int index, int32_t value) {
  _offsets.SetAt(index, index >= _shiftFrom ? Wrapped(value, -_shiftBy) : value);
}

void c4_FormatB::MoveShift(int index) {
  if (_shiftBy == 0) return;
  int size = _offsets.GetSize();
  int from = _shiftFrom < size ? _shiftFrom : size;
  int to = index < size ? index : size;
  // Entries that leave the shifted range take their shift with them;
  // entries that join it give theirs up.
  for (int i = from; i < to; ++i) _offsets.SetAt(i, Wrapped(_offsets.GetAt(i), _shiftBy));
  for (int i = to; i < from; ++i) _offsets.SetAt(i, Wrapped(_offsets.GetAt(i), -_shiftBy));
  _shiftFrom = index;
}

void c4_FormatB::SettleShift() {
  MoveShift(_offsets.GetSize());
  _shiftFrom = INT_MAX;
  _shiftBy = 0;
}

void c4_FormatB::ShiftOffsets(int index, int32_t delta) {
  if (delta == 0) return;
  if (index < 0) index = 0;
  if (_shiftBy != 0 && index < _shiftFrom) {
    // Moving the start back costs the entries in between; settling the
    // whole shift costs the entries after its start. Take the cheaper.
    int size = _offsets.GetSize();
    int back = (_shiftFrom < size ? _shiftFrom : size) - index;
    int rest = size - _shiftFrom;
    if (rest < back) SettleShift();
  }
  if (_shiftBy == 0) {
    _shiftFrom = index;
    _shiftBy = delta;
    return;
  }
  MoveShift(index);
  _shiftBy = Wrapped(_shiftBy, delta);
  if (_shiftBy == 0) _shiftFrom = INT_MAX;
}

void c4_FormatB::ClearOffsets() {
  _offsets.SetSize(0);
  _offsets.SetSize(1);
  _offsets.SetAt(0, 0);
  _shiftFrom = INT_MAX;
  _shiftBy = 0;
}

c4_Column* c4_FormatB::Memo(int index) const {
  if (index < 0 || index >= _memos.GetSize()) return nullptr;
  return (c4_Column*)_memos.GetAt(index);
}

c4_Column* c4_FormatB::NewMemo(c4_Persistence* persist) { return new MemoLink(persist); }

void c4_FormatB::DeleteMemo(c4_Column* memo) { delete static_cast<MemoLink*>(memo); }

void c4_FormatB::FreeMemo(int index) {
  c4_Column* memo = Memo(index);
  if (memo != nullptr) {
    MemoLink* link = static_cast<MemoLink*>(memo);
    if (link->prev != nullptr) link->prev->next = link->next;
    if (link->next != nullptr) link->next->prev = link->prev;
    if (_memoList == link) _memoList = link->next;
    DeleteMemo(memo);
    _memos.SetAt(index, nullptr);
    --_memoCount;
  }
}

void c4_FormatB::FreeMemos() {
  while (_memoList != nullptr) {
    MemoLink* next = _memoList->next;
    DeleteMemo(_memoList);
    _memoList = next;
    --_memoCount;
  }
  VARNEL_ASSERT(_memoCount == 0);
  _memos.SetSize(0);
}

c4_Column* c4_FormatB::InlineSpan(int index, int32_t& start, int32_t& length) {
  c4_Column* memo = Memo(index);
  if (memo != nullptr) {
    start = 0;
    length = memo->ColSize();
    return memo;
  }
  start = Offset(index);
  length = Offset(index + 1) - start;
  return &_data;
}

bool c4_FormatB::ShouldBeMemo(int length) const {
  int rows = Rows();
  return length > kMemoAlways || (length > kMemoMinimum && kMemoBudget / (rows + 1) < length);
}

// Rows of empty items need no per-row entries: Offset() and Memo() read
// every row past the arrays as an empty inline item, and the arrays grow to
// the row count when an item is stored or the handler is saved. Loading a
// view of many empty rows therefore allocates nothing per row.
void c4_FormatB::ExtendOffsets(int entries) {
  int have = _offsets.GetSize();
  if (entries <= have) return;
  int32_t end = Offset(have);
  _offsets.SetSize(entries);
  for (int i = have; i < entries; ++i) SetOffset(i, end);
}

void c4_FormatB::SetMemo(int index, c4_Column* memo) {
  if (index >= _memos.GetSize()) {
    // One step to the row count: rows are often touched in order.
    int rows = Owner().RowCount();
    if (rows > kMaxMemoRows) rows = kMaxMemoRows;
    _memos.SetSize(index < rows ? rows : index + 1);
  }
  // Memos come from NewMemo and go only through FreeMemo(s).
  VARNEL_ASSERT(memo != nullptr && Memo(index) == nullptr);
  MemoLink* link = static_cast<MemoLink*>(memo);
  link->prev = nullptr;
  link->next = _memoList;
  if (_memoList != nullptr) _memoList->prev = link;
  _memoList = link;
  ++_memoCount;
  _memos.SetAt(index, memo);
}

void c4_FormatB::Reset(int rows) {
  _pendingRows = -1;
  FreeMemos();
  _data.AssignLocation(0, 0);
  _sizeCol.AssignLocation(0, 0);
  _sizeCol.SelectWidth(0);
  _sizeCol.SetRowCount(rows);
  _memoCol.AssignLocation(0, 0);
  _memos.SetSize(0);
  ClearOffsets();
  _recalc = false;
}

bool c4_FormatB::RebuildOffsets(int rows) {
  if (_sizeCol.RowCount() != rows) _sizeCol.SetRowCount(rows);
  FreeMemos();
  _memos.SetSize(0);
  return BuildOffsets(rows);
}

bool c4_FormatB::BuildOffsets(int rows) {
  ClearOffsets();
  int32_t size = _data.ColSize();
  if (size <= 0) return true;
  // Bytes in the data mean a size above 0, so at least one bit per row.
  if ((int64_t)rows > 8 * (int64_t)_sizeCol.ColSize() || rows > kMaxOffsetRows) return false;
  _offsets.SetSize(rows + 1);
  int32_t* offsets = &_offsets.ElementAt(0);
  // The sizes are decoded a block at a time and summed straight into the
  // offsets.
  const int kBlock = 1024;
  int64_t sizes[kBlock];
  int64_t total = 0;
  bool negative = false;
  for (int r = 0; r < rows; r += kBlock) {
    int n = rows - r < kBlock ? rows - r : kBlock;
    _sizeCol.GetItems64(r, n, sizes);
    for (int k = 0; k < n; ++k) {
      int64_t item = sizes[k];
      negative |= item < 0;
      total += item;
      offsets[r + k + 1] = (int32_t)total;
    }
    // Offsets past the data never stand: the sizes do not add up then.
    if (negative || total > size) return false;
  }
  return total == size;
}

// The memo walk: docs/datafile.md ("Walks").
bool c4_FormatB::ReadMemoWalk(int rows) {
  int32_t size = _memoCol.ColSize();
  if (size <= 0) return true;
  c4_Bytes buffer;
  const uint8_t* p = _memoCol.ReadRange(0, size, buffer, false);
  c4_WalkCursor walk(p, p + size);
  int row = 0;
  while (!walk.AtEnd()) {
    int32_t skip = c4_Column::DecodeNumber(walk);
    if (walk.damaged || skip < 0 || skip >= rows - row || row + skip >= kMaxMemoRows) return false;
    row += skip;
    c4_Column* memo = NewMemo(Persist());
    memo->ReadLocation(walk);
    if (walk.damaged) {
      DeleteMemo(memo);
      return false;
    }
    SetMemo(row, memo);
    ++row;
  }
  return true;
}

void c4_FormatB::DefineLayout(int rows, c4_WalkCursor* walk) {
  if (rows < 0) rows = 0;
  if (walk == nullptr) {
    Reset(rows);
    return;
  }
  FreeMemos();
  // Sizes follow when the walk gave data a size, even if the data's
  // location was refused (the data then stays empty, and so do the items).
  if (!walk->damaged && _data.ReadLocation(*walk) > 0)
    _sizeCol.ReadLocation(*walk);
  else
    _sizeCol.AssignLocation(0, 0);
  if (!walk->damaged) _memoCol.ReadLocation(*walk);
  if (!walk->damaged) {
    // The stored size decides the width, whatever the column held before.
    _sizeCol.SetRowCount(rows);
    // Bytes in the data mean a size above 0, so at least one bit per row;
    // whether the sizes add up is seen when the offsets are built.
    bool fits = _data.ColSize() <= 0 ||
                ((int64_t)rows <= 8 * (int64_t)_sizeCol.ColSize() && rows <= kMaxOffsetRows);
    _memos.SetSize(0);
    ClearOffsets();
    // The memo walk is read now: the memo columns' space must be known to
    // be in use before any commit places new data.
    if (fits && ReadMemoWalk(rows)) {
      _recalc = false;
      _pendingRows = rows;
      _passRow = 0;
      _passStart = 0;
      _lastRow = -1;
      return;
    }
    walk->Damage();
  }
  Reset(rows);
}

void c4_FormatB::BuildPending() {
  int rows = _pendingRows;
  _pendingRows = -1;
  _passRow = -1;
  _lastRow = -1;
  if (BuildOffsets(rows)) return;
  // Found damaged only now: the datafile says so, and the column is empty.
  if (Persist() != nullptr) Persist()->MarkDamaged();
  Reset(rows);
}

void c4_FormatB::MatchRows() {
  int rows = Owner().RowCount();
  if (Rows() > rows) RemoveValues(rows, Rows() - rows);
  if (Rows() < rows) _memos.SetSize(rows);
  // A commit walks every row anyway: it starts from settled offsets.
  SettleShift();
  // Exactly rows + 1 offsets, the last one at the end of the data.
  int32_t end = Offset(rows);
  ExtendOffsets(rows + 1);
  if (_offsets.GetSize() > rows + 1) _offsets.SetSize(rows + 1);
  if (end < _data.ColSize()) {
    _data.RemoveRange(end, _data.ColSize() - end);
    _recalc = true;
  }
}

int c4_FormatB::ValueSize(int index) {
  Ready();
  int32_t start, length;
  InlineSpan(index, start, length);
  return length;
}

const void* c4_FormatB::GetValue(int index, int* length) {
  Ready();
  int32_t start, n;
  c4_Column* col = InlineSpan(index, start, n);
  if (n <= 0) {
    if (length != nullptr) *length = 0;
    return kEmpty;
  }
  if (length != nullptr) *length = n;
  return col->ReadRange(start, n, Owner().ScratchBuffer(), false);
}

bool c4_FormatB::PassItems(int from, int count, const uint8_t** items, int* lengths,
                           c4_Bytes& gathered) {
  int32_t start;
  if (from == _passRow) {
    start = _passStart;
  } else if (from == _lastRow) {
    start = _lastStart;
  } else {
    return false;
  }
  const int rows = _pendingRows;
  if (count <= 0 || from + count > rows) return false;
  const int32_t size = _data.ColSize();
  std::vector<uint8_t> split;
  std::vector<int> splitRows;
  const int kBlock = 512;
  int64_t sizes[kBlock];
  const uint8_t* piece = nullptr;
  int32_t pieceStart = 0, pieceEnd = 0;
  bool broken = false;
  int k = 0;
  while (k < count) {
    int n = count - k < kBlock ? count - k : kBlock;
    if (size > 0) {
      _sizeCol.GetItems64(from + k, n, sizes);
    } else {
      memset(sizes, 0, sizeof(int64_t) * (size_t)n);
    }
    for (int j = 0; j < n; ++j, ++k) {
      c4_Column* memo = _memoCount > 0 ? Memo(from + k) : nullptr;
      c4_Column* col = &_data;
      int32_t at = start;
      int64_t length = sizes[j];
      if (memo != nullptr) {
        // A memo row's inline size is 0; its item is its own column.
        col = memo;
        at = 0;
        length = memo->ColSize();
      } else if (broken || length < 0 || length > (int64_t)size - start) {
        // Sizes that do not add up: nothing more is read from them.
        broken = true;
        length = 0;
      } else {
        start += (int32_t)length;
      }
      lengths[k] = (int)length;
      if (length <= 0) {
        items[k] = (const uint8_t*)kEmpty;
        lengths[k] = 0;
        continue;
      }
      if (col == &_data && piece != nullptr && at >= pieceStart && at + length <= pieceEnd) {
        items[k] = piece + (at - pieceStart);
        continue;
      }
      const uint8_t* p = col->LoadNow(at);
      int32_t run = p != nullptr ? col->ContiguousAt(at) : 0;
      if (run >= length) {
        items[k] = p;
        if (col == &_data) {
          piece = p;
          pieceStart = at;
          pieceEnd = at + run;
        }
        continue;
      }
      size_t where = split.size();
      split.resize(where + (size_t)length);
      c4_ColIter iter(*col, at, at + (int32_t)length);
      size_t done = 0;
      while (iter.Advance()) {
        std::memcpy(split.data() + where + done, iter.BufLoad(), (size_t)iter.BufLen());
        done += (size_t)iter.BufLen();
      }
      items[k] = (const uint8_t*)(uintptr_t)where;
      splitRows.push_back(k);
    }
  }
  if (!splitRows.empty()) {
    uint8_t* base = gathered.AllocateBuffer((int)split.size());
    std::memcpy(base, split.data(), split.size());
    for (int r : splitRows) items[r] = base + (uintptr_t)items[r];
  }
  if (broken || (from + count == rows && start != size)) {
    // The next use builds the offsets, which finds the damage and empties
    // the column; what this read handed out stays valid until then.
    _passRow = -1;
    _lastRow = -1;
    return true;
  }
  _lastRow = from;
  _lastStart = from == _passRow ? _passStart : _lastStart;
  if (from + count == rows) {
    // A whole pass is done: the next one may start again.
    _passRow = 0;
    _passStart = 0;
  } else {
    _passRow = from + count;
    _passStart = start;
  }
  return true;
}

void c4_FormatB::Prefetch(int index, bool data) const {
  // A loaded layout whose arrays are not built yet has nothing to point at.
  if (_pendingRows >= 0 || index < 0) return;
  if (!data) {
    // A loaded column without memos has no memo entries at all.
    if (index < _memos.GetSize()) c4_PrefetchHint(_memos.GetData(index));
    if (index < _offsets.GetSize()) c4_PrefetchHint(_offsets.GetData(index));
    return;
  }
  if (Memo(index) != nullptr) return;
  const uint8_t* p = _data.LoadedAt(Offset(index));
  if (p != nullptr) c4_PrefetchHint(p);
}

void c4_FormatB::GetItems(int from, int count, const uint8_t** items, int* lengths,
                          c4_Bytes& gathered) {
  // A layout not yet spelled out in offsets is read in passes from the sizes.
  if (_pendingRows >= 0 && PassItems(from, count, items, lengths, gathered)) return;
  Ready();
  // Items split across pieces are gathered back to back; their pointers
  // are set once all are in place, as the buffer may move while it grows.
  std::vector<uint8_t> split;
  std::vector<int> splitRows;
  // Without memos or a pending shift, and inside the offsets, the offsets
  // are read as they stand, and every item that ends in the piece where
  // one starts is taken from that piece at once.
  const int32_t* plain = nullptr;
  if (_memoCount == 0 && _shiftBy == 0 && count > 0 && from >= 0 &&
      from + count < _offsets.GetSize())
    plain = &_offsets.ElementAt(from);
  int k = 0;
  while (k < count) {
    int32_t start, length;
    c4_Column* col = &_data;
    if (plain != nullptr) {
      start = plain[k];
      length = plain[k + 1] - start;
    } else {
      col = InlineSpan(from + k, start, length);
    }
    if (length <= 0) {
      items[k] = (const uint8_t*)kEmpty;
      lengths[k++] = 0;
      continue;
    }
    const uint8_t* p = col->LoadNow(start);
    int32_t run = p != nullptr ? col->ContiguousAt(start) : 0;
    if (run >= length) {
      if (plain == nullptr) {
        items[k] = p;
        lengths[k++] = length;
        continue;
      }
      const int32_t end = start + run;
      do {
        items[k] = p + (plain[k] - start);
        lengths[k] = plain[k + 1] - plain[k];
        ++k;
      } while (k < count && plain[k + 1] <= end);
      continue;
    }
    // Across pieces: copied out, its offset kept in place of a pointer.
    size_t at = split.size();
    split.resize(at + (size_t)length);
    c4_ColIter iter(*col, start, start + length);
    size_t done = 0;
    while (iter.Advance()) {
      std::memcpy(split.data() + at + done, iter.BufLoad(), (size_t)iter.BufLen());
      done += (size_t)iter.BufLen();
    }
    items[k] = (const uint8_t*)(uintptr_t)at;
    lengths[k] = length;
    splitRows.push_back(k++);
  }
  if (splitRows.empty()) return;
  uint8_t* base = gathered.AllocateBuffer((int)split.size());
  std::memcpy(base, split.data(), split.size());
  for (int r : splitRows) items[r] = base + (uintptr_t)items[r];
}

void c4_FormatB::StoreItem(int index, const c4_Bytes& value, bool ignoreMemo) {
  Ready();
  int m = value.Size() > 0 ? value.Size() : 0;
  c4_Bytes own;
  const c4_Bytes* src = &value;
  if (m >= 1 && m <= kCopyLimit) {
    own = c4_Bytes(value.Contents(), m, true);
    src = &own;
  }

  c4_Column* col = &_data;
  int32_t start = Offset(index);
  int32_t length = Offset(index + 1) - start;
  c4_Column* memo = ignoreMemo ? nullptr : Memo(index);
  if (memo != nullptr) {
    col = memo;
    start = 0;
    length = memo->ColSize();
  }

  int32_t n = m - length;
  // Column sizes and offsets are 32-bit: a store that would take a column
  // past what it can hold is refused like an allocation that fails.
  if (n > 0 && (int64_t)col->ColSize() + n > c4_Column::kMaxSize)
    c4_Heap::Exhausted((size_t)col->ColSize() + (size_t)n);
  if (n > 0)
    col->InsertRange(start, n, false);
  else if (n < 0)
    col->RemoveRange(start, -n);
  else if (m == 0)
    return;

  _recalc = true;
  if (m > 0) col->WriteRange(start, c4_Bytes(src->Contents(), m));

  if (n != 0 && col == &_data) {
    if (index >= _offsets.GetSize() - 1 && m > 0) {
      int rows = Owner().RowCount();
      ExtendOffsets(index < rows ? rows + 1 : index + 2);
    }
    ShiftOffsets(index + 1, n);
  }
}

void c4_FormatB::SetValue(int index, const c4_Bytes& value) { StoreItem(index, value, false); }

void c4_FormatB::InsertValues(int index, const c4_Bytes& value, int count) {
  if (count <= 0 || index < 0) return;
  Ready();
  _recalc = true;
  if (index > Rows()) _memos.SetSize(index);
  ExtendOffsets(index + 1);
  _memos.InsertAt(index, nullptr, count);

  int32_t off = Offset(index);
  int m = value.Size() > 0 ? value.Size() : 0;
  int64_t total64 = (int64_t)count * m;
  if (total64 > c4_Column::kMaxSize - (int64_t)_data.ColSize())
    c4_Heap::Exhausted((size_t)total64 + (size_t)_data.ColSize());
  int32_t total = (int32_t)total64;
  if (m > 0) {
    c4_Bytes own(value.Contents(), m, true);
    _data.InsertRange(off, total, false);
    c4_ColIter iter(_data, off, off + total);
    int k = 0;  // position inside the current copy
    while (iter.Advance(m - k)) {
      std::memcpy(iter.BufSave(), own.Contents() + k, (size_t)iter.BufLen());
      k += iter.BufLen();
      if (k >= m) k = 0;
    }
  }

  // The entries from index on keep any pending shift while they move up;
  // the new ones lie before it and hold their values as they are.
  MoveShift(index);
  _offsets.InsertAt(index, 0, count);
  for (int j = 0; j < count; ++j) _offsets.SetAt(index + j, off + j * m);
  if (_shiftBy != 0) _shiftFrom = index + count;
  ShiftOffsets(index + count, total);
}

void c4_FormatB::RemoveValues(int index, int count) {
  if (count <= 0 || index < 0) return;
  Ready();
  _recalc = true;
  int memos = Rows() - index;
  if (memos > count) memos = count;
  if (memos > 0) {
    for (int k = 0; k < memos; ++k) FreeMemo(index + k);
    _memos.RemoveAt(index, memos);
  }

  int32_t off = Offset(index);
  int32_t length = Offset(index + count) - off;
  if (length > 0) _data.RemoveRange(off, length);
  int entries = _offsets.GetSize() - 1 - index;
  if (entries > count) entries = count;
  if (entries > 0) {
    MoveShift(index);
    _offsets.RemoveAt(index, entries);
    ShiftOffsets(index, -length);
  }
}

c4_Column* c4_FormatB::MemoColumn(int index, bool create) {
  Ready();
  c4_Column* memo = Memo(index);
  if (memo == nullptr && create && index >= 0) {
    int32_t start = Offset(index);
    int32_t n = Offset(index + 1) - start;
    memo = NewMemo(Persist());
    if (n > 0) {
      if (_data.IsDirty() || _data.Position() <= 0) {
        c4_Bytes copy;
        _data.ReadRange(start, n, copy, true);
        memo->SetBuffer(n);
        memo->WriteRange(0, copy);
      } else {
        // Clean bytes on file: the memo refers to them where they are.
        memo->AssignLocation(_data.Position() + start, n);
      }
    }
    SetMemo(index, memo);
  }
  // The caller may change the memo column behind the handler's back: the
  // next commit looks at every item again.
  if (memo != nullptr) _memosHandedOut = true;
  return memo != nullptr ? memo : &_data;
}

void c4_FormatB::SaveTo(c4_CommitContext& context) {
  // Memo columns change only through MemoColumn, or with the items (which
  // sets _recalc). A clean memo walk holds the locations of the memo
  // columns as they are, so untouched memos need no walk over the rows;
  // one in an aside log entry may name memos kept there too.
  bool rebuild =
      _recalc || context.IsFullScan() ||
      (_memoCount > 0 && (_memosHandedOut || _memoCol.IsDirty() || _memoCol.Position() < 0));
  // A layout untouched since it was loaded has its rows as loaded: unless
  // they are rebuilt, its per-row arrays need not be made for the commit.
  if (rebuild || _pendingRows < 0) {
    Ready();
    MatchRows();
  }
  int rows = Rows();

  if (rebuild) {
    _memoCol.SetBuffer(0);
    _sizeCol.SetBuffer(0);
    _sizeCol.SelectWidth(0);
    _sizeCol.SetRowCount(rows);
    c4_Column* saved = context.SetWalk(&_memoCol);
    int skip = 0;
    for (int r = 0; r < rows; ++r) {
      ++skip;
      int32_t start, length;
      c4_Column* col = InlineSpan(r, start, length);
      bool wasMemo = col != &_data;
      bool toMemo = ShouldBeMemo(length);
      if (!wasMemo && !toMemo) {
        _sizeCol.SetInt(r, length);
        continue;
      }
      if (toMemo) {
        c4_Column* memo = wasMemo ? col : MemoColumn(r, true);
        context.StoreNumber(skip - 1);
        skip = 0;
        context.SaveColumn(*memo);
        StoreItem(r, c4_Bytes(), true);
      } else {
        if (length > 0) {
          _sizeCol.SetInt(r, length);
          c4_Bytes bytes;
          col->ReadRange(0, length, bytes, true);
          FreeMemo(r);
          StoreItem(r, bytes, true);
        } else {
          FreeMemo(r);
        }
      }
    }
    context.SetWalk(saved);
    // A first pass leaves the memo walk dirty: the second rebuilds too.
    if (!context.IsFullScan()) _memosHandedOut = false;
  }

  if (!rebuild) {
    // The memo walk is saved as it is: its memos keep their space.
    for (MemoLink* link = _memoList; link != nullptr; link = link->next) {
      VARNEL_ASSERT(!link->IsDirty());
      context.KeepColumn(*link);
    }
  }

  context.SaveColumn(_data);
  if (_data.ColSize() > 0) {
    _sizeCol.SettleSize(true);
    context.SaveColumn(_sizeCol);
  }
  context.SaveColumn(_memoCol);

  if (_recalc && !context.IsFullScan())
    _recalc = (_sizeCol.ColSize() > 0 && _sizeCol.IsDirty()) ||
              (_memoCol.ColSize() > 0 && _memoCol.IsDirty());
}

void c4_FormatB::ReleaseColumns() {
  _data.DropSegments();
  _sizeCol.DropSegments();
  _memoCol.DropSegments();
  for (MemoLink* link = _memoList; link != nullptr; link = link->next) link->DropSegments();
}

int c4_FormatB::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_Handler::CompareValues('B', a, b);
}

// ---------------------------------------------------------------------------
// Older datafiles

void c4_FormatB::DefineOldLayout(char type, c4_Persistence* persist) {
  int rows = Owner().RowCount();
  if (rows < 0) rows = 0;
  Reset(rows);
  if (persist == nullptr) return;
  if (type == 'M')
    LoadLegacyMemos(rows, persist);
  else if (type == 'S')
    LoadLegacyTexts(rows, persist);
  else
    LoadLegacyBytes(rows, persist);
}

// Memos: a column of sizes and one of positions, one entry per row.
void c4_FormatB::LoadLegacyMemos(int rows, c4_Persistence* persist) {
  c4_ColOfInts sizes(persist), positions(persist);
  persist->ReadLegacyLocation(sizes);
  sizes.SetRowCount(rows);
  persist->ReadLegacyLocation(positions);
  positions.SetRowCount(rows);
  if (sizes.ColSize() == 0) return;  // no memo has any bytes
  if ((int64_t)rows > 8 * (int64_t)sizes.ColSize()) {
    persist->MarkDamaged();
    return;
  }
  for (int r = 0; r < rows; ++r) {
    int32_t size = sizes.GetInt(r);
    if (size <= 0) continue;
    int32_t position = positions.GetInt(r);
    if (position <= 0 || !persist->AdmitLocation(position, size)) {
      persist->MarkDamaged();
      continue;
    }
    c4_Column* memo = NewMemo(persist);
    memo->AssignLocation(position, size);
    SetMemo(r, memo);
  }
}

namespace {

// Whether the entries of a sizes column (read with rows entries) are all
// non-negative and add up exactly to size.
bool SizesAddUp(c4_ColOfInts& sizes, int rows, int32_t size) {
  if (size > 0 && (int64_t)rows > 8 * (int64_t)sizes.ColSize()) return false;
  sizes.SetRowCount(rows);
  int64_t total = 0;
  for (int r = 0; r < rows; ++r) {
    int32_t n = sizes.GetInt(r);
    total += n;
    if (n < 0 || total > size) return false;
  }
  return total == size;
}

}  // namespace

// Bytes: data and sizes, stored in either order.
void c4_FormatB::LoadLegacyBytes(int rows, c4_Persistence* persist) {
  persist->ReadLegacyLocation(_data);
  persist->ReadLegacyLocation(_sizeCol);
  if (rows > 0) {
    bool exchange = false;
    if (!c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFor(rows, _sizeCol.ColSize())))
      exchange = true;
    else if (c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFor(rows, _data.ColSize())) &&
             !SizesAddUp(_sizeCol, rows, _data.ColSize()))
      exchange = true;
    if (exchange) {
      int32_t dataPos = _data.Position(), dataSize = _data.ColSize();
      _data.AssignLocation(_sizeCol.Position(), _sizeCol.ColSize());
      _sizeCol.AssignLocation(dataPos, dataSize);
    }
  }
  _sizeCol.SetRowCount(rows);
  if (!RebuildOffsets(rows)) {
    persist->MarkDamaged();
    Reset(rows);
  }
}

// Texts: data only; each item ends with (and includes) its NUL.
void c4_FormatB::LoadLegacyTexts(int rows, c4_Persistence* persist) {
  persist->ReadLegacyLocation(_data);
  int32_t size = _data.ColSize();
  if ((int64_t)rows > (int64_t)size + 1) {
    // Every text, empty ones too, ends with a NUL of its own.
    persist->MarkDamaged();
    Reset(rows);
    return;
  }
  int32_t start = 0;
  int r = 0;
  c4_ColIter iter(_data, 0, size);
  while (r < rows && iter.Advance()) {
    const uint8_t* p = iter.BufLoad();
    for (int k = 0; k < iter.BufLen() && r < rows; ++k) {
      if (p[k] == 0) {
        int32_t end = iter.Offset() + k + 1;
        _sizeCol.SetInt(r++, end - start);
        start = end;
      }
    }
  }
  if (r < rows && start < size) {
    // The last item lacks its NUL: it gets one.
    _data.InsertRange(size, 1, true);
    _sizeCol.SetInt(r++, size + 1 - start);
    start = size + 1;
  }
  if (start < _data.ColSize()) {
    // More items than rows.
    persist->MarkDamaged();
    _data.RemoveRange(start, _data.ColSize() - start);
  }
  if (!RebuildOffsets(rows)) {
    persist->MarkDamaged();
    Reset(rows);
    return;
  }
  for (int i = 0; i < rows; ++i)
    if (Offset(i + 1) - Offset(i) == 1) StoreItem(i, c4_Bytes(), true);
}

// ---------------------------------------------------------------------------
// c4_FormatS

namespace {

// A text value as stored: no bytes for an empty text, otherwise the
// characters and one terminating NUL.
const c4_Bytes& StoredText(const c4_Bytes& value, c4_Bytes& own) {
  int n = value.Size();
  if (n <= 0 || (n == 1 && value.Contents()[0] == 0)) {
    own = c4_Bytes();
    return own;
  }
  if (value.Contents()[n - 1] == 0) return value;
  uint8_t* p = own.AllocateBuffer(n + 1);
  std::memcpy(p, value.Contents(), (size_t)n);
  p[n] = 0;
  return own;
}

}  // namespace

c4_FormatS::c4_FormatS(const c4_Property& prop, c4_HandlerSeq& owner) : c4_FormatB(prop, owner) {}

int c4_FormatS::ValueSize(int index) {
  int n = c4_FormatB::ValueSize(index);
  return n > 0 ? n - 1 : 0;
}

const void* c4_FormatS::GetValue(int index, int* length) {
  int n = 0;
  const uint8_t* p = (const uint8_t*)c4_FormatB::GetValue(index, &n);
  if (n <= 0) {
    if (length != nullptr) *length = 1;
    return kEmpty;
  }
  if (p[n - 1] != 0) {
    // Only a damaged datafile holds a text without its NUL: hand out a
    // terminated copy, so that no reader runs past the item.
    c4_Bytes item(p, n, true);
    uint8_t* q = Owner().ScratchBuffer().AllocateBuffer(n + 1);
    std::memcpy(q, item.Contents(), (size_t)n);
    q[n] = 0;
    p = q;
    ++n;
  }
  if (length != nullptr) *length = n;
  return p;
}

void c4_FormatS::SetValue(int index, const c4_Bytes& value) {
  c4_Bytes own;
  c4_FormatB::SetValue(index, StoredText(value, own));
}

void c4_FormatS::InsertValues(int index, const c4_Bytes& value, int count) {
  c4_Bytes own;
  c4_FormatB::InsertValues(index, StoredText(value, own), count);
}

int c4_FormatS::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  c4_String x((const char*)a.Contents(), a.Size());
  c4_String y((const char*)b.Contents(), b.Size());
  return x.CompareCaseless(y);
}
