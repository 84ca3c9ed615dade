// vn::select: the row numbers of a view that satisfy conditions.

#include "binding/command.h"
#include "binding/cursor_ops.h"
#include "binding/selector.h"

namespace vnbind {

void SelectCmd(Call& call) {
  CursorArg arg = CursorArgOf(call, call.Arg(1));
  TclSelector selector(call.interp, arg.view);
  if (selector.ParseArgs(call.objv + 2, call.objc - 2) != TCL_OK) {
    call.Fail();
    return;
  }
  call.SetResult(selector.MatchesAsList());
}

}  // namespace vnbind
