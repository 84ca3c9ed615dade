// Partial access to bytes cells: reading and rewriting a part of a value
// without moving the rest, used for storage kept inside a bytes cell.

#include <cstring>
#include <vector>

#include "engine/column.h"
#include "engine/handler.h"
#include "engine/view.h"

c4_Bytes c4_BytesRef::Access(int offset, int length, bool noCopy) const {
  c4_Sequence* seq = _cursor._seq;
  int col = seq->FindProperty(_property->GetId());
  if (col < 0 || offset < 0) return c4_Bytes();

  c4_Handler& h = seq->NthHandler(col);
  int row = seq->IndexIn(_cursor._index, seq->HandlerOwner(col));
  if (row < 0) return c4_Bytes();

  // Integer cells report their item width, which is negative below a byte;
  // such a cell has no bytes to read in part. Offsets may be anywhere up to
  // the 32-bit limit, so the window is worked out in 64 bits.
  const int64_t size = h.ValueSize(row) > 0 ? h.ValueSize(row) : 0;
  int64_t want = length;
  if (want <= 0 || offset + want > size) want = size - offset;
  if (want <= 0) return c4_Bytes();
  length = (int)want;

  c4_Column* column = h.MemoColumn(row, true);
  if (column == nullptr) {
    int n = 0;
    const uint8_t* p = (const uint8_t*)h.GetValue(row, &n);
    if ((int64_t)offset + length > n) length = n - offset;
    if (length <= 0) return c4_Bytes();
    return c4_Bytes(p + offset, length, true);
  }

  if ((int64_t)offset + length > column->ColSize()) length = column->ColSize() - offset;
  if (length <= 0) return c4_Bytes();

  if (noCopy) {
    c4_ColIter iter(*column, offset, offset + length);
    if (!iter.Advance()) return c4_Bytes();
    return c4_Bytes(iter.BufLoad(), iter.BufLen());
  }

  c4_Bytes& scratch = seq->ScratchBuffer();
  const uint8_t* p = column->ReadRange(offset, length, scratch, false);
  if (p == scratch.Contents()) return c4_Bytes(p, length, true);
  return c4_Bytes(p, length);
}

bool c4_BytesRef::Modify(const c4_Bytes& buffer, int offset, int diff) const {
  c4_Sequence* seq = _cursor._seq;
  int col = seq->FindProperty(_property->GetId());
  if (col < 0 || offset < 0) return false;

  c4_Handler& h = seq->NthHandler(col);
  int row = seq->IndexIn(_cursor._index, seq->HandlerOwner(col));
  if (row < 0) return false;

  int n = buffer.Size();
  const int size = h.ValueSize(row) > 0 ? h.ValueSize(row) : 0;
  // Sizes are checked in 64 bits before anything moves: a value may not
  // grow past what a column can hold.
  const int64_t overshoot = (int64_t)offset + n - size;
  const int64_t grow = (int64_t)diff < overshoot ? overshoot : diff;
  if ((int64_t)size + grow > c4_Column::kMaxSize || (int64_t)size + grow < 0) return false;
  diff = (int)grow;

  // Where the size change takes place: removals right after the written
  // bytes, growth at the end when the write passes it, else in front of or
  // inside the written range.
  int32_t at;
  if (diff < 0)
    at = offset + n;
  else if (overshoot > 0)
    at = size;
  else if (n < diff)
    at = offset;
  else
    at = offset + n - diff;

  c4_Column* column = h.MemoColumn(row, true);
  if (column != nullptr) {
    if (diff < 0)
      column->RemoveRange(at, -diff);
    else if (diff > 0)
      column->InsertRange(at, diff, true);
    column->WriteRange(offset, buffer);
    return true;
  }

  // Handlers that keep no separate column: the same edit on a copy of the
  // whole value, stored back in one piece.
  int have = 0;
  const uint8_t* p = (const uint8_t*)h.GetValue(row, &have);
  std::vector<uint8_t> value(p, p + (have > 0 ? have : 0));
  value.resize((size_t)size, 0);
  if (diff < 0)
    value.erase(value.begin() + at, value.begin() + at - diff);
  else if (diff > 0)
    value.insert(value.begin() + at, (size_t)diff, 0);
  if (n > 0) memcpy(value.data() + offset, buffer.Contents(), (size_t)n);
  SetData(c4_Bytes(value.data(), (int)value.size()));
  return true;
}
