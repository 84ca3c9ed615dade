// Reading a cell's bytes by its type.

#include "engine/typedcell.h"

#include <cstring>

namespace {

// The first bytes of a value as a T, zero-padded when there are fewer.
template <typename T>
T Fixed(const uint8_t* p, int length) {
  T value{};
  if (length >= (int)sizeof(T)) {
    memcpy(&value, p, sizeof(T));
  } else if (length > 0) {
    // The zeros follow the given bytes in memory, so on a little-endian host the two bytes 34 12
    // (hex), read as a 32-bit integer, give 0x1234.
    uint8_t bytes[sizeof(T)] = {0};
    memcpy(bytes, p, (size_t)length);
    memcpy(&value, bytes, sizeof(T));
  }
  return value;
}

}  // namespace

// Sets each field except held, so a reader can fill held first and then pass its contents here. A
// null p counts as no bytes, whatever the length says.
void c4_TypedCell::FromBytes(char t, const void* p, int length) {
  const uint8_t* q = (const uint8_t*)p;
  if (q == nullptr || length < 0) length = 0;
  type = t;
  integer = 0;
  real = 0;
  bytes = nullptr;
  size = 0;
  switch (t) {
    case 'I':
      integer = Fixed<int32_t>(q, length);
      break;
    case 'L':
      integer = Fixed<int64_t>(q, length);
      break;
    case 'F':
      real = Fixed<float>(q, length);
      break;
    case 'D':
      real = Fixed<double>(q, length);
      break;
    case 'S':
      bytes = q;
      size = length;
      if (length > 0) {
        // The five bytes "ab", NUL, "cd" give size 2; bytes still points into the caller's memory.
        const void* nul = memchr(q, 0, (size_t)length);
        if (nul != nullptr) size = (int)((const uint8_t*)nul - q);
      }
      break;
    case 'B':
      bytes = q;
      size = length;
      break;
    default:
      break;
  }
}
