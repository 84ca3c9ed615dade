// Column storage of the Varnel engine.
//
// A column is a byte sequence of any length held in 4096-byte segments, with
// a movable gap so that bytes can be opened or closed at any offset. Its
// bytes come from the datafile on first access: straight from the
// strategy's memory image when there is one (a mapped segment is copied
// before its first write), else by positioned reads. A column reaches the
// rest of the engine only through its persistence manager: the strategy's
// ReadAt, image and byte-order flag, and the manager's MarkSpaceUsed,
// AsideOrigin and ApplyAsideEdits.

#ifndef VARNEL_ENGINE_COLUMN_H
#define VARNEL_ENGINE_COLUMN_H

#include <cstdint>
#include <cstring>

#include "engine/values.h"

class c4_Persistence;
class c4_Strategy;

// A bounded read position in a structure walk. Every number and byte run is
// read through one of these, so a damaged walk can never make a loader read
// past the bytes it was given: a read that would cross `end` leaves `pos`
// at `end` and sets `damaged`, and the loader treats the datafile as damaged.
struct c4_WalkCursor {
  const uint8_t* pos;
  const uint8_t* end;
  bool damaged;

  c4_WalkCursor(const uint8_t* from, const uint8_t* to) : pos(from), end(to), damaged(false) {}
  bool AtEnd() const { return pos >= end; }
  // Gives up on the rest of the walk.
  void Damage() {
    pos = end;
    damaged = true;
  }
};

// c4_Column: the segmented byte column.
//
// Logical offsets below the gap are also physical offsets; offsets at or
// above it lie `slack` bytes further on. The segment table covers size +
// slack physical bytes: every entry but the last is a full segment, the last
// is a partial one or null when size + slack is a multiple of 4096.
class c4_Column {
 public:
  explicit c4_Column(c4_Persistence* persist);
  ~c4_Column();

  // Segment arithmetic on physical offsets.
  static int fSegIndex(int32_t offset) { return offset >> kSegBits; }
  static int32_t fSegOffset(int index) { return (int32_t)index << kSegBits; }
  static int fSegRest(int32_t offset) { return offset & kSegMask; }

  // Describes the column by a datafile location; nothing is read yet.
  void AssignLocation(int32_t position, int32_t size);
  // Changes the recorded location and dirty state but keeps the bytes in
  // memory: a commit that just wrote them at `position` records that, and
  // takes it back when it fails before the new state is on the medium.
  void MoveLocation(int32_t position, bool dirty) {
    _position = position;
    _dirty = dirty;
  }
  // An in-memory column of `size` bytes (zeroed on first access), dirty.
  void SetBuffer(int32_t size);
  // Reads a location (size, then position when the size is above 0) from a
  // walk and records the space as used. A negative size, or a location that
  // passes the 32-bit range, damages the cursor and leaves the column empty;
  // a location that the persistence manager rejects (outside the datafile,
  // or an aside log entry that is missing or does not fit) leaves it empty too, without damaging
  // the cursor. Returns the size the walk gave (0 on damage), which tells the caller what follows
  // in the walk.
  int32_t ReadLocation(c4_WalkCursor& walk);

  int32_t ColSize() const { return _size; }
  // 0: no bytes on file; above 0: the datafile position of the bytes;
  // below 0: the complement of the aside log entry that holds them.
  int32_t Position() const { return _position; }
  bool IsDirty() const { return _dirty; }
  c4_Persistence* Persist() const { return _persist; }

  // Address of the byte at a logical offset (null exactly at the end of a
  // column whose size + slack is a multiple of 4096).
  const uint8_t* LoadNow(int32_t offset) {
    if (_segments.GetSize() == 0) LoadSegments();
    return PhysicalAt(offset >= _gap ? offset + _slack : offset);
  }
  // Address of the byte at a logical offset when its segment is already
  // there, else null: nothing is loaded. For hints to the memory (a
  // prefetch), never for reading.
  const uint8_t* LoadedAt(int32_t offset) const {
    if (offset < 0 || offset >= _size) return nullptr;
    return PhysicalAt(offset >= _gap ? offset + _slack : offset);
  }
  // As LoadNow, but writable: a mapped segment is copied first; dirty.
  uint8_t* WritableAt(int32_t offset);
  // Bytes readable from a logical offset without crossing a segment end,
  // the gap or the end of the data; 0 exactly at the end.
  int ContiguousAt(int32_t offset) const {
    int32_t p = offset, limit = _gap;
    if (offset >= _gap) {
      p += _slack;
      limit = _size + _slack;
    }
    int32_t n = limit - p, rest = kSegMax - fSegRest(p);
    return n < rest ? n : rest;
  }

  void InsertRange(int32_t offset, int32_t count, bool clear);
  void RemoveRange(int32_t offset, int32_t count);
  // A pointer to [offset, offset + length): into the column when the range
  // is one piece and no copy is forced (valid until the column changes),
  // else into `buffer`, which receives an owned copy.
  const uint8_t* ReadRange(int32_t offset, int32_t length, c4_Bytes& buffer, bool copy);
  // Overwrites [offset, offset + bytes.Size()), which must lie inside.
  void WriteRange(int32_t offset, const c4_Bytes& bytes);
  // Writes the whole column at a datafile position; stops after the first
  // write that leaves the strategy's failure count non-zero.
  void WriteTo(c4_Strategy& strategy, int32_t position);

  // Variable-length numbers: 7-bit groups, most significant first, bit 7
  // marking the last byte; a negative value is 0x00 and then its complement.
  // A decode that would cross the cursor's end, or whose value passes the
  // 32-bit range, damages the cursor and returns 0.
  static int32_t DecodeNumber(c4_WalkCursor& walk);
  // Writes at most kMaxNumberBytes bytes and advances `cursor` past them.
  static void EncodeNumber(uint8_t*& cursor, int32_t value);
  static const int kMaxNumberBytes = 6;

  // Checks (engine/check.h) the gap and the segment table: 0 <= gap <=
  // size, slack >= 0, and once the table exists, fSegIndex(size + slack) +
  // 1 entries, every one but the last a segment, the last one null exactly
  // when size + slack is a multiple of 4096. Without a table there is no
  // gap.
  void Validate() const;

  // Drops every segment (mapped ones are only forgotten); the next access
  // loads the bytes again from the recorded position.
  void DropSegments();

  static const int kSegBits = 12;
  static const int kSegMax = 1 << kSegBits;
  static const int kSegMask = kSegMax - 1;
  // The most bytes a column holds. Its physical layout (the bytes, the
  // gap's slack of up to a segment, rounded up to whole segments) must stay
  // within 32-bit offsets, and so must every sum the segment arithmetic
  // forms; callers growing a value refuse sizes beyond this.
  static const int32_t kMaxSize = INT32_MAX - 2 * kSegMax;

 protected:
  void CloseGap();

 private:
  c4_Column(const c4_Column&) = delete;
  c4_Column& operator=(const c4_Column&) = delete;

  friend class c4_ColIter;

  void LoadSegments();
  uint8_t* MoveBytes(int32_t to, int32_t from, int count);
  void PlaceGapAt(int32_t offset);
  void ExpandAt(int32_t offset, int32_t count);
  void ContractAt(int32_t offset, int32_t count);
  void TrimSlack();
  void DropSegment(int index);
  bool IsFileMapped(int32_t position) const;
  bool InFileMap(const void* p) const;
  bool SwappedOnFile() const;

  uint8_t* Segment(int index) const { return (uint8_t*)_segments.GetAt(index); }
  // Address of a physical offset, or null when its segment does not exist.
  uint8_t* PhysicalAt(int32_t offset) const {
    int i = fSegIndex(offset);
    if (i < 0 || i >= _segments.GetSize()) return nullptr;
    uint8_t* seg = Segment(i);
    return seg != nullptr ? seg + fSegRest(offset) : nullptr;
  }
  uint8_t* NewSegment(int length) const;

  c4_PtrArray _segments;
  int32_t _position;
  int32_t _size;
  c4_Persistence* _persist;
  int32_t _gap;
  int32_t _slack;
  bool _dirty;

  friend class c4_ColOfInts;
};

// c4_ColIter: walks a byte range of a column as contiguous pieces.
class c4_ColIter {
 public:
  c4_ColIter(c4_Column& column, int32_t from, int32_t to);

  // Next piece, merged with following pieces that happen to be adjacent in
  // memory (consecutive mapped segments); false when none is left. Pieces
  // from this form are for reading only.
  bool Advance();
  // Next piece of at most `max` bytes, never merged; false when none is left.
  bool Advance(int max);

  const uint8_t* BufLoad() const { return _ptr; }
  int BufLen() const { return _len; }
  // Writable address of the current piece (from Advance(max)).
  uint8_t* BufSave() { return _column.WritableAt(_offset); }
  int32_t Offset() const { return _offset; }

 private:
  c4_Column& _column;
  int32_t _limit;
  int32_t _offset;
  int _len;
  const uint8_t* _ptr;
};

// c4_ColOfInts: a vector of numbers packed at the smallest bit width that
// holds all of them (0, 1, 2, 4, 8, 16, 32 or 64), widening on demand. The
// entry layout of each width, and the sizes from which a reader tells the
// width, are in docs/datafile.md ("Packed integers").
class c4_ColOfInts : public c4_Column {
 public:
  c4_ColOfInts(c4_Persistence* persist, int dataWidth = 4);

  int RowCount() const { return _rows; }
  // Sets the row count and derives the width from the byte size; a size
  // that gives no valid width empties the column (see IsValidWidth).
  void SetRowCount(int rows);

  // Entry i as dataWidth bytes in host order, valid until the next read.
  const void* GetItem(int index, int& length);
  // Entries [from, from + count) as GetItem reads them, each widened to 64
  // bits: a 4-byte item sign-extended from its 32 bits (for a float column
  // those are its bit pattern), an 8-byte one as it is. One pass over the
  // column's pieces, without a call per entry; the range must lie inside.
  void GetItems64(int from, int count, int64_t* out);
  // The address of entry index when entries are whole bytes in this
  // machine's order and read as they are (8 to 32 bits, or 64 bits for an
  // 8-byte item), with in run the number of entries from index on that lie
  // in one piece; otherwise, or past the bytes, null (GetItems64 reads
  // them). entryBytes is the entries' size.
  const uint8_t* EntryRun(int index, int& run, int& entryBytes);
  // Tells the memory that entry index is about to be read (a prefetch of
  // its bytes when they are loaded already); reads and loads nothing.
  void Prefetch(int index) const {
    int n = _width >> 3;
    if (n == 0 || index < 0 || index > kMaxSize / n) return;
    const uint8_t* p = LoadedAt(index * n);
    if (p != nullptr) c4_PrefetchHint(p);
  }
  // Entry i as GetItems64 reads it, for one entry at a time.
  int64_t GetItem64(int index) {
    if (_inPlace) {
      int n = _width >> 3;
      int32_t offset = (int32_t)((int64_t)index * n);
      const uint8_t* p = LoadNow(offset);
      if (p != nullptr && ContiguousAt(offset) >= n) {
        switch (n) {
          case 1:
            return (int8_t)*p;
          case 2: {
            int16_t v;
            memcpy(&v, p, 2);
            return v;
          }
          case 4: {
            int32_t v;
            memcpy(&v, p, 4);
            return v;
          }
          default: {
            int64_t v;
            memcpy(&v, p, 8);
            return v;
          }
        }
      }
    }
    int64_t v = 0;
    GetItems64(index, 1, &v);
    return v;
  }
  void SetItem(int index, const c4_Bytes& bytes);
  int32_t GetInt(int index);
  void SetInt(int index, int32_t value);
  void InsertItems(int index, const c4_Bytes& value, int count);
  void RemoveItems(int index, int count);
  // Fixes the byte size to rows and width; with `mark`, 1..4 sub-byte
  // entries get the sizes from which WidthFor recovers their width.
  void SettleSize(bool mark);

  int Width() const { return _width; }
  int DataWidth() const { return _dataWidth; }
  // width / 8 for widths of 8 and more; -width below.
  int ItemWidth() const { return _width >= 8 ? _width / 8 : -_width; }
  void SwapItemBytes();
  // Switches to width w (0 or a power of two up to 64); existing bytes are
  // reinterpreted, not converted.
  void SelectWidth(int width);

  static int CompareInts(const c4_Bytes& a, const c4_Bytes& b);
  static int MinimumWidth(int32_t value);
  // Width from byte size and row count, -1 when none fits.
  static int WidthFor(int rows, int32_t size);
  static bool IsValidWidth(int width) {
    return width == 0 || width == 1 || width == 2 || width == 4 || width == 8 || width == 16 ||
           width == 32 || width == 64;
  }

 private:
  typedef void (c4_ColOfInts::*tGetter)(int);
  typedef bool (c4_ColOfInts::*tSetter)(int);

  void ResizeRows(int index, int count, bool clear);
  void LoadItem(const c4_Bytes& bytes);
  bool FitsIn32() const;

  // Multi-byte entries are read and written through these so that an entry
  // lying across a piece boundary is still handled byte by byte.
  void ReadEntry(int32_t offset, uint8_t* out, int n);
  void WriteEntry(int32_t offset, const uint8_t* in, int n);
  void SetItem32(int32_t v);

  void Get_0b(int index);
  void Get_1b(int index);
  void Get_2b(int index);
  void Get_4b(int index);
  void Get_8i(int index);
  void Get_16i(int index);
  void Get_16r(int index);
  void Get_32i(int index);
  void Get_32r(int index);
  void Get_64i(int index);
  void Get_64r(int index);

  bool Set_0b(int index);
  bool Set_1b(int index);
  bool Set_2b(int index);
  bool Set_4b(int index);
  bool Set_8i(int index);
  bool Set_16i(int index);
  bool Set_16r(int index);
  bool Set_32i(int index);
  bool Set_32r(int index);
  bool Set_64i(int index);
  bool Set_64r(int index);

  bool SetSubByte(int index, int bits);
  void GetSubByte(int index, int bits);
  template <int N, bool Reversed>
  void GetWide(int index);
  template <int N, bool Reversed>
  bool SetWide(int index);

  tGetter _getter;
  tSetter _setter;
  union {
    uint8_t _item[8];
    int64_t _itemAlign;
  };
  int _width;
  int _dataWidth;
  int _rows;
  // Entries are whole bytes in this machine's order and read as they are
  // (what EntryRun and GetItem64 read in place).
  bool _inPlace;
};

#endif  // VARNEL_ENGINE_COLUMN_H
