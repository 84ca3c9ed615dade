// Typed reads of one column of a sequence.

#include "engine/cellreader.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/column.h"
#include "engine/format.h"
#include "engine/handler.h"
#include "engine/typedcell.h"

c4_CellReader::c4_CellReader(c4_Sequence& seq, int col)
    : _seq(seq),
      _handler(seq.NthHandler(col)),
      _owner(seq.HandlerOwner(col)),
      _type(_handler.Property().Type()),
      _numbers(nullptr),
      _items(nullptr),
      _ownRows(_owner == &seq) {
  // Only the handlers whose values are their columns' bytes as they stand;
  // a class derived from them may present its values its own way.
  const std::type_info& kind = typeid(_handler);
  if (kind == typeid(c4_FormatX) || kind == typeid(c4_FormatL) || kind == typeid(c4_FormatF) ||
      kind == typeid(c4_FormatD)) {
    _numbers = &static_cast<c4_FormatX&>(_handler).Column();
  } else if (kind == typeid(c4_FormatB) || kind == typeid(c4_FormatS)) {
    _items = &static_cast<c4_FormatB&>(_handler);
  }
}

const uint8_t* c4_CellReader::Value(int row, int& length) {
  static const uint8_t zeros[16] = {0};
  int m = OwnerRow(row);
  if (m < 0) {
    length = c4_Handler::DefaultSize(_type);
    return zeros;
  }
  return OwnValue(m, length);
}

const uint8_t* c4_CellReader::OwnValue(int m, int& length) {
  return (const uint8_t*)_handler.GetValue(m, &length);
}

bool c4_CellReader::Cell(int row, c4_Bytes& out) {
  int m = _ownRows ? row : OwnerRow(row);
  if (m < 0) return false;
  if (_numbers != nullptr) {
    // The packed entry, read in place, as the bytes of its item.
    int64_t entry = _numbers->GetItem64(m);
    if (_numbers->DataWidth() == 8) {
      out = c4_Bytes(&entry, 8, true);
    } else {
      int32_t narrow = (int32_t)entry;
      out = c4_Bytes(&narrow, 4, true);
    }
    return true;
  }
  int length = 0;
  const void* p = _handler.GetValue(m, &length);
  out = c4_Bytes(p, length);
  return true;
}

void c4_CellReader::ReadTyped(int row, char type, c4_TypedCell& out) {
  int m = _ownRows ? row : OwnerRow(row);
  if (m < 0) {
    out.Empty(type);
    return;
  }
  _handler.ReadTyped(m, type, out);
}

void c4_CellReader::Prefetch(int row, bool deep) const {
  if (_ownRows) OwnPrefetch(row, deep);
}

void c4_CellReader::OwnPrefetch(int m, bool deep) const {
  if (_numbers != nullptr) {
    if (!deep) _numbers->Prefetch(m);
  } else if (_items != nullptr) {
    _items->Prefetch(m, deep);
  }
}

namespace {

// The first n bytes of a value, zero-padded.
template <typename T>
T Padded(const uint8_t* p, int length) {
  T v;
  if (length >= (int)sizeof v) {
    memcpy(&v, p, sizeof v);
    return v;
  }
  uint8_t bytes[sizeof v] = {0};
  if (length > 0) memcpy(bytes, p, (size_t)length);
  memcpy(&v, bytes, sizeof v);
  return v;
}

// A packed entry as the bytes of its item (4 or 8 of them), read as a T
// the way Padded reads the item.
template <typename T>
T FromEntry(int64_t entry, int itemBytes) {
  uint8_t bytes[8];
  if (itemBytes == 8) {
    memcpy(bytes, &entry, 8);
  } else {
    int32_t narrow = (int32_t)entry;
    memcpy(bytes, &narrow, 4);
  }
  return Padded<T>(bytes, itemBytes);
}

// A text value ends at its first NUL; bytes values are all their bytes.
int TextLength(char type, const uint8_t* p, int length) {
  if (length < 0) return 0;
  if (type == 'S' && length > 0) {
    const void* nul = memchr(p, 0, (size_t)length);
    if (nul != nullptr) return (int)((const uint8_t*)nul - p);
  }
  return length;
}

}  // namespace

int64_t c4_CellReader::Integer(int row) {
  int m = OwnerRow(row);
  return m >= 0 ? OwnInteger(m) : 0;
}

int64_t c4_CellReader::OwnInteger(int m) {
  if (_numbers != nullptr && (_type == 'I' || _type == 'L')) return _numbers->GetItem64(m);
  int length = 0;
  const uint8_t* p = OwnValue(m, length);
  return _type == 'L' ? Padded<int64_t>(p, length) : Padded<int32_t>(p, length);
}

double c4_CellReader::Real(int row) {
  if (_numbers != nullptr && (_type == 'F' || _type == 'D')) {
    int m = _ownRows ? row : OwnerRow(row);
    int64_t entry = m >= 0 ? _numbers->GetItem64(m) : 0;
    return _type == 'F' ? (double)FromEntry<float>(entry, _numbers->DataWidth())
                        : FromEntry<double>(entry, _numbers->DataWidth());
  }
  int length = 0;
  const uint8_t* p = Value(row, length);
  return _type == 'F' ? (double)Padded<float>(p, length) : Padded<double>(p, length);
}

const uint8_t* c4_CellReader::Text(int row, int& length) {
  if (_items != nullptr) {
    const uint8_t* p = nullptr;
    Texts(row, 1, &p, &length);
    return p;
  }
  const uint8_t* p = Value(row, length);
  length = TextLength(_type, p, length);
  return p;
}

void c4_CellReader::OwnIntegers(int from, int count, int64_t* out) {
  _numbers->GetItems64(from, count, out);
}

void c4_CellReader::Integers(int from, int count, int64_t* out) {
  if (count <= 0) return;
  if (_numbers == nullptr || (_type != 'I' && _type != 'L')) {
    for (int k = 0; k < count; ++k) out[k] = Integer(from + k);
    return;
  }
  if (_ownRows) {
    OwnIntegers(from, count, out);
    return;
  }
  // Rows of a sorted or otherwise mapped view lie anywhere in the column:
  // a block of them is found first and asked of the memory together. A
  // block whose rows follow each other in the column (a projection's, a
  // slice's) is read in one pass.
  const int kChunk = 64;
  int rows[kChunk];
  for (int done = 0; done < count; done += kChunk) {
    int n = count - done < kChunk ? count - done : kChunk;
    bool following = true;
    for (int k = 0; k < n; ++k) {
      rows[k] = OwnerRow(from + done + k);
      following = following && rows[k] >= 0 && rows[k] == rows[0] + k;
    }
    if (following) {
      OwnIntegers(rows[0], n, out + done);
      continue;
    }
    for (int k = 0; k < n; ++k)
      if (rows[k] >= 0) _numbers->Prefetch(rows[k]);
    for (int k = 0; k < n; ++k) out[done + k] = rows[k] >= 0 ? _numbers->GetItem64(rows[k]) : 0;
  }
}

void c4_CellReader::Reals(int from, int count, double* out) {
  if (count <= 0) return;
  if (_numbers == nullptr || (_type != 'F' && _type != 'D')) {
    for (int k = 0; k < count; ++k) out[k] = Real(from + k);
    return;
  }
  const int itemBytes = _numbers->DataWidth();
  const bool single = _type == 'F';
  const int kChunk = 256;
  int64_t entries[kChunk];
  for (int done = 0; done < count; done += kChunk) {
    int n = count - done < kChunk ? count - done : kChunk;
    if (_ownRows) {
      OwnIntegers(from + done, n, entries);
    } else {
      int rows[kChunk];
      for (int k = 0; k < n; ++k) {
        rows[k] = OwnerRow(from + done + k);
        if (rows[k] >= 0) _numbers->Prefetch(rows[k]);
      }
      for (int k = 0; k < n; ++k) entries[k] = rows[k] >= 0 ? _numbers->GetItem64(rows[k]) : 0;
    }
    for (int k = 0; k < n; ++k)
      out[done + k] = single ? (double)FromEntry<float>(entries[k], itemBytes)
                             : FromEntry<double>(entries[k], itemBytes);
  }
}

void c4_CellReader::OwnTexts(int from, int count, const uint8_t** texts, int* lengths) {
  _items->GetItems(from, count, texts, lengths, _gathered);
  for (int k = 0; k < count; ++k) lengths[k] = TextLength(_type, texts[k], lengths[k]);
}

void c4_CellReader::Items(int from, int count, const uint8_t** items, int* lengths) {
  if (_items == nullptr || !_ownRows) {
    Texts(from, count, items, lengths);
    return;
  }
  _items->GetItems(from, count, items, lengths, _gathered);
}

void c4_CellReader::Texts(int from, int count, const uint8_t** texts, int* lengths) {
  if (count <= 0) return;
  if (_items != nullptr && _ownRows) {
    OwnTexts(from, count, texts, lengths);
    return;
  }
  if (_items != nullptr) {
    // Rows that follow each other in the column (a projection's, a
    // slice's) are read as the owner's own.
    int first = OwnerRow(from);
    bool following = first >= 0;
    for (int k = 1; k < count && following; ++k) following = OwnerRow(from + k) == first + k;
    if (following) {
      OwnTexts(first, count, texts, lengths);
      return;
    }
  }
  // Read one at a time (a read may reuse the memory the last one pointed
  // into), each copied into one gathered block, so that all stay valid
  // together.
  std::vector<uint8_t> block;
  std::vector<size_t> at((size_t)count);
  for (int k = 0; k < count; ++k) {
    const uint8_t* p = nullptr;
    int n = 0;
    if (_items == nullptr) {
      p = Text(from + k, n);
    } else {
      int m = OwnerRow(from + k);
      if (m >= 0) OwnTexts(m, 1, &p, &n);
    }
    at[(size_t)k] = block.size();
    if (n > 0) block.insert(block.end(), p, p + n);
    lengths[k] = n;
  }
  uint8_t* base = _gathered.AllocateBuffer((int)block.size());
  if (!block.empty()) memcpy(base, block.data(), block.size());
  for (int k = 0; k < count; ++k) texts[k] = base + at[(size_t)k];
}

namespace {

int Order(int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Unordered values rank as greater, as the handlers' comparison has it.
int Order(double x, double y) { return x == y ? 0 : x < y ? -1 : 1; }

bool IsInteger(char t) { return t == 'I' || t == 'L'; }
bool IsReal(char t) { return t == 'F' || t == 'D'; }

}  // namespace

int c4_CellReader::Compare(int row, c4_CellReader& other, int otherRow) {
  // Numbers of one type compare by value, without their bytes.
  if (_type == other._type && IsInteger(_type)) return Order(Integer(row), other.Integer(otherRow));
  if (_type == other._type && IsReal(_type)) return Order(Real(row), other.Real(otherRow));
  int length = 0;
  const uint8_t* p = Value(row, length);
  _held = c4_Bytes(p, length, true);
  int otherLength = 0;
  const uint8_t* q = other.Value(otherRow, otherLength);
  return c4_Handler::CompareValues(_type, _held, c4_Bytes(q, otherLength));
}

int c4_CellReader::Compare(int row, const c4_Bytes& value) {
  // The value may lie in memory the read reuses: it is taken out first.
  c4_Bytes copy(value.Contents(), value.Size(), true);
  int length = 0;
  const uint8_t* p = Value(row, length);
  return c4_Handler::CompareValues(_type, c4_Bytes(p, length), copy);
}

// ---------------------------------------------------------------------------
// c4_CellTest

namespace {

const int kBlock = c4_CellTest::kBlock;

unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

// CompareValues of two texts (up to their NULs, ASCII case folded), the
// first given without its NUL.
int CompareFolded(const uint8_t* a, int na, const uint8_t* b, int nb) {
  for (int i = 0;; ++i) {
    unsigned cx = i < na ? Folded(a[i]) : 0;
    unsigned cy = i < nb ? Folded(b[i]) : 0;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

uint64_t Load8(const uint8_t* p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return x;
}

// The 8 bytes of x with the ASCII capitals A to Z made small, all at once:
// a byte's high bit is set in aboveA when its low seven bits are at least
// 'A', in aboveZ when they are above 'Z' (no sum carries into the next
// byte), and a byte of 128 or more is no letter.
uint64_t Fold8(uint64_t x) {
  const uint64_t ones = 0x0101010101010101ull;
  uint64_t low7 = x & (0x7F * ones);
  uint64_t aboveA = low7 + (0x80 - 'A') * ones;
  uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;
  uint64_t capitals = aboveA & ~aboveZ & ~x & (0x80 * ones);
  return x | (capitals >> 2);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, int n) {
  if (n >= 8 && Load8(a) != Load8(b)) return false;
  return n <= 0 || memcmp(a, b, (size_t)n) == 0;
}

// Whether a folded equals b, which is folded already.
bool SameFolded(const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    if (Fold8(Load8(a + i)) != Load8(b + i)) return false;
  for (; i < n; ++i)
    if (Folded(a[i]) != b[i]) return false;
  return true;
}

// CompareValues of two byte values.
int CompareBytes(const uint8_t* a, int na, const uint8_t* b, int nb) {
  int n = na < nb ? na : nb;
  int f = n > 0 ? memcmp(a, b, (size_t)n) : 0;
  if (f != 0) return f < 0 ? -1 : 1;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

c4_CellTest::c4_CellTest(c4_CellReader* reader, char type, const c4_Bytes& value, Relation relation)
    : _reader(reader),
      _type(type),
      _relation(relation),
      _value(value.Contents(), value.Size(), true),
      _integer(0),
      _between(false),
      _upper(0),
      _real(0),
      _typed(false),
      _constant(false) {
  const uint8_t* p = _value.Contents();
  int n = _value.Size();
  switch (type) {
    case 'I':
      _integer = Padded<int32_t>(p, n);
      break;
    case 'L':
      _integer = Padded<int64_t>(p, n);
      break;
    case 'F':
      _real = Padded<float>(p, n);
      break;
    case 'D':
      _real = Padded<double>(p, n);
      break;
    case 'S': {
      // The value's text up to its NUL; kSame keeps every byte.
      if (relation != kSame) _value = c4_Bytes(p, TextLength('S', p, n), true);
      int m = _value.Size();
      uint8_t* f = _folded.AllocateBuffer(m);
      for (int i = 0; i < m; ++i) f[i] = Folded(_value.Contents()[i]);
      break;
    }
    default:
      break;
  }
  if (reader == nullptr) {
    c4_Bytes def;
    static const uint8_t zeros[16] = {0};
    def = c4_Bytes(zeros, c4_Handler::DefaultSize(type));
    if (relation == kSame) {
      _constant = _value.Size() == 0;
    } else {
      _constant = Holds(c4_Handler::CompareValues(type, value, def));
    }
    return;
  }
  _typed = reader->Type() == type &&
           (type == 'I' || type == 'L' || type == 'F' || type == 'D' || type == 'S' || type == 'B');
  // No text up to its NUL has a NUL in it: the typed test, which looks at
  // the bytes it is given, is for values without one.
  if (relation == kSame && memchr(_value.Contents(), 0, (size_t)_value.Size()) != nullptr)
    _typed = false;
}

bool c4_CellTest::Join(const c4_CellTest& other) {
  bool integers = _typed && (_type == 'I' || _type == 'L') && other._typed && other._type == _type;
  if (!integers || _between || other._between || other._reader != _reader) return false;
  if (_relation != kAtLeast || other._relation != kAtMost) return false;
  _between = true;
  _upper = other._integer;
  return true;
}

void c4_CellTest::Mark(int from, int count, uint8_t* flags, Combine how) {
  if (_reader != nullptr && _typed && (_type == 'I' || _type == 'L')) {
    MarkIntegers(from, count, flags, how);
    return;
  }
  uint8_t hits[kBlock];
  for (int done = 0; done < count; done += kBlock) {
    int n = count - done < kBlock ? count - done : kBlock;
    if (_reader == nullptr) {
      memset(hits, _constant ? 1 : 0, (size_t)n);
    } else if (!_typed) {
      MarkValues(from + done, n, hits);
    } else if (_type == 'F' || _type == 'D') {
      MarkReals(from + done, n, hits);
    } else {
      MarkTexts(from + done, n, hits);
    }
    uint8_t* __restrict out = flags + done;
    const uint8_t* __restrict in = hits;
    int k = 0;
    switch (how) {
      case kSet:
        memcpy(out, in, (size_t)n);
        break;
      case kAnd:
        // Eight answers at a time.
        for (; k + 8 <= n; k += 8) {
          uint64_t a, b;
          memcpy(&a, out + k, 8);
          memcpy(&b, in + k, 8);
          a &= b;
          memcpy(out + k, &a, 8);
        }
        for (; k < n; ++k) out[k] &= in[k];
        break;
      case kOr:
        for (; k + 8 <= n; k += 8) {
          uint64_t a, b;
          memcpy(&a, out + k, 8);
          memcpy(&b, in + k, 8);
          a |= b;
          memcpy(out + k, &a, 8);
        }
        for (; k < n; ++k) out[k] |= in[k];
        break;
    }
  }
}

namespace {

// Puts the answer into flags by the combination: set, and-ed or or-ed.
template <c4_CellTest::Combine How>
inline void Put(uint8_t& flag, bool hit) {
  if (How == c4_CellTest::kSet) flag = hit;
  if (How == c4_CellTest::kAnd) flag &= (uint8_t)hit;
  if (How == c4_CellTest::kOr) flag |= (uint8_t)hit;
}

// Entries are tested this many at a time: a count the compiler knows, so
// that it makes the tests of a group into vector operations.
const int kGroup = 16;

// Whether base <= x <= base + span for x an entry of type T, its unsigned
// form U: one unsigned comparison of the distance from base (modulo the
// width of T) with the span.
template <typename T, typename U, c4_CellTest::Combine How>
void InSpan(const uint8_t* __restrict p, int count, U base, U span, uint8_t* __restrict flags) {
  int k = 0;
  for (; k + kGroup <= count; k += kGroup) {
    for (int j = 0; j < kGroup; ++j) {
      T x;
      memcpy(&x, p + sizeof(T) * (size_t)(k + j), sizeof x);
      Put<How>(flags[k + j], (U)((U)x - base) <= span);
    }
  }
  for (; k < count; ++k) {
    T x;
    memcpy(&x, p + sizeof(T) * (size_t)k, sizeof x);
    Put<How>(flags[k], (U)((U)x - base) <= span);
  }
}

// Whether low <= x <= high, for entries of type T laid out back to back at
// p (T is int64_t also for entries already read out). The bounds are first
// narrowed to what a T can hold, so the test runs in T's own width.
template <typename T, c4_CellTest::Combine How>
void BetweenRun(const uint8_t* p, int count, int64_t low, int64_t high, uint8_t* flags) {
  const int64_t least = std::numeric_limits<T>::min();
  const int64_t most = std::numeric_limits<T>::max();
  if (low < least) low = least;
  if (high > most) high = most;
  if (low > high) {
    for (int k = 0; k < count; ++k) Put<How>(flags[k], false);
    return;
  }
  using U = typename std::make_unsigned<T>::type;
  const U base = (U)(T)low;
  InSpan<T, U, How>(p, count, base, (U)((U)(T)high - base), flags);
}

// The relation of v to the entries, as the span of T's values it admits.
template <typename T, c4_CellTest::Relation Rel, c4_CellTest::Combine How>
void CompareRun(const uint8_t* p, int count, int64_t v, uint8_t* flags) {
  const int64_t least = std::numeric_limits<T>::min();
  const int64_t most = std::numeric_limits<T>::max();
  if (Rel == c4_CellTest::kEqual) BetweenRun<T, How>(p, count, v, v, flags);
  // v <= x: from v up.
  if (Rel == c4_CellTest::kAtLeast) BetweenRun<T, How>(p, count, v, most, flags);
  // v >= x: up to v.
  if (Rel == c4_CellTest::kAtMost) BetweenRun<T, How>(p, count, least, v, flags);
}

template <typename T, c4_CellTest::Relation Rel>
void CompareRun(const uint8_t* p, int count, int64_t v, c4_CellTest::Combine how, uint8_t* flags) {
  switch (how) {
    case c4_CellTest::kSet:
      CompareRun<T, Rel, c4_CellTest::kSet>(p, count, v, flags);
      break;
    case c4_CellTest::kAnd:
      CompareRun<T, Rel, c4_CellTest::kAnd>(p, count, v, flags);
      break;
    case c4_CellTest::kOr:
      CompareRun<T, Rel, c4_CellTest::kOr>(p, count, v, flags);
      break;
  }
}

template <typename T>
void BetweenRun(const uint8_t* p, int count, int64_t low, int64_t high, c4_CellTest::Combine how,
                uint8_t* flags) {
  switch (how) {
    case c4_CellTest::kSet:
      BetweenRun<T, c4_CellTest::kSet>(p, count, low, high, flags);
      break;
    case c4_CellTest::kAnd:
      BetweenRun<T, c4_CellTest::kAnd>(p, count, low, high, flags);
      break;
    case c4_CellTest::kOr:
      BetweenRun<T, c4_CellTest::kOr>(p, count, low, high, flags);
      break;
  }
}

template <typename T>
void CompareRun(const uint8_t* p, int count, int64_t v, c4_CellTest::Relation relation,
                c4_CellTest::Combine how, uint8_t* flags) {
  switch (relation) {
    case c4_CellTest::kEqual:
      CompareRun<T, c4_CellTest::kEqual>(p, count, v, how, flags);
      break;
    case c4_CellTest::kAtLeast:
      CompareRun<T, c4_CellTest::kAtLeast>(p, count, v, how, flags);
      break;
    case c4_CellTest::kAtMost:
      CompareRun<T, c4_CellTest::kAtMost>(p, count, v, how, flags);
      break;
    case c4_CellTest::kSame:
      // No whole number is the same text as a value.
      if (how != c4_CellTest::kOr) memset(flags, 0, (size_t)count);
      break;
  }
}

}  // namespace

void c4_CellTest::MarkIntegers(int from, int count, uint8_t* flags, Combine how) {
  const int64_t v = _integer;
  // Entries read where they lie, a piece at a time, when they can be.
  if (c4_ColOfInts* column = _reader->OwnIntegerColumn()) {
    int done = 0;
    while (done < count) {
      int run = 0, bytes = 0;
      const uint8_t* p = column->EntryRun(from + done, run, bytes);
      if (p == nullptr) break;
      if (run > count - done) run = count - done;
      uint8_t* to = flags + done;
      switch (bytes) {
        case 1:
          _between ? BetweenRun<int8_t>(p, run, v, _upper, how, to)
                   : CompareRun<int8_t>(p, run, v, _relation, how, to);
          break;
        case 2:
          _between ? BetweenRun<int16_t>(p, run, v, _upper, how, to)
                   : CompareRun<int16_t>(p, run, v, _relation, how, to);
          break;
        case 4:
          _between ? BetweenRun<int32_t>(p, run, v, _upper, how, to)
                   : CompareRun<int32_t>(p, run, v, _relation, how, to);
          break;
        default:
          _between ? BetweenRun<int64_t>(p, run, v, _upper, how, to)
                   : CompareRun<int64_t>(p, run, v, _relation, how, to);
          break;
      }
      done += run;
    }
    from += done;
    count -= done;
    flags += done;
  }
  int64_t cells[kBlock];
  for (int done = 0; done < count; done += kBlock) {
    int n = count - done < kBlock ? count - done : kBlock;
    _reader->Integers(from + done, n, cells);
    if (_between)
      BetweenRun<int64_t>((const uint8_t*)cells, n, v, _upper, how, flags + done);
    else
      CompareRun<int64_t>((const uint8_t*)cells, n, v, _relation, how, flags + done);
  }
}

void c4_CellTest::MarkReals(int from, int count, uint8_t* flags) {
  double cells[kBlock];
  _reader->Reals(from, count, cells);
  const double v = _real;
  // Unordered pairs compare as greater (f = 1): never equal, never
  // value <= cell, always value >= cell.
  switch (_relation) {
    case kEqual:
      for (int k = 0; k < count; ++k) flags[k] = v == cells[k];
      break;
    case kAtLeast:
      for (int k = 0; k < count; ++k) flags[k] = v == cells[k] || v < cells[k];
      break;
    case kAtMost:
      for (int k = 0; k < count; ++k) flags[k] = !(v < cells[k]);
      break;
    case kSame:
      memset(flags, 0, (size_t)count);
      break;
  }
}

void c4_CellTest::MarkTexts(int from, int count, uint8_t* flags) {
  const uint8_t* items[kBlock];
  int lengths[kBlock];
  _reader->Items(from, count, items, lengths);
  const uint8_t* v = _value.Contents();
  const int n = _value.Size();
  if (_type == 'B') {
    if (_relation == kEqual || _relation == kSame) {
      for (int k = 0; k < count; ++k) flags[k] = lengths[k] == n && SameBytes(items[k], v, n);
    } else {
      for (int k = 0; k < count; ++k) flags[k] = Holds(CompareBytes(v, n, items[k], lengths[k]));
    }
    return;
  }
  // A text item may still hold its NUL: its text is v exactly when the
  // item starts with v and ends or has its NUL right after (v holds none).
  if (_relation == kSame || _relation == kEqual) {
    const bool folded = _relation == kEqual;
    const uint8_t* w = folded ? _folded.Contents() : v;
    if (n >= 8) {
      // The first eight bytes, as one number, settle most rows.
      const uint64_t head = Load8(w);
      for (int k = 0; k < count; ++k) {
        const uint8_t* t = items[k];
        int length = lengths[k];
        bool hit = length >= n && (folded ? Fold8(Load8(t)) : Load8(t)) == head;
        if (hit)
          hit = (length == n || t[n] == 0) &&
                (folded ? SameFolded(t + 8, w + 8, n - 8) : SameBytes(t + 8, w + 8, n - 8));
        flags[k] = hit;
      }
      return;
    }
    for (int k = 0; k < count; ++k) {
      const uint8_t* t = items[k];
      int length = lengths[k];
      bool hit = length >= n && (length == n || t[n] == 0);
      if (hit && n > 0) hit = folded ? SameFolded(t, w, n) : SameBytes(t, w, n);
      flags[k] = hit;
    }
    return;
  }
  // The comparison stops at the first NUL on either side.
  for (int k = 0; k < count; ++k) flags[k] = Holds(CompareFolded(v, n, items[k], lengths[k]));
}

void c4_CellTest::MarkValues(int from, int count, uint8_t* flags) {
  for (int k = 0; k < count; ++k) {
    int length = 0;
    const uint8_t* p = _reader->Value(from + k, length);
    if (_relation == kSame) {
      int t = TextLength('S', p, length);
      flags[k] = t == _value.Size() && (t == 0 || memcmp(p, _value.Contents(), (size_t)t) == 0);
    } else {
      flags[k] = Holds(c4_Handler::CompareValues(_type, _value, c4_Bytes(p, length)));
    }
  }
}
