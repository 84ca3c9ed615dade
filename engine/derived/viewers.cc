// The simple viewers and the view operations that make them.

#include "engine/derived/viewers.h"

#include <climits>
#include <cstdint>

#include "engine/derived/cellvalue.h"

namespace {

// The type of the presented column, or 0 past the structure: a write
// through a property the viewer does not present lands there.
char PresentedType(const c4_View& structure, int column) {
  // The 0 lets callers pass the result on unchecked: SourceCellFits refuses type 0 before it looks
  // at the row or the column.
  if (column < 0 || column >= structure.NumProperties()) return 0;
  return structure.PropertyAt(column).Type();
}

// Whether (row, column) is a cell of source whose values a property of type
// type may show.
bool SourceCellFits(const c4_View& source, int row, int column, char type) {
  // The -1 that the SourceRow methods return for a row without a source is refused here, so the
  // viewers need no test of their own.
  if (type == 0 || row < 0 || row >= source.GetSize()) return false;
  return ColumnKindMatches(*source.Sequence(), column, type);
}

// Reads one source cell into out. A refusal returns false and leaves out as it was; otherwise the
// result is whatever the source's sequence answers.
bool ReadSource(const c4_View& source, int row, int column, char type, c4_Bytes& out) {
  if (!SourceCellFits(source, row, column, type)) return false;
  c4_Sequence* seq = source.Sequence();
  return seq->GetCell(row, seq->PropIdAt(column), out);
}

// The result tells whether the write was passed on to the source, not whether the source kept it.
bool WriteSource(c4_View& source, int row, int column, char type, const c4_Bytes& value) {
  if (!SourceCellFits(source, row, column, type)) return false;
  source.SetCellAt(row, column, value);
  return true;
}

// Whether WriteSource would write, and source would take the write.
bool SourceTakes(const c4_View& source, int row, int column, char type) {
  // The fit is tested first so that the source is asked only about a cell that exists and has the
  // right kind.
  return SourceCellFits(source, row, column, type) &&
         source.TakesCell(row, source.PropertyAt(column));
}

// The source column that shows presented column `column` of structure:
// found by property, since the source's columns may have been reordered
// or removed since the viewer was made (restructuring, or a storage letting
// go of the source); -1 when the source no longer has it.
int SourceColumn(const c4_View& source, const c4_View& structure, int column) {
  // The test guards PropertyAt, since callers pass the presented column on without checking it.
  if (column < 0 || column >= structure.NumProperties()) return -1;
  return source.FindProperty(structure.PropertyAt(column).GetId());
}

// Row counts are worked out in 64 bits and cut to int here: 70000 by 70000 rows would be
// 4900000000 and become 2147483647. Only the upper end is cut, so n must not lie below the int
// range.
int ClampRows(int64_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

// The source's properties followed by those of other that it lacks.
c4_View MergedStructure(const c4_View& source, const c4_View& other) {
  // Starting from the source's properties keeps them in the first columns, which the product and
  // pair viewers rely on when they compare a column with _sourceColumns. With source A, B and
  // other B, C the result is A, B, C, and B is shown from the source.
  c4_View structure = source.EmptyCopy();
  for (int c = 0; c < other.NumProperties(); ++c)
    if (source.FindProperty(other.PropertyAt(c).GetId()) < 0)
      structure.AddColumn(other.PropertyAt(c));
  return structure;
}

}  // namespace

// ---------------------------------------------------------------------------
// c4_SliceViewer

c4_SliceViewer::c4_SliceViewer(const c4_View& source, int first, int limit, int step)
    : _source(source),
      _first(first < 0 ? 0 : first),
      _limit(limit),
      _step(step),
      _structure(source.EmptyCopy()) {}

c4_SliceViewer::~c4_SliceViewer() {}

c4_View c4_SliceViewer::GetStructure() { return _structure; }

// The division rounds up, so that a last partial step still gives a row: first 2, limit 10 and
// step 3 give (8 + 2) / 3 = 3 rows, which are source rows 2, 5 and 8.
int c4_SliceViewer::RowCount() {
  if (_step == 0) return 0;
  // Never past the end of the source, whatever the limit says.
  int64_t size = _source.GetSize();
  int64_t end = _limit < 0 || _limit > size ? size : _limit;
  // A slice that starts past its end becomes empty instead of getting a negative count.
  if (end < _first) end = _first;
  // The step is widened before it is negated, because the lowest int has no positive counterpart
  // in int.
  int64_t step = _step < 0 ? -(int64_t)_step : _step;
  return ClampRows((end - _first + step - 1) / step);
}

int c4_SliceViewer::SourceRow(int row) {
  int n = RowCount();
  if (row < 0 || row >= n) return -1;
  // A negative step counts from the far end of the same rows: with first 2, limit 10 and step -3,
  // n is 3, so row 0 is 2 + 3 * 2 = 8 and row 2 is 2. The products are taken in 64 bits so that
  // they can't overflow.
  int64_t r = _step > 0 ? _first + (int64_t)_step * row : _first - (int64_t)_step * (n - 1 - row);
  return r < _source.GetSize() ? (int)r : -1;
}

bool c4_SliceViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadSource(_source, SourceRow(row), SourceColumn(_source, _structure, column),
                    PresentedType(_structure, column), out);
}

bool c4_SliceViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  WriteSource(_source, SourceRow(row), SourceColumn(_source, _structure, column),
              PresentedType(_structure, column), value);
  // The result is true even when the cell maps to nothing and the write was dropped; TakesCell
  // tells beforehand whether a write would land.
  return true;
}

bool c4_SliceViewer::InsertAt(int position, c4_Cursor row, int count) {
  // Only with step 1 are neighbours in the slice also neighbours in the source, so that inserted
  // rows show up where they were asked for. A position equal to the row count appends.
  if (_step != 1 || count <= 0 || position < 0 || position > RowCount()) return false;
  int64_t at = (int64_t)_first + position;
  // An empty slice may begin past the source's end: with first 5 on a source of 3 rows, position 0
  // would be row 5, and the insertion is refused.
  if (at > _source.GetSize()) return false;
  // A copy: the row may be one of this slice, which the insertion shifts.
  c4_StandaloneRow copy(*row);
  const int before = _source.GetSize();
  _source.InsertAt((int)at, copy, count);
  // The limit moves by the rows the source really took: a source may take
  // none (a sorted or read-only view), and the slice must not grow over
  // rows that follow it.
  const int taken = _source.GetSize() - before;
  if (taken <= 0) return false;
  // A slice of rows 2 to 4 (limit 5) that gains two rows gets limit 7. A negative limit already
  // follows the end of the source and stays as it is.
  if (_limit >= 0) _limit = ClampRows((int64_t)_limit + taken);
  return true;
}

bool c4_SliceViewer::RemoveAt(int position, int count) {
  int n = RowCount();
  if (_step != 1 || count <= 0 || position < 0 || position >= n) return false;
  // The count is cut to the slice's own rows, so that source rows after it survive: with first 2,
  // limit 6, position 3 and count 5, only source row 5 goes and the limit becomes 5.
  if (count > n - position) count = n - position;
  const int before = _source.GetSize();
  _source.RemoveAt(_first + position, count);
  // As for insertions: only what the source really lost.
  const int gone = before - _source.GetSize();
  if (gone <= 0) return false;
  // The limit drops by no more than the rows asked for, even if the source shrank by more.
  if (_limit >= 0) _limit -= gone < count ? gone : count;
  return true;
}

int c4_SliceViewer::Takes() {
  int takes = _source.Takes();
  // Other steps lose the row flags because InsertAt and RemoveAt refuse them; cell writes work
  // with any step but 0.
  return _step == 1 ? takes : takes & c4_Sequence::kTakesCells;
}

bool c4_SliceViewer::TakesCell(int row, int column) {
  // The cell is mapped exactly as in SetCellAt, so that this answer and a real write agree on
  // which cell is meant.
  return SourceTakes(_source, SourceRow(row), SourceColumn(_source, _structure, column),
                     PresentedType(_structure, column));
}

// ---------------------------------------------------------------------------
// c4_ProductViewer

c4_ProductViewer::c4_ProductViewer(const c4_View& source, const c4_View& other)
    : _source(source),
      _other(other),
      _structure(MergedStructure(source, other)),
      _sourceColumns(source.NumProperties()) {}

c4_ProductViewer::~c4_ProductViewer() {}

c4_View c4_ProductViewer::GetStructure() { return _structure; }

int c4_ProductViewer::RowCount() {
  return ClampRows((int64_t)_source.GetSize() * _other.GetSize());
}

bool c4_ProductViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  char type = PresentedType(_structure, column);
  int others = _other.GetSize();
  // An empty other view is refused before the division and remainder by its row count below.
  if (type == 0 || others <= 0 || row < 0 || row >= RowCount()) return false;
  // With 3 other rows, row 7 is source row 7 / 3 = 2 beside other row 7 % 3 = 1. The split between
  // the views uses the column count from construction, since the structure is fixed then too.
  if (column < _sourceColumns)
    return ReadSource(_source, row / others, SourceColumn(_source, _structure, column), type, out);
  // The other view's own column number differs from the presented one, as properties it shares
  // with the source were left out of the structure; hence the search by property.
  int oc = _other.FindProperty(_structure.PropertyAt(column).GetId());
  return ReadSource(_other, row % others, oc, type, out);
}

// ---------------------------------------------------------------------------
// c4_RemapWithViewer

c4_RemapWithViewer::c4_RemapWithViewer(const c4_View& source, const c4_View& map)
    : _source(source), _map(map), _structure(source.EmptyCopy()) {}

c4_RemapWithViewer::~c4_RemapWithViewer() {}

c4_View c4_RemapWithViewer::GetStructure() { return _structure; }

// Map rows that name no source row are counted too; their cells just have no value.
int c4_RemapWithViewer::RowCount() { return _map.GetSize(); }

// The map is read at each call, so a change to it shows at once. A row number that is negative or
// past the source's end gives -1.
int c4_RemapWithViewer::SourceRow(int row) {
  if (row < 0 || row >= _map.GetSize() || _map.NumProperties() == 0) return -1;
  int32_t r = c4_IntRef(_map.PropertyAt(0)(_map[row]));
  return r >= 0 && r < _source.GetSize() ? r : -1;
}

bool c4_RemapWithViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadSource(_source, SourceRow(row), SourceColumn(_source, _structure, column),
                    PresentedType(_structure, column), out);
}

bool c4_RemapWithViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  // Several map rows may name the same source row; a write through one of them then shows in all.
  WriteSource(_source, SourceRow(row), SourceColumn(_source, _structure, column),
              PresentedType(_structure, column), value);
  return true;
}

// The row flags are masked out because this viewer has no insertion or removal of its own.
int c4_RemapWithViewer::Takes() { return _source.Takes() & c4_Sequence::kTakesCells; }

bool c4_RemapWithViewer::TakesCell(int row, int column) {
  return SourceTakes(_source, SourceRow(row), SourceColumn(_source, _structure, column),
                     PresentedType(_structure, column));
}

// ---------------------------------------------------------------------------
// c4_PairViewer

c4_PairViewer::c4_PairViewer(const c4_View& source, const c4_View& other)
    : _source(source),
      _other(other),
      _structure(MergedStructure(source, other)),
      _sourceColumns(source.NumProperties()) {}

c4_PairViewer::~c4_PairViewer() {}

c4_View c4_PairViewer::GetStructure() { return _structure; }

// The source alone sets the count: surplus rows of the other view are not shown, and where it is
// shorter its columns have no value.
int c4_PairViewer::RowCount() { return _source.GetSize(); }

// Overwrites column with the column in the view returned, while row stays the same. The column
// must be a presented one, as PropertyAt is called on it unchecked; callers make sure by testing
// the type first. A row past the end of the other view still gives that view, and SourceCellFits
// refuses it later.
c4_View* c4_PairViewer::Locate(int& row, int& column) {
  if (row < 0 || row >= RowCount()) return nullptr;
  if (column < _sourceColumns) {
    column = SourceColumn(_source, _structure, column);
    return &_source;
  }
  column = _other.FindProperty(_structure.PropertyAt(column).GetId());
  return &_other;
}

bool c4_PairViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  // The type has to be taken before Locate runs, because Locate replaces the presented column with
  // one of the located view.
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  return view != nullptr && ReadSource(*view, row, column, type, out);
}

bool c4_PairViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  if (view != nullptr) WriteSource(*view, row, column, type, value);
  return true;
}

bool c4_PairViewer::InsertAt(int position, c4_Cursor row, int count) {
  if (count <= 0 || position < 0 || position > _source.GetSize()) return false;
  // A copy: the row may be one of this pair, which the insertion shifts.
  c4_StandaloneRow copy(*row);
  _source.InsertAt(position, copy, count);
  int others = _other.GetSize();
  // A shorter other view gets the rows at its end: with 5 source rows and 3 others, an insertion
  // at 4 goes to row 3 of the other view.
  _other.InsertAt(position < others ? position : others, copy, count);
  return true;
}

int c4_PairViewer::Takes() {
  int source = _source.Takes();
  int other = _other.Takes();
  // One view that takes cells is enough for the cell flag, since TakesCell then answers for the
  // single cell. Rows need both, because InsertAt and RemoveAt change both.
  return ((source | other) & c4_Sequence::kTakesCells) | (source & other & c4_Sequence::kTakesRows);
}

bool c4_PairViewer::TakesCell(int row, int column) {
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  return view != nullptr && SourceTakes(*view, row, column, type);
}

bool c4_PairViewer::RemoveAt(int position, int count) {
  int n = _source.GetSize();
  if (count <= 0 || position < 0 || position >= n) return false;
  // The count is cut to each view separately. With 5 source rows, 3 others, position 2 and count
  // 3, the source loses rows 2 to 4 and the other view only row 2.
  if (count > n - position) count = n - position;
  _source.RemoveAt(position, count);
  int others = _other.GetSize();
  if (position < others)
    _other.RemoveAt(position, count < others - position ? count : others - position);
  return true;
}

// ---------------------------------------------------------------------------
// c4_ConcatViewer

c4_ConcatViewer::c4_ConcatViewer(const c4_View& source, const c4_View& other)
    : _source(source), _other(other), _structure(source.EmptyCopy()) {}

c4_ConcatViewer::~c4_ConcatViewer() {}

c4_View c4_ConcatViewer::GetStructure() { return _structure; }

int c4_ConcatViewer::RowCount() { return ClampRows((int64_t)_source.GetSize() + _other.GetSize()); }

// Overwrites both row and column: after a source of 4 rows, row 6 becomes row 2 of the other view.
// The boundary is the source's present size, so it moves as the source grows or shrinks. A row
// past the end of both views is not caught here but by SourceCellFits. As in the pair viewer, the
// column must be a presented one.
c4_View* c4_ConcatViewer::Locate(int& row, int& column) {
  if (row < 0) return nullptr;
  int n = _source.GetSize();
  if (row < n) {
    column = SourceColumn(_source, _structure, column);
    return &_source;
  }
  row -= n;
  column = _other.FindProperty(_structure.PropertyAt(column).GetId());
  return &_other;
}

bool c4_ConcatViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  return view != nullptr && ReadSource(*view, row, column, type, out);
}

bool c4_ConcatViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  // Taken while column is still the presented one; Locate changes it.
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  if (view != nullptr) WriteSource(*view, row, column, type, value);
  return true;
}

int c4_ConcatViewer::Takes() {
  // Either view's willingness to take cells counts, since a cell lies in just one of them and
  // TakesCell settles which. Rows are never offered.
  return (_source.Takes() | _other.Takes()) & c4_Sequence::kTakesCells;
}

bool c4_ConcatViewer::TakesCell(int row, int column) {
  char type = PresentedType(_structure, column);
  c4_View* view = type != 0 ? Locate(row, column) : nullptr;
  return view != nullptr && SourceTakes(*view, row, column, type);
}

// ---------------------------------------------------------------------------
// c4_RenameViewer

c4_RenameViewer::c4_RenameViewer(const c4_View& source, const c4_Property& oldProp,
                                 const c4_Property& newProp)
    : _source(source), _oldProp(oldProp), _renamed(-1) {
  int renamed = source.FindProperty(oldProp.GetId());
  int clash = source.FindProperty(newProp.GetId());
  // When the new property already sits in another column, _renamed stays -1 and the source is
  // shown unchanged. Renaming a property to itself finds the same column twice and is no clash. A
  // missing old property gives -1 as well, which no column number in the loop equals.
  if (clash >= 0 && clash != renamed) renamed = -1;
  for (int c = 0; c < source.NumProperties(); ++c)
    _structure.AddColumn(c == renamed ? newProp : source.PropertyAt(c));
  _renamed = renamed;
}

int c4_RenameViewer::SourceColumnOf(int column) {
  // The structure holds the new property here, which the source need not have, so the search goes
  // by the old one. The test for column >= 0 keeps a column of -1 from matching a _renamed of -1.
  if (column >= 0 && column == _renamed) return _source.FindProperty(_oldProp.GetId());
  return SourceColumn(_source, _structure, column);
}

c4_RenameViewer::~c4_RenameViewer() {}

c4_View c4_RenameViewer::GetStructure() { return _structure; }

int c4_RenameViewer::RowCount() { return _source.GetSize(); }

bool c4_RenameViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  // Rows map one to one, so the row goes on as it is and SourceCellFits checks its range.
  return ReadSource(_source, row, SourceColumnOf(column), PresentedType(_structure, column), out);
}

bool c4_RenameViewer::SetCellAt(int row, int column, const c4_Bytes& value) {
  WriteSource(_source, row, SourceColumnOf(column), PresentedType(_structure, column), value);
  return true;
}

int c4_RenameViewer::Takes() { return _source.Takes() & c4_Sequence::kTakesCells; }

bool c4_RenameViewer::TakesCell(int row, int column) {
  return SourceTakes(_source, row, SourceColumnOf(column), PresentedType(_structure, column));
}

// ---------------------------------------------------------------------------
// View operations

c4_View c4_View::Slice(int first, int limit, int step) const {
  // A zero step has no row count: such a slice is refused and comes back as
  // an empty view with this view's properties.
  if (step == 0) return EmptyCopy();
  return c4_View(new c4_SliceViewer(*this, first, limit, step));
}

c4_View c4_View::Product(const c4_View& other) const {
  return c4_View(new c4_ProductViewer(*this, other));
}

c4_View c4_View::RemapWith(const c4_View& map) const {
  return c4_View(new c4_RemapWithViewer(*this, map));
}

c4_View c4_View::Pair(const c4_View& other) const {
  // The two views need not have the same number of rows; the result has as many as this one.
  return c4_View(new c4_PairViewer(*this, other));
}

c4_View c4_View::Concat(const c4_View& other) const {
  return c4_View(new c4_ConcatViewer(*this, other));
}

c4_View c4_View::Rename(const c4_Property& oldProp, const c4_Property& newProp) const {
  // A rename that can't be made still gives a view, which then presents this view's properties as
  // they are.
  return c4_View(new c4_RenameViewer(*this, oldProp, newProp));
}
