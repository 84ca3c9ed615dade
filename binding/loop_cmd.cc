// vn::loop: a script run for each row of a view, a cursor variable naming
// the row.

#include <climits>
#include <cstdint>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/cursor_ops.h"
#include "binding/cursor_type.h"
#include "binding/keep_ref.h"
#include "binding/loop_variable.h"
#include "binding/state.h"

namespace vnbind {

void LoopCmd(Call& call) {
  Tcl_Obj* name = call.Arg(1);
  Tcl_Obj* body = call.Arg(call.objc - 1);
  Tcl_Obj* value = nullptr;
  {
    // Variable traces run scripts (see LockRelease).
    LockRelease unlocked(call.interp);
    if (call.objc == 3) {
      value = Tcl_ObjGetVar2(call.interp, name, nullptr, TCL_LEAVE_ERR_MSG);
    } else {
      value = Tcl_ObjSetVar2(call.interp, name, nullptr, call.Arg(2), TCL_LEAVE_ERR_MSG);
    }
  }
  if (!value) {
    call.Fail();
    return;
  }
  int first = 0;
  int limit = 0;
  int step = 1;
  if (call.objc >= 5 && Tcl_GetIntFromObj(call.interp, call.Arg(3), &first) != TCL_OK) {
    call.Fail();
    return;
  }
  if (call.objc >= 6) {
    if (Tcl_GetIntFromObj(call.interp, call.Arg(4), &limit) != TCL_OK) {
      call.Fail();
      return;
    }
  } else {
    limit = CursorArgOf(call, value).view.GetSize();
  }
  if (call.objc == 7 && Tcl_GetIntFromObj(call.interp, call.Arg(5), &step) != TCL_OK) {
    call.Fail();
    return;
  }
  if (step == 0) {
    call.Fail(kLoopStep);
    return;
  }
  LoopVariable variable(call.interp, name);
  // The loop keeps its own count on the cursor value: the body may unset
  // the variable or give it another value.
  KeepRef held(value);
  int64_t i = first;
  int code = TCL_OK;
  for (;;) {
    bool inPlace = held.Get()->refCount == 1;
    if (!inPlace && held.Get()->refCount == 2) {
      // Reading the variable may run read traces (see LockRelease).
      LockRelease unlocked(call.interp);
      inPlace = variable.Holds(held);
    }
    if (!inPlace) held = KeepRef(Tcl_DuplicateObj(held));
    value = held;
    SetCursorRow(call.state, value, (int)i);
    bool stored = false;
    bool more = step > 0 ? i < limit : i > limit;
    {
      // Storing runs write traces, which may do anything the body may; the
      // loop holds its count on the cursor and touches nothing else of the
      // binding before the body runs, so one release serves both.
      LockRelease unlocked(call.interp);
      stored = variable.Store(value) != nullptr;
      if (stored && more) code = Tcl_EvalObjEx(call.interp, body, 0);
    }
    if (!stored) {
      code = TCL_ERROR;
      break;
    }
    if (!more) break;
    if (code == TCL_OK || code == TCL_CONTINUE) {
      code = TCL_OK;
      i += step;
      // The row numbers a cursor can hold end here.
      if (i > INT_MAX - 1 || i < INT_MIN + 1) break;
      continue;
    }
    if (code == TCL_BREAK) code = TCL_OK;
    if (code == TCL_ERROR) AddLoopErrorInfo(call.interp);
    break;
  }
  if (code == TCL_OK) {
    Tcl_ResetResult(call.interp);
  } else {
    call.code = code;
  }
}

}  // namespace vnbind
