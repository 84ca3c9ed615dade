// vnCursor: the interpreter object type of cursor texts such as db.people!3.
//
// The internal representation is a counted ViewPath and a row number (-1
// for no row). The string form is the path text, then "!" and the row when
// there is one. Every operation runs under BindingLock.
#ifndef DOVRAN_BINDING_CURSOR_TYPE_H
#define DOVRAN_BINDING_CURSOR_TYPE_H

#include <tcl.h>

namespace vnbind {

class BindingState;
class ViewPath;

extern const Tcl_ObjType kCursorType;

// Makes obj a cursor that is current for state, resolving its text again
// when it was resolved at another path generation, by another interpreter,
// or not at all. Returns its path (held by the object) and its row.
ViewPath* CursorOf(BindingState& state, Tcl_Obj* obj, int* row);

// Sets the row of a cursor object (an unshared one: callers duplicate a
// shared value first) and drops its string form.
void SetCursorRow(BindingState& state, Tcl_Obj* obj, int row);

// A new object holding a new temporary cursor, on row 0 of a view of its
// own that belongs to no file.
Tcl_Obj* NewTemporaryCursor(BindingState& state);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_CURSOR_TYPE_H
