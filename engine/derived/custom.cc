// Custom viewers, the sequence that wraps them and its handlers.

#include "engine/derived/custom.h"

// ---------------------------------------------------------------------------
// c4_CustomViewer

c4_CustomViewer::~c4_CustomViewer() {}

// With this default, NarrowSearch only clips the caller's range to the existing rows: for 10 rows,
// position 4 and count 20 become position 4 and count 6.
int c4_CustomViewer::LookupKey(c4_Cursor, int& count) {
  count = RowCount();
  return 0;
}

bool c4_CustomViewer::SetCellAt(int, int, const c4_Bytes&) { return false; }

bool c4_CustomViewer::InsertAt(int, c4_Cursor, int) { return false; }

bool c4_CustomViewer::RemoveAt(int, int) { return false; }

bool c4_CustomViewer::SetRowAt(int, c4_Cursor) { return false; }

int c4_CustomViewer::Takes() { return 0; }

bool c4_CustomViewer::TakesCell(int, int) { return false; }

bool c4_CustomViewer::GetTypedAt(int row, int column, char type, c4_TypedCell& out) {
  if (!GetCellAt(row, column, out.held)) return false;
  out.FromBytes(type, out.held.Contents(), out.held.Size());
  return true;
}

// ---------------------------------------------------------------------------
// c4_CustomSeq

c4_CustomSeq::c4_CustomSeq(c4_CustomViewer* viewer)
    : c4_HandlerSeq(nullptr), _viewer(viewer), _built(false) {
  // Columns are added in the structure's order because GetCell, TakesCell and the handlers pass
  // the sequence's column number to the viewer as the viewer's own.
  c4_View structure = _viewer->GetStructure();
  for (int c = 0; c < structure.NumProperties(); ++c) EnsureColumn(structure.PropertyAt(c));
  _built = true;
}

c4_CustomSeq::~c4_CustomSeq() { delete _viewer; }

int c4_CustomSeq::RowCount() const {
  if (!_built) return 0;
  int n = _viewer->RowCount();
  // A negative count from a viewer reads as an empty view.
  return n > 0 ? n : 0;
}

// Returns true when pos and count hold a range still worth searching, and false with count 0 when
// no row can match.
bool c4_CustomSeq::NarrowSearch(c4_Cursor key, int& pos, int& count) {
  if (count <= 0) {
    count = 0;
    return false;
  }
  int n = 0;
  int first = _viewer->LookupKey(key, n);
  if (first < 0) return true;  // no narrowing: the whole range is searched
  if (n <= 0) {
    count = 0;
    return false;
  }
  // Intersect [pos, pos + count) with the candidates [first, first + n), in
  // 64 bits: both ends may lie near the limits of an int.
  int64_t lo = pos;
  // For position 3, count 5 and candidates 6 to 15, the ends become 6 and 8, which leaves position
  // 6 and count 2.
  int64_t hi = (int64_t)pos + count;
  if (lo < first) lo = first;
  if (hi > (int64_t)first + n) hi = (int64_t)first + n;
  // This is stored before the test for an empty range, so pos may have moved even when the answer
  // is false.
  pos = (int)lo;
  if (hi <= lo) {
    count = 0;
    return false;
  }
  count = (int)(hi - lo);
  return true;
}

void c4_CustomSeq::InsertAt(int index, c4_Cursor row, int count) {
  if (count > 0) _viewer->InsertAt(index, row, count);
}

void c4_CustomSeq::RemoveAt(int index, int count) {
  if (count > 0) _viewer->RemoveAt(index, count);
}

void c4_CustomSeq::MoveRow(int, int) {}

void c4_CustomSeq::SetAt(int index, c4_Cursor src) {
  // The cell-by-cell assignment follows whenever the viewer answers false, so a SetRowAt that has
  // already changed something must answer true.
  if (!_viewer->SetRowAt(index, src)) c4_HandlerSeq::SetAt(index, src);
}

bool c4_CustomSeq::GetCell(int index, int propId, c4_Bytes& out) {
  int col = FindProperty(propId);
  if (col < 0) return false;
  // Kept in the scratch buffer and lent out, as a handler lends its
  // values: a caller may hold on to the bytes after out has gone.
  c4_Bytes& buffer = ScratchBuffer();
  // A cell without a value still counts as read and gives the default; false is kept for a
  // property the viewer does not present.
  if (!_viewer->GetCellAt(index, col, buffer)) NthHandler(col).DefaultValue(buffer);
  out = c4_Bytes(buffer.Contents(), buffer.Size());
  return true;
}

int c4_CustomSeq::Takes() { return _viewer->Takes(); }

bool c4_CustomSeq::TakesCell(int index, const c4_Property& prop) {
  int column = FindProperty(prop.GetId());
  // Rows and columns are checked here, so the viewer is asked only about cells it presents.
  if (column < 0 || index < 0 || index >= RowCount()) return false;
  return _viewer->TakesCell(index, column);
}

c4_Handler* c4_CustomSeq::MakeHandler(const c4_Property& prop) {
  return new c4_CustomHandler(prop, *this);
}

// ---------------------------------------------------------------------------
// c4_CustomHandler

c4_CustomHandler::c4_CustomHandler(const c4_Property& prop, c4_CustomSeq& seq)
    : c4_Handler(prop), _seq(seq) {}

c4_CustomHandler::~c4_CustomHandler() {}

int c4_CustomHandler::Column() const { return _seq.FindProperty(PropId()); }

int c4_CustomHandler::ValueSize(int index) {
  // Asking for a size also fills the shared scratch buffer, which ends the life of bytes lent by
  // an earlier read.
  c4_Bytes& buffer = _seq.ScratchBuffer();
  return _seq.Viewer().GetCellAt(index, Column(), buffer) ? buffer.Size() : 0;
}

const void* c4_CustomHandler::GetValue(int index, int* length) {
  c4_Bytes& buffer = _seq.ScratchBuffer();
  if (!_seq.Viewer().GetCellAt(index, Column(), buffer)) DefaultValue(buffer);
  if (length != nullptr) *length = buffer.Size();
  return buffer.Contents();
}

void c4_CustomHandler::SetValue(int index, const c4_Bytes& value) {
  // The viewer's answer is dropped, so a refused write leaves no trace for the caller; TakesCell
  // is the way to ask beforehand.
  _seq.Viewer().SetCellAt(index, Column(), value);
}

void c4_CustomHandler::ReadTyped(int index, char type, c4_TypedCell& out) {
  // The default value reads as no bytes do, whatever its type.
  if (!_seq.Viewer().GetTypedAt(index, Column(), type, out)) out.Empty(type);
}

// There are no stored values to shift when rows come or go; row changes reach the viewer through
// c4_CustomSeq::InsertAt and RemoveAt.
void c4_CustomHandler::InsertValues(int, const c4_Bytes&, int) {}

void c4_CustomHandler::RemoveValues(int, int) {}

// ---------------------------------------------------------------------------
// Views on viewers

c4_View::c4_View(c4_CustomViewer* viewer)
    : _seq(viewer != nullptr ? (c4_Sequence*)new c4_CustomSeq(viewer)
                             : (c4_Sequence*)new c4_HandlerSeq(nullptr)) {
  // Counts this view's hold on the sequence just made. A null viewer gets a plain handler
  // sequence, so _seq is set in both cases.
  _IncSeqRef();
}
