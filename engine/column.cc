// Segmented byte columns with a movable gap, and the variable-length number
// encoding of structure walks.

#include "engine/column.h"

#include <cstring>

#include "engine/check.h"
#include "engine/persist.h"
#include "engine/strategy.h"

namespace {

// The gap is closed when it would leave this many more slack bytes than
// there are bytes after it at the end of the column.
const int kTrimThreshold = 500;

}  // namespace

// ---------------------------------------------------------------------------
// Services of the persistence manager and its strategy.

bool c4_Column::IsFileMapped(int32_t position) const {
  if (position <= 1 || _persist == nullptr) return false;
  const c4_Strategy& s = _persist->Strategy();
  // A location that does not lie wholly inside the image (a damaged walk) is
  // read through the strategy instead, which cannot read outside the file.
  return s._mapStart != nullptr && s._mapLength > 0 &&
         (int64_t)position + _size <= (int64_t)s._mapLength;
}

bool c4_Column::InFileMap(const void* p) const {
  if (_persist == nullptr) return false;
  const c4_Strategy& s = _persist->Strategy();
  if (s._mapLength <= 0 || s._mapStart == nullptr) return false;
  uintptr_t q = (uintptr_t)p, start = (uintptr_t)s._mapStart;
  return q >= start && q - start < (uintptr_t)s._mapLength;
}

bool c4_Column::SwappedOnFile() const {
  return _persist != nullptr && _persist->Strategy()._swapped;
}

// ---------------------------------------------------------------------------
// c4_Column

c4_Column::c4_Column(c4_Persistence* persist)
    : _position(0), _size(0), _persist(persist), _gap(0), _slack(0), _dirty(false) {}

c4_Column::~c4_Column() { DropSegments(); }

void c4_Column::AssignLocation(int32_t position, int32_t size) {
  DropSegments();
  _position = position;
  _size = size;
  _dirty = position == 0;
}

void c4_Column::SetBuffer(int32_t size) {
  AssignLocation(0, size);
  _dirty = true;
}

int32_t c4_Column::ReadLocation(c4_WalkCursor& walk) {
  DropSegments();
  _position = 0;
  _dirty = false;
  int32_t size = DecodeNumber(walk);
  int32_t position = 0;
  if (size > 0) position = DecodeNumber(walk);
  if (walk.damaged || size < 0 || (position > 0 && (int64_t)position + size > INT32_MAX)) {
    walk.Damage();
    _size = 0;
    return 0;
  }
  if (position != 0 && _persist != nullptr) {
    // A location outside the datafile's column area, a reference to an
    // aside log entry that does not exist or does not fit, or one more than
    // the stored bytes can back: the manager notes the damage, and the
    // column stays empty rather than pointing there.
    if (!_persist->AdmitLocation(position, size)) {
      _size = 0;
      return size;
    }
    if (position > 0) _persist->MarkSpaceUsed(position, size);
  }
  _size = size;
  _position = position;
  return size;
}

void c4_Column::Validate() const {
  VARNEL_ASSERT(_size >= 0 && 0 <= _gap && _gap <= _size && _slack >= 0);
  const int n = _segments.GetSize();
  if (n == 0) {
    VARNEL_ASSERT(_gap == 0 && _slack == 0);
    return;
  }
  const int64_t physical = (int64_t)_size + _slack;
  VARNEL_ASSERT(physical <= INT32_MAX && n == fSegIndex((int32_t)physical) + 1);
  for (int i = 0; i < n - 1; ++i) VARNEL_ASSERT(Segment(i) != nullptr);
  VARNEL_ASSERT((Segment(n - 1) == nullptr) == (fSegRest((int32_t)physical) == 0));
}

uint8_t* c4_Column::NewSegment(int length) const {
  uint8_t* p = (uint8_t*)c4_Heap::Allocate((size_t)length);
  std::memset(p, 0, (size_t)length);
  return p;
}

void c4_Column::LoadSegments() {
  int n = fSegIndex(_size) + 1;
  _segments.SetSize(n);
  int full = fSegRest(_size) != 0 ? n : n - 1;

  // A column that refers to an aside log entry keeps the reference (so that
  // a commit through the log records it under the same entry, and dropped
  // segments load again the same way): its bytes are those at the entry's
  // origin in the datafile, with the entry's edits replayed on them.
  int32_t from = _position;
  int32_t id = -1;
  if (from < 0) {
    id = ~from;
    from = _persist != nullptr ? _persist->AsideOrigin(id) : 0;
  }

  if (IsFileMapped(from)) {
    const uint8_t* base = _persist->Strategy()._mapStart + from;
    for (int i = 0; i < full; ++i) _segments.SetAt(i, base + fSegOffset(i));
  } else {
    for (int i = 0; i < full; ++i) {
      int length = i < n - 1 ? kSegMax : fSegRest(_size);
      uint8_t* seg = NewSegment(length);
      _segments.SetAt(i, seg);
      // A short read (a location past the end of a damaged file) leaves the
      // rest of the segment zero.
      if (from > 0 && _persist != nullptr)
        _persist->Strategy().ReadAt(from + fSegOffset(i), seg, length);
    }
  }

  if (id >= 0 && _persist != nullptr) _persist->ApplyAsideEdits(id, *this);
  VARNEL_CHECKS_ONLY(Validate());
}

uint8_t* c4_Column::MoveBytes(int32_t to, int32_t from, int count) {
  int i = fSegIndex(to);
  uint8_t* seg = Segment(i);
  if (seg != nullptr && InFileMap(seg)) {
    int32_t length = _size + _slack - fSegOffset(i);
    if (length > kSegMax) length = kSegMax;
    uint8_t* copy = (uint8_t*)c4_Heap::Allocate((size_t)length);
    std::memcpy(copy, seg, (size_t)length);
    _segments.SetAt(i, copy);
  }
  uint8_t* target = PhysicalAt(to);
  if (count > 0) std::memmove(target, PhysicalAt(from), (size_t)count);
  return target;
}

void c4_Column::DropSegment(int index) {
  uint8_t* seg = Segment(index);
  if (seg != nullptr && !InFileMap(seg)) c4_Heap::Free(seg);
}

void c4_Column::DropSegments() {
  for (int i = _segments.GetSize(); --i >= 0;) DropSegment(i);
  _segments.SetSize(0);
  _gap = 0;
  _slack = 0;
  if (_size == 0) _position = 0;
  _dirty = false;
}

uint8_t* c4_Column::WritableAt(int32_t offset) {
  _dirty = true;
  const uint8_t* p = LoadNow(offset);
  if (p != nullptr && InFileMap(p)) {
    int32_t phys = offset >= _gap ? offset + _slack : offset;
    return MoveBytes(phys, phys, 0);
  }
  return (uint8_t*)p;
}

void c4_Column::PlaceGapAt(int32_t offset) {
  if (_slack == 0) {
    _gap = offset;
    return;
  }
  if (_gap < offset) {
    // Bytes between the gap and offset move down over the slack, in pieces
    // that cross no segment boundary on either side.
    while (_gap < offset) {
      int32_t n = offset - _gap;
      int32_t a = kSegMax - fSegRest(_gap);
      int32_t b = kSegMax - fSegRest(_gap + _slack);
      if (a < n) n = a;
      if (b < n) n = b;
      MoveBytes(_gap, _gap + _slack, n);
      _gap += n;
    }
  } else if (_gap > offset) {
    if (_gap - offset > _size - _gap + fSegRest(offset)) {
      // Cheaper to move everything after the gap down and start afresh.
      CloseGap();
      _gap = offset;
      return;
    }
    // Bytes [offset, gap) move up to end at gap + slack, top piece first.
    while (_gap > offset) {
      int32_t n = _gap - offset;
      int32_t srcEnd = _gap, dstEnd = _gap + _slack;
      int32_t a = srcEnd - fSegOffset(fSegIndex(srcEnd - 1));
      int32_t b = dstEnd - fSegOffset(fSegIndex(dstEnd - 1));
      if (a < n) n = a;
      if (b < n) n = b;
      MoveBytes(dstEnd - n, srcEnd - n, n);
      _gap -= n;
    }
  }
}

void c4_Column::CloseGap() {
  if (_slack <= 0) return;
  PlaceGapAt(_size);
  int i = fSegIndex(_gap);
  int r = fSegRest(_gap);
  if (r == 0) {
    // The gap fills the last segment on its own.
    if (i < _segments.GetSize()) {
      DropSegment(i);
      _segments.SetAt(i, nullptr);
    }
  } else {
    if (r + _slack > kSegMax) {
      DropSegment(i + 1);
      _segments.SetAt(i + 1, nullptr);
    }
    uint8_t* tail = (uint8_t*)c4_Heap::Allocate((size_t)r);
    std::memcpy(tail, Segment(i), (size_t)r);
    DropSegment(i);
    _segments.SetAt(i, tail);
    _segments.SetSize(i + 1);
  }
  _slack = 0;
  VARNEL_CHECKS_ONLY(Validate());
}

void c4_Column::ExpandAt(int32_t offset, int32_t count) {
  VARNEL_ASSERT(count > 0 && (int64_t)_size + count <= kMaxSize);
  VARNEL_ASSERT(0 <= offset && offset <= _size);
  if (_segments.GetSize() == 0) LoadSegments();
  _dirty = true;
  PlaceGapAt(offset);

  if (_slack < count) {
    int n = (int)(((int64_t)count - _slack + kSegMask) >> kSegBits);
    int i1 = fSegIndex(_gap);
    bool reachesOn = fSegIndex(_gap + _slack) > fSegIndex(_gap);
    if (reachesOn) ++i1;
    _segments.InsertAt(i1, nullptr, n);
    for (int k = 0; k < n; ++k) _segments.SetAt(i1 + k, NewSegment(kSegMax));
    if (!reachesOn && fSegRest(_gap) != 0) {
      // The new segments went in below the bytes that precede the gap in
      // its segment: bring those down to the first new segment.
      MoveBytes(fSegOffset(i1), fSegOffset(i1 + n), fSegRest(_gap));
    }
    _slack += (int32_t)n << kSegBits;
  }

  _gap += count;
  _slack -= count;
  _size += count;
  TrimSlack();
  VARNEL_CHECKS_ONLY(Validate());
}

void c4_Column::ContractAt(int32_t offset, int32_t count) {
  VARNEL_ASSERT(count > 0 && 0 <= offset && (int64_t)offset + count <= _size);
  if (_segments.GetSize() == 0) LoadSegments();
  _dirty = true;

  if (_slack > 0) {
    if (_gap < offset)
      PlaceGapAt(offset);
    else if (offset + count < _gap)
      PlaceGapAt(offset + count);
  }

  _gap = offset;
  int i1 = fSegIndex(_gap) + (fSegRest(_gap) != 0 ? 1 : 0);
  int i2 = fSegIndex(_gap + _slack + count);
  _slack += count;
  _size -= count;
  if (i2 > i1) {
    for (int i = i1; i < i2; ++i) DropSegment(i);
    _segments.RemoveAt(i1, i2 - i1);
    _slack -= (int32_t)(i2 - i1) << kSegBits;
  }

  if (_gap == _size && fSegIndex(_size + _slack) != fSegIndex(_gap)) {
    // Only slack is left in the last segment.
    int last = fSegIndex(_size + _slack);
    DropSegment(last);
    _segments.SetAt(last, nullptr);
    _slack -= fSegRest(_size + _slack);
  }

  if (_slack >= kSegMax) {
    // The gap covers the end of one segment and the start of the next: pull
    // the next one's bytes down so that it can go.
    int r = fSegRest(_gap + _slack);
    int32_t x = kSegMax - r;
    if (_size - _gap < x) x = _size - _gap;
    if (x > 0) MoveBytes(_gap, _gap + _slack, x);
    int i = fSegIndex(_gap + kSegMask);
    DropSegment(i);
    if (r + x < kSegMax)
      _segments.SetAt(i, nullptr);
    else
      _segments.RemoveAt(i, 1);
    _slack -= r + x;
    _gap += x;
  }

  if (_size == 0 && _slack > 0) WritableAt(0);
  TrimSlack();
  VARNEL_CHECKS_ONLY(Validate());
}

void c4_Column::TrimSlack() {
  int32_t gapEnd = _gap + _slack;
  if (_slack > 0 && fSegRest(gapEnd) == 0 && gapEnd >= _size + kTrimThreshold) {
    // The bytes after the gap fill the last, partial segment: move them into
    // the slack in front of it and let that segment go.
    int32_t tail = _size - _gap;
    if (tail > 0) MoveBytes(gapEnd - tail, gapEnd, tail);
    int last = fSegIndex(gapEnd);
    if (last < _segments.GetSize()) {
      DropSegment(last);
      _segments.SetAt(last, nullptr);
    }
    _slack -= tail;
  }
}

void c4_Column::InsertRange(int32_t offset, int32_t count, bool clear) {
  if (count <= 0) return;
  ExpandAt(offset, count);
  if (clear) {
    c4_ColIter iter(*this, offset, offset + count);
    while (iter.Advance(count)) std::memset(iter.BufSave(), 0, (size_t)iter.BufLen());
  }
}

void c4_Column::RemoveRange(int32_t offset, int32_t count) {
  if (count > 0) ContractAt(offset, count);
}

const uint8_t* c4_Column::ReadRange(int32_t offset, int32_t length, c4_Bytes& buffer, bool copy) {
  VARNEL_ASSERT(0 <= offset && 0 <= length && (int64_t)offset + length <= _size);
  if (!copy && length > 0) {
    // The usual case: the range lies in one piece.
    const uint8_t* p = LoadNow(offset);
    if (p != nullptr && ContiguousAt(offset) >= length) return p;
  }
  c4_ColIter iter(*this, offset, offset + length);
  bool any = iter.Advance();
  if (!copy && any && iter.BufLen() == length) return iter.BufLoad();
  uint8_t* out = buffer.AllocateBuffer(length);
  int32_t done = 0;
  while (any) {
    std::memcpy(out + done, iter.BufLoad(), (size_t)iter.BufLen());
    done += iter.BufLen();
    any = iter.Advance();
  }
  return buffer.Contents();
}

void c4_Column::WriteRange(int32_t offset, const c4_Bytes& bytes) {
  int32_t n = bytes.Size();
  if (n <= 0) return;
  VARNEL_ASSERT(0 <= offset && (int64_t)offset + n <= _size);
  const uint8_t* src = bytes.Contents();
  c4_ColIter iter(*this, offset, offset + n);
  int32_t done = 0;
  while (done < n && iter.Advance(n - done)) {
    std::memmove(iter.BufSave(), src + done, (size_t)iter.BufLen());
    done += iter.BufLen();
  }
}

void c4_Column::WriteTo(c4_Strategy& strategy, int32_t position) {
  if (_segments.GetSize() == 0) LoadSegments();
  // One write per contiguous piece: consecutive mapped segments go out as
  // one run.
  c4_ColIter iter(*this, 0, _size);
  while (iter.Advance()) {
    strategy.WriteAt(position, iter.BufLoad(), iter.BufLen());
    position += iter.BufLen();
    if (strategy._failure != 0) break;
  }
}

// The encoding: docs/datafile.md ("Numbers").
int32_t c4_Column::DecodeNumber(c4_WalkCursor& walk) {
  if (walk.pos >= walk.end) {
    walk.Damage();
    return 0;
  }
  bool negative = *walk.pos == 0;
  uint64_t v = 0;
  for (const uint8_t* p = walk.pos; p < walk.end; ++p) {
    v = (v << 7) + *p;
    if (*p & 0x80) {
      walk.pos = p + 1;
      v -= 0x80;
      if (v > (uint64_t)INT32_MAX) break;
      int32_t n = (int32_t)v;
      return negative ? ~n : n;
    }
    // Leading zero groups are allowed, but the value may not outgrow 32 bits.
    if (v > ((uint64_t)INT32_MAX >> 7) + 1) break;
  }
  walk.Damage();
  return 0;
}

void c4_Column::EncodeNumber(uint8_t*& cursor, int32_t value) {
  if (value < 0) {
    *cursor++ = 0;
    value = ~value;
  }
  uint32_t v = (uint32_t)value;
  int groups = 1;
  while (groups < 5 && (v >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1; g > 0; --g) *cursor++ = (uint8_t)((v >> (7 * g)) & 0x7F);
  *cursor++ = (uint8_t)((v & 0x7F) | 0x80);
}

// ---------------------------------------------------------------------------
// c4_ColIter

c4_ColIter::c4_ColIter(c4_Column& column, int32_t from, int32_t to)
    : _column(column), _limit(to), _offset(from), _len(0), _ptr(nullptr) {}

bool c4_ColIter::Advance() {
  _offset += _len;
  _len = _column.ContiguousAt(_offset);
  _ptr = _column.LoadNow(_offset);
  if (_ptr == nullptr) {
    _len = 0;
  } else if (_offset + _len >= _limit) {
    _len = _limit - _offset;
  } else {
    // Consecutive mapped segments are adjacent in memory: serve them as one.
    for (;;) {
      int32_t next = _offset + _len;
      int n = _column.ContiguousAt(next);
      if (n <= 0 || _column.LoadNow(next) != _ptr + _len) break;
      _len += n;
      if (_offset + _len >= _limit) {
        _len = _limit - _offset;
        break;
      }
    }
  }
  return _len > 0;
}

bool c4_ColIter::Advance(int max) {
  _offset += _len;
  _len = _column.ContiguousAt(_offset);
  _ptr = _column.LoadNow(_offset);
  if (_ptr == nullptr) _len = 0;
  if (_offset + _len > _limit) _len = _limit - _offset;
  if (_len <= 0) return false;
  if (_len > max) _len = max;
  return true;
}

// ---------------------------------------------------------------------------
// c4_ColOfInts

namespace {

// Byte sizes that mark 1..4 sub-byte entries at commit, so that WidthFor
// tells the width from the size alone. Rows 1..4 across.
const uint8_t kMarkSizes4[4] = {6, 1, 2, 2};
const uint8_t kMarkSizes2[4] = {5, 5, 1, 1};
const uint8_t kMarkSizes1[4] = {3, 3, 4, 5};

// Widths of small columns, by rows (1..7 down) and byte size (1..6 across).
const int8_t kSmallWidths[7][6] = {
    {8, 16, 1, 32, 2, 4},  //
    {4, 8, 1, 16, 2, 0},   //
    {2, 4, 8, 1, 0, 16},   //
    {2, 4, 0, 8, 1, 0},    //
    {1, 2, 4, 0, 8, 0},    //
    {1, 2, 4, 0, 0, 8},    //
    {1, 2, 0, 4, 0, 0},    //
};

void Reverse(uint8_t* p, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

}  // namespace

c4_ColOfInts::c4_ColOfInts(c4_Persistence* persist, int dataWidth)
    : c4_Column(persist),
      _getter(&c4_ColOfInts::Get_0b),
      _setter(&c4_ColOfInts::Set_0b),
      _itemAlign(0),
      _width(0),
      _dataWidth(dataWidth == 8 ? 8 : 4),
      _rows(0),
      _inPlace(false) {}

void c4_ColOfInts::SetRowCount(int rows) {
  _rows = rows > 0 ? rows : 0;
  if (_rows == 0) return;
  int w = WidthFor(_rows, ColSize());
  if (!IsValidWidth(w)) {
    // No width fits this size: the bytes cannot be entries of this column.
    DropSegments();
    _position = 0;
    _size = 0;
    w = 0;
  }
  SelectWidth(w);
}

void c4_ColOfInts::SelectWidth(int width) {
  static const tGetter getters[8] = {
      &c4_ColOfInts::Get_0b, &c4_ColOfInts::Get_1b,  &c4_ColOfInts::Get_2b,  &c4_ColOfInts::Get_4b,
      &c4_ColOfInts::Get_8i, &c4_ColOfInts::Get_16i, &c4_ColOfInts::Get_32i, &c4_ColOfInts::Get_64i,
  };
  static const tSetter setters[8] = {
      &c4_ColOfInts::Set_0b, &c4_ColOfInts::Set_1b,  &c4_ColOfInts::Set_2b,  &c4_ColOfInts::Set_4b,
      &c4_ColOfInts::Set_8i, &c4_ColOfInts::Set_16i, &c4_ColOfInts::Set_32i, &c4_ColOfInts::Set_64i,
  };
  static const tGetter swappedGetters[3] = {&c4_ColOfInts::Get_16r, &c4_ColOfInts::Get_32r,
                                            &c4_ColOfInts::Get_64r};
  static const tSetter swappedSetters[3] = {&c4_ColOfInts::Set_16r, &c4_ColOfInts::Set_32r,
                                            &c4_ColOfInts::Set_64r};
  if (!IsValidWidth(width)) width = 0;
  int l = 0;
  for (int w = width; w > 0; w >>= 1) ++l;
  _width = (1 << l) >> 1;
  bool swapped = l > 4 && SwappedOnFile();
  if (swapped) {
    _getter = swappedGetters[l - 5];
    _setter = swappedSetters[l - 5];
  } else {
    _getter = getters[l];
    _setter = setters[l];
  }
  // A 64-bit entry of a 4-byte item is cut to its low 32 bits when read.
  _inPlace = _width >= 8 && !swapped && (_width < 64 || _dataWidth == 8);
}

void c4_ColOfInts::SetItem32(int32_t v) {
  if (_dataWidth == 8) {
    int64_t w = v;
    std::memcpy(_item, &w, 8);
  } else {
    std::memcpy(_item, &v, 4);
  }
}

namespace {

int32_t ItemValue32(const uint8_t* item, int dataWidth) {
  if (dataWidth == 8) {
    int64_t w;
    std::memcpy(&w, item, 8);
    return (int32_t)w;
  }
  int32_t v;
  std::memcpy(&v, item, 4);
  return v;
}

}  // namespace

bool c4_ColOfInts::FitsIn32() const {
  if (_dataWidth != 8) return true;
  int64_t w;
  std::memcpy(&w, _item, 8);
  return w == (int32_t)w;
}

void c4_ColOfInts::LoadItem(const c4_Bytes& bytes) {
  int n = bytes.Size();
  if (n > _dataWidth) n = _dataWidth;
  if (n < 0) n = 0;
  if (n == 4 && _dataWidth == 8) {
    // A 32-bit value given to a 64-bit column counts with its sign.
    int32_t v;
    std::memcpy(&v, bytes.Contents(), 4);
    SetItem32(v);
    return;
  }
  std::memset(_item, 0, sizeof _item);
  if (n > 0) std::memmove(_item, bytes.Contents(), (size_t)n);
}

void c4_ColOfInts::ReadEntry(int32_t offset, uint8_t* out, int n) {
  const uint8_t* p = LoadNow(offset);
  if (p != nullptr && ContiguousAt(offset) >= n) {
    std::memcpy(out, p, (size_t)n);
    return;
  }
  for (int k = 0; k < n; ++k) {
    const uint8_t* q = LoadNow(offset + k);
    out[k] = q != nullptr && k < ColSize() - offset ? *q : 0;
  }
}

void c4_ColOfInts::WriteEntry(int32_t offset, const uint8_t* in, int n) {
  uint8_t* p = WritableAt(offset);
  if (p != nullptr && ContiguousAt(offset) >= n) {
    std::memcpy(p, in, (size_t)n);
    return;
  }
  for (int k = 0; k < n && offset + k < ColSize(); ++k) {
    uint8_t* q = WritableAt(offset + k);
    if (q != nullptr) *q = in[k];
  }
}

void c4_ColOfInts::Get_0b(int) { std::memset(_item, 0, sizeof _item); }

void c4_ColOfInts::GetSubByte(int index, int bits) {
  int perByte = 8 / bits;
  const uint8_t* p = LoadNow(index / perByte);
  int v = p != nullptr ? (*p >> ((index % perByte) * bits)) & ((1 << bits) - 1) : 0;
  SetItem32(v);
}

void c4_ColOfInts::Get_1b(int index) { GetSubByte(index, 1); }
void c4_ColOfInts::Get_2b(int index) { GetSubByte(index, 2); }
void c4_ColOfInts::Get_4b(int index) { GetSubByte(index, 4); }

void c4_ColOfInts::Get_8i(int index) {
  const uint8_t* p = LoadNow(index);
  SetItem32(p != nullptr ? (int8_t)*p : 0);
}

// Entries of N bytes, in this machine's byte order or Reversed. A 64-bit
// entry read for a 32-bit column keeps its low 32 bits.
template <int N, bool Reversed>
void c4_ColOfInts::GetWide(int index) {
  uint8_t b[N];
  ReadEntry(N * index, b, N);
  if (Reversed) Reverse(b, N);
  if constexpr (N == 2) {
    int16_t v;
    std::memcpy(&v, b, 2);
    SetItem32(v);
  } else if constexpr (N == 4) {
    int32_t v;
    std::memcpy(&v, b, 4);
    SetItem32(v);
  } else if (_dataWidth == 8) {
    std::memcpy(_item, b, 8);
  } else {
    int64_t w;
    std::memcpy(&w, b, 8);
    SetItem32((int32_t)w);
  }
}

void c4_ColOfInts::Get_16i(int index) { GetWide<2, false>(index); }
void c4_ColOfInts::Get_16r(int index) { GetWide<2, true>(index); }
void c4_ColOfInts::Get_32i(int index) { GetWide<4, false>(index); }
void c4_ColOfInts::Get_32r(int index) { GetWide<4, true>(index); }
void c4_ColOfInts::Get_64i(int index) { GetWide<8, false>(index); }
void c4_ColOfInts::Get_64r(int index) { GetWide<8, true>(index); }

bool c4_ColOfInts::Set_0b(int) {
  for (int k = 0; k < _dataWidth; ++k)
    if (_item[k] != 0) return false;
  return true;
}

bool c4_ColOfInts::SetSubByte(int index, int bits) {
  int32_t v = ItemValue32(_item, _dataWidth);
  int max = (1 << bits) - 1;
  if (!FitsIn32() || (uint32_t)v > (uint32_t)max) return false;
  int perByte = 8 / bits;
  uint8_t* p = WritableAt(index / perByte);
  if (p == nullptr) return true;
  int shift = (index % perByte) * bits;
  *p = (uint8_t)((*p & ~(max << shift)) | (v << shift));
  return true;
}

bool c4_ColOfInts::Set_1b(int index) { return SetSubByte(index, 1); }
bool c4_ColOfInts::Set_2b(int index) { return SetSubByte(index, 2); }
bool c4_ColOfInts::Set_4b(int index) { return SetSubByte(index, 4); }

bool c4_ColOfInts::Set_8i(int index) {
  int32_t v = ItemValue32(_item, _dataWidth);
  if (!FitsIn32() || v < -128 || v > 127) return false;
  uint8_t* p = WritableAt(index);
  if (p != nullptr) *p = (uint8_t)v;
  return true;
}

// False when the item does not fit an entry of N bytes; a 64-bit entry
// takes any item, a 32-bit item sign-extended.
template <int N, bool Reversed>
bool c4_ColOfInts::SetWide(int index) {
  uint8_t b[N];
  if constexpr (N == 8) {
    if (_dataWidth == 8) {
      std::memcpy(b, _item, 8);
    } else {
      int64_t w = ItemValue32(_item, 4);
      std::memcpy(b, &w, 8);
    }
  } else {
    if (!FitsIn32()) return false;
    int32_t v = ItemValue32(_item, _dataWidth);
    if constexpr (N == 2) {
      if (v < -32768 || v > 32767) return false;
      int16_t s = (int16_t)v;
      std::memcpy(b, &s, 2);
    } else {
      std::memcpy(b, &v, 4);
    }
  }
  if (Reversed) Reverse(b, N);
  WriteEntry(N * index, b, N);
  return true;
}

bool c4_ColOfInts::Set_16i(int index) { return SetWide<2, false>(index); }
bool c4_ColOfInts::Set_16r(int index) { return SetWide<2, true>(index); }
bool c4_ColOfInts::Set_32i(int index) { return SetWide<4, false>(index); }
bool c4_ColOfInts::Set_32r(int index) { return SetWide<4, true>(index); }
bool c4_ColOfInts::Set_64i(int index) { return SetWide<8, false>(index); }
bool c4_ColOfInts::Set_64r(int index) { return SetWide<8, true>(index); }

const void* c4_ColOfInts::GetItem(int index, int& length) {
  (this->*_getter)(index);
  length = _dataWidth;
  return _item;
}

namespace {

// Entries of N bytes from p, host order or Reversed, as 64-bit values.
template <int N, bool Reversed>
void DecodeWide(const uint8_t* p, int count, bool keep64, int64_t* out) {
  for (int k = 0; k < count; ++k, p += N) {
    uint8_t b[N];
    std::memcpy(b, p, N);
    if constexpr (Reversed) Reverse(b, N);
    if constexpr (N == 1) {
      out[k] = (int8_t)b[0];
    } else if constexpr (N == 2) {
      int16_t v;
      std::memcpy(&v, b, 2);
      out[k] = v;
    } else if constexpr (N == 4) {
      int32_t v;
      std::memcpy(&v, b, 4);
      out[k] = v;
    } else {
      int64_t v;
      std::memcpy(&v, b, 8);
      out[k] = keep64 ? v : (int32_t)v;
    }
  }
}

}  // namespace

namespace {

// Whole bytes of W-bit entries from p (which is advanced past them): as
// many entries as fill whole bytes within count. Returns how many.
template <int W>
int DecodeSubBytes(const uint8_t*& p, int count, int64_t* out) {
  const int perByte = 8 / W;
  int bytes = count / perByte;
  for (int b = 0; b < bytes; ++b) {
    unsigned v = p[b];
    for (int q = 0; q < perByte; ++q) out[b * perByte + q] = (v >> (q * W)) & ((1u << W) - 1);
  }
  p += bytes;
  return bytes * perByte;
}

}  // namespace

void c4_ColOfInts::GetItems64(int from, int count, int64_t* out) {
  if (count <= 0) return;
  if (_width == 0) {
    std::memset(out, 0, sizeof(int64_t) * (size_t)count);
    return;
  }
  if (_width < 8) {
    // Sub-byte entries, from the bytes of each piece in turn.
    const int perByte = 8 / _width;
    const int mask = (1 << _width) - 1;
    int k = 0;
    while (k < count) {
      int i = from + k;
      int32_t offset = i / perByte;
      const uint8_t* p = LoadNow(offset);
      int32_t bytes = p != nullptr ? ContiguousAt(offset) : 0;
      if (bytes <= 0) {
        // Past the bytes: zero, as the getters read it.
        out[k++] = 0;
        continue;
      }
      // The entries of this piece, from the one at i on.
      int64_t last = (int64_t)(offset + bytes) * perByte;
      int n = last - i < count - k ? (int)(last - i) : count - k;
      int shift = (i % perByte) * _width;
      int j = 0;
      // Up to the next whole byte, then whole bytes, then the rest.
      for (; j < n && shift != 0; ++j) {
        out[k + j] = (*p >> shift) & mask;
        shift += _width;
        if (shift == 8) {
          shift = 0;
          ++p;
        }
      }
      switch (_width) {
        case 1:
          j += DecodeSubBytes<1>(p, n - j, out + k + j);
          break;
        case 2:
          j += DecodeSubBytes<2>(p, n - j, out + k + j);
          break;
        default:
          j += DecodeSubBytes<4>(p, n - j, out + k + j);
          break;
      }
      for (; j < n; ++j) {
        out[k + j] = (*p >> shift) & mask;
        shift += _width;
      }
      k += n;
    }
    return;
  }
  const int n = _width / 8;
  const bool reversed = _getter == &c4_ColOfInts::Get_16r || _getter == &c4_ColOfInts::Get_32r ||
                        _getter == &c4_ColOfInts::Get_64r;
  const bool keep64 = _dataWidth == 8;
  int done = 0;
  while (done < count) {
    int32_t offset = (int32_t)((int64_t)(from + done) * n);
    const uint8_t* p = LoadNow(offset);
    int whole = p != nullptr ? ContiguousAt(offset) / n : 0;
    if (whole > count - done) whole = count - done;
    if (whole <= 0) {
      // An entry across a piece boundary (or past the bytes): the getter
      // handles it byte by byte.
      (this->*_getter)(from + done);
      int64_t wide = 0;
      if (keep64) std::memcpy(&wide, _item, 8);
      out[done] = keep64 ? wide : ItemValue32(_item, _dataWidth);
      ++done;
      continue;
    }
    int64_t* to = out + done;
    switch (n) {
      case 1:
        DecodeWide<1, false>(p, whole, keep64, to);
        break;
      case 2:
        reversed ? DecodeWide<2, true>(p, whole, keep64, to)
                 : DecodeWide<2, false>(p, whole, keep64, to);
        break;
      case 4:
        reversed ? DecodeWide<4, true>(p, whole, keep64, to)
                 : DecodeWide<4, false>(p, whole, keep64, to);
        break;
      default:
        reversed ? DecodeWide<8, true>(p, whole, keep64, to)
                 : DecodeWide<8, false>(p, whole, keep64, to);
        break;
    }
    done += whole;
  }
}

const uint8_t* c4_ColOfInts::EntryRun(int index, int& run, int& entryBytes) {
  run = 0;
  entryBytes = _width / 8;
  if (!_inPlace) return nullptr;
  int32_t offset = (int32_t)((int64_t)index * entryBytes);
  const uint8_t* p = LoadNow(offset);
  if (p == nullptr) return nullptr;
  run = ContiguousAt(offset) / entryBytes;
  return run > 0 ? p : nullptr;
}

int32_t c4_ColOfInts::GetInt(int index) {
  (this->*_getter)(index);
  return ItemValue32(_item, _dataWidth);
}

void c4_ColOfInts::SetInt(int index, int32_t value) { SetItem(index, c4_Bytes(&value, 4)); }

void c4_ColOfInts::SetItem(int index, const c4_Bytes& bytes) {
  LoadItem(bytes);
  if ((this->*_setter)(index)) return;

  uint8_t value[8];
  std::memcpy(value, _item, 8);
  int n = MinimumWidth(ItemValue32(_item, _dataWidth));
  // A 64-bit value that a 32-bit entry cannot hold needs the full width; an
  // empty 64-bit column goes straight to it.
  if (_dataWidth > 4 && (_width == 0 || !FitsIn32())) n = 64;
  if (n <= _width) return;

  int64_t needed = ((int64_t)_rows * n + 7) / 8;
  if (_width == 0) {
    // Whatever bytes a zero-width column holds stand for zero entries.
    int32_t keep = ColSize() < needed ? ColSize() : (int32_t)needed;
    if (keep > 0) {
      c4_ColIter iter(*this, 0, keep);
      while (iter.Advance(keep)) std::memset(iter.BufSave(), 0, (size_t)iter.BufLen());
    }
  }
  if (needed > ColSize()) InsertRange(ColSize(), (int32_t)(needed - ColSize()), true);
  // Entries of 2, 4 or 8 bytes never straddle the gap.
  if (n > 8) CloseGap();

  if (_width > 0) {
    tGetter old = _getter;
    SelectWidth(n);
    // Downwards: a wider entry only overwrites entries already converted.
    for (int k = _rows - 1; k >= 0; --k) {
      (this->*old)(k);
      (this->*_setter)(k);
    }
  } else {
    SelectWidth(n);
  }

  std::memcpy(_item, value, 8);
  (this->*_setter)(index);
}

void c4_ColOfInts::InsertItems(int index, const c4_Bytes& value, int count) {
  if (count <= 0) return;
  LoadItem(value);
  uint8_t copy[8];
  std::memcpy(copy, _item, 8);
  bool clear = true;
  for (int k = 0; k < _dataWidth; ++k)
    if (copy[k] != 0) clear = false;
  // The new entries start zeroed either way, so that no stale bits of a
  // sub-byte column's last byte outlive the stores below.
  ResizeRows(index, count, true);
  if (!clear) {
    c4_Bytes item(copy, _dataWidth);
    for (int k = 0; k < count; ++k) SetItem(index + k, item);
  }
}

void c4_ColOfInts::RemoveItems(int index, int count) {
  if (count > 0) ResizeRows(index, -count, false);
}

void c4_ColOfInts::ResizeRows(int index, int count, bool clear) {
  _rows += count;
  if ((_width & 7) == 0) {
    int w = _width >> 3;
    if (w == 0) return;
    if (count > 0)
      InsertRange(index * w, count * w, clear);
    else
      RemoveRange(index * w, -count * w);
    return;
  }

  // Sub-byte entries: 2^shift of them per byte.
  int shift = _width == 4 ? 1 : 4 - _width;
  int mask = (1 << shift) - 1;

  if (count > 0) {
    int off = index >> shift;
    int gapBytes = (count + mask) >> shift;
    InsertRange(off, gapBytes, clear);
    int bits = (index & mask) * _width;
    if (bits != 0) {
      // The low bits of the byte after the new ones belong to entries
      // before index: they go into the first new byte.
      uint8_t low = (uint8_t)((1 << bits) - 1);
      uint8_t* after = WritableAt(off + gapBytes);
      uint8_t moved = *after & low;
      *after &= (uint8_t)~low;
      uint8_t* first = WritableAt(off);
      *first = (uint8_t)((*first & ~low) | moved);
    }
    index += count;
    count -= gapBytes << shift;  // whole-byte insertion made this many too many
  }

  if (count < 0) {
    for (int j = index; j < _rows; ++j) {
      (this->*_getter)(j - count);
      (this->*_setter)(j);
    }
  }

  SettleSize(false);
}

void c4_ColOfInts::SettleSize(bool mark) {
  int64_t needed = ((int64_t)_rows * _width + 7) >> 3;
  if (mark && _rows >= 1 && _rows <= 4) {
    if (_width == 4) needed = kMarkSizes4[_rows - 1];
    if (_width == 2) needed = kMarkSizes2[_rows - 1];
    if (_width == 1) needed = kMarkSizes1[_rows - 1];
  }
  int32_t size = ColSize();
  if (size > needed)
    RemoveRange((int32_t)needed, size - (int32_t)needed);
  else if (size < needed)
    InsertRange(size, (int32_t)needed - size, true);
}

void c4_ColOfInts::SwapItemBytes() {
  if (_width < 16) return;
  int w = _width / 8;
  uint8_t b[8];
  for (int i = 0; i < _rows; ++i) {
    ReadEntry(i * w, b, w);
    Reverse(b, w);
    WriteEntry(i * w, b, w);
  }
}

int c4_ColOfInts::CompareInts(const c4_Bytes& a, const c4_Bytes& b) {
  int32_t x = 0, y = 0;
  if (a.Size() >= 4) std::memcpy(&x, a.Contents(), 4);
  if (b.Size() >= 4) std::memcpy(&y, b.Contents(), 4);
  return x == y ? 0 : x < y ? -1 : 1;
}

int c4_ColOfInts::MinimumWidth(int32_t v) {
  if (v >= 0 && v <= 15) return v == 0 ? 0 : v == 1 ? 1 : v <= 3 ? 2 : 4;
  if (v < 0) v = ~v;
  return v > 32767 ? 32 : v >= 128 ? 16 : 8;
}

int c4_ColOfInts::WidthFor(int rows, int32_t size) {
  if (size == 0) return 0;
  if (rows <= 0 || size < 0) return -1;
  int64_t w;
  if (rows <= 7 && size <= 6)
    w = kSmallWidths[rows - 1][size - 1];
  else
    w = ((int64_t)size * 8) / rows;
  if (w > (1 << 30)) return -1;
  return (w & (w - 1)) == 0 ? (int)w : -1;
}
