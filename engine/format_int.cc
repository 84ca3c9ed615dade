// Integer, 64-bit integer, float and double handlers: one packed integer
// column each.

#include <cstring>

#include "engine/format.h"
#include "engine/persist.h"
#include "engine/typedcell.h"

namespace {

// Every 64-bit value takes 8 bytes per row.
const int kWideBytes = 8;

// The product is formed in 64 bits, because an int would already have overflowed before the
// comparison. 268435455 rows give 2147483640 bytes and pass; one row more gives 2147483648, which
// exceeds INT32_MAX.
void CheckRowBytes(int rows) {
  if ((int64_t)rows * kWideBytes > INT32_MAX) c4_Heap::Exhausted((size_t)rows * kWideBytes);
}

}  // namespace

c4_FormatX::c4_FormatX(const c4_Property& prop, c4_HandlerSeq& owner, int width)
    : c4_FormatHandler(prop, owner), _data(owner.Persist(), width) {}

void c4_FormatX::DefineLayout(int rows, c4_WalkCursor* walk) {
  if (rows < 0) rows = 0;
  if (walk == nullptr) {
    _data.AssignLocation(0, 0);
    _data.SetRowCount(rows);
    return;
  }
  _data.ReadLocation(*walk);
  // The stored size must fit the row count: the width derived from the two has to be one the
  // column can hold, otherwise the whole walk is marked damaged. With no rows there is no width to
  // check.
  if (!walk->damaged && rows > 0 &&
      !c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFor(rows, _data.ColSize())))
    walk->Damage();
  // LoadStructure stops at the first damaged column and lays all of them out again without a walk,
  // so nothing of the refused location may remain here.
  if (walk->damaged) _data.AssignLocation(0, 0);
  _data.SetRowCount(rows);
}

void c4_FormatX::SwapByteOrder() { _data.SwapItemBytes(); }

// Brings the column to the owner's row count: missing rows are appended as zeros, surplus ones are
// cut from the end. With 3 items and 5 rows, two zeros go in at index 3.
void c4_FormatX::MatchRows() {
  int rows = Owner().RowCount();
  int have = _data.RowCount();
  if (have < rows) {
    uint8_t zero[8] = {0};
    _data.InsertItems(have, c4_Bytes(zero, _data.DataWidth()), rows - have);
  } else if (have > rows) {
    _data.RemoveItems(rows, have - rows);
  }
}

void c4_FormatX::SaveTo(c4_CommitContext& context) {
  // Rows are matched first, so that the size settled and saved next covers every row of the owner.
  MatchRows();
  _data.SettleSize(true);
  context.SaveColumn(_data);
}

void c4_FormatX::DefineOldLayout(char, c4_Persistence* persist) {
  // The row count comes from the owner, so it must be set before this call, as the subview handler
  // does before LoadOldStructure.
  int rows = Owner().RowCount();
  if (persist != nullptr) persist->ReadLegacyLocation(_data);
  if (rows > 0 && !c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFor(rows, _data.ColSize()))) {
    if (persist != nullptr) persist->MarkDamaged();
    _data.AssignLocation(0, 0);
  }
  _data.SetRowCount(rows);
}

int c4_FormatX::ValueSize(int) { return _data.ItemWidth(); }

const void* c4_FormatX::GetValue(int index, int* length) {
  int n = 0;
  const void* p = _data.GetItem(index, n);
  if (length != nullptr) *length = n;
  return p;
}

void c4_FormatX::ReadTyped(int index, char type, c4_TypedCell& out) {
  if (ReadWholeItem(index, type, out)) return;
  if (type != 'I' && type != 'L' && type != 'F' && type != 'D') {
    c4_Handler::ReadTyped(index, type, out);
    return;
  }
  // The item's bytes as GetValue hands them out: the entry in this
  // machine's order, its low 4 bytes for a 4-byte item.
  int64_t entry = _data.GetItem64(index);
  int width = _data.DataWidth();
  uint8_t bytes[8];
  if (width == 8) {
    memcpy(bytes, &entry, 8);
  } else {
    // Narrowing the number rather than copying its first 4 bytes picks the low half on either byte
    // order.
    int32_t narrow = (int32_t)entry;
    memcpy(bytes, &narrow, 4);
    width = 4;
  }
  out.FromBytes(type, bytes, width);
}

void c4_FormatX::SetValue(int index, const c4_Bytes& value) { _data.SetItem(index, value); }

void c4_FormatX::InsertValues(int index, const c4_Bytes& value, int count) {
  _data.InsertItems(index, value, count);
}

void c4_FormatX::RemoveValues(int index, int count) { _data.RemoveItems(index, count); }

void c4_FormatX::ReleaseColumns() { _data.DropSegments(); }

int c4_FormatX::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_ColOfInts::CompareInts(a, b);
}

void c4_FormatX::DefineWideLayout(int rows, c4_WalkCursor* walk) {
  if (rows < 0) rows = 0;
  if (walk != nullptr) {
    // The qualified call matters: a virtual one would reach the override in the 64-bit handlers,
    // which leads straight back here without end.
    c4_FormatX::DefineLayout(rows, walk);
    return;
  }
  // A new 64-bit property on existing rows starts at its full width.
  _data.AssignLocation(0, 0);
  // Must precede the int multiplication below, which could overflow.
  CheckRowBytes(rows);
  if (rows > 0) _data.InsertRange(0, rows * kWideBytes, true);
  _data.SetRowCount(rows);
  // Without rows there are no bytes to derive a width from, so it is set outright.
  if (rows == 0) _data.SelectWidth(64);
}

// ---------------------------------------------------------------------------

c4_FormatL::c4_FormatL(const c4_Property& prop, c4_HandlerSeq& owner) : c4_FormatX(prop, owner, 8) {
  _data.SelectWidth(64);
}

void c4_FormatL::DefineLayout(int rows, c4_WalkCursor* walk) { DefineWideLayout(rows, walk); }

int c4_FormatL::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_Handler::CompareValues('L', a, b);
}

c4_FormatF::c4_FormatF(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatX(prop, owner, 4) {}

// Values shorter than 4 bytes are zero-padded before comparing, and a NaN on either side yields 1.
int c4_FormatF::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_Handler::CompareValues('F', a, b);
}

c4_FormatD::c4_FormatD(const c4_Property& prop, c4_HandlerSeq& owner) : c4_FormatX(prop, owner, 8) {
  _data.SelectWidth(64);
}

void c4_FormatD::DefineLayout(int rows, c4_WalkCursor* walk) { DefineWideLayout(rows, walk); }

int c4_FormatD::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_Handler::CompareValues('D', a, b);
}
