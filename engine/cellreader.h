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

class c4_ColOfInts;
class c4_FormatB;
struct c4_TypedCell;

class c4_CellReader {
 public:
  // Column col of seq, which must be one of its columns.
  c4_CellReader(c4_Sequence& seq, int col);

  char Type() const { return _type; }
  c4_Handler& Handler() const { return _handler; }

  // The row of the handler's owner behind row of seq, or -1.
  int OwnerRow(int row) const { return _ownRows ? row : _seq.IndexIn(row, _owner); }
  // The sequence whose rows the handler holds.
  const c4_Sequence* Owner() const { return _owner; }

  // Reads and hints by a row of the owner (from OwnerRow, not -1), for
  // callers that read several columns of one owner's row: Value, Integer
  // and Prefetch of that row, and Prefetch also for rows that are not the
  // handler's own.
  const uint8_t* OwnValue(int m, int& length);
  int64_t OwnInteger(int m);
  void OwnPrefetch(int m, bool deep) const;

  // The value as the handler holds it (the default's bytes where no row
  // stands behind row).
  const uint8_t* Value(int row, int& length);
  // The cell of row as the sequence's GetCell hands it out: borrowed,
  // valid until the next read through the same handler (a packed number is
  // copied into out). False when no row of the handler's owner stands
  // behind row.
  bool Cell(int row, c4_Bytes& out);
  // What c4_TypedCell::FromBytes makes of Cell's bytes read by type (no
  // bytes where Cell has none), read typed by the handler.
  void ReadTyped(int row, char type, c4_TypedCell& out);
  // Tells the memory that row's value is about to be read, for rows that
  // are the handler's own (others are left alone): with deep also the
  // first bytes of a text or bytes item, which reads the row's per-row
  // entries, so those should have been asked for (deep false) some reads
  // before. Reads no value and changes nothing.
  void Prefetch(int row, bool deep) const;
  // I and L values.
  int64_t Integer(int row);
  // F and D values.
  double Real(int row);
  // S values without their NUL, or B values.
  const uint8_t* Text(int row, int& length);

  // The same for rows [from, from + count) of seq at once. A column held by
  // a stored handler is read straight from its bytes, in one pass when the
  // rows are the handler's own; other columns are read row by row. The
  // texts stay valid until the next text read through this reader or any
  // change of the column.
  void Integers(int from, int count, int64_t* out);
  void Reals(int from, int count, double* out);
  void Texts(int from, int count, const uint8_t** texts, int* lengths);
  // Texts, except that a text may come with its NUL and what follows it
  // in its item (a stored text item ends with its NUL).
  void Items(int from, int count, const uint8_t** items, int* lengths);

  // Integer columns whose rows are the handler's own: the packed column,
  // for reading runs of entries in place (null otherwise).
  c4_ColOfInts* OwnIntegerColumn() const {
    return _ownRows && (_type == 'I' || _type == 'L') ? _numbers : nullptr;
  }

  // Three-way comparison of row's value with otherRow's value in other
  // (which may be this reader), by the rule of this reader's type, as
  // c4_Handler::CompareValues compares the two values.
  int Compare(int row, c4_CellReader& other, int otherRow);
  int Compare(int a, int b) { return Compare(a, *this, b); }
  // Row's value against a value, as c4_Handler::Compare.
  int Compare(int row, const c4_Bytes& value);

 private:
  // Reads of the rows of the handler's owner.
  void OwnIntegers(int from, int count, int64_t* out);
  void OwnTexts(int from, int count, const uint8_t** texts, int* lengths);

  c4_Sequence& _seq;
  c4_Handler& _handler;
  const c4_Sequence* _owner;
  char _type;
  // The first value of a comparison, taken out of the handler's memory
  // before the second read may reuse it.
  c4_Bytes _held;
  // The stored column behind the handler, when it is one this reader
  // knows how to read directly: packed numbers, or inline items and memos.
  c4_ColOfInts* _numbers;
  c4_FormatB* _items;
  // The rows of seq are the handler's own rows.
  bool _ownRows;
  // Texts that lay across pieces of their column.
  c4_Bytes _gathered;
};

// c4_CellTest: whether the cells of one column stand in a relation to one
// fixed value, decided for a run of rows at a time. The relations are
// those of c4_Handler::CompareValues(type, value, cell), with value the
// first operand:
//
//   RELATION   HOLDS WHEN                 (f = CompareValues(type, value, cell))
//   kEqual     the cell equals the value  f == 0
//   kAtLeast   value <= cell              f <= 0
//   kAtMost    value >= cell              f >= 0
//   kSame      a text cell (up to its NUL) has exactly the value's bytes,
//              letter case counting (the value holds no NUL)
//
// Cells of the value's own type are compared typed, without copies (whole
// numbers as integers, floats and doubles as doubles, texts and bytes in
// place); others through CompareValues. Without a reader every cell counts
// as the type's default value (a column the view lacks, or one of the other
// kind).
class c4_CellTest {
 public:
  enum Relation { kEqual, kAtLeast, kAtMost, kSame };
  // How Mark combines its answers with what flags holds.
  enum Combine { kSet, kAnd, kOr };

  c4_CellTest(c4_CellReader* reader, char type, const c4_Bytes& value, Relation relation);

  // The answer for row from + k (1 when it passes, else 0) goes into
  // flags[k]: as it is, or and-ed or or-ed with what flags[k] holds.
  void Mark(int from, int count, uint8_t* flags, Combine how = kSet);

  // Takes on the test other as well, when both are whole-number bounds of
  // one column read typed (a lower bound joined by an upper one): one pass
  // then answers both. Returns whether it did; other is left as it was.
  bool Join(const c4_CellTest& other);

  // Runs of this many rows are read and answered at a time.
  static const int kBlock = 512;

 private:
  bool Holds(int f) const {
    return _relation == kEqual ? f == 0 : _relation == kAtLeast ? f <= 0 : f >= 0;
  }
  // Whole numbers go straight into flags; the others each answer at most
  // kBlock rows into hits.
  void MarkIntegers(int from, int count, uint8_t* flags, Combine how);
  void MarkReals(int from, int count, uint8_t* hits);
  void MarkTexts(int from, int count, uint8_t* hits);
  void MarkValues(int from, int count, uint8_t* hits);

  c4_CellReader* _reader;
  char _type;
  Relation _relation;
  c4_Bytes _value;
  // A text value with its letters made small.
  c4_Bytes _folded;
  int64_t _integer;
  // With a joined upper bound: cells pass when _integer <= cell <= _upper.
  bool _between;
  int64_t _upper;
  double _real;
  // Whether the cells are read typed, and the answer for every row when
  // there is no reader.
  bool _typed;
  bool _constant;
};

#endif  // VARNEL_ENGINE_CELLREADER_H
