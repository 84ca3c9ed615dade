// Filtered views and the Select operations of views.

#include "engine/derived/filter.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/cellreader.h"
#include "engine/derived/cellvalue.h"
#include "engine/derived/search.h"
#include "engine/handler.h"

// Shows the rows of an underlying sequence that lie between a low and a high row, both included,
// in their underlying order. _rowMap leads from a presented position to the underlying row and
// ascends; _revMap leads back, with -1 for hidden rows, and is rebuilt after each edit of the map.
// The constructor fills the map in bulk, and AfterChange then keeps it in step with the underlying
// sequence, telling this view's own dependents when shown rows enter, leave, change or move. Row
// and cell writes through the view are ignored, but a new column is passed down.
c4_FilterSeq::c4_FilterSeq(c4_Sequence& seq, c4_Cursor low, c4_Cursor high)
    : c4_DerivedSeq(seq), _lowRow(*low), _highRow(*high) {
  c4_Sequence* ls = (&_lowRow)._seq;
  c4_Sequence* hs = (&_highRow)._seq;

  int maxId = -1;
  for (int c = 0; c < ls->NumHandlers(); ++c) maxId = std::max(maxId, ls->PropIdAt(c));
  for (int c = 0; c < hs->NumHandlers(); ++c) maxId = std::max(maxId, hs->PropIdAt(c));
  if (maxId >= 0) {
    // The table is indexed by property id, so it must reach the largest bounded one: ids 3 and 8
    // need nine entries. A property in both rows gets both bits.
    uint8_t* flags = _propFlags.AllocateZeroed(maxId + 1);
    for (int c = 0; c < ls->NumHandlers(); ++c) flags[ls->PropIdAt(c)] |= kLowBound;
    for (int c = 0; c < hs->NumHandlers(); ++c) flags[hs->PropIdAt(c)] |= kHighBound;
  }

  int n = seq.RowCount();
  // Sized for the case that every row passes, so that the loop can write through a plain pointer;
  // it is cut back to the kept rows at the end.
  _rowMap.SetSize(n);
  int kept = 0;
  if (n > 0) {
    // The bounds as typed tests of whole runs of rows, each bounded
    // property read once per run (what MatchRow decides one row at a time).
    std::vector<std::unique_ptr<c4_CellReader>> readers;
    std::vector<c4_CellTest> tests;
    const c4_Cursor bounds[2] = {&_lowRow, &_highRow};
    for (int b = 0; b < 2; ++b) {
      c4_Sequence* bs = bounds[b]._seq;
      for (int c = 0; c < bs->NumHandlers(); ++c) {
        c4_Handler& h = bs->NthHandler(c);
        int col = seq.FindProperty(h.PropId());
        // The reader stays null for a bounded property that the sequence lacks or holds in the
        // other kind. The test is still added, because MatchRow also checks such a property, using
        // its default.
        c4_CellReader* reader = nullptr;
        if (ColumnKindMatches(seq, col, h.Property().Type())) {
          readers.emplace_back(new c4_CellReader(seq, col));
          reader = readers.back().get();
        }
        c4_Bytes bound;
        h.GetValueBytes(bounds[b]._index, bound);
        tests.emplace_back(reader, h.Property().Type(), bound,
                           b == 0 ? c4_CellTest::kAtLeast : c4_CellTest::kAtMost);
      }
    }
    const int kRun = 4096;
    std::vector<uint8_t> pass((size_t)kRun);
    int32_t* map = &_rowMap.ElementAt(0);
    for (int from = 0; from < n; from += kRun) {
      // The last run may be short: 10000 rows are tested as 4096, 4096 and 1808.
      int count = n - from < kRun ? n - from : kRun;
      // Each row starts as passing and each test can only clear it, so with no bounded property
      // all rows are kept.
      std::fill(pass.begin(), pass.begin() + count, 1);
      for (c4_CellTest& test : tests) test.Mark(from, count, pass.data(), c4_CellTest::kAnd);
      for (int k = 0; k < count; ++k)
        if (pass[(size_t)k]) map[kept++] = from + k;
    }
  }
  _rowMap.SetSize(kept);
  RebuildReverseMap();
}

// Starts with every row shown and sets no property flags, so a change of a single cell cannot hide
// a row.
c4_FilterSeq::c4_FilterSeq(c4_Sequence& seq) : c4_DerivedSeq(seq) {
  int n = seq.RowCount();
  _rowMap.SetSize(n);
  for (int r = 0; r < n; ++r) _rowMap.SetAt(r, r);
  RebuildReverseMap();
}

c4_FilterSeq::~c4_FilterSeq() {}

// ---------------------------------------------------------------------------
// Membership

int c4_FilterSeq::Flags(int propId) const {
  // An id past the table has no bound, which is also the answer when no table was allocated.
  if (propId < 0 || propId >= _propFlags.Size()) return 0;
  return _propFlags.Contents()[propId];
}

bool c4_FilterSeq::WithinBound(const c4_Cursor& bound, int col, bool low,
                               const c4_Bytes& value) const {
  // The bound is the left side of the comparison: a low bound of 10 against the value 12 gives a
  // negative result and passes. Equal values pass on both sides.
  int f = bound._seq->NthHandler(col).Compare(bound._index, value);
  return low ? f <= 0 : f >= 0;
}

// Both bounds must hold for each property they name. One that seq lacks is tested by its default,
// so a low bound of 5 on a missing integer property compares with 0 and shuts the row out.
bool c4_FilterSeq::MatchRow(c4_Sequence& seq, int row) const {
  c4_Bytes value;
  const c4_Cursor bounds[2] = {&_lowRow, &_highRow};
  for (int b = 0; b < 2; ++b) {
    c4_Sequence* bs = bounds[b]._seq;
    for (int c = 0; c < bs->NumHandlers(); ++c) {
      FetchComparable(seq, row, bs->NthHandler(c), value);
      if (!WithinBound(bounds[b], c, b == 0, value)) return false;
    }
  }
  return true;
}

// Tests one property only, so the answer settles membership only for a row whose other bounded
// properties are known to pass. FollowSetRow uses it for rows already shown.
bool c4_FilterSeq::MatchProperty(int propId, const c4_Bytes& value) const {
  int flags = Flags(propId);
  if (flags == 0) return true;

  int col = _seq.FindProperty(propId);
  const c4_Cursor bounds[2] = {&_lowRow, &_highRow};
  for (int b = 0; b < 2; ++b) {
    if ((flags & (b == 0 ? kLowBound : kHighBound)) == 0) continue;
    c4_Sequence* bs = bounds[b]._seq;
    int bc = bs->FindProperty(propId);
    if (bc < 0) continue;
    c4_Handler& bh = bs->NthHandler(bc);

    // The value is replaced as in FetchComparable when the column is missing or of the other kind.
    // In addition, empty bytes are replaced by the column's default before they are compared.
    c4_Bytes v;
    if (!ColumnKindMatches(_seq, col, bh.Property().Type()))
      bh.DefaultValue(v);
    else if (value.Size() == 0)
      _seq.NthHandler(col).DefaultValue(v);
    else
      v = c4_Bytes(value.Contents(), value.Size());
    if (!WithinBound(bounds[b], bc, b == 0, v)) return false;
  }
  return true;
}

// Also gives the place where a hidden row would enter: in the map 2, 5, 9 row 5 gives 1, row 6
// gives 2 and row 10 gives 3, the end.
int c4_FilterSeq::MapPosition(int row) const {
  // The row map ascends, so the first entry not below row is found by
  // bisection.
  return LowerBound(_rowMap.GetSize(), [&](int mid) { return _rowMap.GetAt(mid) < row; });
}

void c4_FilterSeq::RebuildReverseMap() {
  int rows = _seq.RowCount();
  _revMap.SetSize(rows);
  // An empty array has no element 0 to point at below.
  if (rows <= 0) return;
  int32_t* rev = &_revMap.ElementAt(0);
  std::fill(rev, rev + rows, -1);
  int n = _rowMap.GetSize();
  for (int i = 0; i < n; ++i) {
    int32_t r = _rowMap.GetAt(i);
    // Rows 1 and 4 shown out of five give -1, 0, -1, -1, 1. Entries outside the present rows are
    // skipped, as they would be written past the array.
    if (r >= 0 && r < rows) rev[r] = i;
  }
}

int c4_FilterSeq::RowAt(int index) const {
  return index >= 0 && index < _rowMap.GetSize() ? _rowMap.GetAt(index) : -1;
}

// The map can name a row that the underlying sequence has already lost, until AfterChange has run.
// Reads go through this check, so such a row has no value instead of being read out of range.
int c4_FilterSeq::LiveRowAt(int index) const {
  int r = RowAt(index);
  return r < _seq.RowCount() ? r : -1;
}

int c4_FilterSeq::PositionOf(int row) const {
  return row >= 0 && row < _revMap.GetSize() ? _revMap.GetAt(row) : -1;
}

// The destination is a position counted before the row is taken out, hence the target one lower
// when moving down. Moving 1 to 4 puts row 1 at 3, while 2 and 3 become 1 and 2; moving 4 to 1
// puts row 4 at 1, while 1, 2 and 3 become 2, 3 and 4.
int c4_FilterSeq::MovedRowNumber(int row, int from, int to) {
  int target = from < to ? to - 1 : to;
  if (row == from) return target;
  if (from < to && row > from && row <= target) return row - 1;
  if (from > to && row >= target && row < from) return row + 1;
  return row;
}

// ---------------------------------------------------------------------------
// Sequence operations

int c4_FilterSeq::Compare(int index, c4_Cursor other) const {
  int r = LiveRowAt(index);
  return r < 0 ? -1 : _seq.Compare(r, other);
}

int c4_FilterSeq::IndexIn(int index, const c4_Sequence* owner) const {
  if (owner == this) return index;
  int r = LiveRowAt(index);
  return r < 0 ? -1 : _seq.IndexIn(r, owner);
}

int c4_FilterSeq::RowCount() const { return _rowMap.GetSize(); }

// The row map is the filter's own business: writes through the view would
// change underlying rows behind the back of every other view on them.
void c4_FilterSeq::InsertAt(int, c4_Cursor, int) {}

void c4_FilterSeq::RemoveAt(int, int) {}

void c4_FilterSeq::MoveRow(int, int) {}

void c4_FilterSeq::SetCell(int, const c4_Property&, const c4_Bytes&) {}

void c4_FilterSeq::SetAt(int, c4_Cursor) {}

int c4_FilterSeq::Takes() { return 0; }

bool c4_FilterSeq::TakesCell(int, const c4_Property&) { return false; }

void c4_FilterSeq::SetRowCount(int) {}

int c4_FilterSeq::AppendHandler(c4_Handler* handler) {
  int col = _seq.AppendHandler(handler);
  // The column is reached through this view (EnsureColumn fills one default
  // per row of this view); the rows it does not show need theirs as well,
  // or the underlying columns would no longer have equal lengths.
  int missing = _seq.RowCount() - RowCount();
  if (col >= 0 && missing > 0) {
    c4_Bytes def;
    handler->DefaultValue(def);
    // The position does not matter, since all the values are the same default. With 10 underlying
    // rows of which 4 are shown, 6 defaults go in here and 4 come from EnsureColumn.
    handler->InsertValues(0, def, missing);
  }
  return col;
}

int c4_FilterSeq::CellSize(int index, int propId) {
  int r = LiveRowAt(index);
  return r < 0 ? -1 : _seq.CellSize(r, propId);
}

bool c4_FilterSeq::GetCell(int index, int propId, c4_Bytes& out) {
  int r = LiveRowAt(index);
  return r >= 0 && _seq.GetCell(r, propId, out);
}

// ---------------------------------------------------------------------------
// Following the underlying sequence

c4_Notifier* c4_FilterSeq::BeforeChange(c4_Notifier&) { return nullptr; }

// Membership is decided after the change, because MatchRow and FollowSetRow read the values now
// stored in the underlying sequence.
void c4_FilterSeq::AfterChange(c4_Notifier& change) {
  switch (change._kind) {
    case c4_Notifier::NotifyInsertRows:
      FollowInsert(change._index, change._count);
      break;
    case c4_Notifier::NotifyRemoveRows:
      FollowRemove(change._index, change._count);
      break;
    case c4_Notifier::NotifySetRow:
    case c4_Notifier::NotifySetCell:
      FollowSetRow(change);
      break;
    case c4_Notifier::NotifyMoveRow:
      // For a move, _count carries the destination position and not a number of rows.
      FollowMove(change._index, change._count);
      break;
    default:
      break;
  }
}

void c4_FilterSeq::FollowInsert(int row, int count) {
  if (count <= 0) return;
  // The place is found while the map still has the old numbers. Two rows inserted at 5 turn the
  // map 2, 5, 9 into 2, 7, 11, and into 2, 5, 6, 7, 11 when the new rows match.
  int i = MapPosition(row);
  int n = _rowMap.GetSize();
  for (int k = i; k < n; ++k) _rowMap.ElementAt(k) += count;

  if (!MatchRow(_seq, row)) {
    RebuildReverseMap();
    return;
  }
  // All count rows are copies of one row: they enter together.
  ShowRows(i, c4_Cursor(_seq, row), count);
}

void c4_FilterSeq::ShowRows(int position, const c4_Cursor& first, int count) {
  // The note is started before the map changes and lives until the reverse map is rebuilt, so it
  // spans the whole change.
  c4_Notifier note(this);
  if (GetDependencies() != nullptr) note.StartInsertRows(position, first, count);
  _rowMap.InsertAt(position, 0, count);
  for (int k = 0; k < count; ++k) _rowMap.SetAt(position + k, first._index + k);
  RebuildReverseMap();
}

void c4_FilterSeq::FollowRemove(int row, int count) {
  if (count <= 0) return;
  int i = MapPosition(row);
  // Both ends are looked up in the old numbers, before anything shifts. Removing two rows at 5
  // from the map 2, 5, 6, 11 gives places 1 and 3, and leaves 2, 9.
  int j = MapPosition(row + count);
  c4_Notifier note(this);
  if (j > i) {
    if (GetDependencies() != nullptr) note.StartRemoveRows(i, j - i);
    _rowMap.RemoveAt(i, j - i);
  }
  int n = _rowMap.GetSize();
  // Later entries shift even when none of the removed rows was shown.
  for (int k = i; k < n; ++k) _rowMap.ElementAt(k) -= count;
  RebuildReverseMap();
}

void c4_FilterSeq::FollowSetRow(const c4_Notifier& change) {
  int row = change._index;
  if (row < 0 || row >= _seq.RowCount()) return;
  int r = PositionOf(row);
  bool cell = change._kind == c4_Notifier::NotifySetCell;
  c4_Cursor changed(_seq, row);
  c4_Notifier note(this);
  bool tell = GetDependencies() != nullptr;

  bool belongs;
  if (cell && Flags(change._propId) == 0) {
    belongs = r >= 0;  // a property without bounds cannot change membership
  } else if (cell && r >= 0) {
    // The other bounded properties are unchanged and already within their
    // bounds; the value tested is the one actually stored.
    c4_Bytes stored;
    // A failed read leaves empty bytes, which MatchProperty tests as a default value.
    if (!_seq.GetCell(row, change._propId, stored)) stored = c4_Bytes();
    belongs = MatchProperty(change._propId, stored);
  } else {
    belongs = MatchRow(_seq, row);
  }

  // To dependents, a shown row that stops matching is a removal and a hidden row that starts
  // matching is an insertion. A row that stays is passed on under its presented position, and one
  // that stays hidden is not mentioned.
  if (r >= 0 && !belongs) {
    if (tell) note.StartRemoveRows(r, 1);
    _rowMap.RemoveAt(r, 1);
    RebuildReverseMap();
  } else if (r < 0 && belongs) {
    int i = MapPosition(row);
    if (tell) note.StartInsertRows(i, changed, 1);
    // The row number goes in without shifting the others, since the underlying rows themselves
    // have not moved.
    _rowMap.InsertAt(i, row, 1);
    RebuildReverseMap();
  } else if (r >= 0 && tell) {
    if (cell)
      note.StartSetCell(r, change._propId, *change._value);
    else
      note.StartSetRow(r, changed);
  }
}

void c4_FilterSeq::FollowMove(int from, int to) {
  int rows = _seq.RowCount();
  // The destination may equal the row count, which means a move to the end.
  if (from == to || from < 0 || from >= rows || to < 0 || to > rows) return;
  int target = MovedRowNumber(from, from, to);
  int r = PositionOf(from);

  // The other rows keep their order; only the moved one may change place.
  std::vector<int32_t> map;
  map.reserve((size_t)_rowMap.GetSize());
  for (int k = 0; k < _rowMap.GetSize(); ++k)
    if (k != r) map.push_back(MovedRowNumber(_rowMap.GetAt(k), from, to));
  int q = -1;
  if (r >= 0) {
    // The search runs with the moved row left out, so q is its final place. Moving row 1 to 5 in
    // the map 1, 3, 6 leaves 2, 6; the target 4 enters at 1 and gives 2, 4, 6.
    q = (int)(std::lower_bound(map.begin(), map.end(), target) - map.begin());
    map.insert(map.begin() + q, target);
  }

  c4_Notifier note(this);
  // StartMoveRow is given a destination counted before the removal, so a move down adds one: from
  // place 0 to final place 1 is told as 0 to 2. When the presented order stays the same nothing is
  // told, though the map may still be renumbered.
  if (r >= 0 && q != r && GetDependencies() != nullptr) note.StartMoveRow(r, q > r ? q + 1 : q);
  // The new map has as many entries as the old one, so it is overwritten in place.
  for (int k = 0; k < (int)map.size(); ++k) _rowMap.SetAt(k, map[(size_t)k]);
  RebuildReverseMap();
}

// ---------------------------------------------------------------------------
// View operations

c4_View c4_View::Select(const c4_RowRef& criteria) const {
  // One row serves as both bounds, and since bounds are inclusive this keeps the rows equal to
  // criteria in each property it has.
  return c4_View(new c4_FilterSeq(*_seq, &criteria, &criteria));
}

c4_View c4_View::SelectBetween(const c4_RowRef& low, const c4_RowRef& high) const {
  // The two rows may name different properties; one named only in low has no upper limit, and one
  // named only in high no lower limit.
  return c4_View(new c4_FilterSeq(*_seq, &low, &high));
}
