// vn::view: the layout of storages and views, their sizes and properties,
// and key look-up.

#include <cstring>
#include <string>

#include "binding/command.h"
#include "binding/convert.h"
#include "binding/cursor_ops.h"
#include "binding/path_words.h"
#include "binding/property_type.h"
#include "binding/state.h"
#include "binding/view_object.h"
#include "engine/derived/keys.h"
#include "engine/field.h"

namespace vnbind {

namespace {

// The list form of a structure description: name[a:S,b:I,c[d:S]] becomes
// {name {a b:I {c {d}}}}. Words are copied with a trailing ":S" dropped;
// "[" makes the word just copied "{word {", "," a space, "]" "}}"; any other
// character is dropped.
std::string ListForm(const char* description) {
  std::string out;
  const char* p = description;
  for (;;) {
    const char* begin = p;
    while (IsWordChar((unsigned char)*p)) ++p;
    size_t start = out.size();
    size_t length = (size_t)(p - begin);
    if (length >= 2 && p[-2] == ':' && p[-1] == 'S') length -= 2;
    out.append(begin, length);
    char c = *p;
    if (c == 0) break;
    ++p;
    if (c == '[') {
      out.insert(start, 1, '{');
      out += " {";
    } else if (c == ',') {
      out += ' ';
    } else if (c == ']') {
      out += "}}";
    }
  }
  return out;
}

// A description text from the list form: each element's first item, with
// its second item (when that is a non-empty list) as a bracketed sublist.
bool DescriptionFrom(Call& call, Tcl_Obj* list, std::string& out, int depth) {
  if (depth > c4_Field::kMaxDepth) return call.Fail(kTooDeep);
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(call.interp, list, &count, &elements) != TCL_OK) return call.Fail();
  if (count == 0) return true;
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(call.interp, elements[i], &n, &items) != TCL_OK) return call.Fail();
    if (n > 0) out += Tcl_GetString(items[0]);
    if (n > 1) {
      int subCount = 0;
      if (Tcl_ListObjLength(call.interp, items[1], &subCount) != TCL_OK) return call.Fail();
      if (subCount > 0 && !DescriptionFrom(call, items[1], out, depth + 1)) return false;
    }
  }
  out += ']';
  return true;
}

// For restructuring: the storage of the path and its view name, which must
// be a word that ends the path.
OpenStorage* RestructureTarget(Call& call, std::string& name) {
  const char* text = Tcl_GetString(call.Arg(2));
  OpenStorage* storage = call.state.Find(text);
  if (!storage) {
    call.Fail(kNoStorage);
    return nullptr;
  }
  WordScanner scan(text);
  scan.Next();
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!scan.AtEnd()) scan.Next(&begin, &end);
  if (!begin || begin == end || *end != 0) {
    call.Fail(kBadViewName);
    return nullptr;
  }
  name.assign(begin, end);
  return storage;
}

// A key row from words first to first + count - 1, one per property of
// view from its first on, converted by the properties' types.
bool KeyRow(Call& call, const c4_View& view, int first, int count, c4_StandaloneRow& key) {
  for (int i = 0; i < count; ++i) {
    c4_Property prop = view.PropertyAt(i);
    c4_Bytes data;
    double scratch = 0;
    switch (ValueBytes(call.interp, prop.Type(), call.Arg(first + i), data, scratch)) {
      case SetResult::kOk:
        c4_Reference(key, prop).SetData(data);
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

void ViewLayout(Call& call) {
  if (call.objc == 3) {
    const char* text = Tcl_GetString(call.Arg(2));
    OpenStorage* storage = call.state.Find(text);
    if (!storage) {
      call.Fail(kNoStorage);
      return;
    }
    WordScanner scan(text);
    scan.Next();
    std::string name = scan.AtEnd() ? std::string() : scan.Next();
    // Asking for a view the storage lacks must not add it.
    if (!name.empty() && !storage->DeclaresView(name)) {
      call.Fail(kNoView);
      return;
    }
    const char* description = storage->storage.Description(name.empty() ? nullptr : name.c_str());
    if (!description) {
      call.Fail(kNoView);
      return;
    }
    std::string list = ListForm(description);
    call.SetResult(Tcl_NewStringObj(list.data(), (int)list.size()));
    return;
  }
  std::string name;
  OpenStorage* storage = RestructureTarget(call, name);
  if (!storage) return;
  std::string description = name;
  if (!DescriptionFrom(call, call.Arg(3), description, 0)) return;
  storage->storage.ViewByDescription(description.c_str());
  storage->ForgetViews();
  call.SetResult(call.Arg(2));
}

void ViewDelete(Call& call) {
  std::string name;
  OpenStorage* storage = RestructureTarget(call, name);
  if (!storage) return;
  if (!storage->DeclaresView(name)) {
    call.Fail(kNoView);
    return;
  }
  storage->storage.ViewByDescription(name.c_str());
  storage->ForgetViews();
  call.SetResult(call.Arg(2));
}

void ViewProperties(Call& call) {
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  Tcl_Obj* list = Tcl_NewObj();
  for (int i = 0; i < arg.view.NumProperties(); ++i) {
    Tcl_ListObjAppendElement(nullptr, list, PropertyText(arg.view.PropertyAt(i)));
  }
  call.SetResult(list);
}

void ViewSize(Call& call) {
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  if (call.objc > 3) {
    int size = 0;
    if (Tcl_GetIntFromObj(call.interp, call.Arg(3), &size) != TCL_OK) {
      call.Fail();
      return;
    }
    if (!ResizeView(call, arg, size)) return;
  }
  call.SetResult(Tcl_NewIntObj(arg.view.GetSize()));
}

void ViewLocate(Call& call) {
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  int first = 3;
  bool force = call.objc > 3 && strcmp(Tcl_GetString(call.Arg(3)), "-force") == 0;
  if (force) ++first;
  int keys = call.objc - first;
  if (keys <= 0) {
    call.Fail(kNoKey);
    return;
  }
  if (keys > arg.view.NumProperties()) {
    call.Fail(kTooManyKeys);
    return;
  }
  c4_StandaloneRow key;
  if (!KeyRow(call, arg.view, first, keys, key)) return;
  int position = 0;
  if (arg.view.Locate(key, &position) == 0) {
    if (!force) {
      call.Fail(kKeyNotFound);
      return;
    }
    if (!RowsChangeable(call, arg)) return;
    if (arg.view.GetSize() >= kMaxRows) {
      call.Fail(kTooLarge);
      return;
    }
    c4_View view = arg.view;
    view.InsertAt(position, key);
    InvalidateBelow(arg);
  }
  call.SetResult(Tcl_NewIntObj(position));
}

// The candidate rows of a hashed view of the path's view for a key: the
// hashed view keeps its map in the view of the map path, which it may
// rewrite.
void ViewRestrict(Call& call) {
  if (call.objc <= 5) {
    call.Fail(kTooFewArgs);
    return;
  }
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  CursorArg mapArg = CursorArgOf(call, call.Arg(3));
  if (!RowsChangeable(call, mapArg)) return;
  int numKeys = 0;
  if (Tcl_GetIntFromObj(call.interp, call.Arg(4), &numKeys) != TCL_OK) {
    call.Fail();
    return;
  }
  c4_View data = arg.view.Sequence() == NoView().Sequence() ? c4_View() : arg.view;
  c4_View hashed = data.Hash(mapArg.view, numKeys);
  if (const char* refusal = KeyedViewRefusal(hashed)) {
    call.Fail(Message{kMapCode, refusal});
    return;
  }
  int keys = call.objc - 5;
  if (keys > hashed.NumProperties()) {
    call.Fail(kTooManyKeys);
    return;
  }
  c4_StandaloneRow key;
  if (!KeyRow(call, hashed, 5, keys, key)) return;
  int first = 0;
  int count = hashed.GetSize();
  int answer = hashed.NarrowSearch(key, first, count);
  Tcl_Obj* list = Tcl_NewObj();
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(answer));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(first));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(count));
  call.SetResult(list);
}

// A view object on the path's view. The storage's root keeps its one row.
void ViewOpen(Call& call) {
  if (call.objc > 4) {
    call.Fail(kWrongNumber);
    return;
  }
  CursorArg arg = CursorArgOf(call, call.Arg(2));
  bool root = arg.path && arg.path->IsRoot();
  // A path that reaches no view stands for the one shared empty view, which
  // must never gain rows: the object gets an empty view of its own.
  c4_View view = arg.view.Sequence() == NoView().Sequence() ? c4_View() : arg.view;
  Tcl_Obj* name = VnView::Create(call.interp, view, call.objc > 3 ? call.Arg(3) : nullptr, root);
  if (!name) {
    call.Fail();
    return;
  }
  call.SetResult(name);
}

// A new empty view of its own, belonging to no storage.
void ViewNew(Call& call) {
  if (call.objc > 3) {
    call.Fail(kWrongNumber);
    return;
  }
  Tcl_Obj* name =
      VnView::Create(call.interp, c4_View(), call.objc > 2 ? call.Arg(2) : nullptr, false);
  if (!name) {
    call.Fail();
    return;
  }
  call.SetResult(name);
}

const SubcommandEntry kSubcommands[] = {
    // name, least number of words, function
    {"layout", 3, ViewLayout},   {"delete", 3, ViewDelete},
    {"size", 3, ViewSize},       {"properties", 3, ViewProperties},
    {"locate", 3, ViewLocate},   {"restrict", 3, ViewRestrict},
    {"open", 3, ViewOpen},       {"new", 2, ViewNew},
    {"info", 3, ViewProperties}, {nullptr, 0, nullptr},
};

}  // namespace

void ViewCmd(Call& call) { RunSubcommand(call, kSubcommands); }

}  // namespace vnbind
