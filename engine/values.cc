// Values and containers of the Varnel engine.

#include "engine/values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// c4_Heap

void* c4_Heap::Allocate(size_t n) {
  // malloc(0) may return null without having failed; asking for at least one byte makes null mean
  // exhaustion.
  void* p = std::malloc(n > 0 ? n : 1);
  if (p == nullptr) Exhausted(n);
  return p;
}

void* c4_Heap::Resize(void* p, size_t n) {
  // A size of 0 could make realloc free the block and return null, which would look like
  // exhaustion here.
  void* q = std::realloc(p, n > 0 ? n : 1);
  if (q == nullptr) Exhausted(n);
  return q;
}

void c4_Heap::Free(void* p) { std::free(p); }

void c4_Heap::Exhausted(size_t n) {
  std::fprintf(stderr, "varnel: out of memory (allocating %zu bytes)\n", n);
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------
// c4_String

namespace {

// Share count of a block: one byte, so at most this many holders share it.
const int kMaxShares = 255;
// Length code meaning "255 or more; count the characters up to the NUL".
const int kLongLength = 255;

}  // namespace

// The block is recognised by its address, so the functions that count or free compare _value with
// it first.
unsigned char* c4_String::EmptyBlock() {
  // Count 0, length 0, NUL. Never counted and never freed.
  static unsigned char block[3] = {0, 0, 0};
  return block;
}

c4_String::c4_String() : _value(EmptyBlock()) {}

c4_String::c4_String(const void* p, int n) : _value(nullptr) { Init(p, n); }

c4_String::c4_String(const char* s) : _value(nullptr) {
  Init(s, s != nullptr ? (int)std::strlen(s) : 0);
}

c4_String::c4_String(char ch, int n) : _value(nullptr) {
  if (n < 0) n = 0;
  // Starts from the empty block, which needs no release when a real one replaces it below; a count
  // of 0 or less simply stays there.
  Init(nullptr, 0);
  if (n > 0) {
    _value = (unsigned char*)c4_Heap::Allocate((size_t)n + 3);
    _value[0] = 1;
    _value[1] = (unsigned char)(n < kLongLength ? n : kLongLength);
    std::memset(_value + 2, (unsigned char)ch, (size_t)n);
    _value[2 + n] = 0;
  }
}

c4_String::c4_String(const c4_String& s) : _value(s._value) {
  if (_value == EmptyBlock()) return;
  if (_value[0] >= kMaxShares) {
    // Too many holders for the count byte: take a block of our own.
    _value = nullptr;
    Init(s.Data(), s.GetLength());
  } else {
    ++_value[0];
  }
}

c4_String::~c4_String() { Release(); }

// Overwrites _value without releasing it, so it may run only while _value holds no counted block.
// The 3 extra bytes are the share count, the length code and the closing NUL.
void c4_String::Init(const void* p, int n) {
  if (p == nullptr || n <= 0) {
    _value = EmptyBlock();
    return;
  }
  _value = (unsigned char*)c4_Heap::Allocate((size_t)n + 3);
  _value[0] = 1;
  std::memmove(_value + 2, p, (size_t)n);
  _value[1] = (unsigned char)(n < kLongLength ? n : kLongLength);
  _value[2 + n] = 0;
}

void c4_String::Release() {
  if (_value == EmptyBlock()) return;
  if (--_value[0] == 0) c4_Heap::Free(_value);
}

c4_String& c4_String::operator=(const c4_String& s) {
  c4_String taken(s);  // take the new value first: self-assignment is safe
  unsigned char* old = _value;
  _value = taken._value;
  taken._value = old;  // released by taken's destructor
  return *this;
}

// The joined text is complete in its own block before the old one is released, so s may be this
// very string.
c4_String& c4_String::operator+=(const c4_String& s) { return *this = *this + s; }

c4_String& c4_String::operator+=(const char* s) { return *this = *this + s; }

// With 300 characters the code is 255 and strlen, starting at character 255, counts the other 45.
// With exactly 255 it meets the closing NUL at once and adds 0. A NUL inside the text is counted
// below 255 characters, but from position 255 on it ends the count.
int c4_String::GetLength() const {
  int n = _value[1];
  if (n < kLongLength) return n;
  return kLongLength + (int)std::strlen(Data() + kLongLength);
}

// Stops at the first NUL, whereas == between two c4_String values compares the full lengths,
// including any NUL inside.
int c4_String::CompareExact(const char* s) const {
  const char* me = Data();
  if (s == me) return 0;
  if (s == nullptr) s = "";
  return std::strcmp(me, s);  // strcmp compares as unsigned char
}

int c4_String::CompareCaseless(const char* s) const { return CompareCaseless(Data(), s); }

// Letters fold to lower case before they are ordered, so "_" (95) sorts before "A", which counts
// as "a" (97). Bytes above 127 compare by their unsigned value.
int c4_String::CompareCaseless(const char* x, const char* y) {
  if (x == y) return 0;
  if (x == nullptr) x = "";
  if (y == nullptr) y = "";
  const unsigned char* a = (const unsigned char*)x;
  const unsigned char* b = (const unsigned char*)y;
  for (;; ++a, ++b) {
    int ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int c4_String::IndexOf(char ch) const {
  // The closing NUL lies outside the searched range, so looking for NUL finds only one inside the
  // text and otherwise gives -1.
  const void* hit = std::memchr(Data(), (unsigned char)ch, (size_t)GetLength());
  return hit != nullptr ? (int)((const char*)hit - Data()) : -1;
}

// When n covers the whole text the result shares this block instead of copying. A negative n gives
// the empty string through Init.
c4_String c4_String::Prefix(int n) const {
  if (n < GetLength()) return c4_String(Data(), n);
  return *this;
}

void c4_String::Empty() { *this = c4_String(); }

bool operator==(const c4_String& a, const c4_String& b) {
  if (a._value == b._value) return true;
  int n = a.GetLength();
  if (n != b.GetLength()) return false;
  return std::memcmp(a.Data(), b.Data(), (size_t)n) == 0;
}

// Builds the result in one block instead of going through a temporary. A null part is fine as long
// as its length is 0, because its copy is then skipped.
c4_String c4_String::Join(const char* a, int na, const char* b, int nb) {
  c4_String result;
  int n = na + nb;
  if (n <= 0) return result;
  unsigned char* block = (unsigned char*)c4_Heap::Allocate((size_t)n + 3);
  block[0] = 1;
  block[1] = (unsigned char)(n < kLongLength ? n : kLongLength);
  if (na > 0) std::memcpy(block + 2, a, (size_t)na);
  if (nb > 0) std::memcpy(block + 2 + na, b, (size_t)nb);
  block[2 + n] = 0;
  result._value = block;  // result held the empty block: nothing to release
  return result;
}

c4_String operator+(const c4_String& a, const c4_String& b) {
  return c4_String::Join(a.Data(), a.GetLength(), b.Data(), b.GetLength());
}

c4_String operator+(const c4_String& a, const char* b) {
  return c4_String::Join(a.Data(), a.GetLength(), b, b != nullptr ? (int)std::strlen(b) : 0);
}

c4_String operator+(const char* a, const c4_String& b) {
  return c4_String::Join(a, a != nullptr ? (int)std::strlen(a) : 0, b.Data(), b.GetLength());
}

// ---------------------------------------------------------------------------
// c4_Bytes

namespace {

// Values up to this size are owned inside the object, without a heap block.
const int kSmallStore = 16;

}  // namespace

c4_Bytes::c4_Bytes(const void* p, int n, bool copy)
    : _contents((uint8_t*)p), _size(n), _copy(false) {
  if (copy) _MakeCopy();
}

// A borrowed value stays borrowed: both objects then point at the same outside memory, which must
// outlive them. Small and heap copies are duplicated, since the source may free or overwrite its
// own bytes.
c4_Bytes::c4_Bytes(const c4_Bytes& src)
    : _contents(src._contents), _size(src._size), _copy(src._copy) {
  if (src._copy || src._contents == src._buffer) _MakeCopy();
}

c4_Bytes& c4_Bytes::operator=(const c4_Bytes& src) {
  if (&src == this) return *this;
  _LoseCopy();
  _contents = src._contents;
  _size = src._size;
  _copy = src._copy;
  if (src._copy || src._contents == src._buffer) _MakeCopy();
  return *this;
}

// Turns the current contents (pointing at memory not ours to keep) into an
// own copy. An empty value that pointed at another object's small store is
// re-aimed at our own store, so it never dangles.
void c4_Bytes::_MakeCopy() {
  const uint8_t* from = _contents;
  _copy = false;
  if (_size <= 0) {
    if (from != nullptr) _contents = _buffer;
    return;
  }
  if (_size <= kSmallStore) {
    std::memmove(_buffer, from, (size_t)_size);
    _contents = _buffer;
  } else {
    _contents = (uint8_t*)c4_Heap::Allocate((size_t)_size);
    std::memcpy(_contents, from, (size_t)_size);
    _copy = true;
  }
}

// Trades pointers, sizes and ownership, so heap blocks change hands without being copied or freed.
void c4_Bytes::Exchange(c4_Bytes& other) {
  if (&other == this) return;
  bool mineSmall = _contents == _buffer;
  bool otherSmall = other._contents == other._buffer;

  uint8_t* c = _contents;
  _contents = other._contents;
  other._contents = c;
  int n = _size;
  _size = other._size;
  other._size = n;
  bool f = _copy;
  _copy = other._copy;
  other._copy = f;

  // A small value lives inside its object, so a traded pointer to it aims at the wrong object. If
  // this value was small and the other on the heap, other._contents now points at our _buffer; the
  // stores are swapped and that pointer is moved to other's own store, where the bytes now are.
  if (mineSmall || otherSmall) {
    uint8_t tmp[kSmallStore];
    std::memcpy(tmp, _buffer, kSmallStore);
    std::memcpy(_buffer, other._buffer, kSmallStore);
    std::memcpy(other._buffer, tmp, kSmallStore);
    if (_contents == other._buffer) _contents = _buffer;
    if (other._contents == _buffer) other._contents = other._buffer;
  }
}

// Drops the old value and returns room for n bytes, not yet set: 16 bytes fit in the object, 17
// take a heap block. The result is not null even for n = 0.
uint8_t* c4_Bytes::AllocateBuffer(int n) {
  _LoseCopy();
  _size = n;
  if (n > kSmallStore) {
    _contents = (uint8_t*)c4_Heap::Allocate((size_t)n);
    _copy = true;
  } else {
    _contents = _buffer;
  }
  return _contents;
}

uint8_t* c4_Bytes::AllocateZeroed(int n) {
  uint8_t* p = AllocateBuffer(n);
  if (n > 0) std::memset(p, 0, (size_t)n);
  return p;
}

// Ends ownership only: _contents and _size keep their old values, so they must be set anew before
// the value is read again.
void c4_Bytes::_LoseCopy() {
  if (_copy) c4_Heap::Free(_contents);
  _copy = false;
}

bool operator==(const c4_Bytes& a, const c4_Bytes& b) {
  if (a._size != b._size) return false;
  if (a._contents == b._contents || a._size <= 0) return true;
  return std::memcmp(a._contents, b._contents, (size_t)a._size) == 0;
}

// ---------------------------------------------------------------------------
// c4_BaseArray

namespace {

// Arrays allocate in units of this many bytes and keep no spare capacity.
const int kArrayUnit = 64;

}  // namespace

size_t c4_BaseArray::Allocation(int length) {
  // In 64 bits: a length near the top of the int range rounds up past it.
  const int64_t units = ((int64_t)(length > 0 ? length : 0) + kArrayUnit - 1) / kArrayUnit;
  return (size_t)units * kArrayUnit;
}

void c4_BaseArray::Resize(int n) {
  if (n < 0) n = 0;
  // Growing from 10 to 60 bytes keeps the block, while 64 to 65 may move it, so pointers from
  // GetData do not survive a change of allocation. The data pointer is null exactly while the
  // length is 0.
  if (Allocation(n) != Allocation(_size)) {
    if (_data == nullptr) {
      _data = (char*)c4_Heap::Allocate(Allocation(n));
    } else if (n == 0) {
      c4_Heap::Free(_data);
      _data = nullptr;
    } else {
      _data = (char*)c4_Heap::Resize(_data, Allocation(n));
    }
  }
  int old = _size;
  _size = n;
  // Needed even when the block stays the same: after shrinking from 10 to 4 bytes, the old bytes 4
  // to 9 are still there and must not reappear on growth.
  if (n > old) std::memset(_data + old, 0, (size_t)(n - old));
}

// Grows first, then moves the tail up. The opened gap can still hold the tail's old bytes, so the
// element arrays write each inserted element afterwards.
void c4_BaseArray::InsertBytes(int offset, int n) {
  if (n <= 0) return;
  int old = _size;
  Resize(Span((int64_t)old + n, 1));
  if (old > offset) std::memmove(_data + offset + n, _data + offset, (size_t)(old - offset));
}

// Closes the gap before shrinking, because Resize may give up the units that hold the tail. The
// range must lie within the array.
void c4_BaseArray::RemoveBytes(int offset, int n) {
  if (n <= 0) return;
  int tail = _size - offset - n;
  if (tail > 0) std::memmove(_data + offset, _data + offset + n, (size_t)tail);
  Resize(_size - n);
}

// ---------------------------------------------------------------------------
// c4_PtrArray, c4_DWordArray

int c4_PtrArray::Append(void* v) {
  int n = GetSize();
  SetSize(n + 1);
  SetAt(n, v);
  return n;
}

void c4_PtrArray::InsertAt(int i, void* v, int count) {
  if (count <= 0) return;
  // Called for its check, not its result: it stops the process before Off multiplies in int. With
  // 8-byte pointers, 268435456 elements would need 2147483648 bytes, one past the limit.
  c4_BaseArray::Span((int64_t)GetSize() + count, (int)sizeof(void*));
  _vector.InsertBytes(Off(i), Off(count));
  for (int k = 0; k < count; ++k) SetAt(i + k, v);
}

void c4_PtrArray::RemoveAt(int i, int count) { _vector.RemoveBytes(Off(i), Off(count)); }

int c4_DWordArray::Append(int32_t v) {
  int n = GetSize();
  SetSize(n + 1);
  SetAt(n, v);
  return n;
}

void c4_DWordArray::InsertAt(int i, int32_t v, int count) {
  if (count <= 0) return;
  // The same check as for pointers, at 4 bytes each: 536870912 elements are the first count
  // refused.
  c4_BaseArray::Span((int64_t)GetSize() + count, 4);
  _vector.InsertBytes(Off(i), Off(count));
  for (int k = 0; k < count; ++k) SetAt(i + k, v);
}

void c4_DWordArray::RemoveAt(int i, int count) { _vector.RemoveBytes(Off(i), Off(count)); }

// ---------------------------------------------------------------------------
// c4_StringArray

namespace {

// Every empty element points here; it is recognised by its first character.
const char kEmptyElement[1] = {0};

}  // namespace

// Frees the texts through SetAt; the pointer array's own destructor would release only the slots.
c4_StringArray::~c4_StringArray() { SetSize(0); }

void c4_StringArray::SetAt(int i, const char* s) {
  char* cur = (char*)_ptrs.GetAt(i);
  // A slot may be null just after Append or InsertAt opened it. One whose text starts with NUL
  // holds the shared empty element, which must not be freed.
  if (cur != nullptr && *cur != 0) c4_Heap::Free(cur);
  if (s != nullptr && *s != 0) {
    size_t n = std::strlen(s) + 1;
    char* dup = (char*)c4_Heap::Allocate(n);
    std::memcpy(dup, s, n);
    _ptrs.SetAt(i, dup);
  } else {
    _ptrs.SetAt(i, kEmptyElement);
  }
}

void c4_StringArray::SetSize(int n, int) {
  if (n < 0) n = 0;
  int old = GetSize();
  // Dropped elements are freed while their slots still exist; afterwards their pointers would be
  // lost.
  for (int i = n; i < old; ++i) SetAt(i, nullptr);
  _ptrs.SetSize(n);
  // New slots arrive as null pointers; aiming them at the empty element lets GetAt return a
  // readable string.
  for (int i = old; i < n; ++i) _ptrs.SetAt(i, kEmptyElement);
}

int c4_StringArray::Append(const char* s) {
  int n = _ptrs.Append(nullptr);
  SetAt(n, s);
  return n;
}

void c4_StringArray::InsertAt(int i, const char* s, int count) {
  if (count <= 0) return;
  // Inserting null also wipes the old pointers left in the gap. Otherwise SetAt would free texts
  // that the shifted elements still use.
  _ptrs.InsertAt(i, nullptr, count);
  for (int k = 0; k < count; ++k) SetAt(i + k, s);
}

void c4_StringArray::RemoveAt(int i, int count) {
  if (count <= 0) return;
  // Frees the texts first; closing the gap then moves only pointers, and the elements behind keep
  // their texts.
  for (int k = 0; k < count; ++k) SetAt(i + k, nullptr);
  _ptrs.RemoveAt(i, count);
}
