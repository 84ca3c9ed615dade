// Properties and their process-wide registry, cursors, rows, standalone
// rows and cell references.

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/handler.h"
#include "engine/view.h"

// ---------------------------------------------------------------------------
// The registry: names and use counts indexed by property id, under the one
// lock of the engine. Created on first use and kept until the process ends.

namespace {

// Never destroyed: properties held in static objects are released while
// the process exits, in no particular order relative to this function's
// statics.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

struct Registry {
  c4_StringArray names;
  c4_DWordArray counts;
};

// Only called with the lock held.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

int RegisterName(const char* name) {
  if (name == nullptr) name = "";
  c4_ThreadLock::Hold hold;
  Registry& reg = TheRegistry();

  int n = reg.names.GetSize();
  int id = n;
  // The most recently added names are the likeliest to be looked up again.
  while (--id >= 0) {
    const char* s = reg.names.GetAt(id);
    if (((s[0] ^ name[0]) & ~0x20) == 0 && c4_String::CompareCaseless(s, name) == 0) break;
  }

  if (id < 0) {
    for (id = 0; id < n; ++id)
      if (reg.counts.GetAt(id) == 0) break;
    if (id == n) {
      if (n >= c4_Property::kMaxIds) throw std::length_error("too many property names");
      reg.names.SetSize(n + 1);
      reg.counts.SetSize(n + 1);
    }
    reg.counts.SetAt(id, 0);
    reg.names.SetAt(id, name);
  }

  reg.counts.ElementAt(id) += 1;
  return id;
}

}  // namespace

c4_ThreadLock::Hold::Hold() { RegistryMutex().lock(); }

c4_ThreadLock::Hold::~Hold() { RegistryMutex().unlock(); }

// ---------------------------------------------------------------------------
// c4_Property

c4_Property::c4_Property(char type, const char* name) : _id(0), _type(type) {
  _id = (short)RegisterName(name);
}

c4_Property::c4_Property(const c4_Property& prop) : _id(prop._id), _type(prop._type) {
  c4_ThreadLock::Hold hold;
  TheRegistry().counts.ElementAt(_id) += 1;
}

c4_Property::~c4_Property() {
  c4_ThreadLock::Hold hold;
  TheRegistry().counts.ElementAt(_id) -= 1;
}

c4_Property& c4_Property::operator=(const c4_Property& prop) {
  {
    c4_ThreadLock::Hold hold;
    Registry& reg = TheRegistry();
    // Source first, so that self-assignment never passes through a count
    // of 0.
    reg.counts.ElementAt(prop._id) += 1;
    reg.counts.ElementAt(_id) -= 1;
  }
  _id = prop._id;
  _type = prop._type;
  return *this;
}

const char* c4_Property::Name() const {
  c4_ThreadLock::Hold hold;
  return TheRegistry().names.GetAt(_id);
}

c4_Reference c4_Property::operator()(const c4_RowRef& row) const {
  return c4_Reference(row, *this);
}

c4_IntRef c4_IntProp::operator()(const c4_RowRef& row) const {
  return c4_IntRef(c4_Reference(row, *this));
}

c4_StandaloneRow c4_IntProp::AsRow(long v) const {
  c4_StandaloneRow row;
  (*this)(row) = (int32_t)v;
  return row;
}

c4_StandaloneRow c4_IntProp::operator[](long v) const { return AsRow(v); }

c4_LongRef c4_LongProp::operator()(const c4_RowRef& row) const {
  return c4_LongRef(c4_Reference(row, *this));
}

c4_FloatRef c4_FloatProp::operator()(const c4_RowRef& row) const {
  return c4_FloatRef(c4_Reference(row, *this));
}

c4_DoubleRef c4_DoubleProp::operator()(const c4_RowRef& row) const {
  return c4_DoubleRef(c4_Reference(row, *this));
}

c4_StringRef c4_StringProp::operator()(const c4_RowRef& row) const {
  return c4_StringRef(c4_Reference(row, *this));
}

c4_StandaloneRow c4_StringProp::AsRow(const char* s) const {
  c4_StandaloneRow row;
  (*this)(row) = s;
  return row;
}

c4_StandaloneRow c4_StringProp::operator[](const char* s) const { return AsRow(s); }

c4_BytesRef c4_BytesProp::operator()(const c4_RowRef& row) const {
  return c4_BytesRef(c4_Reference(row, *this));
}

c4_ViewRef c4_ViewProp::operator()(const c4_RowRef& row) const {
  return c4_ViewRef(c4_Reference(row, *this));
}

// ---------------------------------------------------------------------------
// Cursors and rows

c4_RowRef c4_Cursor::operator*() const { return c4_RowRef(*this); }

c4_RowRef& c4_RowRef::operator=(const c4_RowRef& src) {
  if (_cursor != src._cursor) _cursor._seq->SetAt(_cursor._index, src._cursor);
  return *this;
}

c4_View c4_RowRef::Container() const { return c4_View(_cursor._seq); }

bool operator==(const c4_RowRef& a, const c4_RowRef& b) {
  c4_Cursor ca = &a;
  return ca._seq->Compare(ca._index, &b) == 0;
}

bool operator!=(const c4_RowRef& a, const c4_RowRef& b) { return !(a == b); }

bool operator<(const c4_RowRef& a, const c4_RowRef& b) {
  c4_Cursor ca = &a;
  return ca._seq->Compare(ca._index, &b) < 0;
}

bool operator>(const c4_RowRef& a, const c4_RowRef& b) {
  c4_Cursor ca = &a;
  return ca._seq->Compare(ca._index, &b) > 0;
}

bool operator<=(const c4_RowRef& a, const c4_RowRef& b) { return !(a > b); }

bool operator>=(const c4_RowRef& a, const c4_RowRef& b) { return !(a < b); }

c4_Cursor c4_StandaloneRow::Allocate() {
  c4_HandlerSeq* seq = new c4_HandlerSeq(nullptr);
  seq->SetRowCount(1);
  seq->IncRef();
  return c4_Cursor(*seq, 0);
}

c4_StandaloneRow::c4_StandaloneRow() : c4_RowRef(Allocate()) {}

c4_StandaloneRow::c4_StandaloneRow(const c4_RowRef& row) : c4_RowRef(Allocate()) {
  c4_RowRef::operator=(row);
}

c4_StandaloneRow::c4_StandaloneRow(const c4_StandaloneRow& row) : c4_RowRef(Allocate()) {
  c4_RowRef::operator=(row);
}

c4_StandaloneRow::~c4_StandaloneRow() { _cursor._seq->DecRef(); }

c4_StandaloneRow& c4_StandaloneRow::operator=(const c4_RowRef& row) {
  c4_RowRef::operator=(row);
  return *this;
}

c4_StandaloneRow& c4_StandaloneRow::operator=(const c4_StandaloneRow& row) {
  c4_RowRef::operator=(row);
  return *this;
}

void c4_StandaloneRow::Concat(const c4_RowRef& other) {
  c4_Cursor src = &other;
  for (int i = 0; i < src._seq->NumHandlers(); ++i) {
    c4_Property prop = src._seq->NthHandler(i).Property();
    c4_Bytes value;
    if (!src._seq->GetCell(src._index, prop.GetId(), value)) continue;
    // The value may live in the very column it is about to be stored into.
    c4_Bytes copy(value.Contents(), value.Size(), true);
    _cursor._seq->SetCell(_cursor._index, prop, copy);
  }
}

c4_StandaloneRow operator+(const c4_RowRef& a, const c4_RowRef& b) {
  c4_StandaloneRow row(a);
  row.Concat(b);
  return row;
}

// ---------------------------------------------------------------------------
// References

c4_Reference::c4_Reference(const c4_RowRef& row, const c4_Property& prop)
    : _cursor(&row), _property(&prop) {}

c4_Reference& c4_Reference::operator=(const c4_Reference& value) {
  c4_Bytes data;
  value.GetData(data);
  c4_Bytes copy(data.Contents(), data.Size(), true);
  SetData(copy);
  return *this;
}

int c4_Reference::GetSize() const {
  return _cursor._seq->CellSize(_cursor._index, _property->GetId());
}

bool c4_Reference::GetData(c4_Bytes& out) const {
  return _cursor._seq->GetCell(_cursor._index, _property->GetId(), out);
}

void c4_Reference::SetData(const c4_Bytes& value) const {
  _cursor._seq->SetCell(_cursor._index, *_property, value);
}

namespace {

// The cell's first sizeof(T) bytes, zero-padded when the value is shorter (a
// column of another type under the same name); 0 when the view lacks the
// property.
template <typename T>
T ReadNumber(const c4_Reference& ref) {
  T v;
  memset(&v, 0, sizeof v);
  c4_Bytes result;
  if (!ref.GetData(result)) return v;
  int have = result.Size() < (int)sizeof v ? result.Size() : (int)sizeof v;
  if (have > 0) memcpy(&v, result.Contents(), (size_t)have);
  return v;
}

}  // namespace

c4_IntRef::operator int32_t() const { return ReadNumber<int32_t>(*this); }

c4_IntRef& c4_IntRef::operator=(int32_t v) {
  SetData(c4_Bytes(&v, sizeof v));
  return *this;
}

c4_LongRef::operator int64_t() const { return ReadNumber<int64_t>(*this); }

c4_LongRef& c4_LongRef::operator=(int64_t v) {
  SetData(c4_Bytes(&v, sizeof v));
  return *this;
}

c4_FloatRef::operator double() const { return ReadNumber<float>(*this); }

c4_FloatRef& c4_FloatRef::operator=(double v) {
  float f = (float)v;
  SetData(c4_Bytes(&f, sizeof f));
  return *this;
}

c4_DoubleRef::operator double() const { return ReadNumber<double>(*this); }

c4_DoubleRef& c4_DoubleRef::operator=(double v) {
  SetData(c4_Bytes(&v, sizeof v));
  return *this;
}

c4_StringRef::operator const char*() const {
  c4_Bytes result;
  if (!GetData(result) || result.Size() <= 0) return "";
  const char* p = (const char*)result.Contents();
  int n = result.Size();
  if (memchr(p, 0, (size_t)n) != nullptr) return p;
  // Not terminated within its bytes (a column of another type under the
  // same name): hand out a terminated copy. The bytes may themselves live
  // in the scratch buffer, so they are taken out first.
  std::string text(p, (size_t)n);
  uint8_t* q = _cursor._seq->ScratchBuffer().AllocateBuffer(n + 1);
  memcpy(q, text.data(), (size_t)n);
  q[n] = 0;
  return (const char*)q;
}

c4_StringRef& c4_StringRef::operator=(const char* s) {
  if (s == nullptr) s = "";
  SetData(c4_Bytes(s, (int)strlen(s) + 1));
  return *this;
}

c4_BytesRef::operator c4_Bytes() const {
  c4_Bytes result;
  GetData(result);
  return result;
}

c4_BytesRef& c4_BytesRef::operator=(const c4_Bytes& value) {
  SetData(value);
  return *this;
}

c4_ViewRef::operator c4_View() const {
  c4_Sequence* seq = _cursor._seq;
  int column = seq->FindProperty(_property->GetId());
  // Only a subview column carries sequence pointers; a column of another
  // type under the same name reads as an empty view.
  if (column < 0 || seq->NthHandler(column).Property().Type() != 'V') return c4_View();
  c4_Bytes result;
  if (!GetData(result) || result.Size() != (int)sizeof(c4_Sequence*)) return c4_View();
  c4_Sequence* sub;
  memcpy(&sub, result.Contents(), sizeof sub);
  return c4_View(sub);
}

c4_ViewRef& c4_ViewRef::operator=(const c4_View& view) {
  c4_Sequence* sub = view.Sequence();
  SetData(c4_Bytes(&sub, sizeof sub));
  return *this;
}
