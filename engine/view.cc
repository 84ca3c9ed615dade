// Views: counted handles on sequences, and the operations of stored views.

#include "engine/view.h"

#include <cstring>
#include <typeinfo>

#include "engine/handler.h"

namespace {

// Whether rows of a and b can be exchanged cell by cell: the same
// properties with the same types in the same column order.
bool ColumnsCorrespond(c4_Sequence& a, c4_Sequence& b) {
  int n = a.NumHandlers();
  if (n != b.NumHandlers()) return false;
  for (int c = 0; c < n; ++c) {
    const c4_Property& pa = a.NthHandler(c).Property();
    const c4_Property& pb = b.NthHandler(c).Property();
    if (pa.GetId() != pb.GetId() || pa.Type() != pb.Type()) return false;
  }
  return true;
}

// Whether reading src may show rows of target as they change: src is
// target, a derived sequence built on it, or a computed view (which may read
// anything).
bool MayReadFrom(c4_Sequence* src, c4_Sequence* target) {
  for (int depth = 0; depth < 10000; ++depth) {
    if (src == target) return true;
    if (typeid(*src) == typeid(c4_HandlerSeq)) return false;
    c4_DerivedSeq* derived = dynamic_cast<c4_DerivedSeq*>(src);
    if (derived == nullptr) return true;
    src = &derived->Base();
  }
  return true;
}

}  // namespace

c4_View::c4_View(c4_Sequence* seq) : _seq(seq != nullptr ? seq : new c4_HandlerSeq(nullptr)) {
  _IncSeqRef();
}

c4_View::c4_View(const c4_Property& prop) : _seq(new c4_HandlerSeq(nullptr)) {
  _IncSeqRef();
  AddColumn(prop);
}

c4_View::c4_View(const c4_View& view) : _seq(view._seq) { _IncSeqRef(); }

c4_View::~c4_View() { _DecSeqRef(); }

c4_View& c4_View::operator=(const c4_View& view) {
  if (_seq != view._seq) {
    // Count the new sequence first: releasing the old one may release the
    // last holder of the new one.
    c4_Sequence* old = _seq;
    _seq = view._seq;
    _IncSeqRef();
    old->DecRef();
  }
  return *this;
}

void c4_View::_IncSeqRef() { _seq->IncRef(); }

void c4_View::_DecSeqRef() { _seq->DecRef(); }

int c4_View::GetSize() const { return _seq->RowCount(); }

void c4_View::SetSize(int rows, int) { _seq->Resize(rows); }

c4_RowRef c4_View::GetAt(int index) const { return c4_RowRef(c4_Cursor(*_seq, index)); }

void c4_View::SetAt(int index, const c4_RowRef& row) { _seq->SetAt(index, &row); }

void c4_View::InsertAt(int index, const c4_RowRef& row, int count) {
  _seq->InsertAt(index, &row, count);
}

void c4_View::RemoveAt(int index, int count) { _seq->RemoveAt(index, count); }

int c4_View::Append(const c4_RowRef& row) {
  int index = GetSize();
  InsertAt(index, row, 1);
  return index;
}

namespace {

// n default rows, then each row of src assigned into place.
void InsertRows(c4_View& dest, int index, const c4_View& src) {
  int n = src.GetSize();
  if (n <= 0) return;
  c4_StandaloneRow empty;
  dest.InsertAt(index, empty, n);
  for (int k = 0; k < n; ++k) dest.SetAt(index + k, src[k]);
}

// Each row of src as one insertion. A view that computes its rows decides
// for itself what an insertion does: a keyed view replaces the row holding
// the key or puts the row at its key's place, other views take no rows at
// all. Default rows assigned afterwards would land wherever those rows went
// (or on rows already there). The position moves on only past rows that
// were added, so that it stays inside the view when rows were replaced.
void InsertEach(c4_View& dest, int index, const c4_View& src) {
  int n = src.GetSize();
  for (int k = 0; k < n; ++k) {
    int before = dest.GetSize();
    if (index > before) index = before;
    dest.InsertAt(index, src[k], 1);
    if (dest.GetSize() > before) ++index;
  }
}

}  // namespace

void c4_View::InsertAt(int index, const c4_View& src) {
  if (src.GetSize() <= 0) return;
  // Only a plain stored sequence keeps rows where they are inserted.
  bool stored = typeid(*_seq) == typeid(c4_HandlerSeq);
  if (MayReadFrom(src._seq, _seq)) {
    // The rows about to be opened would shift (or join) the source's rows:
    // insert a copy taken before anything changes.
    c4_View copy = src.EmptyCopy();
    InsertRows(copy, 0, src);
    if (stored)
      InsertRows(*this, index, copy);
    else
      InsertEach(*this, index, copy);
    return;
  }
  if (stored)
    InsertRows(*this, index, src);
  else
    InsertEach(*this, index, src);
}

int c4_View::NumProperties() const { return _seq->NumHandlers(); }

const c4_Property& c4_View::PropertyAt(int column) const {
  return _seq->NthHandler(column).Property();
}

int c4_View::FindProperty(int propId) const { return _seq->FindProperty(propId); }

int c4_View::FindPropertyByName(const char* name) const {
  if (name == nullptr) name = "";
  int n = NumProperties();
  for (int c = 0; c < n; ++c)
    if (c4_String::CompareCaseless(PropertyAt(c).Name(), name) == 0) return c;
  return -1;
}

int c4_View::AddColumn(const c4_Property& prop) { return _seq->EnsureColumn(prop); }

bool c4_View::GetCellAt(int row, int column, c4_Bytes& out) const {
  c4_Property prop = PropertyAt(column);
  return prop(GetAt(row)).GetData(out);
}

void c4_View::SetCellAt(int row, int column, const c4_Bytes& value) {
  c4_Property prop = PropertyAt(column);
  prop(GetAt(row)).SetData(value);
}

c4_View c4_View::EmptyCopy() const {
  c4_View copy;
  int n = NumProperties();
  for (int c = 0; c < n; ++c) copy.AddColumn(PropertyAt(c));
  return copy;
}

c4_View c4_View::DeepCopy() const {
  c4_View copy = EmptyCopy();
  // Nothing reads from the fresh copy, so no snapshot is needed.
  InsertRows(copy, 0, *this);
  return copy;
}

void c4_View::MoveRowsTo(int from, int count, c4_View& dest, int pos) {
  int size = GetSize();
  if (from < 0 || from > size) return;
  if (count < 0 || from + count > size) count = size - from;
  if (count <= 0) return;
  if (pos < 0 || pos > dest.GetSize()) pos = dest.GetSize();

  // Keep both sequences alive whatever the row moves release.
  c4_View self = *this;
  c4_View target = dest;
  c4_Sequence* src = _seq;
  c4_Sequence* dst = dest._seq;

  c4_StandaloneRow empty;
  int before = dst->RowCount();
  dst->InsertAt(pos, &empty, count);
  // A destination that takes no rows (a read-only derived view) must not
  // make the rows disappear from the source.
  if (dst->RowCount() != before + count) return;
  if (dst == src && pos <= from) from += count;

  // Only plain stored sequences hold their rows in their own handlers (a
  // custom sequence derives from them but computes its cells).
  if (typeid(*src) == typeid(c4_HandlerSeq) && typeid(*dst) == typeid(c4_HandlerSeq) &&
      ColumnsCorrespond(*src, *dst)) {
    c4_HandlerSeq* hs = static_cast<c4_HandlerSeq*>(src);
    c4_HandlerSeq* hd = static_cast<c4_HandlerSeq*>(dst);
    for (int k = 0; k < count; ++k) hs->ExchangeRows(from + k, *hd, pos + k);
  } else {
    // Without column correspondence the rows are copied by property.
    for (int k = 0; k < count; ++k) dst->SetAt(pos + k, c4_Cursor(*src, from + k));
  }
  src->RemoveAt(from, count);
}

const char* c4_View::Description() const { return _seq->Description(); }

c4_Persistence* c4_View::Persist() const { return _seq->Persist(); }

int c4_View::Takes() const { return _seq->Takes(); }

bool c4_View::TakesCell(int row, const c4_Property& prop) const {
  return _seq->TakesCell(row, prop);
}

int c4_View::Compare(const c4_View& view) const {
  if (_seq == view._seq) return 0;
  int na = GetSize();
  int nb = view.GetSize();
  int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    c4_RowRef a = GetAt(i);
    c4_RowRef b = view.GetAt(i);
    if (a != b) return a < b ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}
