// vn::row: creating, appending, deleting, inserting and replacing rows.

#include "binding/command.h"
#include "binding/cursor_ops.h"
#include "binding/cursor_type.h"
#include "binding/keep_ref.h"
#include "binding/state.h"

namespace vnbind {

namespace {

// A subcommand that changed rows answers with its cursor word.
void CursorResult(Call& call) {
  if (!call.Failed()) call.SetResult(call.Arg(2));
}

// A count word after the cursor, 1 when there is none.
bool CountArg(Call& call, int* count) {
  *count = 1;
  if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.Arg(3), count) != TCL_OK)
    return call.Fail();
  return true;
}

// ---------------------------------------------------------------------------
// Subcommands

void RowCreate(Call& call) {
  KeepRef cursor(NewTemporaryCursor(call.state));
  CursorArg arg = CursorArgOf(call, cursor);
  if (CheckRow(call, arg, RowMode::kExtend) &&
      AssignPairs(call, arg.view, arg.row, call.objv + 2, call.objc - 2)) {
    call.SetResult(cursor);
  }
}

void RowAppend(Call& call) {
  // The path word is resolved in place, so that its resolution stays
  // with the script's object; the result is a copy naming the new row.
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  Tcl_Obj* const* pairs = call.objv + 3;
  int count = call.objc - 3;
  if (count == 1) {
    // One word holding the pairs as a list, whose elements stay alive
    // while the word does.
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(call.interp, call.Arg(3), &count, &items) != TCL_OK) {
      call.Fail();
      return;
    }
    pairs = items;
  }
  if (!AppendPairs(call, arg, pairs, count)) return;
  KeepRef cursor(Tcl_DuplicateObj(call.Arg(2)));
  SetCursorRow(call.state, cursor, arg.row);
  call.SetResult(cursor);
}

void RowDelete(Call& call) {
  CursorArg arg;
  int count = 1;
  if (!RowOf(call, call.Arg(2), RowMode::kExisting, arg) || !CountArg(call, &count)) return;
  int left = arg.view.GetSize() - arg.row;
  if (count > left) count = left;
  if (count > 0) {
    if (!RowsChangeable(call, arg)) return;
    arg.view.RemoveAt(arg.row, count);
    InvalidateBelow(arg);
  }
  CursorResult(call);
}

void RowInsert(Call& call) {
  CursorArg arg;
  int count = 1;
  if (!RowOf(call, call.Arg(2), RowMode::kInsertion, arg) || !CountArg(call, &count)) return;
  if (count > 0) {
    if (count > kMaxRows - arg.view.GetSize()) {
      call.Fail(kTooLarge);
      return;
    }
    if (!RowsChangeable(call, arg)) return;
    arg.view.InsertAt(arg.row, c4_StandaloneRow(), count);
    if (call.objc > 4) {
      CursorArg source;
      if (RowOf(call, call.Arg(4), RowMode::kExisting, source)) {
        // Copy the source once: it may be one of the rows written to.
        c4_StandaloneRow copy(source.Row());
        for (int i = 0; i < count; ++i) arg.view[arg.row + i] = copy;
      }
    }
    InvalidateBelow(arg);
  }
  CursorResult(call);
}

void RowReplace(Call& call) {
  CursorArg arg;
  if (!RowOf(call, call.Arg(2), RowMode::kExisting, arg)) return;
  if (call.objc > 3) {
    CursorArg source;
    if (!RowOf(call, call.Arg(3), RowMode::kExisting, source)) return;
    c4_StandaloneRow copy(source.Row());
    arg.view[arg.row] = copy;
  } else {
    arg.view[arg.row] = c4_StandaloneRow();
  }
  // The row's subviews were replaced by copies.
  InvalidateBelow(arg);
  CursorResult(call);
}

const SubcommandEntry kSubcommands[] = {
    // name, least number of words, function
    {"create", 2, RowCreate}, {"append", 3, RowAppend},   {"delete", 3, RowDelete},
    {"insert", 3, RowInsert}, {"replace", 3, RowReplace}, {nullptr, 0, nullptr},
};

}  // namespace

void RowCmd(Call& call) { RunSubcommand(call, kSubcommands); }

}  // namespace vnbind
