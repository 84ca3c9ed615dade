// View objects: their command procedure, call state and subcommands.

#include "binding/view_object.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "binding/binding_lock.h"
#include "binding/convert.h"
#include "binding/cursor_ops.h"
#include "binding/keep_ref.h"
#include "binding/loop_variable.h"
#include "binding/property_type.h"
#include "binding/selector.h"
#include "binding/state.h"
#include "engine/handler.h"

namespace vnbind {

namespace {

// The number of the next generated name, shared by every interpreter of
// the process.
std::atomic<unsigned> nextName{0};

// Whether interp has a global command of this name.
bool CommandExists(Tcl_Interp* interp, const char* name) {
  return Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

// Reads one cell into the result value, or fails for a type the
// conversions do not handle.
Tcl_Obj* ReadCell(ObjectCall& call, const c4_RowRef& row, const c4_Property& prop) {
  Tcl_Obj* value = CellValue(row, prop);
  if (!value) call.Fail(kUnsupportedType);
  return value;
}

// Assigns property/value pairs to a row of view, stopping at the first
// failure.
bool AssignPairs(ObjectCall& call, const c4_View& view, const c4_RowRef& row, Tcl_Obj* const* words,
                 int count) {
  if (count % 2 != 0) return call.Fail(kPairs);
  for (int i = 0; i < count; i += 2) {
    // A copy: converting the value may change the type of the property's
    // object when both words are the same object.
    c4_Property prop = PropertyOf(words[i], view);
    switch (SetCellValue(call.interp, row, prop, words[i + 1])) {
      case SetResult::kOk:
        break;
      case SetResult::kInterpError:
        return call.Fail();
      case SetResult::kUnsupported:
        return call.Fail(kUnsupportedType);
    }
  }
  return true;
}

// Values given for a fresh row are converted by the type the property has
// in the view: a key row compares with the view's cells, and an inserted
// row's values land in the view's columns.
bool FillRow(ObjectCall& call, c4_StandaloneRow& row, Tcl_Obj* const* words, int count) {
  if (count % 2 != 0) return call.Fail(kPairs);
  c4_Sequence& seq = *call.view.Sequence();
  for (int i = 0; i < count; i += 2) {
    // A copy: converting the value may change the type of the property's
    // object when both words are the same object.
    c4_Property prop = PropertyOf(words[i], call.view);
    char type = EffectiveType(seq, prop);
    if (type != prop.Type()) prop = c4_Property(type, prop.Name());
    switch (SetCellValue(call.interp, row, prop, words[i + 1])) {
      case SetResult::kOk:
        break;
      case SetResult::kInterpError:
        return call.Fail();
      case SetResult::kUnsupported:
        return call.Fail(kUnsupportedType);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Subcommands

void Close(ObjectCall& call) {
  Tcl_Command token = call.object.Token();
  // Command delete traces are scripts: they run without the lock.
  LockRelease unlocked(call.interp);
  Tcl_DeleteCommandFromToken(call.interp, token);
}

void DeleteRows(ObjectCall& call) {
  int first = 0;
  if (!call.InsertionPoint(call.Arg(2), &first)) return;
  int count = 1;
  if (call.objc > 3) {
    int last = 0;
    if (!call.InsertionPoint(call.Arg(3), &last)) return;
    count = last - first + 1;
  }
  int left = call.view.GetSize() - first;
  if (count > left) count = left;
  if (count <= 0) return;
  if (!call.RowsChangeable()) return;
  call.view.RemoveAt(first, count);
  call.RowsChanged();
}

void Exists(ObjectCall& call) {
  int row = 0;
  bool exists = call.ExistingRow(call.Arg(2), &row);
  // Whatever made the row not exist is no error here.
  call.code = TCL_OK;
  Tcl_ResetResult(call.interp);
  call.SetResult(Tcl_NewBooleanObj(exists));
}

// Whether key holds exactly the properties of the property/value words,
// in their order, with the types they are converted by.
bool SameKeyProperties(ObjectCall& call, const c4_StandaloneRow& key, Tcl_Obj* const* words,
                       int count) {
  c4_Sequence& ks = *(&key)._seq;
  if (count % 2 != 0 || ks.NumHandlers() != count / 2) return false;
  c4_Sequence& seq = *call.view.Sequence();
  for (int i = 0; i < count; i += 2) {
    const c4_Property& prop = PropertyOf(words[i], call.view);
    const c4_Property& held = ks.NthHandler(i / 2).Property();
    if (held.GetId() != prop.GetId() || held.Type() != EffectiveType(seq, prop)) return false;
  }
  return true;
}

void Find(ObjectCall& call) {
  Tcl_Obj* const* words = call.objv + 2;
  int count = call.objc - 2;
  // The last find's key row takes the new values when it has the same
  // properties (the values are converted by the properties it holds, as
  // FillRow converts them); otherwise a new row is made and kept.
  c4_StandaloneRow* key = call.object.FindKey();
  if (key != nullptr && SameKeyProperties(call, *key, words, count)) {
    c4_Sequence& ks = *(&*key)._seq;
    for (int i = 0; i < count; i += 2) {
      switch (SetCellValue(call.interp, *key, ks.NthHandler(i / 2).Property(), words[i + 1])) {
        case SetResult::kOk:
          break;
        case SetResult::kInterpError:
          call.Fail();
          return;
        case SetResult::kUnsupported:
          call.Fail(kUnsupportedType);
          return;
      }
    }
  } else {
    std::unique_ptr<c4_StandaloneRow> fresh(new c4_StandaloneRow);
    if (!FillRow(call, *fresh, words, count)) return;
    key = fresh.get();
    call.object.KeepFindKey(fresh.release());
  }
  int row = call.view.Find(*key, 0);
  if (row < 0) {
    call.Fail(kNotFound);
    return;
  }
  call.SetResult(Tcl_NewIntObj(row));
}

void Get(ObjectCall& call) {
  int row = 0;
  if (!call.ExistingRow(call.Arg(2), &row)) return;
  c4_RowRef ref = call.view[row];
  if (call.objc == 4) {
    int column = -1;
    const c4_Property& prop = PropertyOf(call.Arg(3), call.view, &column);
    if (!SetCellResult(call.interp, ref, prop, column)) call.Fail(kUnsupportedType);
    return;
  }
  if (call.objc == 3) {
    KeepRef list(Tcl_NewObj());
    for (int i = 0; i < call.view.NumProperties(); ++i) {
      c4_Property prop = call.view.PropertyAt(i);
      if (prop.Type() == 'V') continue;
      Tcl_Obj* value = ReadCell(call, ref, prop);
      if (!value) break;
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(prop.Name(), -1));
      Tcl_ListObjAppendElement(nullptr, list, value);
    }
    if (!call.Failed()) call.SetResult(list);
    return;
  }
  // The values first, then the list in one step, of the right size.
  const int kLocal = 16;
  int n = call.objc - 3;
  Tcl_Obj* local[kLocal];
  std::vector<Tcl_Obj*> more;
  Tcl_Obj** values = local;
  if (n > kLocal) {
    more.resize((size_t)n);
    values = more.data();
  }
  int got = 0;
  for (; got < n; ++got) {
    int column = -1;
    const c4_Property& prop = PropertyOf(call.Arg(3 + got), call.view, &column);
    Tcl_Obj* value = CellValue(ref, prop, column);
    if (!value) {
      call.Fail(kUnsupportedType);
      break;
    }
    values[got] = value;
  }
  if (call.Failed()) {
    KeepRef dropped(Tcl_NewListObj(got, values));
    return;
  }
  // The interpreter's own result object takes the list when nothing else
  // holds it, as the interpreter's commands do with their results.
  Tcl_Obj* result = Tcl_GetObjResult(call.interp);
  if (Tcl_IsShared(result)) {
    call.SetResult(Tcl_NewListObj(got, values));
  } else {
    Tcl_SetListObj(result, got, values);
  }
}

void Properties(ObjectCall& call) {
  Tcl_Obj* list = Tcl_NewObj();
  for (int i = 0; i < call.view.NumProperties(); ++i) {
    Tcl_ListObjAppendElement(nullptr, list, PropertyText(call.view.PropertyAt(i)));
  }
  call.SetResult(list);
}

void Insert(ObjectCall& call) {
  int row = 0;
  if (!call.InsertionPoint(call.Arg(2), &row)) return;
  // The values are converted first: a row whose value fails is never
  // inserted.
  c4_StandaloneRow fresh;
  if (!FillRow(call, fresh, call.objv + 3, call.objc - 3)) return;
  if (!call.RowsChangeable()) return;
  if (call.view.GetSize() >= kMaxRows) {
    call.Fail(kTooLarge);
    return;
  }
  call.view.InsertAt(row, fresh);
  call.RowsChanged();
  call.SetResult(Tcl_NewIntObj(row));
}

void Open(ObjectCall& call) {
  int row = 0;
  if (!call.ExistingRow(call.Arg(2), &row)) return;
  c4_Property prop = PropertyOf(call.Arg(3), call.view);
  if (prop.Type() != 'V' || EffectiveType(*call.view.Sequence(), prop) != 'V') {
    call.Fail(kNotSubview);
    return;
  }
  c4_View sub = c4_ViewRef(c4_Reference(call.view[row], prop));
  // The rows of a read-only view's subviews are its rows too.
  call.ResultObject(sub, call.object.Limits() & VnView::kReadOnly);
}

// Bisection over a view taken to be sorted on the property.
void Search(ObjectCall& call) {
  // A copy: converting the value may change the type of the property's
  // object when both words are the same object.
  c4_Property prop = PropertyOf(call.Arg(2), call.view);
  char type = EffectiveType(*call.view.Sequence(), prop);
  double number = 0;
  Tcl_WideInt wide = 0;
  const char* text = nullptr;
  switch (type) {
    case 'D':
    case 'F':
      if (Tcl_GetDoubleFromObj(call.interp, call.Arg(3), &number) != TCL_OK) {
        call.Fail();
        return;
      }
      break;
    case 'I': {
      int value = 0;
      if (Tcl_GetIntFromObj(call.interp, call.Arg(3), &value) != TCL_OK) {
        call.Fail();
        return;
      }
      wide = value;
      break;
    }
    case 'L':
      if (Tcl_GetWideIntFromObj(call.interp, call.Arg(3), &wide) != TCL_OK) {
        call.Fail();
        return;
      }
      break;
    case 'S':
      text = Tcl_GetString(call.Arg(3));
      break;
    default:
      call.Fail(kUnsupportedType);
      return;
  }
  int size = call.view.GetSize();
  int lo = 0;
  int hi = size;
  int found = -1;
  KeepRef cell(Tcl_NewObj());
  while (hi >= lo) {
    int mid = lo + (hi - lo) / 2;
    if (mid >= size) break;
    int order = 0;
    SetFromCell(cell, call.view[mid], prop);
    if (type == 'S') {
      order = strcasecmp(text, Tcl_GetString(cell));
    } else if (type == 'D' || type == 'F') {
      double other = 0;
      Tcl_GetDoubleFromObj(nullptr, cell, &other);
      double difference = number - other;
      order = difference < 0 ? -1 : difference > 0 ? 1 : 0;
    } else {
      Tcl_WideInt other = 0;
      Tcl_GetWideIntFromObj(nullptr, cell, &other);
      order = wide < other ? -1 : wide > other ? 1 : 0;
    }
    if (order == 0) {
      found = mid;
      break;
    }
    if (order < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  call.SetResult(Tcl_NewIntObj(found));
}

void Select(ObjectCall& call) {
  TclSelector selector(call.interp, call.view);
  if (selector.ParseArgs(call.objv + 2, call.objc - 2) != TCL_OK) {
    call.Fail();
    return;
  }
  // Sorted matches show the view's own rows (and take no changes); the row
  // numbers of unsorted ones are a view of their own.
  bool ownRows = false;
  c4_View matches = selector.MatchesAsView(&ownRows);
  call.ResultObject(matches, ownRows ? call.object.Limits() : 0);
}

// Whether every property of the pairs names a cell of the row that a write
// through the view reaches; fails for the first that does not, before
// anything is written. A derived view that would drop the write (a row of
// a concatenation's second view lacking the property, a property the view
// does not present) must not report it done.
bool CellsTaken(ObjectCall& call, int row, Tcl_Obj* const* words, int count) {
  for (int i = 0; i + 1 < count; i += 2) {
    c4_Property prop = PropertyOf(words[i], call.view);
    if (call.view.TakesCell(row, prop)) continue;
    return call.Fail(kNoCell, prop.Name());
  }
  return true;
}

void Set(ObjectCall& call) {
  if (call.objc == 3) {
    Get(call);
    return;
  }
  int row = 0;
  if (!call.ExistingRow(call.Arg(2), &row)) return;
  if (!call.Writable()) return;
  if (!CellsTaken(call, row, call.objv + 3, call.objc - 3)) return;
  AssignPairs(call, call.view, call.view[row], call.objv + 3, call.objc - 3);
}

void Size(ObjectCall& call) {
  if (call.objc > 2) {
    int rows = 0;
    if (Tcl_GetIntFromObj(call.interp, call.Arg(2), &rows) != TCL_OK) {
      call.Fail();
      return;
    }
    if (rows < 0) {
      call.Fail(kNegative);
      return;
    }
    if (rows > kMaxRows) {
      call.Fail(kTooLarge);
      return;
    }
    if (rows != call.view.GetSize()) {
      if (!call.RowsChangeable()) return;
      call.view.SetSize(rows);
      call.RowsChanged();
    }
  }
  call.SetResult(Tcl_NewIntObj(call.view.GetSize()));
}

// The body runs with the binding lock released. Nothing of the object is
// used once the loop has begun: the body may delete or rename its command,
// or close the storage of its view; the loop goes on over the view handle
// it holds.
void Loop(ObjectCall& call) {
  Tcl_Obj* name = call.Arg(2);
  Tcl_Obj* body = call.Arg(call.objc - 1);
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
    limit = call.view.GetSize();
  }
  if (call.objc >= 7 && Tcl_GetIntFromObj(call.interp, call.Arg(5), &step) != TCL_OK) {
    call.Fail();
    return;
  }
  if (step == 0) {
    call.Fail(kObjectLoopStep);
    return;
  }
  Tcl_Interp* interp = call.interp;
  LoopVariable variable(interp, name);
  int code = TCL_OK;
  for (int64_t i = first; step > 0 ? i < limit : i > limit; i += step) {
    bool stored = false;
    {
      // Storing the variable runs its write traces, which are scripts as
      // the body is.
      LockRelease unlocked(interp);
      // The body mostly leaves the last row's number to the variable
      // alone: that object takes the next number instead of a new one.
      Tcl_Obj* number = variable.Unshared();
      if (number) {
        Tcl_SetIntObj(number, (int)i);
      } else {
        number = Tcl_NewIntObj((int)i);
      }
      stored = variable.Store(number) != nullptr;
      if (stored) code = Tcl_EvalObjEx(interp, body, 0);
    }
    if (!stored) {
      code = TCL_ERROR;
      break;
    }
    if (code == TCL_OK || code == TCL_CONTINUE) {
      code = TCL_OK;
      continue;
    }
    if (code == TCL_BREAK) code = TCL_OK;
    if (code == TCL_ERROR) AddLoopErrorInfo(interp);
    break;
  }
  if (code == TCL_OK) {
    Tcl_ResetResult(interp);
  } else {
    call.code = code;
  }
}

struct Subcommand {
  const char* name;
  // Least and greatest number of words, the object's name and the
  // subcommand included; a greatest of 0 means no upper limit.
  int min;
  int max;
  const char* usage;
  void (*run)(ObjectCall& call);
};

const Subcommand kSubcommands[] = {
    {"close", 2, 2, "close", Close},
    {"delete", 3, 4, "delete cursor ?cursor2?", DeleteRows},
    {"exists", 3, 0, "exists cursor ?prop ...?", Exists},
    {"find", 2, 0, "find ?prop value ...?", Find},
    {"get", 3, 0, "get cursor ?prop ...?", Get},
    {"properties", 2, 2, "properties", Properties},
    {"info", 2, 2, "info", Properties},
    {"insert", 3, 0, "insert cursor ?prop ...?", Insert},
    {"open", 4, 4, "open cursor prop", Open},
    {"search", 4, 4, "search prop value", Search},
    {"select", 2, 0, "select ?..?", Select},
    {"set", 3, 0, "set cursor prop ?value prop value ...?", Set},
    {"size", 2, 3, "size ?newsize?", Size},
    {"loop", 3, 0, "loop cursor ?first? ?limit? ?step? body", Loop},
    {"view", 3, 0, "view option ?args?", ViewOperation},
};

const int kSubcommandCount = (int)(sizeof kSubcommands / sizeof kSubcommands[0]);

// The names of the table in its order, for the look-up with unique
// abbreviations.
const char* const* SubcommandNames() {
  static const char* names[kSubcommandCount + 1] = {};
  static bool made = [] {
    for (int i = 0; i < kSubcommandCount; ++i) names[i] = kSubcommands[i].name;
    return true;
  }();
  (void)made;
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// ObjectCall

bool ObjectCall::Fail() {
  if (code == TCL_OK) code = TCL_ERROR;
  return false;
}

bool ObjectCall::Fail(const Message& message, const char* word) {
  if (code == TCL_OK) {
    code = TCL_ERROR;
    AppendMessage(interp, message, word);
  }
  return false;
}

bool ObjectCall::WrongArgs(const char* prefix, const char* usage) {
  if (code == TCL_OK) {
    code = TCL_ERROR;
    AppendWrongArgs(interp, "$obj ", (std::string(prefix) + usage).c_str());
  }
  return false;
}

bool ObjectCall::RowNumber(Tcl_Obj* word, int endValue, int* row) {
  // A number without a text (a loop's row) is taken as it is: making its
  // text only to compare it with "end" would cost more than the call.
  if (word->bytes == nullptr && word->typePtr != nullptr &&
      Tcl_GetIntFromObj(nullptr, word, row) == TCL_OK)
    return true;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  if (length == 3 && memcmp(text, "end", 3) == 0) {
    *row = endValue;
    return true;
  }
  if (Tcl_GetIntFromObj(interp, word, row) != TCL_OK) {
    // The interpreter's message stays; the row check adds its own.
    *row = -1;
    return false;
  }
  return true;
}

bool ObjectCall::ExistingRow(Tcl_Obj* word, int* row) {
  int size = view.GetSize();
  RowNumber(word, size - 1, row);
  if (*row < 0 || *row >= size) return Fail(kOutOfRange);
  return true;
}

bool ObjectCall::InsertionPoint(Tcl_Obj* word, int* row) {
  int size = view.GetSize();
  RowNumber(word, size, row);
  if (*row > size) return Fail(kTooLarge);
  if (*row < 0) return Fail(kNegative);
  return true;
}

c4_View ObjectCall::ViewArg(Tcl_Obj* word, unsigned* limits) {
  VnView* other = VnView::Find(interp, word);
  if (limits) *limits = other ? other->Limits() : 0;
  return other ? other->View() : c4_View();
}

bool ObjectCall::ResultObject(const c4_View& result, unsigned limits) {
  Tcl_Obj* name = VnView::Create(interp, result, nullptr, limits);
  if (!name) return Fail();
  SetResult(name);
  return true;
}

bool ObjectCall::RowsChangeable() {
  if (!Writable()) return false;
  if (object.Limits() & VnView::kRowsFixed) return Fail(kRootRows);
  if (!(view.Takes() & c4_Sequence::kTakesRows)) return Fail(kRowsNotTaken);
  return true;
}

// A derived view that ignores every change (sorted, filtered, grouped,
// joined, a product, a set operation, or built on one of these) is
// read-only as much as a view made read-only.
bool ObjectCall::Writable() {
  if (object.Limits() & VnView::kReadOnly) return Fail(kReadOnlyView);
  if (view.Takes() == 0) return Fail(kReadOnlyView);
  return true;
}

void ObjectCall::RowsChanged() { AdvanceGeneration(); }

// ---------------------------------------------------------------------------
// VnView

VnView::VnView(Tcl_Interp* interp, const c4_View& view, unsigned limits)
    : _interp(interp),
      _token(nullptr),
      _state(BindingState::Of(interp)),
      _view(view),
      _limits(limits) {}

VnView::~VnView() {}

Tcl_Obj* VnView::Create(Tcl_Interp* interp, const c4_View& view, Tcl_Obj* nameObj,
                        unsigned limits) {
  std::string name = nameObj ? Tcl_GetString(nameObj) : "";
  if (name.empty()) {
    char buffer[32];
    do {
      snprintf(buffer, sizeof buffer, "view%u", nextName++);
    } while (CommandExists(interp, buffer));
    name = buffer;
  }
  VnView* object = new VnView(interp, view, limits);
  object->_name = name;
  {
    // Replacing a command runs its delete traces, which are scripts.
    LockRelease unlocked(interp);
    object->_token = Tcl_CreateObjCommand(interp, name.c_str(), Dispatch, object, Delete);
  }
  if (!object->_token) {
    // The name was refused (its namespace does not exist, for instance).
    AppendMessage(interp, kCannotCreate, name.c_str());
    delete object;
    return nullptr;
  }
  return Tcl_NewStringObj(name.data(), (int)name.size());
}

VnView* VnView::Find(Tcl_Interp* interp, Tcl_Obj* name) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info)) return nullptr;
  if (info.objProc != Dispatch || !info.objClientData) return nullptr;
  VnView* object = (VnView*)info.objClientData;
  return object->_interp == interp ? object : nullptr;
}

std::string VnView::CmdName() const {
  if (_token) {
    const char* current = Tcl_GetCommandName(_interp, _token);
    if (current) return current;
  }
  return _name;
}

int VnView::Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  VnView* object = (VnView*)data;
  if (!object || interp != object->_interp) {
    AppendMessage(interp, kDispatchError);
    return TCL_ERROR;
  }
  if (objc < 2) {
    AppendWrongArgs(interp, "$obj ", "option ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], SubcommandNames(), "option", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  const Subcommand& sub = kSubcommands[index];
  if (objc < sub.min || (sub.max > 0 && objc > sub.max)) {
    AppendWrongArgs(interp, "$obj ", sub.usage);
    return TCL_ERROR;
  }
  LockHold hold(interp);
  ObjectCall call(*object, interp, objc, objv);
  sub.run(call);
  return call.code;
}

void VnView::Delete(ClientData data) {
  VnView* object = (VnView*)data;
  // The view handle may be the last count on a sequence of a storage that
  // other threads use.
  LockHold hold(object->_interp);
  delete object;
}

}  // namespace vnbind
