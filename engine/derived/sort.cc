// Sorted views and the Sort operations of views.

#include "engine/derived/sort.h"

#include <vector>

#include "engine/derived/cellvalue.h"
#include "engine/derived/project.h"
#include "engine/derived/search.h"
#include "engine/derived/sortkeys.h"

c4_SortSeq::c4_SortSeq(c4_Sequence& seq, c4_Sequence* down) : c4_FilterSeq(seq), _width(-1) {
  int props = NumHandlers();
  if (props > 0) {
    uint8_t* flags = _down.AllocateZeroed(props);
    if (down != nullptr)
      for (int k = 0; k < props; ++k)
        if (down->FindProperty(PropIdAt(k)) >= 0) flags[k] = 1;
  }

  int n = RowCount();
  if (n >= 2) {
    c4_SortKeys keys(_seq, n, _down);
    keys.Sort(&_rowMap.ElementAt(0), n, _width);
    RebuildReverseMap();
  }
}

c4_SortSeq::~c4_SortSeq() {}

bool c4_SortSeq::IsDescending(int column) const {
  return column >= 0 && column < _down.Size() && _down.Contents()[column] != 0;
}

// ---------------------------------------------------------------------------
// Positioning

int c4_SortSeq::Compare(int index, c4_Cursor other) const {
  int r = LiveRowAt(index);
  if (r < 0) return -1;
  c4_Bytes value;
  int props = NumHandlers();
  for (int k = 0; k < props; ++k) {
    c4_Handler& h = NthHandler(k);
    FetchComparable(*other._seq, other._index, h, value);
    int f = h.Compare(_seq.IndexIn(r, HandlerOwner(k)), value);
    if (f != 0) return IsDescending(k) ? -f : f;
  }
  return 0;
}

int c4_SortSeq::MapPosition(c4_Cursor row) const {
  // The rows stay ordered under Compare through every change (a change
  // beyond the decisive width cannot break the order), so the first row not
  // below row is found by bisection.
  return LowerBound(RowCount(), [&](int mid) { return Compare(mid, row) < 0; });
}

// ---------------------------------------------------------------------------
// Following the underlying sequence

void c4_SortSeq::FollowInsert(int row, int count) {
  if (count <= 0) return;
  int n = _rowMap.GetSize();
  for (int k = 0; k < n; ++k)
    if (_rowMap.GetAt(k) >= row) _rowMap.ElementAt(k) += count;

  // The value placed is the one the underlying row now holds, which is what
  // every later comparison of the row will see.
  c4_Cursor inserted(_seq, row);
  ShowRows(MapPosition(inserted), inserted, count);
  _width = NumHandlers();
}

void c4_SortSeq::FollowRemove(int row, int count) {
  if (count <= 0) return;
  std::vector<int> gone;
  int n = _rowMap.GetSize();
  for (int k = 0; k < n; ++k) {
    int32_t e = _rowMap.GetAt(k);
    if (e >= row + count)
      _rowMap.SetAt(k, e - count);
    else if (e >= row)
      gone.push_back(k);
  }

  if (GetDependencies() == nullptr) {
    int kept = 0;
    size_t g = 0;
    for (int k = 0; k < n; ++k) {
      if (g < gone.size() && gone[g] == k) {
        ++g;
        continue;
      }
      _rowMap.SetAt(kept++, _rowMap.GetAt(k));
    }
    _rowMap.SetSize(kept);
  } else {
    // Runs of adjacent positions, from the last one back, so that each
    // announced position is still valid when it is told.
    size_t end = gone.size();
    while (end > 0) {
      size_t begin = end - 1;
      while (begin > 0 && gone[begin - 1] + 1 == gone[begin]) --begin;
      int first = gone[begin];
      int length = (int)(end - begin);
      c4_Notifier note(this);
      note.StartRemoveRows(first, length);
      _rowMap.RemoveAt(first, length);
      end = begin;
    }
  }
  RebuildReverseMap();
  _width = NumHandlers();
}

void c4_SortSeq::FollowSetRow(const c4_Notifier& change) {
  int row = change._index;
  int r = PositionOf(row);
  if (r < 0) return;
  bool cell = change._kind == c4_Notifier::NotifySetCell;

  if (cell && _seq.FindProperty(change._propId) > _width) {
    // The order cannot change, but the row's dependents must still see it.
    c4_Notifier note(this);
    if (GetDependencies() != nullptr) note.StartSetCell(r, change._propId, *change._value);
    return;
  }

  c4_Cursor changed(_seq, row);
  int n = RowCount();
  bool misplaced =
      (r > 0 && Compare(r - 1, changed) > 0) || (r + 1 < n && Compare(r + 1, changed) < 0);
  if (misplaced) {
    {
      c4_Notifier note(this);
      if (GetDependencies() != nullptr) note.StartRemoveRows(r, 1);
      _rowMap.RemoveAt(r, 1);
    }
    int i = MapPosition(changed);
    c4_Notifier note(this);
    if (GetDependencies() != nullptr) note.StartInsertRows(i, changed, 1);
    _rowMap.InsertAt(i, row, 1);
    RebuildReverseMap();
  } else if (GetDependencies() != nullptr) {
    c4_Notifier note(this);
    if (cell)
      note.StartSetCell(r, change._propId, *change._value);
    else
      note.StartSetRow(r, changed);
  }
  _width = NumHandlers();
}

void c4_SortSeq::FollowMove(int from, int to) {
  int rows = _seq.RowCount();
  if (from == to || from < 0 || from >= rows || to < 0 || to > rows) return;
  // Rows are only renumbered: every position keeps its row.
  int n = _rowMap.GetSize();
  for (int k = 0; k < n; ++k) _rowMap.SetAt(k, MovedRowNumber(_rowMap.GetAt(k), from, to));
  RebuildReverseMap();
}

// ---------------------------------------------------------------------------
// View operations

c4_View c4_View::Sort() const { return c4_View(new c4_SortSeq(*_seq, nullptr)); }

c4_View c4_View::SortByKeys(const c4_View& keys) const {
  c4_View keyed(new c4_ProjectSeq(*_seq, *keys._seq, true, nullptr));
  return c4_View(new c4_SortSeq(*keyed._seq, nullptr));
}

void SortedRowsByKeys(c4_Sequence& seq, const c4_View& keys, std::vector<int32_t>& rows) {
  // The sorted view's order is that of its keys-first projection, whose
  // rows are seq's one for one.
  c4_View keyed(new c4_ProjectSeq(seq, *keys.Sequence(), true, nullptr));
  int n = keyed.GetSize();
  rows.resize((size_t)n);
  for (int i = 0; i < n; ++i) rows[(size_t)i] = i;
  if (n < 2) return;
  c4_SortKeys sorting(*keyed.Sequence(), n, c4_Bytes());
  int width = -1;
  sorting.Sort(rows.data(), n, width);
}

c4_View c4_View::SortByKeysReversing(const c4_View& keys, const c4_View& descending) const {
  c4_View keyed(new c4_ProjectSeq(*_seq, *keys._seq, true, nullptr));
  return c4_View(new c4_SortSeq(*keyed._seq, descending._seq));
}
