// c4_TypedCell: one cell's value as its type reads it, a number or a byte
// range, for readers that want values rather than bytes (the script
// binding turns them into interpreter values).
//
// The bytes of a cell read by a type letter:
//
//   TYPE  VALUE
//   I     integer: the first 4 bytes, a signed 32-bit number
//   L     integer: the first 8 bytes, a signed 64-bit number
//   F     real: the first 4 bytes, a float, widened exactly
//   D     real: the first 8 bytes, a double
//   S     bytes, size: the bytes before the first NUL (all of them when
//         there is none)
//   B     bytes, size: all the bytes
//
// Numbers shorter than their width read zero-padded (a damaged datafile,
// or a column of another type under the same name); a cell with no bytes
// reads as 0 or as nothing. Other types read nothing.
//
// FromBytes is the rule. The typed reads (c4_Sequence::ReadTyped,
// c4_Handler::ReadTyped, c4_CustomViewer::GetTypedAt) give what it makes
// of the bytes that the generic reads would hand out, without making
// those bytes where they can. A byte range stays valid as long as the
// generic read's bytes would: until the next read through the same
// sequence or handler, or for as long as held keeps them.

#ifndef VARNEL_ENGINE_TYPEDCELL_H
#define VARNEL_ENGINE_TYPEDCELL_H

#include <cstdint>

#include "engine/values.h"

struct c4_TypedCell {
  char type = 0;
  int64_t integer = 0;
  double real = 0;
  const uint8_t* bytes = nullptr;
  int size = 0;
  // The bytes of a value that its reader could only lend through a buffer.
  c4_Bytes held;

  // Reads the cell bytes [p, p + length) by type.
  void FromBytes(char t, const void* p, int length);
  // A cell without bytes, read by type.
  void Empty(char t) { FromBytes(t, nullptr, 0); }
};

#endif  // VARNEL_ENGINE_TYPEDCELL_H
