// vn::get and vn::set: reading and writing the cells of the row a cursor
// names.

#include "binding/command.h"
#include "binding/convert.h"
#include "binding/cursor_ops.h"
#include "binding/cursor_type.h"
#include "binding/keep_ref.h"
#include "binding/property_type.h"
#include "binding/state.h"
#include "binding/view_path.h"

namespace vnbind {

namespace {

// The value of one cell, or its size; null after Fail for a type the
// conversions do not handle.
Tcl_Obj* ReadCell(Call& call, const c4_RowRef& row, const c4_Property& prop, bool size) {
  if (size) return Tcl_NewIntObj(CellSize(row, prop));
  Tcl_Obj* value = CellValue(row, prop);
  if (!value) call.Fail(kUnsupportedType);
  return value;
}

// The view's size before a change that is undone when it fails. Cutting a
// view back never needs the root check: a root never grows.
void RestoreSize(const CursorArg& arg, int size) {
  if (arg.view.GetSize() > size) {
    c4_View view = arg.view;
    view.SetSize(size);
  }
}

}  // namespace

void GetCmd(Call& call) {
  if (call.objc == 3 && call.Arg(2) != call.Arg(1) && Tcl_GetString(call.Arg(2))[0] != '-') {
    // One property of one row: nothing converts the cursor's object while
    // its path is used, so the path and its view are used where they are.
    int row = -1;
    ViewPath* path = CursorOf(call.state, call.Arg(1), &row);
    const c4_View& view = path->View();
    if (row < 0 || row >= view.GetSize()) {
      call.Fail(kOutOfRange);
      return;
    }
    int column = -1;
    const c4_Property& prop = PropertyOf(call.Arg(2), view, &column);
    if (!SetCellResult(call.interp, view[row], prop, column)) call.Fail(kUnsupportedType);
    return;
  }
  CursorArg arg = CursorArgOf(call, call.Arg(1));
  if (!CheckRow(call, arg, RowMode::kExisting)) return;
  int first = 2;
  bool size = false;
  // Only a word that begins with "-" can be an abbreviation of -size.
  if (call.objc > 2 && Tcl_GetString(call.Arg(2))[0] == '-') {
    static const char* const kOptions[] = {"-size", nullptr};
    int option = 0;
    // No interpreter: any other word is a property and leaves no trace.
    if (Tcl_GetIndexFromObj(nullptr, call.Arg(2), kOptions, "option", 0, &option) == TCL_OK) {
      size = true;
      first = 3;
    }
  }
  c4_RowRef row = arg.Row();
  // Reading a cell converts no other argument, so the properties are used
  // straight from their objects.
  if (first + 1 == call.objc) {
    const c4_Property& prop = PropertyOf(call.Arg(first), arg.view);
    if (Tcl_Obj* value = ReadCell(call, row, prop, size)) call.SetResult(value);
    return;
  }
  KeepRef list(Tcl_NewObj());
  if (first == call.objc) {
    // Every property but the subviews, as name and value.
    for (int i = 0; i < arg.view.NumProperties() && !call.Failed(); ++i) {
      c4_Property prop = arg.view.PropertyAt(i);
      if (prop.Type() == 'V') continue;
      Tcl_Obj* value = ReadCell(call, row, prop, size);
      if (!value) break;
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(prop.Name(), -1));
      Tcl_ListObjAppendElement(nullptr, list, value);
    }
  } else {
    for (int i = first; i < call.objc; ++i) {
      const c4_Property& prop = PropertyOf(call.Arg(i), arg.view);
      Tcl_Obj* value = ReadCell(call, row, prop, size);
      if (!value) break;
      Tcl_ListObjAppendElement(nullptr, list, value);
    }
  }
  if (!call.Failed()) call.SetResult(list);
}

void SetCmd(Call& call) {
  if (call.objc == 3) {
    GetCmd(call);
    return;
  }
  CursorArg arg = CursorArgOf(call, call.Arg(1));
  int size = arg.view.GetSize();
  if (arg.row == size) {
    // A row just past the end: added with its values in one step.
    if (AppendPairs(call, arg, call.objv + 2, call.objc - 2)) call.SetResult(call.Arg(1));
    return;
  }
  if (!CheckRow(call, arg, RowMode::kExtend) ||
      !AssignPairs(call, arg.view, arg.row, call.objv + 2, call.objc - 2)) {
    RestoreSize(arg, size);
    return;
  }
  call.SetResult(call.Arg(1));
}

}  // namespace vnbind
