// The vnProperty object type: property texts resolved against a view.

#include "binding/property_type.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "binding/messages.h"
#include "engine/handler.h"

namespace vnbind {

namespace {

struct PropertyRep {
  PropertyRep(const c4_Sequence* s, const c4_Property& p, bool forced)
      : seq(s), prop(p), forcedType(forced) {}

  // Identity of the view the text was resolved for; never dereferenced.
  const c4_Sequence* seq;
  c4_Property prop;
  // The type came from the text itself, so the view's columns do not
  // change it.
  bool forcedType;
};

PropertyRep*& RepField(Tcl_Obj* obj) {
  return *reinterpret_cast<PropertyRep**>(&obj->internalRep.twoPtrValue.ptr1);
}

void FreeProperty(Tcl_Obj* obj) {
  delete RepField(obj);
  RepField(obj) = nullptr;
  obj->typePtr = nullptr;
}

void DupProperty(Tcl_Obj* src, Tcl_Obj* dup) {
  RepField(dup) = new PropertyRep(*RepField(src));
  dup->typePtr = &kPropertyType;
}

// Objects of this type always keep the text the script gave; this only
// serves an object whose text something else dropped.
void UpdatePropertyString(Tcl_Obj* obj) {
  const c4_Property& prop = RepField(obj)->prop;
  std::string text = prop.Name();
  if (prop.Type() != 'S') {
    text += ':';
    text += prop.Type();
  }
  obj->bytes = (char*)ckalloc((unsigned)text.size() + 1);
  memcpy(obj->bytes, text.c_str(), text.size() + 1);
  obj->length = (int)text.size();
}

int PropertyFromAny(Tcl_Interp* interp, Tcl_Obj*) {
  if (interp) {
    AppendMessage(interp, kPropertyNeedsView);
  }
  return TCL_ERROR;
}

// A cached resolution whose type came from the view holds while the view
// still has that column with that type (or still lacks it, for S): the
// sequence pointer alone could be a new sequence at the old address.
bool StillValid(const PropertyRep& rep, const c4_View& view, int* column) {
  if (rep.seq != view.Sequence()) return false;
  *column = view.Sequence()->FindProperty(rep.prop.GetId());
  if (rep.forcedType) return true;
  if (*column < 0) return rep.prop.Type() == 'S';
  return view.Sequence()->NthHandler(*column).Property().Type() == rep.prop.Type();
}

}  // namespace

const Tcl_ObjType kPropertyType = {
    "vnProperty", FreeProperty, DupProperty, UpdatePropertyString, PropertyFromAny,
};

const c4_Property& PropertyOf(Tcl_Obj* obj, const c4_View& view) {
  int column = -1;
  return PropertyOf(obj, view, &column);
}

namespace {

// The resolution of a property text against a view.
PropertyRep* Resolve(const char* text, int length, const c4_View& view) {
  std::string name;
  char type;
  bool forced = length > 2 && text[length - 2] == ':';
  if (forced) {
    name.assign(text, length - 2);
    type = text[length - 1];
  } else {
    name.assign(text, length);
    int column = view.FindPropertyByName(name.c_str());
    type = column >= 0 ? view.PropertyAt(column).Type() : 'S';
  }
  return new PropertyRep(view.Sequence(), c4_Property(type, name.c_str()), forced);
}

// Resolutions of objects that already have another type, which they keep.
// A script's word often names a property and a variable at once (lassign
// [$v get $i a b] a b): making it a property each time would take the
// variable's type away, and the variable look-up would take the property's,
// on every call. Such words are found here instead, by object and text (an
// object's memory may be reused by another with another text).
struct SideEntry {
  const Tcl_Obj* obj = nullptr;
  std::string text;
  std::unique_ptr<PropertyRep> rep;
};
const int kSideEntries = 16;
thread_local SideEntry sideCache[kSideEntries];

const c4_Property& SidePropertyOf(Tcl_Obj* obj, const c4_View& view, int* column) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  SideEntry& entry = sideCache[((uintptr_t)obj >> 4) % kSideEntries];
  if (entry.obj == obj && entry.rep && entry.text.size() == (size_t)length &&
      memcmp(entry.text.data(), text, (size_t)length) == 0 &&
      StillValid(*entry.rep, view, column)) {
    return entry.rep->prop;
  }
  entry.rep.reset(Resolve(text, length, view));
  entry.obj = obj;
  entry.text.assign(text, (size_t)length);
  *column = view.Sequence()->FindProperty(entry.rep->prop.GetId());
  return entry.rep->prop;
}

}  // namespace

const c4_Property& PropertyOf(Tcl_Obj* obj, const c4_View& view, int* column) {
  if (obj->typePtr == &kPropertyType && StillValid(*RepField(obj), view, column)) {
    return RepField(obj)->prop;
  }
  if (obj->typePtr != nullptr && obj->typePtr != &kPropertyType)
    return SidePropertyOf(obj, view, column);
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  PropertyRep* rep = Resolve(text, length, view);
  if (obj->typePtr && obj->typePtr->freeIntRepProc) obj->typePtr->freeIntRepProc(obj);
  obj->typePtr = &kPropertyType;
  RepField(obj) = rep;
  *column = view.Sequence()->FindProperty(rep->prop.GetId());
  return rep->prop;
}

bool PropertyList(Tcl_Interp* interp, Tcl_Obj* obj, const c4_View& view, c4_View& out) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, obj, &count, &items) != TCL_OK) return false;
  c4_View props;
  for (int i = 0; i < count; ++i) {
    c4_Property prop = PropertyOf(items[i], view);
    props.AddColumn(prop);
  }
  out = props;
  return true;
}

char EffectiveType(c4_Sequence& seq, const c4_Property& prop) {
  int column = seq.FindProperty(prop.GetId());
  if (column < 0) return prop.Type();
  return seq.NthHandler(column).Property().Type();
}

Tcl_Obj* PropertyText(const c4_Property& prop) {
  Tcl_Obj* text = Tcl_NewStringObj(prop.Name(), -1);
  if (prop.Type() != 'S') {
    char suffix[3] = {':', prop.Type(), 0};
    Tcl_AppendToObj(text, suffix, 2);
  }
  return text;
}

}  // namespace vnbind
