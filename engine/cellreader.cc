// Typed reads of one column of a sequence.

#include "engine/cellreader.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/format.h"
#include "engine/handler.h"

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
  return (const uint8_t*)_handler.GetValue(m, &length);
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
  if (_numbers != nullptr && (_type == 'I' || _type == 'L')) {
    int64_t v = 0;
    Integers(row, 1, &v);
    return v;
  }
  int length = 0;
  const uint8_t* p = Value(row, length);
  return _type == 'L' ? Padded<int64_t>(p, length) : Padded<int32_t>(p, length);
}

double c4_CellReader::Real(int row) {
  if (_numbers != nullptr && (_type == 'F' || _type == 'D')) {
    double v = 0;
    Reals(row, 1, &v);
    return v;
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
  for (int k = 0; k < count; ++k) {
    int m = OwnerRow(from + k);
    out[k] = 0;
    if (m >= 0) OwnIntegers(m, 1, out + k);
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
      for (int k = 0; k < n; ++k) {
        int m = OwnerRow(from + done + k);
        entries[k] = 0;
        if (m >= 0) OwnIntegers(m, 1, entries + k);
      }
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

void c4_CellReader::Texts(int from, int count, const uint8_t** texts, int* lengths) {
  if (count <= 0) return;
  if (_items == nullptr) {
    // Each read may reuse the handler's memory: only one text at a time.
    for (int k = 0; k < count; ++k) texts[k] = Text(from + k, lengths[k]);
    return;
  }
  if (_ownRows) {
    OwnTexts(from, count, texts, lengths);
    return;
  }
  // Rows of the owner in any order: read one at a time, but into one
  // gathered block, so that all stay valid together.
  std::vector<int> rows((size_t)count);
  for (int k = 0; k < count; ++k) rows[(size_t)k] = OwnerRow(from + k);
  std::vector<uint8_t> block;
  std::vector<size_t> at((size_t)count);
  for (int k = 0; k < count; ++k) {
    const uint8_t* p = nullptr;
    int n = 0;
    if (rows[(size_t)k] >= 0) OwnTexts(rows[(size_t)k], 1, &p, &n);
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

const int kBlock = 512;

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
    case 'S':
      // The value's text up to its NUL; kSame keeps every byte.
      if (relation != kSame) _value = c4_Bytes(p, TextLength('S', p, n), true);
      break;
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
}

void c4_CellTest::Mark(int from, int count, uint8_t* flags) {
  if (_reader == nullptr) {
    memset(flags, _constant ? 1 : 0, (size_t)count);
    return;
  }
  for (int done = 0; done < count; done += kBlock) {
    int n = count - done < kBlock ? count - done : kBlock;
    if (!_typed) {
      MarkValues(from + done, n, flags + done);
    } else if (_type == 'I' || _type == 'L') {
      MarkIntegers(from + done, n, flags + done);
    } else if (_type == 'F' || _type == 'D') {
      MarkReals(from + done, n, flags + done);
    } else {
      MarkTexts(from + done, n, flags + done);
    }
  }
}

void c4_CellTest::MarkIntegers(int from, int count, uint8_t* flags) {
  int64_t cells[kBlock];
  _reader->Integers(from, count, cells);
  const int64_t v = _integer;
  switch (_relation) {
    case kEqual:
      for (int k = 0; k < count; ++k) flags[k] = cells[k] == v;
      break;
    case kAtLeast:
      for (int k = 0; k < count; ++k) flags[k] = v <= cells[k];
      break;
    case kAtMost:
      for (int k = 0; k < count; ++k) flags[k] = v >= cells[k];
      break;
    case kSame:
      memset(flags, 0, (size_t)count);
      break;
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
  const uint8_t* texts[kBlock];
  int lengths[kBlock];
  _reader->Texts(from, count, texts, lengths);
  const uint8_t* v = _value.Contents();
  const int n = _value.Size();
  if (_relation == kSame || (_relation == kEqual && _type == 'B')) {
    for (int k = 0; k < count; ++k) flags[k] = lengths[k] == n && (n == 0 || memcmp(texts[k], v, (size_t)n) == 0);
    return;
  }
  if (_type == 'B') {
    for (int k = 0; k < count; ++k) flags[k] = Holds(CompareBytes(v, n, texts[k], lengths[k]));
    return;
  }
  if (_relation == kEqual) {
    // Equal texts have equal lengths; the first letters decide most rows.
    const unsigned char first = n > 0 ? Folded(v[0]) : 0;
    for (int k = 0; k < count; ++k) {
      const uint8_t* t = texts[k];
      bool same = lengths[k] == n;
      if (same && n > 0) same = Folded(t[0]) == first && CompareFolded(v, n, t, n) == 0;
      flags[k] = same;
    }
    return;
  }
  for (int k = 0; k < count; ++k) flags[k] = Holds(CompareFolded(v, n, texts[k], lengths[k]));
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
