// The view operations of view objects ($obj view op ...): each builds a
// derived view of the object's view and makes a new view object on it
// (restrict answers a list instead).
//
// Words: objv[0] is the object, objv[1] "view", objv[2] the operation,
// objv[3] onwards its arguments. The counts in the table count the words
// from "view" on.

#include <cstring>

#include "binding/cursor_ops.h"
#include "binding/property_type.h"
#include "binding/view_object.h"
#include "engine/derived/blocked.h"
#include "engine/derived/custom.h"
#include "engine/derived/keys.h"

namespace vnbind {

namespace {

// The object is the first word after the operation.
int Argc(const ObjectCall& call) { return call.objc - 3; }

bool Result(ObjectCall& call, const c4_View& view, unsigned limits) {
  return call.ResultObject(view, limits);
}

// A derived view passes changes on to its sources: what the sources may
// not take, the result may not either.
unsigned Inherited(ObjectCall& call, unsigned otherLimits) {
  return call.object.Limits() | otherLimits;
}

// A property argument that must be a subview property.
bool IsViewProperty(ObjectCall& call, const c4_Property& prop) {
  if (prop.Type() != 'V') return call.Fail(kNotSubview);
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
    call.Fail(kNotBlocks);
    return;
  }
  Result(call, blocked, 0);
}

void Clone(ObjectCall& call) { Result(call, call.view.EmptyCopy(), 0); }

void Concat(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Concat(other), Inherited(call, limits));
}

void Copy(ObjectCall& call) { Result(call, call.view.DeepCopy(), 0); }

void Dup(ObjectCall& call) { Result(call, call.view, call.object.Limits()); }

void Map(ObjectCall& call) {
  unsigned limits = 0;
  c4_View map = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.RemapWith(map), Inherited(call, limits));
}

void Pair(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Pair(other), Inherited(call, limits));
}

void Product(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Product(other), Inherited(call, limits));
}

void Project(ObjectCall& call) {
  c4_View props = PropertyWords(call, 3);
  Result(call, call.view.Project(props), call.object.Limits());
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
    call.Fail(kRangeStep);
    return;
  }
  Result(call, call.view.Slice(start, finish + 1, step), call.object.Limits());
}

void Rename(ObjectCall& call) {
  c4_Property oldProp = PropertyOf(call.Arg(3), call.view);
  c4_Property newProp = PropertyOf(call.Arg(4), call.view);
  Result(call, call.view.Rename(oldProp, newProp), call.object.Limits());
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
  Result(call, call.view.JoinProp(c4_ViewProp(sub.Name()), false), call.object.Limits());
}

void GroupBy(ObjectCall& call) {
  c4_Property sub = PropertyOf(call.Arg(3), call.view);
  if (!IsViewProperty(call, sub)) return;
  c4_View keys = PropertyWords(call, 4);
  Result(call, call.view.GroupBy(keys, c4_ViewProp(sub.Name())), call.object.Limits());
}

void Join(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  c4_View keys = PropertyWords(call, 4);
  Result(call, call.view.Join(keys, other, false), Inherited(call, limits));
}
void Different(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Different(other), Inherited(call, limits));
}

void Intersect(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Intersect(other), Inherited(call, limits));
}

void Minus(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Minus(other), Inherited(call, limits));
}

void Union(ObjectCall& call) {
  unsigned limits = 0;
  c4_View other = call.ViewArg(call.Arg(3), &limits);
  Result(call, call.view.Union(other), Inherited(call, limits));
}

void Unique(ObjectCall& call) { Result(call, call.view.Unique(), call.object.Limits()); }
// The map view of a hashed or indexed view, which the view rewrites: a map
// whose rows or cells may not change is refused.
bool MapArg(ObjectCall& call, Tcl_Obj* word, c4_View* map) {
  unsigned limits = 0;
  *map = call.ViewArg(word, &limits);
  if (limits & VnView::kReadOnly) return call.Fail(kReadOnlyView);
  if (limits & VnView::kRowsFixed) return call.Fail(kRootRows);
  return true;
}

// A keyed view that cannot keep its map (it would need more slots than
// there are) takes no changes: the script hears why.
void KeyedResult(ObjectCall& call, const c4_View& keyed) {
  if (const char* refusal = KeyedViewRefusal(keyed)) {
    call.Fail(Message{kMapCode, refusal});
    return;
  }
  Result(call, keyed, call.object.Limits());
}

void Hash(ObjectCall& call) {
  c4_View map;
  if (!MapArg(call, call.Arg(3), &map)) return;
  int numKeys = 1;
  if (Argc(call) > 1 && Tcl_GetIntFromObj(call.interp, call.Arg(4), &numKeys) != TCL_OK) {
    call.Fail();
    return;
  }
  KeyedResult(call, call.view.Hash(map, numKeys));
}

void Indexed(ObjectCall& call) {
  c4_View map;
  if (!MapArg(call, call.Arg(3), &map)) return;
  int unique = 0;
  if (Tcl_GetIntFromObj(call.interp, call.Arg(4), &unique) != TCL_OK) {
    call.Fail();
    return;
  }
  c4_View props = PropertyWords(call, 5);
  KeyedResult(call, call.view.Indexed(map, props, unique != 0));
}

void Ordered(ObjectCall& call) {
  int numKeys = 1;
  if (Argc(call) > 0 && Tcl_GetIntFromObj(call.interp, call.Arg(3), &numKeys) != TCL_OK) {
    call.Fail();
    return;
  }
  KeyedResult(call, call.view.Ordered(numKeys));
}

// The viewer ignores every change; the object refuses them instead.
void ReadOnly(ObjectCall& call) {
  Result(call, call.view.ReadOnly(), call.object.Limits() | VnView::kReadOnly);
}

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
