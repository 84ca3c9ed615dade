// The handler base class and stored sequences.

#include "engine/handler.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/column.h"
#include "engine/field.h"
#include "engine/persist.h"
#include "engine/typedcell.h"

// ---------------------------------------------------------------------------
// c4_Handler

c4_Handler::c4_Handler(const c4_Property& prop) : _property(prop) {}

c4_Handler::~c4_Handler() {}

void c4_Handler::DefineLayout(int, c4_WalkCursor*) {}

void c4_Handler::SwapByteOrder() {}

void c4_Handler::SaveTo(c4_CommitContext&) {}

void c4_Handler::DefineOldLayout(char, c4_Persistence*) {}

c4_Column* c4_Handler::MemoColumn(int, bool) { return nullptr; }

bool c4_Handler::IsStored() const { return false; }

void c4_Handler::ReleaseColumns() {}

bool c4_Handler::SubviewExists(int) const { return false; }

void c4_Handler::ReadTyped(int index, char type, c4_TypedCell& out) {
  int length = 0;
  const void* p = GetValue(index, &length);
  out.FromBytes(type, p, length);
}

int c4_Handler::DefaultSize(char type) {
  switch (type) {
    case 'D':
    case 'L':
      return 8;
    case 'F':
    case 'I':
      return 4;
    case 'V':
      return (int)sizeof(c4_Sequence*);
    case 'S':
      return 1;
    default:
      return 0;
  }
}

void c4_Handler::DefaultValue(c4_Bytes& out) const {
  static const uint8_t zeros[16] = {0};
  out = c4_Bytes(zeros, DefaultSize(_property.Type()));
}

void c4_Handler::GetValueBytes(int index, c4_Bytes& out, bool copySmall) {
  int length = 0;
  const void* p = GetValue(index, &length);
  out = c4_Bytes(p, length, copySmall && length <= 8);
}

namespace {

// The first n bytes of a value, zero-padded when the value is shorter.
void CopyPrefix(const c4_Bytes& value, void* out, int n) {
  memset(out, 0, (size_t)n);
  int have = value.Size() < n ? value.Size() : n;
  if (have > 0) memcpy(out, value.Contents(), (size_t)have);
}

// The first sizeof(T) bytes of a value as a T: one fixed-size copy for a
// value of the full size (the usual case), zero-padded otherwise.
template <typename T>
T NumberOf(const c4_Bytes& value) {
  T x;
  if (value.Size() >= (int)sizeof x) {
    memcpy(&x, value.Contents(), sizeof x);
  } else {
    CopyPrefix(value, &x, sizeof x);
  }
  return x;
}

// Equal 0, less -1, anything else 1 (for floats: greater or unordered).
template <typename T>
int CompareNumbers(const c4_Bytes& a, const c4_Bytes& b) {
  T x = NumberOf<T>(a);
  T y = NumberOf<T>(b);
  return x == y ? 0 : x < y ? -1 : 1;
}

// Texts up to their first NUL (or the end of their bytes), ASCII letters
// folded to lower case.
int CompareTexts(const c4_Bytes& a, const c4_Bytes& b) {
  const uint8_t* x = a.Contents();
  const uint8_t* y = b.Contents();
  int nx = a.Size();
  int ny = b.Size();
  for (int i = 0;; ++i) {
    unsigned cx = i < nx ? x[i] : 0;
    unsigned cy = i < ny ? y[i] : 0;
    if (cx >= 'A' && cx <= 'Z') cx += 32;
    if (cy >= 'A' && cy <= 'Z') cy += 32;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

// Unsigned bytes over the shorter length; then the shorter value is smaller.
int CompareRaw(const c4_Bytes& a, const c4_Bytes& b) {
  int n = a.Size() < b.Size() ? a.Size() : b.Size();
  int f = n > 0 ? memcmp(a.Contents(), b.Contents(), (size_t)n) : 0;
  if (f != 0) return f < 0 ? -1 : 1;
  return a.Size() == b.Size() ? 0 : (a.Size() < b.Size() ? -1 : 1);
}

int CompareSubviews(const c4_Bytes& a, const c4_Bytes& b) {
  c4_Sequence* x = nullptr;
  c4_Sequence* y = nullptr;
  if (a.Size() == (int)sizeof x) memcpy(&x, a.Contents(), sizeof x);
  if (b.Size() == (int)sizeof y) memcpy(&y, b.Contents(), sizeof y);
  if (x == y) return 0;
  // A null subview reads as an empty view.
  c4_View vx(x);
  c4_View vy(y);
  return vx.Compare(vy);
}

}  // namespace

int c4_Handler::CompareValues(char type, const c4_Bytes& a, const c4_Bytes& b) {
  switch (type) {
    case 'I':
      return CompareNumbers<int32_t>(a, b);
    case 'L':
      return CompareNumbers<int64_t>(a, b);
    case 'F':
      return CompareNumbers<float>(a, b);
    case 'D':
      return CompareNumbers<double>(a, b);
    case 'S':
      return CompareTexts(a, b);
    case 'B':
      return CompareRaw(a, b);
    case 'V':
      return CompareSubviews(a, b);
    default:
      return 0;
  }
}

int c4_Handler::Compare(int index, const c4_Bytes& value) {
  // The value may live in the scratch buffer that the read below reuses,
  // whatever its length, so it is always taken out first; a small local
  // buffer keeps that free of allocation for typical values.
  uint8_t local[128];
  std::vector<uint8_t> large;
  const uint8_t* v = value.Contents();
  int n = value.Size();
  if (n > 0) {
    if (n <= (int)sizeof local) {
      memcpy(local, v, (size_t)n);
      v = local;
    } else {
      large.assign(v, v + n);
      v = large.data();
    }
  }
  c4_Bytes other(v, n);

  int length = 0;
  const void* p = GetValue(index, &length);
  c4_Bytes mine(p, length);
  return CompareValues(_property.Type(), mine, other);
}

void c4_Handler::MoveValue(int from, int to) {
  if (from == to) return;
  c4_Bytes value;
  GetValueBytes(from, value);
  c4_Bytes copy(value.Contents(), value.Size(), true);
  if (_property.Type() == 'V') {
    // Removing the row would let go of the subview before it could be put
    // back, so the new row is made (as a copy) before the old one goes.
    c4_Bytes def;
    DefaultValue(def);
    InsertValues(to, def, 1);
    SetValue(to, copy);
    RemoveValues(from > to ? from + 1 : from, 1);
  } else {
    RemoveValues(from, 1);
    InsertValues(from < to ? to - 1 : to, copy, 1);
  }
}

// ---------------------------------------------------------------------------
// c4_HandlerSeq

namespace {

// The letter whose datafile layout a column of this type uses: letters
// without a handler of their own are stored as integers.
char StoredLayout(char type) {
  switch (type) {
    case 'L':
    case 'F':
    case 'D':
    case 'S':
    case 'B':
    case 'V':
      return type;
    case 'M':
      return 'B';
    default:
      return 'I';
  }
}

}  // namespace

c4_HandlerSeq::c4_HandlerSeq(c4_Persistence* persist)
    : _persist(persist), _field(nullptr), _parent(nullptr), _rowCount(0) {}

c4_HandlerSeq::c4_HandlerSeq(c4_HandlerSeq& owner, c4_Handler* handler)
    : _persist(owner.Persist()),
      _field(owner.FieldOfHandler(handler)),
      _parent(&owner),
      _rowCount(0) {
  for (int i = 0; i < NumFields(); ++i) {
    c4_Field& f = _field->SubField(i);
    c4_Property prop(f.Type(), f.Name());
    AppendHandler(MakeHandler(prop));
  }
}

c4_HandlerSeq::~c4_HandlerSeq() {
  bool root = _parent == this;
  c4_Persistence* persist = _persist;

  if (root && persist != nullptr) {
    // The commit may take views on this sequence; the extra count keeps
    // their release from deleting it a second time.
    IncRef();
    persist->RunAutoCommit();
  }

  CutFromParent();
  CutFromStorage(true);

  for (int c = NumHandlers(); --c >= 0;) delete &NthHandler(c);
  _handlers.SetSize(0);
  ForgetColumnMap();

  if (root) {
    delete _field;
    _field = nullptr;
    delete persist;
  }
}

int c4_HandlerSeq::RowCount() const { return _rowCount; }

void c4_HandlerSeq::SetRowCount(int rows) { _rowCount = rows; }

int c4_HandlerSeq::NumHandlers() const { return _handlers.GetSize(); }

c4_Handler& c4_HandlerSeq::NthHandler(int column) const {
  return *(c4_Handler*)_handlers.GetAt(column);
}

const c4_Sequence* c4_HandlerSeq::HandlerOwner(int) const { return this; }

int c4_HandlerSeq::AppendHandler(c4_Handler* handler) { return _handlers.Append(handler); }

c4_Handler* c4_HandlerSeq::MakeHandler(const c4_Property& prop) {
  return CreateFormatHandler(prop, *this);
}

const char* c4_HandlerSeq::Description() {
  if (_field == nullptr) return nullptr;
  // Each field's own text, so that a recursive subview describes its
  // columns rather than printing as "^".
  std::string text;
  for (int i = 0; i < NumFields(); ++i) {
    if (i > 0) text += ',';
    c4_String one = FieldAt(i).Text(false);
    text.append(one.Data(), (size_t)one.GetLength());
  }
  size_t n = text.size();
  uint8_t* p = ScratchBuffer().AllocateBuffer((int)n + 1);
  memcpy(p, text.data(), n);
  p[n] = 0;
  return (const char*)p;
}

c4_Persistence* c4_HandlerSeq::Persist() const { return _persist; }

int c4_HandlerSeq::NumFields() const { return _field != nullptr ? _field->NumSubFields() : 0; }

c4_Field& c4_HandlerSeq::FieldAt(int index) const { return _field->SubField(index); }

c4_Field* c4_HandlerSeq::FieldOfHandler(const c4_Handler* handler) const {
  int n = NumFields() < NumHandlers() ? NumFields() : NumHandlers();
  for (int i = 0; i < n; ++i)
    if (&NthHandler(i) == handler) return &FieldAt(i);
  return nullptr;
}

char c4_HandlerSeq::ColumnType(int column) const { return NthHandler(column).Property().Type(); }

bool c4_HandlerSeq::IsSubviewColumn(int column) const { return ColumnType(column) == 'V'; }

c4_HandlerSeq& c4_HandlerSeq::SubviewAt(int column, int row) const {
  int length = 0;
  const void* p = NthHandler(column).GetValue(row, &length);
  c4_HandlerSeq* sub;
  memcpy(&sub, p, sizeof sub);
  return *sub;
}

void c4_HandlerSeq::MakeRoot() {
  if (_parent == this) delete _field;
  _rowCount = 1;
  _field = c4_Field::FromDescription("");
  _parent = this;
}

void c4_HandlerSeq::InsertHandler(int column, c4_Handler* handler) {
  _handlers.InsertAt(column, handler, 1);
}

void c4_HandlerSeq::RemoveHandler(int column) { _handlers.RemoveAt(column, 1); }

void c4_HandlerSeq::ReshapeToEmpty(bool remove) {
  const char* text = "[]";
  c4_Field empty(text);
  Reshape(empty, remove);
}

void c4_HandlerSeq::Reshape(c4_Field& field, bool remove) {
  // Every nested sequence must be loaded under the layout it was stored
  // with before the columns move.
  for (int c = 0; c < NumHandlers(); ++c) {
    if (!IsSubviewColumn(c)) continue;
    c4_Handler& h = NthHandler(c);
    for (int r = 0; r < RowCount(); ++r)
      if (h.SubviewExists(r)) SubviewAt(c, r);
  }

  for (int j = 0; j < field.NumSubFields(); ++j) {
    c4_Field& sf = field.SubField(j);
    c4_Property prop(sf.Type(), sf.Name());
    int k = FindProperty(prop.GetId());
    if (k >= 0 && k < j) continue;  // cannot happen: names in a list are distinct
    if (k != j) {
      if (k < 0) {
        c4_Handler* h = MakeHandler(prop);
        InsertHandler(j, h);
        h->DefineLayout(RowCount(), nullptr);
      } else {
        c4_Handler* h = &NthHandler(k);
        InsertHandler(j, h);
        RemoveHandler(k + 1);
      }
      ForgetColumnMap();
    }
    char have = ColumnType(j);
    if (StoredLayout(have) != StoredLayout(sf.Type())) sf.AdoptType(have);
  }

  c4_Field* old = _field;
  _field = remove ? nullptr : &field;

  for (int k = 0; k < NumHandlers(); ++k) {
    if (!IsSubviewColumn(k)) continue;
    c4_Handler& h = NthHandler(k);
    for (int r = 0; r < RowCount(); ++r) {
      if (!h.SubviewExists(r)) continue;
      c4_HandlerSeq& sub = SubviewAt(k, r);
      if (k < NumFields())
        sub.Reshape(FieldAt(k), false);
      else if (sub._field != nullptr)
        sub.ReshapeToEmpty(true);
    }
  }

  if (_parent == this && old != &field) delete old;
}

void c4_HandlerSeq::CutFromParent() {
  if (_field != nullptr) {
    const char* text = "[]";
    c4_Field empty(text);
    Reshape(empty, false);
  }
  _field = nullptr;
  _parent = nullptr;
}

void c4_HandlerSeq::CutFromStorage(bool all) {
  if (_persist == nullptr) return;
  int limit = all ? 0 : NumFields();
  for (int c = NumHandlers(); --c >= 0;) {
    // A stored subview handler that goes cuts the subviews it made as it
    // goes; rows whose sub-walks were never parsed are left unparsed.
    const bool goes = c >= limit && NthHandler(c).IsStored();
    if (IsSubviewColumn(c) && !goes) {
      c4_Handler& h = NthHandler(c);
      for (int r = 0; r < RowCount(); ++r)
        if (h.SubviewExists(r)) SubviewAt(c, r).CutFromStorage(all);
    }
    if (goes) {
      delete &NthHandler(c);
      RemoveHandler(c);
      ForgetColumnMap();
    }
  }
  if (all) _persist = nullptr;
}

int c4_HandlerSeq::Depth() const {
  int depth = 0;
  const c4_HandlerSeq* s = this;
  while (s->_parent != nullptr && s->_parent != s && depth <= kMaxNesting) {
    s = s->_parent;
    ++depth;
  }
  return depth;
}

// The walk of one sequence (a prefix, with selfDescribing the description,
// the row count, then each field's entries): docs/datafile.md ("Walks").
void c4_HandlerSeq::LoadStructure(c4_WalkCursor* walk, bool selfDescribing) {
  if (walk == nullptr || walk->damaged) return;
  if (Depth() > kMaxNesting) {
    walk->Damage();
    return;
  }

  c4_Column::DecodeNumber(*walk);  // prefix, always 0
  if (walk->damaged) return;

  if (selfDescribing) {
    int32_t n = c4_Column::DecodeNumber(*walk);
    if (walk->damaged) return;
    if (n < 0 || n > walk->end - walk->pos) {
      walk->Damage();
      return;
    }
    if (n > 0) {
      c4_String text((const char*)walk->pos, n);
      walk->pos += n;
      // Only a root owns a definition tree of its own.
      if (IsRoot()) {
        c4_Field* field = c4_Field::FromDescription(text);
        Reshape(*field, false);
      }
    }
  }

  int32_t rows = c4_Column::DecodeNumber(*walk);
  if (walk->damaged) return;
  if (rows < 0) {
    walk->Damage();
    return;
  }
  if (rows == 0) return;
  if (!AdmitLoadedRows(rows)) {
    walk->Damage();
    return;
  }

  SetRowCount(rows);
  int n = NumFields() < NumHandlers() ? NumFields() : NumHandlers();
  for (int i = 0; i < n && !walk->damaged; ++i) NthHandler(i).DefineLayout(rows, walk);

  if (walk->damaged) {
    // What could not be read is not shown: the sequence stays empty. A root
    // keeps its one row, on which every top-level view hangs.
    const int kept = IsRoot() ? 1 : 0;
    SetRowCount(kept);
    for (int i = 0; i < n; ++i) NthHandler(i).DefineLayout(kept, nullptr);
  }
}

bool c4_HandlerSeq::AdmitLoadedRows(int32_t rows) const {
  if (_persist == nullptr) return true;
  if (!_persist->AdmitRows(rows)) return false;
  int subviews = 0;
  const int n = NumFields() < NumHandlers() ? NumFields() : NumHandlers();
  for (int i = 0; i < n; ++i)
    if (IsSubviewColumn(i)) ++subviews;
  return _persist->AdmitSubviews((int64_t)rows * subviews);
}

void c4_HandlerSeq::LoadOldStructure() {
  int n = NumFields() < NumHandlers() ? NumFields() : NumHandlers();
  for (int i = 0; i < n; ++i) NthHandler(i).DefineOldLayout(FieldAt(i).OrigType(), _persist);
}

void c4_HandlerSeq::SwapAllByteOrders() {
  for (int c = 0; c < NumHandlers(); ++c) NthHandler(c).SwapByteOrder();
}

void c4_HandlerSeq::ReleaseAllColumns() {
  int n = NumFields() < NumHandlers() ? NumFields() : NumHandlers();
  for (int i = 0; i < n; ++i) NthHandler(i).ReleaseColumns();
}

void c4_HandlerSeq::ExchangeRows(int pos, c4_HandlerSeq& other, int position) {
  int n = NumHandlers() < other.NumHandlers() ? NumHandlers() : other.NumHandlers();
  for (int c = 0; c < n; ++c) {
    c4_Handler& h1 = NthHandler(c);
    c4_Handler& h2 = other.NthHandler(c);
    bool v1 = h1.Property().Type() == 'V';
    bool v2 = h2.Property().Type() == 'V';
    if (v1 != v2) continue;

    if (!v1) {
      c4_Bytes a, b;
      h1.GetValueBytes(pos, a);
      c4_Bytes ca(a.Contents(), a.Size(), true);
      h2.GetValueBytes(position, b);
      c4_Bytes cb(b.Contents(), b.Size(), true);
      h1.SetValue(pos, cb);
      h2.SetValue(position, ca);
      continue;
    }

    if (_persist != other._persist) {
      // A nested sequence cannot change storages: its columns read from
      // the storage it was loaded from. The contents are copied instead,
      // through an in-memory copy, since replacing a subview lets go of it.
      c4_View t1 = c4_View(&SubviewAt(c, pos)).DeepCopy();
      c4_Sequence* s1 = t1.Sequence();
      c4_Sequence* s2 = &other.SubviewAt(c, position);
      h1.SetValue(pos, c4_Bytes(&s2, sizeof s2));
      h2.SetValue(position, c4_Bytes(&s1, sizeof s1));
      continue;
    }

    int n1 = 0, n2 = 0;
    c4_HandlerSeq** e1 = (c4_HandlerSeq**)h1.GetValue(pos, &n1);
    c4_HandlerSeq** e2 = (c4_HandlerSeq**)h2.GetValue(position, &n2);
    std::swap(*e1, *e2);

    c4_HandlerSeq& t1 = SubviewAt(c, pos);
    c4_HandlerSeq& t2 = other.SubviewAt(c, position);
    t1._parent = this;
    t2._parent = &other;
    if (c < NumFields())
      t1.Reshape(FieldAt(c), false);
    else if (t1._field != nullptr)
      t1.ReshapeToEmpty(true);
    if (c < other.NumFields())
      t2.Reshape(other.FieldAt(c), false);
    else if (t2._field != nullptr)
      t2.ReshapeToEmpty(true);
  }
}
