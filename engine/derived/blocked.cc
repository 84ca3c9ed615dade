// The blocked viewer and the view operation that makes it.

#include "engine/derived/blocked.h"

#include <cstdint>

#include "engine/check.h"
#include "engine/derived/cellvalue.h"

namespace {

// Whether seq keeps a subview column under prop (or has no column for it
// at all, when missingIsFine). A computed view keeps nothing: a column
// added to it reads a fresh empty view every time, and its row changes go
// to its sources, or nowhere.
bool HoldsBlocks(c4_Sequence& seq, const c4_Property& prop, bool missingIsFine) {
  // Also under projections, sorts and filters, which pass their columns and
  // rows on.
  const c4_Sequence* under = &seq;
  while (const c4_DerivedSeq* derived = dynamic_cast<const c4_DerivedSeq*>(under))
    under = &derived->Base();
  if (dynamic_cast<const c4_CustomSeq*>(under) != nullptr) return false;
  int col = seq.FindProperty(prop.GetId());
  if (col < 0) return missingIsFine;
  return ColumnKindMatches(seq, col, 'V');
}

// Gives to the properties of from that it lacks, so that rows move between
// the two by exchange rather than by copying.
void MatchColumns(const c4_View& from, c4_View& to) {
  for (int c = 0; c < from.NumProperties(); ++c) {
    const c4_Property& prop = from.PropertyAt(c);
    if (to.FindProperty(prop.GetId()) < 0) to.AddColumn(prop);
  }
}

}  // namespace

c4_BlockedViewer::c4_BlockedViewer(const c4_View& base)
    : _base(base),
      _pBlock("_B"),
      _cacheFirst(0),
      _cacheLimit(-1),
      _cacheNumber(-1),
      _refused(false) {
  bool fits = HoldsBlocks(*_base.Sequence(), _pBlock, true);
  if (fits && _base.GetSize() <= 1) {
    // A new layout: one empty data block and an empty separator block.
    if (_base.FindProperty(_pBlock.GetId()) < 0) _base.AddColumn(_pBlock);
    _base.SetSize(2);
  }
  if (!fits || !Rebuild()) Refuse();
  if (_base.GetSize() > 0) _structure = Block(0).EmptyCopy();
}

c4_BlockedViewer::~c4_BlockedViewer() {}

c4_View c4_BlockedViewer::GetStructure() { return _structure; }

int c4_BlockedViewer::RowCount() {
  int n = NumBlocks();
  return n > 0 ? _offsets.GetAt(n - 1) : 0;
}

int c4_BlockedViewer::BlockRows(int i) const {
  return _offsets.GetAt(i) - (i > 0 ? _offsets.GetAt(i - 1) + 1 : 0);
}

c4_View c4_BlockedViewer::Block(int i) const { return _pBlock(_base[i]); }

// ---------------------------------------------------------------------------
// Consistency with the base

bool c4_BlockedViewer::IsBlockLayout(const c4_View& base) {
  c4_ViewProp pBlock("_B");
  c4_Sequence& seq = *base.Sequence();
  int rows = base.GetSize();
  if (rows <= 1) return HoldsBlocks(seq, pBlock, true);
  if (!HoldsBlocks(seq, pBlock, false)) return false;
  int n = rows - 1;
  if (c4_View(pBlock(base[n])).GetSize() != n - 1) return false;
  int64_t total = n - 1;
  for (int i = 0; i < n; ++i) total += c4_View(pBlock(base[i])).GetSize();
  return total <= INT32_MAX;
}

void c4_BlockedViewer::Refuse() {
  _refused = true;
  _offsets.SetSize(0);
  ClearLast(0);
}

bool c4_BlockedViewer::Rebuild() {
  ClearLast(0);
  _offsets.SetSize(0);
  if (_refused) return false;
  int rows = _base.GetSize();
  if (rows < 2 || !HoldsBlocks(*_base.Sequence(), _pBlock, false)) {
    Refuse();
    return false;
  }
  int n = rows - 1;
  if (Block(n).GetSize() != n - 1) {
    Refuse();
    return false;
  }
  _offsets.SetSize(n);
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    total += Block(i).GetSize();
    if (total > INT32_MAX) {
      Refuse();
      return false;
    }
    _offsets.SetAt(i, (int32_t)total);
    ++total;
  }
  return true;
}

bool c4_BlockedViewer::InStep(int first, int last) const {
  int n = NumBlocks();
  if (n < 1 || _base.GetSize() != n + 1) return false;
  if (!HoldsBlocks(*_base.Sequence(), _pBlock, false)) return false;
  if (Separators().GetSize() != n - 1) return false;
  if (first < 0) first = 0;
  if (last > n - 1) last = n - 1;
  for (int i = first; i <= last; ++i)
    if (Block(i).GetSize() != BlockRows(i)) return false;
  return true;
}

bool c4_BlockedViewer::Agrees() const {
  int n = NumBlocks();
  if (!InStep(0, -1)) return false;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    total += Block(i).GetSize();
    if (_offsets.GetAt(i) != total) return false;
    ++total;
  }
  return true;
}

void c4_BlockedViewer::Validate() const { VARNEL_ASSERT(_refused || Agrees()); }

// ---------------------------------------------------------------------------
// Finding rows

int c4_BlockedViewer::FindBlock(int& pos) const {
  int lo = 0;
  int hi = NumBlocks() - 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (_offsets.GetAt(mid) < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0) pos -= _offsets.GetAt(lo - 1) + 1;
  return lo;
}

void c4_BlockedViewer::LoadBlock(int row) {
  int offset = row;
  int i = FindBlock(offset);
  int number = i;
  _cacheLimit = _offsets.GetAt(i);
  if (_cacheLimit == row) {
    // Separator i: the next access loads again.
    number = NumBlocks();
    offset = i;
    _cacheLimit = 0;
  }
  if (number != _cacheNumber) {
    _cacheBlock = Block(number);
    _cacheNumber = number;
  }
  _cacheFirst = row - offset;
}

void c4_BlockedViewer::ClearLast(int i) {
  if (_cacheNumber < i) return;
  _cacheNumber = -1;
  _cacheFirst = 0;
  _cacheLimit = -1;
  _cacheBlock = c4_View(_structure.Sequence());
}

bool c4_BlockedViewer::ReadCell(const c4_View& block, int row, int column, c4_Bytes& out) const {
  if (column < 0 || column >= _structure.NumProperties()) return false;
  c4_Sequence& seq = *block.Sequence();
  if (row < 0 || row >= seq.RowCount()) return false;
  const c4_Property& prop = _structure.PropertyAt(column);
  if (!ColumnKindMatches(seq, seq.FindProperty(prop.GetId()), prop.Type())) return false;
  return seq.GetCell(row, prop.GetId(), out);
}

void c4_BlockedViewer::WriteCell(c4_View& block, int row, int column, const c4_Bytes& value) const {
  if (column < 0 || column >= _structure.NumProperties()) return;
  c4_Sequence& seq = *block.Sequence();
  if (row < 0 || row >= seq.RowCount()) return;
  const c4_Property& prop = _structure.PropertyAt(column);
  int col = seq.FindProperty(prop.GetId());
  // A block without the property gets it; one that keeps it as the other
  // kind (subview against plain value) takes no write.
  if (col >= 0 && !ColumnKindMatches(seq, col, prop.Type())) return;
  seq.SetCell(row, prop, value);
}

bool c4_BlockedViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  if (row < 0 || row >= RowCount()) return false;
  if (row < _cacheFirst || row >= _cacheLimit) LoadBlock(row);
  return ReadCell(_cacheBlock, row - _cacheFirst, column, out);
}

int c4_BlockedViewer::Takes() {
  if (_refused) return 0;
  return c4_Sequence::kTakesCells | (_base.Takes() & c4_Sequence::kTakesRows);
}

bool c4_BlockedViewer::TakesCell(int row, int column) {
  if (_refused || row < 0 || row >= RowCount()) return false;
  if (column < 0 || column >= _structure.NumProperties()) return false;
  if (row < _cacheFirst || row >= _cacheLimit) LoadBlock(row);
  c4_Sequence& seq = *_cacheBlock.Sequence();
  const int offset = row - _cacheFirst;
  if (offset < 0 || offset >= seq.RowCount()) return false;
  // As WriteCell: a block lacking the property gets it.
  const c4_Property& prop = _structure.PropertyAt(column);
  int col = seq.FindProperty(prop.GetId());
  if (col >= 0 && !ColumnKindMatches(seq, col, prop.Type())) return false;
  return seq.TakesCell(offset, prop);
}

bool c4_BlockedViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  if (row < 0 || row >= RowCount()) return !_refused;
  if (row < _cacheFirst || row >= _cacheLimit) LoadBlock(row);
  WriteCell(_cacheBlock, row - _cacheFirst, column, value);
  return true;
}

// ---------------------------------------------------------------------------
// Splitting and merging

void c4_BlockedViewer::SplitBlock(int i, int k) {
  ClearLast(i);
  c4_View block = Block(i);
  int size = block.GetSize();
  VARNEL_ASSERT(0 <= k && k < size);
  _offsets.InsertAt(i, _offsets.GetAt(i) - size + k);
  _base.InsertAt(i + 1, c4_StandaloneRow());
  c4_View next = Block(i + 1);
  c4_View seps = Separators();
  MatchColumns(block, next);
  MatchColumns(block, seps);
  block.MoveRowsTo(k + 1, -1, next, 0);
  block.MoveRowsTo(k, 1, seps, i);
}

void c4_BlockedViewer::MergeBlocks(int i) {
  ClearLast(i);
  VARNEL_ASSERT(i + 1 < NumBlocks());
  if (i + 1 >= NumBlocks()) return;
  c4_View block = Block(i);
  c4_View next = Block(i + 1);
  c4_View seps = Separators();
  _offsets.RemoveAt(i);
  seps.MoveRowsTo(i, 1, block, -1);
  next.MoveRowsTo(0, -1, block, -1);
  _base.RemoveAt(i + 1);
}

// ---------------------------------------------------------------------------
// Inserting and removing

bool c4_BlockedViewer::InsertAt(int position, c4_Cursor row, int count) {
  if (_refused || count <= 0 || position < 0 || position > RowCount()) return false;

  // A copy of the presented cells: the row may be one of this view or of
  // its blocks, which the insertion moves.
  c4_StandaloneRow copy;
  c4_Sequence& src = *row._seq;
  if (row._index >= 0 && row._index < src.RowCount()) {
    c4_Sequence& dst = *(&copy)._seq;
    c4_Bytes value;
    for (int c = 0; c < _structure.NumProperties(); ++c) {
      const c4_Property& prop = _structure.PropertyAt(c);
      if (ColumnKindMatches(src, src.FindProperty(prop.GetId()), prop.Type()) &&
          src.GetCell(row._index, prop.GetId(), value))
        dst.SetCell(0, prop, value);
    }
  }

  int offset = position;
  int i = FindBlock(offset);
  if (!InStep(i, i)) {
    if (!Rebuild() || position > RowCount()) return false;
    offset = position;
    i = FindBlock(offset);
  }
  if ((int64_t)RowCount() + count > INT32_MAX) return false;
  VARNEL_CHECKS_ONLY(const bool agreed = Agrees());

  const bool append = position == RowCount();
  ClearLast(i);
  c4_View block = Block(i);
  const int before = block.GetSize();
  block.InsertAt(offset, copy, count);
  if (block.GetSize() != before + count) {
    // The block took other than the rows asked for: count it afresh.
    Rebuild();
    return false;
  }
  for (int j = i; j < NumBlocks(); ++j) _offsets.ElementAt(j) += count;

  while (block.GetSize() >= kBulkSplitAt) SplitBlock(i, block.GetSize() - kBulkTail);
  if (block.GetSize() > kSplitAbove) SplitBlock(i, append ? kAppendKeep : block.GetSize() / 2);

  VARNEL_CHECKS_ONLY(if (agreed) Validate());
  return true;
}

bool c4_BlockedViewer::RemoveAt(int position, int count) {
  if (_refused || count <= 0 || position < 0 || position >= RowCount()) return false;

  // The blocks the removal may change: from the one before the first row's
  // to the one after the last row's.
  int q = position;
  int i = FindBlock(q);
  int last = position + (count < RowCount() - position ? count : RowCount() - position) - 1;
  int j = FindBlock(last);
  if (!InStep(i - 1, j + 1)) {
    if (!Rebuild() || position >= RowCount()) return false;
    q = position;
    i = FindBlock(q);
  }
  if (count > RowCount() - position) count = RowCount() - position;
  VARNEL_CHECKS_ONLY(const bool agreed = Agrees());

  ClearLast(i);
  int n = NumBlocks();
  c4_View block = Block(i);
  int m = count;  // rows still to remove
  // Presented rows to remove past the end of block i's own rows.
  int v = q + count - block.GetSize();

  if (v > 0) {
    c4_View seps = Separators();
    // Whole blocks, each with the separator before it.
    while (i + 1 < n) {
      int f = _offsets.GetAt(i + 1) - _offsets.GetAt(i);
      if (v < f) break;
      m -= f;
      v -= f;
      for (int k = i + 1; k < n; ++k) _offsets.ElementAt(k) -= f;
      _offsets.RemoveAt(i + 1);
      seps.RemoveAt(i);
      _base.RemoveAt(i + 1);
      --n;
    }
    // The front of the next block; its first row then takes the place of
    // the separator when enough rows are left.
    if (v > 1 && i + 1 < n) {
      c4_View next = Block(i + 1);
      next.RemoveAt(0, v - 1);
      m -= v - 1;
      for (int k = i + 1; k < n; ++k) _offsets.ElementAt(k) -= v - 1;
      if (next.GetSize() > kRefillAbove) {
        seps.RemoveAt(i);
        next.MoveRowsTo(0, 1, seps, i);
        m -= 1;
        for (int k = i + 1; k < n; ++k) _offsets.ElementAt(k) -= 1;
      }
    }
    // The separator is still to go: it joins block i with the next block.
    if (q + m > block.GetSize() && i + 1 < n) {
      MergeBlocks(i);
      --n;
    }
  }

  if (m > 0) {
    block.RemoveAt(q, m);
    for (int k = i; k < n; ++k) _offsets.ElementAt(k) -= m;
  }

  if (block.GetSize() < kMergeBelow) {
    if (i > 0) --i;
    if (i >= n - 1) {
      VARNEL_CHECKS_ONLY(if (agreed) Validate());
      return true;
    }
    MergeBlocks(i);
    block = Block(i);
  }
  if (block.GetSize() > kSplitAbove) SplitBlock(i, block.GetSize() / 2);

  VARNEL_CHECKS_ONLY(if (agreed) Validate());
  return true;
}

// ---------------------------------------------------------------------------
// View operation

c4_View c4_View::Blocked() const { return c4_View(new c4_BlockedViewer(*this)); }
