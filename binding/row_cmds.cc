// vn::get, vn::set, vn::row, vn::cursor and vn::loop: reading and writing
// cells, adding, removing and copying rows, moving cursors, iterating.

#include <climits>
#include <cstdint>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/convert.h"
#include "binding/cursor_ops.h"
#include "binding/cursor_type.h"
#include "binding/loop_variable.h"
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

// Fails with the message of a conversion failure.
bool FailWith(Call& call, SetResult result) {
  return result == SetResult::kUnsupported ? call.Fail(kUnsupportedType) : call.Fail();
}

// Assigns property/value pairs from words to an existing row; a trailing
// property without a value is ignored. Stops at the first failure, after
// the pairs before it were assigned.
bool AssignPairs(Call& call, const c4_View& view, int row, Tcl_Obj* const* words, int count) {
  RowCells cells(view);
  SetResult result = cells.Read(call.interp, words, count);
  cells.Store(row);
  return result == SetResult::kOk || FailWith(call, result);
}

// Adds a row at the end of the argument's view holding the pairs of words,
// in one step. A pair that fails to convert leaves the view's rows as they
// were (the columns of the pairs before it stay added, as when each pair
// is assigned in turn to a row that is then taken away again).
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

// The view's size before a change that is undone when it fails. Cutting a
// view back never needs the root check: a root never grows.
void RestoreSize(const CursorArg& arg, int size) {
  if (arg.view.GetSize() > size) {
    c4_View view = arg.view;
    view.SetSize(size);
  }
}

// Reads "end" (the view's size minus 1) or an integer.
bool PositionOf(Call& call, Tcl_Obj* word, const c4_View& view, int* out) {
  if (std::string(Tcl_GetString(word)) == "end") {
    *out = view.GetSize() - 1;
    return true;
  }
  if (Tcl_GetIntFromObj(call.interp, word, out) != TCL_OK) return call.Fail();
  return true;
}

// A cursor value that may be changed: duplicated when held elsewhere too.
Tcl_Obj* Unshared(Tcl_Obj* value) { return Tcl_IsShared(value) ? Tcl_DuplicateObj(value) : value; }

// Row numbers of cursors stay within what a later +1 or -1 cannot overflow.
bool RowInRange(Call& call, int64_t row, int* out) {
  if (row > INT_MAX - 1) return call.Fail(kTooLarge);
  if (row < INT_MIN + 1) return call.Fail(kNegative);
  *out = (int)row;
  return true;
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
  Tcl_Obj* list = Tcl_NewObj();
  Tcl_IncrRefCount(list);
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
  Tcl_DecrRefCount(list);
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

void RowCmd(Call& call) {
  static const char* const kOptions[] = {"create", "append", "delete", "insert", "replace", nullptr};
  enum { kCreate, kAppend, kDelete, kInsert, kReplace };
  int option = 0;
  if (Tcl_GetIndexFromObj(call.interp, call.Arg(1), kOptions, "option", 0, &option) != TCL_OK) {
    call.Fail();
    return;
  }
  if (option != kCreate && call.objc < 3) {
    call.WrongArgs();
    return;
  }
  switch (option) {
    case kCreate: {
      Tcl_Obj* cursor = NewTemporaryCursor(call.state);
      Tcl_IncrRefCount(cursor);
      CursorArg arg = CursorArgOf(call, cursor);
      if (CheckRow(call, arg, RowMode::kExtend) &&
          AssignPairs(call, arg.view, arg.row, call.objv + 2, call.objc - 2)) {
        call.SetResult(cursor);
      }
      Tcl_DecrRefCount(cursor);
      return;
    }
    case kAppend: {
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
      Tcl_Obj* cursor = Tcl_DuplicateObj(call.Arg(2));
      Tcl_IncrRefCount(cursor);
      SetCursorRow(call.state, cursor, arg.row);
      call.SetResult(cursor);
      Tcl_DecrRefCount(cursor);
      return;
    }
    case kDelete: {
      CursorArg arg;
      if (!RowOf(call, call.Arg(2), RowMode::kExisting, arg)) return;
      int count = 1;
      if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.Arg(3), &count) != TCL_OK) {
        call.Fail();
        return;
      }
      int left = arg.view.GetSize() - arg.row;
      if (count > left) count = left;
      if (count > 0) {
        if (!RowsChangeable(call, arg)) return;
        arg.view.RemoveAt(arg.row, count);
        InvalidateBelow(arg);
      }
      break;
    }
    case kInsert: {
      CursorArg arg;
      if (!RowOf(call, call.Arg(2), RowMode::kInsertion, arg)) return;
      int count = 1;
      if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.Arg(3), &count) != TCL_OK) {
        call.Fail();
        return;
      }
      if (count <= 0) break;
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
      break;
    }
    case kReplace: {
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
      break;
    }
  }
  if (!call.Failed()) call.SetResult(call.Arg(2));
}

void CursorCmd(Call& call) {
  static const char* const kOptions[] = {"create", "position", "incr", nullptr};
  enum { kCreate, kPosition, kIncr };
  int option = 0;
  if (Tcl_GetIndexFromObj(call.interp, call.Arg(1), kOptions, "option", 0, &option) != TCL_OK) {
    call.Fail();
    return;
  }
  Tcl_Obj* name = call.Arg(2);
  Tcl_Obj* value = nullptr;
  if (option == kCreate) {
    value = call.objc > 3 ? Tcl_DuplicateObj(call.Arg(3)) : NewTemporaryCursor(call.state);
  } else {
    Tcl_Obj* current = nullptr;
    {
      // Read traces run scripts (see LockRelease).
      LockRelease unlocked(call.interp);
      current = Tcl_ObjGetVar2(call.interp, name, nullptr, TCL_LEAVE_ERR_MSG);
    }
    if (!current) {
      call.Fail();
      return;
    }
    value = Unshared(current);
  }
  Tcl_IncrRefCount(value);
  CursorArg arg = CursorArgOf(call, value);
  int row = arg.row;
  bool store = true;
  switch (option) {
    case kCreate:
      row = 0;
      if (call.objc > 4 && !PositionOf(call, call.Arg(4), arg.view, &row)) store = false;
      break;
    case kPosition:
      if (call.objc == 3) {
        call.SetResult(Tcl_NewIntObj(arg.row));
        store = false;
      } else if (!PositionOf(call, call.Arg(3), arg.view, &row)) {
        store = false;
      }
      break;
    case kIncr: {
      int step = 1;
      if (call.objc > 3 && !PositionOf(call, call.Arg(3), arg.view, &step)) {
        store = false;
        break;
      }
      if (!RowInRange(call, (int64_t)arg.row + step, &row)) store = false;
      break;
    }
  }
  if (store) {
    SetCursorRow(call.state, value, row);
    Tcl_Obj* stored = nullptr;
    {
      // Write traces run scripts (see LockRelease); the cursor value is
      // held by our count, and nothing else is used afterwards.
      LockRelease unlocked(call.interp);
      stored = Tcl_ObjSetVar2(call.interp, name, nullptr, value, TCL_LEAVE_ERR_MSG);
    }
    if (stored) {
      call.SetResult(stored);
    } else {
      call.Fail();
    }
  }
  Tcl_DecrRefCount(value);
}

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
  // The loop keeps its own count on the cursor value: the body may unset
  // the variable or give it another value.
  Tcl_IncrRefCount(value);
  LoopVariable variable(call.interp, name);
  int64_t i = first;
  int code = TCL_OK;
  for (;;) {
    bool inPlace = value->refCount == 1;
    if (!inPlace && value->refCount == 2) {
      // Reading the variable may run read traces (see LockRelease).
      LockRelease unlocked(call.interp);
      inPlace = variable.Holds(value);
    }
    if (!inPlace) {
      Tcl_Obj* copy = Tcl_DuplicateObj(value);
      Tcl_IncrRefCount(copy);
      Tcl_DecrRefCount(value);
      value = copy;
    }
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
  Tcl_DecrRefCount(value);
  if (code == TCL_OK) {
    Tcl_ResetResult(call.interp);
  } else {
    call.code = code;
  }
}

}  // namespace vnbind
