// Sequences, derived sequences and the change notification protocol.

#include <atomic>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/check.h"
#include "engine/handler.h"
#include "engine/typedcell.h"
#include "engine/view.h"

#ifdef VARNEL_CHECKS
#include <mutex>
#include <unordered_set>
#endif

namespace {

#ifdef VARNEL_CHECKS
// Every sequence in existence, so that checks can tell a sequence pointer
// handed in as cell bytes from other bytes. Never destroyed: sequences held
// by statics go after any static set would.
std::mutex& LiveMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unordered_set<const c4_Sequence*>& LiveSequences() {
  static auto* live = new std::unordered_set<const c4_Sequence*>;
  return *live;
}
#endif

// A subview column holds sequence pointers; any other column holds plain
// bytes. Values never cross between the two kinds.
bool SameKind(char a, char b) { return (a == 'V') == (b == 'V'); }

// Moves whenever the columns of a live sequence are inserted, moved or
// removed; sequences of every thread share it, each thread reading only
// whether it moved.
std::atomic<unsigned> columnLayoutStamp{0};

}  // namespace

// ---------------------------------------------------------------------------
// c4_Sequence

c4_Sequence::c4_Sequence()
    : _refCount(0),
      _dependents(nullptr),
      _columnMapSize(0),
      _columnMap(nullptr),
      _columnMapStamp(ColumnLayoutStamp()),
      _scratch(nullptr){VARNEL_CHECKS_ONLY({
        std::lock_guard<std::mutex> hold(LiveMutex());
        LiveSequences().insert(this);
      })}

      c4_Sequence::~c4_Sequence() {
  VARNEL_CHECKS_ONLY({
    std::lock_guard<std::mutex> hold(LiveMutex());
    LiveSequences().erase(this);
  })
  ClearColumnMap();
  delete _scratch;
  delete _dependents;
}

bool c4_Sequence::IsLive(const c4_Sequence* seq) {
#ifdef VARNEL_CHECKS
  std::lock_guard<std::mutex> hold(LiveMutex());
  return LiveSequences().count(seq) != 0;
#else
  (void)seq;
  return true;
#endif
}

void c4_Sequence::DecRef() {
  if (--_refCount == 0) delete this;
}

namespace {

// The other row's value for a handler's property. A column of the same name
// that holds subviews on one side and plain values on the other has no
// comparable value: its bytes would be read as a sequence pointer.
bool OtherCell(c4_Cursor other, const c4_Handler& h, c4_Bytes& out) {
  int col = other._seq->FindProperty(h.PropId());
  if (col < 0) return false;
  bool mineIsView = h.Property().Type() == 'V';
  bool otherIsView = other._seq->NthHandler(col).Property().Type() == 'V';
  if (mineIsView != otherIsView) return false;
  return other._seq->GetCell(other._index, h.PropId(), out);
}

}  // namespace

int c4_Sequence::Compare(int index, c4_Cursor other) const {
  c4_Bytes data;
  for (int col = 0; col < NumHandlers(); ++col) {
    c4_Handler& h = NthHandler(col);
    int m = IndexIn(index, HandlerOwner(col));
    if (!OtherCell(other, h, data)) h.DefaultValue(data);
    int f;
    if (m >= 0) {
      f = h.Compare(m, data);
    } else {
      // No row of the handler's owner stands behind this row.
      c4_Bytes def;
      h.DefaultValue(def);
      f = c4_Handler::CompareValues(h.Property().Type(), def, data);
    }
    if (f != 0) return f;
  }
  return 0;
}

bool c4_Sequence::NarrowSearch(c4_Cursor, int&, int&) { return true; }

int c4_Sequence::IndexIn(int index, const c4_Sequence* owner) const {
  return owner == this ? index : -1;
}

const char* c4_Sequence::Description() { return nullptr; }

c4_Persistence* c4_Sequence::Persist() const { return nullptr; }

int c4_Sequence::Takes() { return kTakesCells | kTakesRows; }

bool c4_Sequence::TakesCell(int, const c4_Property&) { return true; }

int c4_Sequence::CellSize(int index, int propId) {
  int col = FindProperty(propId);
  return col < 0 ? -1 : NthHandler(col).ValueSize(index);
}

bool c4_Sequence::GetCell(int index, int propId, c4_Bytes& out) {
  int col = FindProperty(propId);
  if (col < 0) return false;
  NthHandler(col).GetValueBytes(index, out, false);
  return true;
}

void c4_Sequence::SetCell(int index, const c4_Property& prop, const c4_Bytes& value) {
  int col = EnsureColumn(prop);
  if (col < 0) return;
  c4_Handler& h = NthHandler(col);
  // A write through a property of the other kind (a subview written as
  // bytes, or bytes written as a subview) would hand a column something it
  // cannot interpret.
  char type = h.Property().Type();
  if (!SameKind(type, prop.Type())) return;
  if (type == 'V' && value.Size() != 0 && value.Size() != (int)sizeof(c4_Sequence*)) return;

  c4_Notifier change(this);
  if (GetDependencies() != nullptr) change.StartSetCell(index, prop.GetId(), value);

  if (value.Size() == 0) {
    c4_Bytes def;
    h.DefaultValue(def);
    h.SetValue(index, def);
  } else {
    h.SetValue(index, value);
  }
}

c4_Notifier* c4_Sequence::BeforeChange(c4_Notifier&) { return nullptr; }

void c4_Sequence::AfterChange(c4_Notifier&) {}

void c4_Sequence::AddDependent(c4_DerivedSeq* dep) {
  IncRef();
  if (_dependents == nullptr) _dependents = new c4_PtrArray;
  _dependents->Append(dep);
}

void c4_Sequence::RemoveDependent(c4_DerivedSeq* dep) {
  if (_dependents != nullptr) {
    int n = _dependents->GetSize();
    for (int i = 0; i < n; ++i) {
      if (_dependents->GetAt(i) == dep) {
        _dependents->SetAt(i, _dependents->GetAt(n - 1));
        _dependents->SetSize(n - 1);
        break;
      }
    }
    if (_dependents->GetSize() == 0) {
      delete _dependents;
      _dependents = nullptr;
    }
  }
  DecRef();
}

void c4_Sequence::ReadTyped(int index, int column, c4_TypedCell& out) {
  c4_Handler& h = NthHandler(column);
  char type = h.Property().Type();
  // The rows of derived sequences are rows of the handler's owner, as
  // their GetCell finds them.
  const c4_Sequence* owner = HandlerOwner(column);
  int m = owner == this ? index : IndexIn(index, owner);
  if (m < 0) {
    out.Empty(type);
    return;
  }
  h.ReadTyped(m, type, out);
}

int c4_Sequence::FindProperty(int propId) {
  // The columns of a sequence this one is derived from may have moved.
  unsigned stamp = ColumnLayoutStamp();
  if (stamp != _columnMapStamp) {
    ClearColumnMap();
    _columnMapStamp = stamp;
  }
  if (propId >= 0 && propId < _columnMapSize && _columnMap[propId] >= 0) return _columnMap[propId];

  int col = NumHandlers();
  while (--col >= 0)
    if (NthHandler(col).PropId() == propId) break;
  // Misses are not cached: the column may appear later.
  if (col < 0 || propId < 0) return col;

  if (propId >= _columnMapSize) {
    int n = (propId / 8 + 1) * 8;
    short* map = new short[n];
    for (int i = 0; i < n; ++i) map[i] = i < _columnMapSize ? _columnMap[i] : -1;
    delete[] _columnMap;
    _columnMap = map;
    _columnMapSize = n;
  }
  _columnMap[propId] = (short)col;
  return col;
}

int c4_Sequence::EnsureColumn(const c4_Property& prop) {
  int col = FindProperty(prop.GetId());
  if (col >= 0) return col;

  c4_Handler* h = MakeHandler(prop);
  if (h == nullptr) return -1;
  col = AppendHandler(h);
  if (col >= 0 && RowCount() > 0) {
    c4_Bytes def;
    h->DefaultValue(def);
    h->InsertValues(0, def, RowCount());
  }
  return col;
}

int c4_Sequence::PropIdAt(int column) const { return NthHandler(column).PropId(); }

void c4_Sequence::ForgetColumnMap() {
  ClearColumnMap();
  // A sequence being destroyed has no dependents left to tell.
  if (_refCount > 0) {
    _columnMapStamp = columnLayoutStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  }
}

unsigned c4_Sequence::ColumnLayoutStamp() {
  return columnLayoutStamp.load(std::memory_order_relaxed);
}

void c4_Sequence::ClearColumnMap() {
  delete[] _columnMap;
  _columnMap = nullptr;
  _columnMapSize = 0;
}

c4_Bytes& c4_Sequence::ScratchBuffer() {
  if (_scratch == nullptr) _scratch = new c4_Bytes;
  return *_scratch;
}

void c4_Sequence::Resize(int rows) {
  if (rows < 0) rows = 0;
  if (NumHandlers() == 0) {
    SetRowCount(rows);
    return;
  }
  int n = RowCount();
  if (rows < n) {
    RemoveAt(rows, n - rows);
  } else if (rows > n) {
    c4_StandaloneRow empty;
    InsertAt(n, &empty, rows - n);
  }
}

void c4_Sequence::InsertRowValues(int index, const int* cols, const c4_Bytes* values, int count) {
  int nc = NumHandlers();
  if (GetDependencies() != nullptr || typeid(*this) != typeid(c4_HandlerSeq)) {
    // Derived views follow the change as the two steps it stands for.
    c4_StandaloneRow empty;
    InsertAt(index, &empty, 1);
    for (int k = 0; k < count; ++k) {
      if (cols[k] >= 0 && cols[k] < nc) SetCell(index, NthHandler(cols[k]).Property(), values[k]);
    }
    return;
  }
  // The entry that fills each column, found once: a small row keeps the
  // map on the stack.
  const int kLocal = 32;
  int local[kLocal];
  std::vector<int> more;
  int* given = local;
  if (nc > kLocal) {
    more.assign((size_t)nc, -1);
    given = more.data();
  } else {
    for (int c = 0; c < nc; ++c) local[c] = -1;
  }
  for (int k = 0; k < count; ++k) {
    if (cols[k] >= 0 && cols[k] < nc) given[cols[k]] = k;
  }
  SetRowCount(RowCount() + 1);
  c4_Bytes def;
  for (int c = 0; c < nc; ++c) {
    c4_Handler& h = NthHandler(c);
    const c4_Bytes* value = given[c] >= 0 ? &values[given[c]] : nullptr;
    // An empty value stands for the default, as SetCell has it.
    if (value != nullptr && value->Size() == 0) value = nullptr;
    if (h.Property().Type() == 'V') {
      // A subview cell is made empty and then given its copy.
      h.DefaultValue(def);
      h.InsertValues(index, def, 1);
      if (value != nullptr && value->Size() == (int)sizeof(c4_Sequence*)) h.SetValue(index, *value);
      continue;
    }
    if (value == nullptr) {
      h.DefaultValue(def);
      value = &def;
    }
    h.InsertValues(index, *value, 1);
  }
}

namespace {

// The value of column i of sequence s at the row that cursor src names, as
// an own copy: the source may share its handlers (or its scratch buffer)
// with the sequence about to be changed.
void FetchSourceValue(c4_Sequence* s, int i, int srcIndex, c4_Bytes& out) {
  c4_Handler& h = s->NthHandler(i);
  int r = s->IndexIn(srcIndex, s->HandlerOwner(i));
  c4_Bytes value;
  if (r >= 0)
    h.GetValueBytes(r, value, false);
  else
    h.DefaultValue(value);
  out = c4_Bytes(value.Contents(), value.Size(), true);
}

}  // namespace

void c4_Sequence::InsertAt(int index, c4_Cursor row, int count) {
  if (count <= 0) return;
  c4_Notifier change(this);
  if (GetDependencies() != nullptr) change.StartInsertRows(index, row, count);

  c4_Sequence* s = row._seq;
  int ns = s->NumHandlers();

  // The columns are resolved before the row count changes, so that a column
  // added here gets defaults for the existing rows only.
  std::vector<int> target((size_t)ns, -1);
  for (int i = 0; i < ns; ++i) {
    const c4_Property& prop = s->NthHandler(i).Property();
    int c = EnsureColumn(prop);
    if (c >= 0 && SameKind(NthHandler(c).Property().Type(), prop.Type())) target[(size_t)i] = c;
  }

  SetRowCount(RowCount() + count);

  int nc = NumHandlers();
  std::vector<bool> filled((size_t)nc, false);
  c4_Bytes data;
  for (int i = 0; i < ns; ++i) {
    int c = target[(size_t)i];
    // A source with two columns of one property fills the target once.
    if (c < 0 || c >= nc || filled[(size_t)c]) continue;
    filled[(size_t)c] = true;
    c4_Handler& h = NthHandler(c);
    FetchSourceValue(s, i, row._index, data);
    if (h.Property().Type() == 'V') {
      c4_Bytes def;
      h.DefaultValue(def);
      h.InsertValues(index, def, count);
      for (int j = 0; j < count; ++j) h.SetValue(index + j, data);
    } else {
      h.InsertValues(index, data, count);
    }
  }

  // Every column the source row does not supply gets its default.
  for (int c = 0; c < nc; ++c) {
    if (filled[(size_t)c]) continue;
    c4_Handler& h = NthHandler(c);
    c4_Bytes def;
    h.DefaultValue(def);
    h.InsertValues(index, def, count);
  }
}

void c4_Sequence::RemoveAt(int index, int count) {
  if (count <= 0) return;
  c4_Notifier change(this);
  if (GetDependencies() != nullptr) change.StartRemoveRows(index, count);

  SetRowCount(RowCount() - count);
  for (int c = 0; c < NumHandlers(); ++c) NthHandler(c).RemoveValues(index, count);
}

void c4_Sequence::MoveRow(int from, int to) {
  c4_Notifier change(this);
  if (GetDependencies() != nullptr) change.StartMoveRow(from, to);

  for (int c = 0; c < NumHandlers(); ++c) NthHandler(c).MoveValue(from, to);
}

void c4_Sequence::SetAt(int index, c4_Cursor src) {
  c4_Notifier change(this);
  if (GetDependencies() != nullptr) change.StartSetRow(index, src);

  c4_Sequence* s = src._seq;
  int ns = s->NumHandlers();
  std::vector<bool> filled;
  c4_Bytes data;
  for (int i = 0; i < ns; ++i) {
    const c4_Property& prop = s->NthHandler(i).Property();
    int c = EnsureColumn(prop);
    if (c < 0) continue;
    if ((int)filled.size() < NumHandlers()) filled.resize((size_t)NumHandlers(), false);
    if (filled[(size_t)c]) continue;
    c4_Handler& h = NthHandler(c);
    if (!SameKind(h.Property().Type(), prop.Type())) continue;
    filled[(size_t)c] = true;
    FetchSourceValue(s, i, src._index, data);
    h.SetValue(index, data);
  }

  int nc = NumHandlers();
  filled.resize((size_t)nc, false);
  for (int c = 0; c < nc; ++c) {
    if (filled[(size_t)c]) continue;
    c4_Handler& h = NthHandler(c);
    c4_Bytes def;
    h.DefaultValue(def);
    h.SetValue(index, def);
  }
}

// ---------------------------------------------------------------------------
// c4_DerivedSeq

c4_DerivedSeq::c4_DerivedSeq(c4_Sequence& base) : _seq(base) { _seq.AddDependent(this); }

c4_DerivedSeq::~c4_DerivedSeq() { _seq.RemoveDependent(this); }

int c4_DerivedSeq::IndexIn(int index, const c4_Sequence* owner) const {
  return owner == this ? index : _seq.IndexIn(index, owner);
}

int c4_DerivedSeq::RowCount() const { return _seq.RowCount(); }

int c4_DerivedSeq::NumHandlers() const { return _seq.NumHandlers(); }

c4_Handler& c4_DerivedSeq::NthHandler(int column) const { return _seq.NthHandler(column); }

const c4_Sequence* c4_DerivedSeq::HandlerOwner(int column) const {
  return _seq.HandlerOwner(column);
}

int c4_DerivedSeq::AppendHandler(c4_Handler* handler) { return _seq.AppendHandler(handler); }

c4_Handler* c4_DerivedSeq::MakeHandler(const c4_Property& prop) { return _seq.MakeHandler(prop); }

void c4_DerivedSeq::SetRowCount(int rows) { _seq.SetRowCount(rows); }

// Rows and cells are the base's, row for row.
int c4_DerivedSeq::Takes() { return _seq.Takes(); }

bool c4_DerivedSeq::TakesCell(int index, const c4_Property& prop) {
  return _seq.TakesCell(index, prop);
}

c4_Notifier* c4_DerivedSeq::BeforeChange(c4_Notifier& change) {
  if (GetDependencies() == nullptr) return nullptr;

  c4_Notifier* next = new c4_Notifier(this);
  switch (change._kind) {
    case c4_Notifier::NotifySetRow:
      next->StartSetRow(change._index, *change._cursor);
      break;
    case c4_Notifier::NotifyInsertRows:
      next->StartInsertRows(change._index, *change._cursor, change._count);
      break;
    case c4_Notifier::NotifyRemoveRows:
      next->StartRemoveRows(change._index, change._count);
      break;
    case c4_Notifier::NotifyMoveRow:
      next->StartMoveRow(change._index, change._count);
      break;
    case c4_Notifier::NotifySetCell:
      next->StartSetCell(change._index, change._propId, *change._value);
      break;
    default:
      break;
  }
  return next;
}

// ---------------------------------------------------------------------------
// c4_Notifier

c4_Notifier::c4_Notifier(c4_Sequence* origin)
    : _origin(origin),
      _chain(nullptr),
      _next(nullptr),
      _kind(NotifyNone),
      _index(0),
      _propId(0),
      _count(0),
      _cursor(nullptr),
      _value(nullptr) {}

c4_Notifier::~c4_Notifier() {
  if (_kind != NotifyNone && _origin->GetDependencies() != nullptr) {
    // The list is fetched again on every step: a dependent may go away
    // while it is being told.
    for (int i = 0;; ++i) {
      c4_PtrArray* deps = _origin->GetDependencies();
      if (deps == nullptr || i >= deps->GetSize()) break;
      c4_DerivedSeq* dep = (c4_DerivedSeq*)deps->GetAt(i);
      dep->AfterChange(*this);
      if (_chain != nullptr && _chain->_origin == dep) {
        c4_Notifier* sub = _chain;
        _chain = sub->_next;
        sub->_next = nullptr;
        delete sub;  // delivers it to dep's own dependents
      }
    }
  }
  // Whatever the list changes left undelivered is still owned here.
  while (_chain != nullptr) {
    c4_Notifier* sub = _chain;
    _chain = sub->_next;
    sub->_next = nullptr;
    delete sub;
  }
}

void c4_Notifier::CollectDependents() {
  c4_PtrArray* deps = _origin->GetDependencies();
  if (deps == nullptr) return;
  c4_Notifier* tail = nullptr;
  for (int i = 0; i < deps->GetSize(); ++i) {
    c4_Notifier* sub = ((c4_DerivedSeq*)deps->GetAt(i))->BeforeChange(*this);
    if (sub == nullptr) continue;
    if (tail == nullptr)
      _chain = sub;
    else
      tail->_next = sub;
    tail = sub;
  }
}

void c4_Notifier::StartSetRow(int index, const c4_Cursor& cursor) {
  _kind = NotifySetRow;
  _index = index;
  _cursor = &cursor;
  CollectDependents();
}

void c4_Notifier::StartInsertRows(int index, const c4_Cursor& cursor, int count) {
  _kind = NotifyInsertRows;
  _index = index;
  _cursor = &cursor;
  _count = count;
  CollectDependents();
}

void c4_Notifier::StartRemoveRows(int index, int count) {
  _kind = NotifyRemoveRows;
  _index = index;
  _count = count;
  CollectDependents();
}

void c4_Notifier::StartMoveRow(int from, int to) {
  _kind = NotifyMoveRow;
  _index = from;
  _count = to;
  CollectDependents();
}

void c4_Notifier::StartSetCell(int index, int propId, const c4_Bytes& value) {
  _kind = NotifySetCell;
  _index = index;
  _propId = propId;
  _value = &value;
  CollectDependents();
}
