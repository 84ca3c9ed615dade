// Typed reads of one column of a sequence.
//
// A c4_CellReader resolves once what every read of a column needs (its
// handler, the sequence that owns the handler and the column's type) and
// then hands out each row's value as a number or a byte range, read
// straight from the handler: no c4_Bytes per cell, no property look-up,
// no copy. Operations that read a column for many rows (sorting,
// selection, filtering, grouping) read through it, so that there is one
// place where cells become typed values and one place to make faster.
//
// Numbers follow the comparison rules of their type: I and L as 64-bit
// integers, F and D as doubles (a float widened exactly), each read from
// the value's bytes zero-padded to the type's width. Texts are the bytes
// up to the first NUL; bytes values are all their bytes. A row with no row
// of the handler's owner behind it reads as the type's default. A byte
// range is valid until the next read through the same handler.

#ifndef VARNEL_ENGINE_CELLREADER_H
#define VARNEL_ENGINE_CELLREADER_H

#include <cstdint>

#include "engine/view.h"

class c4_CellReader {
 public:
  // Column col of seq, which must be one of its columns.
  c4_CellReader(c4_Sequence& seq, int col);

  char Type() const { return _type; }
  c4_Handler& Handler() const { return _handler; }

  // The row of the handler's owner behind row of seq, or -1.
  int OwnerRow(int row) const { return _seq.IndexIn(row, _owner); }

  // The value as the handler holds it (the default's bytes where no row
  // stands behind row).
  const uint8_t* Value(int row, int& length);
  // I and L values.
  int64_t Integer(int row);
  // F and D values.
  double Real(int row);
  // S values without their NUL, or B values.
  const uint8_t* Text(int row, int& length);

  // Three-way comparison of row's value with otherRow's value in other
  // (which may be this reader), by the rule of this reader's type, as
  // c4_Handler::CompareValues compares the two values.
  int Compare(int row, c4_CellReader& other, int otherRow);
  int Compare(int a, int b) { return Compare(a, *this, b); }
  // Row's value against a value, as c4_Handler::Compare.
  int Compare(int row, const c4_Bytes& value);

 private:
  c4_Sequence& _seq;
  c4_Handler& _handler;
  const c4_Sequence* _owner;
  char _type;
  // The first value of a comparison, taken out of the handler's memory
  // before the second read may reuse it.
  c4_Bytes _held;
};

#endif  // VARNEL_ENGINE_CELLREADER_H
