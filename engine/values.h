// Values and containers of the Varnel engine: shared strings, byte buffers
// that keep small values without allocating, and growable arrays that
// allocate in 64-byte units and zero every byte they add.
//
// None of these types locks; a value reachable from several threads needs
// outside serialisation.

#ifndef VARNEL_ENGINE_VALUES_H
#define VARNEL_ENGINE_VALUES_H

#include <cstddef>
#include <cstdint>

// c4_Heap: the allocator behind every engine block. Exhausting the heap stops
// the process with a message on standard error; no caller ever sees a null
// block, so no engine structure is left half-built by a failed allocation.
struct c4_Heap {
  static void* Allocate(size_t n);
  static void* Resize(void* p, size_t n);
  static void Free(void* p);
  [[noreturn]] static void Exhausted(size_t n);
};

// c4_String: immutable text held in one heap block shared by a one-byte count.
//
// Representation block layout:
//
//   OFFSET   SIZE  MEANING
//   0        1     share count, 1..255 (the process-wide empty block is exempt)
//   1        1     length code: the exact length below 255; 255 means the length
//                  is 255 plus the characters from 255 up to the first NUL
//   2        len   the characters
//   2+len    1     NUL
class c4_String {
 public:
  c4_String();
  c4_String(const void* p, int n);
  c4_String(const char* s);
  c4_String(char ch, int n);
  c4_String(const c4_String& s);
  ~c4_String();

  c4_String& operator=(const c4_String& s);
  c4_String& operator+=(const c4_String& s);
  c4_String& operator+=(const char* s);

  int GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  const char* Data() const { return (const char*)(_value + 2); }
  operator const char*() const { return Data(); }
  char operator[](int i) const { return Data()[i]; }

  int CompareExact(const char* s) const;
  int CompareCaseless(const char* s) const;
  // The same rule on two plain texts (null counts as ""): only the ASCII
  // letters fold, so names compare alike in every locale.
  static int CompareCaseless(const char* a, const char* b);
  int IndexOf(char ch) const;
  c4_String Prefix(int n) const;
  void Empty();

  friend bool operator==(const c4_String& a, const c4_String& b);
  friend bool operator!=(const c4_String& a, const c4_String& b) { return !(a == b); }
  friend bool operator==(const c4_String& a, const char* b) { return a.CompareExact(b) == 0; }
  friend bool operator!=(const c4_String& a, const char* b) { return a.CompareExact(b) != 0; }
  friend c4_String operator+(const c4_String& a, const c4_String& b);
  friend c4_String operator+(const c4_String& a, const char* b);
  friend c4_String operator+(const char* a, const c4_String& b);

 private:
  static c4_String Join(const char* a, int na, const char* b, int nb);
  void Init(const void* p, int n);
  void Release();
  static unsigned char* EmptyBlock();

  unsigned char* _value;
};

c4_String operator+(const c4_String& a, const c4_String& b);
c4_String operator+(const c4_String& a, const char* b);
c4_String operator+(const char* a, const c4_String& b);

// c4_Bytes: the carrier of every cell value. Four states: empty, borrowed
// (points into memory owned elsewhere), small own copy (in _buffer, at most
// 16 bytes) and heap own copy (_copy set). Only a heap copy is ever freed.
class c4_Bytes {
 public:
  c4_Bytes() : _contents(nullptr), _size(0), _copy(false) {}
  c4_Bytes(const void* p, int n) : _contents((uint8_t*)p), _size(n), _copy(false) {}
  c4_Bytes(const void* p, int n, bool copy);
  c4_Bytes(const c4_Bytes& src);
  ~c4_Bytes() { _LoseCopy(); }

  c4_Bytes& operator=(const c4_Bytes& src);
  void Exchange(c4_Bytes& other);

  uint8_t* AllocateBuffer(int n);
  uint8_t* AllocateZeroed(int n);

  const uint8_t* Contents() const { return _contents; }
  int Size() const { return _size; }

  void _LoseCopy();

  friend bool operator==(const c4_Bytes& a, const c4_Bytes& b);
  friend bool operator!=(const c4_Bytes& a, const c4_Bytes& b) { return !(a == b); }

 private:
  void _MakeCopy();

  uint8_t _buffer[16];
  uint8_t* _contents;
  int _size;
  bool _copy;
};

// Tells the memory that the bytes at p are about to be read. The empty
// volatile statement keeps the compiler from taking a function that only
// gives such hints for one without effects, whose calls it would drop.
inline void c4_PrefetchHint(const void* p) {
  __builtin_prefetch(p);
  __asm__ volatile("" : : "r"(p));
}

// c4_BaseArray: a byte block whose size is always the smallest multiple of
// 64 that holds the length (no block at length 0); bytes added by growth
// are zero.
class c4_BaseArray {
 public:
  c4_BaseArray() : _data(nullptr), _size(0) {}
  ~c4_BaseArray() { Resize(0); }

  int GetLength() const { return _size; }
  const void* GetData(int offset) const { return _data + offset; }
  void* GetData(int offset) { return _data + offset; }

  void Resize(int n);
  // The bytes an array of length bytes holds: whole 64-byte units.
  static size_t Allocation(int length);
  void GrowTo(int n) {
    if (n > _size) Resize(n);
  }
  void InsertBytes(int offset, int n);
  void RemoveBytes(int offset, int n);

  // The byte length of count elements of size bytes; a length past the
  // signed 32-bit range stops the process like an exhausted heap (no
  // array may wrap around and be written past its block).
  static int Span(int64_t count, int size) {
    int64_t n = count * size;
    if (n > INT32_MAX) c4_Heap::Exhausted((size_t)n);
    return n > 0 ? (int)n : 0;
  }

 private:
  c4_BaseArray(const c4_BaseArray&) = delete;
  c4_BaseArray& operator=(const c4_BaseArray&) = delete;

  char* _data;
  int _size;
};

// c4_PtrArray: untyped pointers, not owned. Elements are native pointers, so
// element i lies at byte offset sizeof(void*)*i (8 on 64-bit hosts).
class c4_PtrArray {
 public:
  c4_PtrArray() {}
  ~c4_PtrArray() {}

  int GetSize() const { return _vector.GetLength() / (int)sizeof(void*); }
  void SetSize(int n, int = -1) { _vector.Resize(c4_BaseArray::Span(n, (int)sizeof(void*))); }
  void* GetAt(int i) const { return *(void* const*)_vector.GetData(i * (int)sizeof(void*)); }
  void SetAt(int i, const void* v) { *(const void**)_vector.GetData(i * (int)sizeof(void*)) = v; }
  void*& ElementAt(int i) { return *(void**)_vector.GetData(i * (int)sizeof(void*)); }
  // Where element i lies (for hints to the memory).
  const void* GetData(int i) const { return _vector.GetData(i * (int)sizeof(void*)); }
  static int Off(int i) { return (int)sizeof(void*) * i; }
  int Append(void* v);
  void InsertAt(int i, void* v, int count = 1);
  void RemoveAt(int i, int count = 1);

 private:
  c4_BaseArray _vector;
};

// c4_DWordArray: signed 32-bit integers, element i at byte offset 4*i.
class c4_DWordArray {
 public:
  c4_DWordArray() {}
  ~c4_DWordArray() {}

  int GetSize() const { return _vector.GetLength() / 4; }
  void SetSize(int n, int = -1) { _vector.Resize(c4_BaseArray::Span(n, 4)); }
  int32_t GetAt(int i) const { return *(const int32_t*)_vector.GetData(Off(i)); }
  void SetAt(int i, int32_t v) { *(int32_t*)_vector.GetData(Off(i)) = v; }
  int32_t& ElementAt(int i) { return *(int32_t*)_vector.GetData(Off(i)); }
  // Where element i lies (for hints to the memory).
  const void* GetData(int i) const { return _vector.GetData(Off(i)); }
  static int Off(int i) { return 4 * i; }
  int Append(int32_t v);
  void InsertAt(int i, int32_t v, int count = 1);
  void RemoveAt(int i, int count = 1);

 private:
  c4_BaseArray _vector;
};

// c4_StringArray: owned heap copies of C strings; empty elements all point
// at one static empty string, recognised by its first character being NUL.
class c4_StringArray {
 public:
  c4_StringArray() {}
  ~c4_StringArray();

  int GetSize() const { return _ptrs.GetSize(); }
  const char* GetAt(int i) const { return (const char*)_ptrs.GetAt(i); }
  void SetAt(int i, const char* s);
  void SetSize(int n, int = -1);
  int Append(const char* s);
  void InsertAt(int i, const char* s, int count = 1);
  void RemoveAt(int i, int count = 1);

 private:
  c4_PtrArray _ptrs;
};

#endif  // VARNEL_ENGINE_VALUES_H
