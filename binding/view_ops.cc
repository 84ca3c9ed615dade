// The view operations of view objects ($obj view op ...): each builds a
// derived view of the object's view and makes a new view object on it
// (restrict answers a list instead).
//
// Words: objv[0] is the object, objv[1] "view", objv[2] the operation,
// objv[3] onwards its arguments. The counts in the table count the words
// from "view" on.

#include <cstring>
#include <string>

#include "binding/cursor_ops.h"
#include "binding/property_type.h"
#include "binding/view_object.h"
#include "engine/derived/blocked.h"
#include "engine/derived/custom.h"

namespace vnbind {

namespace {

const char kNotView[] = "bad property: must be a view";

// The object is the first word after the operation.
int Argc(const ObjectCall& call) { return call.objc - 3; }

bool Result(ObjectCall& call, const c4_View& view, bool rowsFixed) {
  return call.ResultObject(view, rowsFixed);
}

// A derived view passes row changes on to its sources: when one of them
// has a fixed row count, so has the result.
bool FixedWith(ObjectCall& call, bool otherFixed) { return call.object.RowsFixed() || otherFixed; }

// The operations that the engine of this build does not have yet fail
// instead of pretending to work.
void NotAvailable(ObjectCall& call, const char* name) {
  std::string message = std::string("view operation ") + name + " is not available in this build";
  call.Fail(message.c_str());
}

// A property argument that must be a subview property.
bool IsViewProperty(ObjectCall& call, const c4_Property& prop) {
  if (prop.Type() != 'V') return call.Fail(kNotView);
  return true;
}

// Property arguments from word first on, as the columns of an empty view.
c4_View PropertyWords(ObjectCall& call, int first) {
  c4_View props;
  for (int i = first; i < call.objc; ++i) {
    c4_Property prop = PropertyOf(call.Arg(i), call.view);
    props.AddColumn(prop);
  }
  return props;
}

// The object's view holds the blocks. A view of another layout would be
// refused by the viewer, which then presents no rows and ignores every
// change: that is no view to hand a script.
void Blocked(ObjectCall& call) {
  // An empty base gets its first blocks as rows.
  if (!call.RowsChangeable()) return;
  c4_View blocked = call.view.Blocked();
  auto* seq = dynamic_cast<c4_CustomSeq*>(blocked.Sequence());
  auto* viewer = seq ? dynamic_cast<c4_BlockedViewer*>(&seq->Viewer()) : nullptr;
  if (!viewer || viewer->Refused()) {
    call.Fail("bad view: not a layout of blocks");
    return;
  }
  Result(call, blocked, false);
}

void Clone(ObjectCall& call) { Result(call, call.view.EmptyCopy(), false); }

void Concat(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Concat(other), FixedWith(call, fixed));
}

void Copy(ObjectCall& call) { Result(call, call.view.DeepCopy(), false); }

void Dup(ObjectCall& call) { Result(call, call.view, call.object.RowsFixed()); }

void Map(ObjectCall& call) {
  bool fixed = false;
  c4_View map = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.RemapWith(map), FixedWith(call, fixed));
}

void Pair(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Pair(other), FixedWith(call, fixed));
}

void Product(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Product(other), FixedWith(call, fixed));
}

void Project(ObjectCall& call) {
  c4_View props = PropertyWords(call, 3);
  Result(call, call.view.Project(props), call.object.RowsFixed());
}

void Range(ObjectCall& call) {
  int start = 0;
  int finish = 0;
  if (!call.ExistingRow(call.Arg(3), &start) || !call.ExistingRow(call.Arg(4), &finish)) return;
  int step = 1;
  if (Argc(call) > 2 && Tcl_GetIntFromObj(call.interp, call.Arg(5), &step) != TCL_OK) {
    call.Fail();
    return;
  }
  // A slice with step 0 would have no row count.
  if (step == 0) {
    call.Fail("range step has to be nonzero");
    return;
  }
  Result(call, call.view.Slice(start, finish + 1, step), call.object.RowsFixed());
}

void Rename(ObjectCall& call) {
  c4_Property oldProp = PropertyOf(call.Arg(3), call.view);
  c4_Property newProp = PropertyOf(call.Arg(4), call.view);
  Result(call, call.view.Rename(oldProp, newProp), call.object.RowsFixed());
}

// The view narrows a range for a key, the view's own row: the answer (0
// when rows can match, -1 when none can), the narrowed position and count.
void Restrict(ObjectCall& call) {
  if (Argc(call) < 3) {
    call.WrongArgs("view ", "restrict....");
    return;
  }
  int row = 0;
  if (!call.ExistingRow(call.Arg(3), &row)) return;
  int position = 0;
  int count = 0;
  if (Tcl_GetIntFromObj(call.interp, call.Arg(4), &position) != TCL_OK ||
      Tcl_GetIntFromObj(call.interp, call.Arg(5), &count) != TCL_OK) {
    call.Fail();
    return;
  }
  // Views narrow within their rows only.
  int size = call.view.GetSize();
  if (position < 0) position = 0;
  if (position > size) position = size;
  if (count < 0) count = 0;
  if (count > size - position) count = size - position;
  int answer = call.view.NarrowSearch(call.view[row], position, count);
  Tcl_Obj* list = Tcl_NewObj();
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(answer));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(position));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(count));
  call.SetResult(list);
}

void Flatten(ObjectCall& call) {
  c4_Property sub = PropertyOf(call.Arg(3), call.view);
  if (!IsViewProperty(call, sub)) return;
  Result(call, call.view.JoinProp(c4_ViewProp(sub.Name()), false), call.object.RowsFixed());
}

void GroupBy(ObjectCall& call) {
  c4_Property sub = PropertyOf(call.Arg(3), call.view);
  if (!IsViewProperty(call, sub)) return;
  c4_View keys = PropertyWords(call, 4);
  Result(call, call.view.GroupBy(keys, c4_ViewProp(sub.Name())), call.object.RowsFixed());
}

void Join(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  c4_View keys = PropertyWords(call, 4);
  Result(call, call.view.Join(keys, other, false), FixedWith(call, fixed));
}
void Different(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Different(other), FixedWith(call, fixed));
}

void Intersect(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Intersect(other), FixedWith(call, fixed));
}

void Minus(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Minus(other), FixedWith(call, fixed));
}

void Union(ObjectCall& call) {
  bool fixed = false;
  c4_View other = call.ViewArg(call.Arg(3), &fixed);
  Result(call, call.view.Union(other), FixedWith(call, fixed));
}

void Unique(ObjectCall& call) { Result(call, call.view.Unique(), call.object.RowsFixed()); }
void Hash(ObjectCall& call) { NotAvailable(call, "hash"); }
void Indexed(ObjectCall& call) { NotAvailable(call, "indexed"); }
void Ordered(ObjectCall& call) { NotAvailable(call, "ordered"); }
void ReadOnly(ObjectCall& call) { NotAvailable(call, "readonly"); }

struct Operation {
  const char* name;
  // Least and greatest number of words from "view" on; 0: no upper limit.
  int min;
  int max;
  const char* usage;
  void (*run)(ObjectCall& call);
};

const Operation kOperations[] = {
    {"blocked", 2, 2, "blocked", Blocked},
    {"clone", 2, 2, "clone", Clone},
    {"concat", 3, 3, "concat view", Concat},
    {"copy", 2, 3, "copy", Copy},
    {"different", 3, 3, "different view", Different},
    {"dup", 2, 2, "dup", Dup},
    {"flatten", 3, 3, "flatten prop", Flatten},
    {"groupby", 4, 0, "groupby subview prop ?prop ...?", GroupBy},
    {"hash", 3, 4, "hash map ?numkeys?", Hash},
    {"indexed", 5, 0, "indexed map unique prop ?prop ...?", Indexed},
    {"intersect", 3, 3, "intersect view", Intersect},
    {"join", 4, 0, "join view prop ?prop ...?", Join},
    {"map", 3, 3, "map view", Map},
    {"minus", 3, 3, "minus view", Minus},
    {"ordered", 2, 3, "ordered ?numkeys?", Ordered},
    {"pair", 3, 3, "pair view", Pair},
    {"product", 3, 3, "product view", Product},
    {"project", 3, 0, "project prop ?prop ...?", Project},
    {"range", 4, 0, "range start finish ?step?", Range},
    {"readonly", 2, 2, "readonly", ReadOnly},
    {"rename", 4, 4, "rename oprop nprop", Rename},
    {"restrict", 2, 0, "restrict....", Restrict},
    {"union", 3, 3, "union view", Union},
    {"unique", 2, 2, "unique", Unique},
};

const int kOperationCount = (int)(sizeof kOperations / sizeof kOperations[0]);

const char* const* OperationNames() {
  static const char* names[kOperationCount + 1] = {};
  static bool made = [] {
    for (int i = 0; i < kOperationCount; ++i) names[i] = kOperations[i].name;
    return true;
  }();
  (void)made;
  return names;
}

}  // namespace

void ViewOperation(ObjectCall& call) {
  int index = 0;
  if (Tcl_GetIndexFromObj(call.interp, call.Arg(2), OperationNames(), "option", 0, &index) !=
      TCL_OK) {
    call.Fail();
    return;
  }
  const Operation& op = kOperations[index];
  int words = call.objc - 1;
  if (words < op.min || (op.max > 0 && words > op.max)) {
    call.WrongArgs("view ", op.usage);
    return;
  }
  op.run(call);
}

}  // namespace vnbind
