// vnProperty: the interpreter object type of property texts such as name,
// age:I or phones:V, resolved against one view.
//
// A text ending in ":" and a letter (and longer than two characters) names a
// property of that type; any other text takes the type of the view's
// property of that name, or S when the view has none. The resolution is
// cached in the object for the view it was made for. Property objects take
// no binding lock: they touch only themselves and the engine's property
// registry, which has its own.
#ifndef DOVRAN_BINDING_PROPERTY_TYPE_H
#define DOVRAN_BINDING_PROPERTY_TYPE_H

#include <tcl.h>

#include "engine/view.h"

namespace vnbind {

extern const Tcl_ObjType kPropertyType;

// The property obj names in view. The reference stays valid only until obj
// changes type or another object is resolved; callers that go on
// converting other objects copy it. An object that has another type keeps
// it (its resolution is kept aside).
const c4_Property& PropertyOf(Tcl_Obj* obj, const c4_View& view);
// The same, and the property's column in view (-1 when it has none).
const c4_Property& PropertyOf(Tcl_Obj* obj, const c4_View& view, int* column);

// A new empty view whose properties are those the list obj names in view,
// in order; false (with the interpreter's message) when obj is not a list.
bool PropertyList(Tcl_Interp* interp, Tcl_Obj* obj, const c4_View& view, c4_View& out);

// The type a cell of prop has in seq: the stored column's type when the
// sequence has a column of that name, else the property's own. Values are
// converted by this type, since a column holds only values of its own type.
char EffectiveType(c4_Sequence& seq, const c4_Property& prop);

// Property text of a property: the name, and ":" and the type letter when
// the type is not S.
Tcl_Obj* PropertyText(const c4_Property& prop);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_PROPERTY_TYPE_H
