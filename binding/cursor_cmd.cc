// vn::cursor: cursor variables made, read and moved.

#include <climits>
#include <cstdint>
#include <string>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/cursor_ops.h"
#include "binding/cursor_type.h"
#include "binding/keep_ref.h"
#include "binding/state.h"

namespace vnbind {

namespace {

// Reads "end" (the view's size minus 1) or an integer.
bool PositionOf(Call& call, Tcl_Obj* word, const c4_View& view, int* out) {
  if (std::string(Tcl_GetString(word)) == "end") {
    *out = view.GetSize() - 1;
    return true;
  }
  if (Tcl_GetIntFromObj(call.interp, word, out) != TCL_OK) return call.Fail();
  return true;
}

// Row numbers of cursors stay within what a later +1 or -1 cannot overflow.
bool RowInRange(Call& call, int64_t row, int* out) {
  if (row > INT_MAX - 1) return call.Fail(kTooLarge);
  if (row < INT_MIN + 1) return call.Fail(kNegative);
  *out = (int)row;
  return true;
}

// The value of the cursor variable (word 2), one that may be changed:
// duplicated when held elsewhere too. Null after Fail.
KeepRef CursorVariable(Call& call) {
  Tcl_Obj* current = nullptr;
  {
    // Read traces run scripts (see LockRelease).
    LockRelease unlocked(call.interp);
    current = Tcl_ObjGetVar2(call.interp, call.Arg(2), nullptr, TCL_LEAVE_ERR_MSG);
  }
  if (!current) {
    call.Fail();
    return KeepRef();
  }
  return KeepRef(Tcl_IsShared(current) ? Tcl_DuplicateObj(current) : current);
}

// Gives the cursor value its row and stores it in the cursor variable,
// which becomes the result.
void StoreCursor(Call& call, Tcl_Obj* value, int row) {
  SetCursorRow(call.state, value, row);
  Tcl_Obj* stored = nullptr;
  {
    // Write traces run scripts (see LockRelease); the cursor value is
    // held by the caller's count, and nothing else is used afterwards.
    LockRelease unlocked(call.interp);
    stored = Tcl_ObjSetVar2(call.interp, call.Arg(2), nullptr, value, TCL_LEAVE_ERR_MSG);
  }
  if (stored) {
    call.SetResult(stored);
  } else {
    call.Fail();
  }
}

// ---------------------------------------------------------------------------
// Subcommands

void CursorCreate(Call& call) {
  KeepRef value(call.objc > 3 ? Tcl_DuplicateObj(call.Arg(3)) : NewTemporaryCursor(call.state));
  CursorArg arg = CursorArgOf(call, value);
  int row = 0;
  if (call.objc > 4 && !PositionOf(call, call.Arg(4), arg.view, &row)) return;
  StoreCursor(call, value, row);
}

void CursorPosition(Call& call) {
  KeepRef value = CursorVariable(call);
  if (!value) return;
  CursorArg arg = CursorArgOf(call, value);
  if (call.objc == 3) {
    call.SetResult(Tcl_NewIntObj(arg.row));
    return;
  }
  int row = arg.row;
  if (!PositionOf(call, call.Arg(3), arg.view, &row)) return;
  StoreCursor(call, value, row);
}

void CursorIncr(Call& call) {
  KeepRef value = CursorVariable(call);
  if (!value) return;
  CursorArg arg = CursorArgOf(call, value);
  int step = 1;
  if (call.objc > 3 && !PositionOf(call, call.Arg(3), arg.view, &step)) return;
  int row = arg.row;
  if (!RowInRange(call, (int64_t)arg.row + step, &row)) return;
  StoreCursor(call, value, row);
}

const SubcommandEntry kSubcommands[] = {
    // name, least number of words, function
    {"create", 3, CursorCreate},
    {"position", 3, CursorPosition},
    {"incr", 3, CursorIncr},
    {nullptr, 0, nullptr},
};

}  // namespace

void CursorCmd(Call& call) { RunSubcommand(call, kSubcommands); }

}  // namespace vnbind
