// Cursor and path arguments of the vn:: commands: their views and rows.

#include "binding/cursor_ops.h"

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/convert.h"
#include "binding/cursor_type.h"
#include "binding/state.h"

namespace vnbind {

const c4_View& NoView() {
  VNBIND_ASSERT_LOCKED();
  static const c4_View* none = new c4_View;
  return *none;
}

CursorArg::CursorArg() : view(NoView()) {}

CursorArg::CursorArg(ViewPath* p, int r) : path(p), view(p->View()), row(r) {}

CursorArg CursorArgOf(Call& call, Tcl_Obj* obj) {
  int row = -1;
  ViewPath* path = CursorOf(call.state, obj, &row);
  return CursorArg(path, row);
}

bool RowsChangeable(Call& call, const CursorArg& arg) {
  if (!arg.path) return true;
  if (arg.path->IsRoot()) return call.Fail(kRootRows);
  // A path that reached no view (a row above it is missing, or a word of it
  // is no row number) stands for an empty view that belongs to nothing:
  // rows added there would be lost.
  if (!arg.path->IsExact()) return call.Fail(kOutOfRange);
  return true;
}

void InvalidateBelow(const CursorArg& arg) {
  if (!arg.path || !arg.path->Storage()) return;
  // The root's one row holds the top-level views: replacing it replaces
  // every view of the storage, and may add views to its structure.
  if (arg.path->IsRoot()) {
    arg.path->Storage()->ForgetViews();
    return;
  }
  arg.path->Storage()->InvalidateBelow(*arg.path.Get());
}

bool ResizeView(Call& call, const CursorArg& arg, int rows) {
  if (rows < 0) return call.Fail(kNegative);
  if (rows > kMaxRows) return call.Fail(kTooLarge);
  int size = arg.view.GetSize();
  if (rows == size) return true;
  if (!RowsChangeable(call, arg)) return false;
  c4_View view = arg.view;
  view.SetSize(rows);
  if (rows < size) InvalidateBelow(arg);
  return true;
}

bool CheckRow(Call& call, CursorArg& arg, RowMode mode) {
  int size = arg.view.GetSize();
  int row = arg.row;
  switch (mode) {
    case RowMode::kExisting:
      if (row < 0 || row >= size) return call.Fail(kOutOfRange);
      return true;
    case RowMode::kExtend:
      if (row >= size) {
        if (row >= kMaxRows) return call.Fail(kTooLarge);
        if (!ResizeView(call, arg, row + 1)) return false;
        size = row + 1;
      }
      [[fallthrough]];
    case RowMode::kInsertion:
      if (row > size) return call.Fail(kTooLarge);
      if (row < 0) return call.Fail(kNegative);
      return true;
  }
  return true;
}

namespace {

// Fails with the message of a conversion failure.
bool FailWith(Call& call, SetResult result) {
  return result == SetResult::kUnsupported ? call.Fail(kUnsupportedType) : call.Fail();
}

}  // namespace

bool AssignPairs(Call& call, const c4_View& view, int row, Tcl_Obj* const* words, int count) {
  RowCells cells(view);
  SetResult result = cells.Read(call.interp, words, count);
  cells.Store(row);
  return result == SetResult::kOk || FailWith(call, result);
}

bool AppendPairs(Call& call, CursorArg& arg, Tcl_Obj* const* words, int count) {
  int size = arg.view.GetSize();
  if (size >= kMaxRows) return call.Fail(kTooLarge);
  if (!RowsChangeable(call, arg)) return false;
  RowCells cells(arg.view);
  SetResult result = cells.Read(call.interp, words, count);
  if (result != SetResult::kOk) {
    cells.AddColumns();
    return FailWith(call, result);
  }
  cells.Insert(size);
  arg.row = size;
  return true;
}

bool RowOf(Call& call, Tcl_Obj* obj, RowMode mode, CursorArg& out) {
  out = CursorArgOf(call, obj);
  return CheckRow(call, out, mode);
}

}  // namespace vnbind
