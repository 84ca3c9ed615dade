// Projected views and the Project operations of views.

#include "engine/derived/project.h"

#include <utility>

#include "engine/derived/cellvalue.h"
#include "engine/handler.h"

// Shows a chosen set or order of an underlying sequence's columns, with rows passed through under
// the same index. A column map leads from shown to underlying columns and is made again when the
// column layout stamp changes; cells are reached by property id once the property is known to be
// shown. A plain projection is frozen: a column added underneath appears in it only when the
// addition was made through this view. For that, writes note the new property ids before passing
// the change on, and AdoptNewColumns adds them to the map, during the change's notifications or
// after it.
c4_ProjectSeq::c4_ProjectSeq(c4_Sequence& seq, c4_Sequence& in, bool reorder, c4_Sequence* out)
    : c4_DerivedSeq(seq),
      _frozen(!reorder && out == nullptr),
      _omitted(0),
      _inBase(&in == &seq),
      _reorder(reorder),
      _stamp(0) {
  if (!_inBase)
    for (int c = 0; c < in.NumHandlers(); ++c) _in.push_back(in.NthHandler(c).Property());
  if (out != nullptr)
    for (int c = 0; c < out->NumHandlers(); ++c) _out.push_back(out->NthHandler(c).Property());
  BuildMap();
}

// Over columns A, B, C, D, projecting C, A gives the map 2, 0; reordering by C, A gives 2, 0, 1,
// 3. Properties the sequence lacks are skipped, and one listed twice is shown once.
void c4_ProjectSeq::BuildMap() const {
  _stamp = ColumnLayoutStamp();
  _colMap.SetSize(0);
  _omitted = 0;
  std::vector<bool> shown((size_t)_seq.NumHandlers(), false);
  auto listed = [](const std::vector<c4_Property>& props, int id) {
    for (const c4_Property& p : props)
      if (p.GetId() == id) return true;
    return false;
  };
  auto show = [&](int id) {
    int n = _seq.FindProperty(id);
    if (n < 0 || shown[(size_t)n]) return;
    if (listed(_out, id)) {
      // Only excluded columns that exist underneath are counted, because the count is used to
      // convert column numbers.
      ++_omitted;
    } else {
      _colMap.Append(n);
      shown[(size_t)n] = true;
    }
  };
  if (_inBase) {
    for (int c = 0; c < _seq.NumHandlers(); ++c) show(_seq.PropIdAt(c));
  } else {
    for (const c4_Property& p : _in) show(p.GetId());
  }
  // Reordering hides nothing: the columns not listed follow in their underlying order.
  if (_reorder)
    for (int n = 0; n < _seq.NumHandlers(); ++n)
      if (!shown[(size_t)n] && !listed(_in, _seq.PropIdAt(n))) _colMap.Append(n);
}

void c4_ProjectSeq::Refresh() const {
  // The map is made again only on use, so a layout change costs nothing until a column is asked
  // for.
  if (_stamp != ColumnLayoutStamp()) BuildMap();
}

c4_ProjectSeq::~c4_ProjectSeq() {}

int c4_ProjectSeq::UnderlyingColumn(int column) const {
  Refresh();
  // A column past the map is reached by skipping the omitted ones: A, B, C without B has map 0, 2
  // and one omitted, so shown column 2 is underlying column 3.
  return column < _colMap.GetSize() ? _colMap.GetAt(column) : column + _omitted;
}

int c4_ProjectSeq::NumHandlers() const {
  Refresh();
  // A frozen view counts only what it has mapped; the others grow with the sequence.
  if (_frozen) return _colMap.GetSize();
  int n = _seq.NumHandlers() - _omitted;
  return n > 0 ? n : 0;
}

c4_Handler& c4_ProjectSeq::NthHandler(int column) const {
  return _seq.NthHandler(UnderlyingColumn(column));
}

const c4_Sequence* c4_ProjectSeq::HandlerOwner(int column) const {
  return _seq.HandlerOwner(UnderlyingColumn(column));
}

int c4_ProjectSeq::AppendHandler(c4_Handler* handler) {
  Refresh();
  int n = _seq.AppendHandler(handler);
  if (n < 0) return n;
  // The reverse of UnderlyingColumn: underlying column 3 with one omitted is shown as 2.
  if (!_frozen) return n - _omitted;
  _colMap.Append(n);
  // Kept in the property list too, or the next BuildMap would lose the column.
  _in.push_back(handler->Property());
  return _colMap.GetSize() - 1;
}

c4_Handler* c4_ProjectSeq::MakeHandler(const c4_Property& prop) {
  // A property hidden here but present underneath cannot get a second
  // column there.
  if (_seq.FindProperty(prop.GetId()) >= 0) return nullptr;
  return _seq.MakeHandler(prop);
}

void c4_ProjectSeq::AdoptNewColumns() {
  if (_adopt.empty()) return;
  Refresh();
  std::vector<int> ids;
  // The list is emptied before the loop, which may put back ids that are not there yet.
  ids.swap(_adopt);
  for (int id : ids) {
    int n = _seq.FindProperty(id);
    if (n < 0) {
      _adopt.push_back(id);  // not there yet: the write may still add it
      continue;
    }
    // Skips a column that is already shown, which would otherwise appear twice.
    if (FindProperty(id) < 0) {
      _colMap.Append(n);
      _in.push_back(_seq.NthHandler(n).Property());
    }
  }
}

// ---------------------------------------------------------------------------
// Cells

int c4_ProjectSeq::CellSize(int index, int propId) {
  // A hidden property answers -1 even when the underlying sequence has it.
  return FindProperty(propId) < 0 ? -1 : _seq.CellSize(index, propId);
}

bool c4_ProjectSeq::GetCell(int index, int propId, c4_Bytes& out) {
  return FindProperty(propId) >= 0 && _seq.GetCell(index, propId, out);
}

void c4_ProjectSeq::SetCell(int index, const c4_Property& prop, const c4_Bytes& value) {
  // Asked before the write, after which the column would exist and no longer look new.
  bool adding = _frozen && _seq.FindProperty(prop.GetId()) < 0;
  if (adding) _adopt.push_back(prop.GetId());
  _seq.SetCell(index, prop, value);
  if (adding) {
    AdoptNewColumns();
    // An id left over here must not let a later, unrelated change bring the column into view.
    _adopt.clear();
  }
}

void c4_ProjectSeq::SetAt(int index, c4_Cursor src) {
  // The row's values are taken out first: src may be a row of this view.
  c4_Sequence* s = src._seq;
  std::vector<std::pair<c4_Property, c4_Bytes>> values;
  for (int c = 0; c < s->NumHandlers(); ++c) {
    const c4_Property& prop = s->NthHandler(c).Property();
    c4_Bytes value;
    if (!s->GetCell(src._index, prop.GetId(), value)) continue;
    values.emplace_back(prop, c4_Bytes(value.Contents(), value.Size(), true));
  }

  for (auto& pv : values) {
    int n = _seq.FindProperty(pv.first.GetId());
    // A column of the other kind takes its default, not these bytes.
    if (n >= 0 && !ColumnKindMatches(_seq, n, pv.first.Type())) {
      SetCell(index, _seq.NthHandler(n).Property(), c4_Bytes());
      continue;
    }
    SetCell(index, pv.first, pv.second);
  }
  // Every shown property the source row lacks gets its default.
  for (int c = 0; c < NumHandlers(); ++c) {
    c4_Property prop = NthHandler(c).Property();
    if (s->FindProperty(prop.GetId()) < 0) SetCell(index, prop, c4_Bytes());
  }
}

// ---------------------------------------------------------------------------
// Rows, passed on whole

void c4_ProjectSeq::InsertAt(int index, c4_Cursor row, int count) {
  if (_frozen) {
    c4_Sequence* s = row._seq;
    // Inserting may add the row's unknown properties as columns, so their ids are noted
    // beforehand.
    for (int c = 0; c < s->NumHandlers(); ++c)
      if (_seq.FindProperty(s->PropIdAt(c)) < 0) _adopt.push_back(s->PropIdAt(c));
  }
  _seq.InsertAt(index, row, count);
  AdoptNewColumns();
  _adopt.clear();
}

void c4_ProjectSeq::RemoveAt(int index, int count) { _seq.RemoveAt(index, count); }

void c4_ProjectSeq::MoveRow(int from, int to) { _seq.MoveRow(from, to); }

void c4_ProjectSeq::SetRowCount(int rows) { _seq.Resize(rows); }

// ---------------------------------------------------------------------------
// Following the underlying sequence

c4_Notifier* c4_ProjectSeq::BeforeChange(c4_Notifier& change) {
  // Runs before the test below, which would otherwise drop the notice for a cell in a column just
  // added through this view.
  AdoptNewColumns();
  // A cell this view does not show is no change of this view.
  if (change._kind == c4_Notifier::NotifySetCell && FindProperty(change._propId) < 0)
    return nullptr;
  return c4_DerivedSeq::BeforeChange(change);
}

void c4_ProjectSeq::AfterChange(c4_Notifier&) { AdoptNewColumns(); }

// ---------------------------------------------------------------------------
// View operations

c4_View c4_View::Project(const c4_View& props) const {
  // No reordering and no exclusions make this the frozen form.
  return c4_View(new c4_ProjectSeq(*_seq, *props._seq, false, nullptr));
}

c4_View c4_View::ProjectExcept(const c4_View& props) const {
  // Passing the sequence as its own property list makes the view follow it: columns added later
  // show unless props names them.
  return c4_View(new c4_ProjectSeq(*_seq, *_seq, false, props._seq));
}
