// Typed reads of one column of a sequence.

#include "engine/cellreader.h"

#include <cstring>

#include "engine/handler.h"

c4_CellReader::c4_CellReader(c4_Sequence& seq, int col)
    : _seq(seq), _handler(seq.NthHandler(col)), _owner(seq.HandlerOwner(col)), _type(_handler.Property().Type()) {}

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

}  // namespace

int64_t c4_CellReader::Integer(int row) {
  int length = 0;
  const uint8_t* p = Value(row, length);
  return _type == 'L' ? Padded<int64_t>(p, length) : Padded<int32_t>(p, length);
}

double c4_CellReader::Real(int row) {
  int length = 0;
  const uint8_t* p = Value(row, length);
  return _type == 'F' ? (double)Padded<float>(p, length) : Padded<double>(p, length);
}

const uint8_t* c4_CellReader::Text(int row, int& length) {
  const uint8_t* p = Value(row, length);
  if (length < 0) length = 0;
  if (_type == 'S' && length > 0) {
    const void* nul = memchr(p, 0, (size_t)length);
    if (nul != nullptr) length = (int)((const uint8_t*)nul - p);
  }
  return p;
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
