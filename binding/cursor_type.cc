// The vnCursor object type: cursor texts resolved to paths and rows.

#include "binding/cursor_type.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "binding/binding_lock.h"
#include "binding/messages.h"
#include "binding/path_words.h"
#include "binding/state.h"
#include "binding/view_path.h"

namespace vnbind {

namespace {

// Caches in a Tcl value the view path and row that its text names. CursorOf is the way in: it
// returns the stored path while that is current for the state, and otherwise has Resolve look the
// text up again. The value owns one count on its path, which copying adds to and freeing gives
// back. The row sits beside the path as a plain integer, so changing it needs no new lookup, only
// a dropped string form.
void FreeCursor(Tcl_Obj* obj);
void DupCursor(Tcl_Obj* src, Tcl_Obj* dup);
void UpdateCursorString(Tcl_Obj* obj);
int CursorFromAny(Tcl_Interp* interp, Tcl_Obj* obj);

ViewPath*& PathField(Tcl_Obj* obj) {
  return *reinterpret_cast<ViewPath**>(&obj->internalRep.twoPtrValue.ptr1);
}

int RowField(const Tcl_Obj* obj) { return (int)(intptr_t)obj->internalRep.twoPtrValue.ptr2; }

void SetRowField(Tcl_Obj* obj, int row) {
  obj->internalRep.twoPtrValue.ptr2 = (void*)(intptr_t)row;
}

void FreeCursor(Tcl_Obj* obj) {
  LockHold hold;
  ViewPath* path = PathField(obj);
  PathField(obj) = nullptr;
  obj->typePtr = nullptr;
  if (path) path->Release();
}

void DupCursor(Tcl_Obj* src, Tcl_Obj* dup) {
  LockHold hold;
  ViewPath* path = PathField(src);
  if (path) path->Retain();
  // The copy holds a count of its own, so either value can be freed first.
  PathField(dup) = path;
  SetRowField(dup, RowField(src));
  dup->typePtr = &kCursorType;
}

void UpdateCursorString(Tcl_Obj* obj) {
  LockHold hold;
  ViewPath* path = PathField(obj);
  std::string text = path ? path->Text() : std::string("?");
  int row = RowField(obj);
  // Path text db.people with row 3 gives db.people!3; an empty path text gives just 3, and a
  // negative row adds nothing.
  if (row >= 0) {
    char buffer[24];
    snprintf(buffer, sizeof buffer, "%d", row);
    if (!text.empty()) text += '!';
    text += buffer;
  }
  // Tcl releases this buffer itself with ckfree, so it must come from ckalloc; length leaves out
  // the closing null byte.
  obj->bytes = (char*)ckalloc((unsigned)text.size() + 1);
  memcpy(obj->bytes, text.c_str(), text.size() + 1);
  obj->length = (int)text.size();
}

// Installs a fresh resolution of the object's text. The new path is looked
// up before the old representation goes: a temporary cursor that is being
// resolved again must keep its slot (and the private row in it) in use.
void Resolve(BindingState& state, Tcl_Obj* obj) {
  const char* text = Tcl_GetString(obj);
  int used = 0;
  ViewPath* path = ViewPath::Lookup(state, text, &used);
  const char* rest = text + used;
  // A row counts only if a digit stands right where the lookup stopped; otherwise the cursor has
  // no row, stored as -1.
  int row = (*rest >= '0' && *rest <= '9') ? LeadingNumber(rest) : -1;
  if (obj->typePtr && obj->typePtr->freeIntRepProc) obj->typePtr->freeIntRepProc(obj);
  obj->typePtr = &kCursorType;
  // The count that FreeCursor later releases is the one Lookup returned, so no Retain is needed
  // here.
  PathField(obj) = path;
  SetRowField(obj, row);
}

int CursorFromAny(Tcl_Interp* interp, Tcl_Obj* obj) {
  LockHold hold(interp);
  BindingState* state = BindingState::Of(interp);
  if (!state) {
    if (interp) AppendMessage(interp, kNotLoaded);
    return TCL_ERROR;
  }
  CursorOf(*state, obj, nullptr);
  return TCL_OK;
}

}  // namespace

const Tcl_ObjType kCursorType = {
    "vnCursor", FreeCursor, DupCursor, UpdateCursorString, CursorFromAny,
};

ViewPath* CursorOf(BindingState& state, Tcl_Obj* obj, int* row) {
  LockHold hold(state.Interp());
  if (obj->typePtr == &kCursorType) {
    ViewPath* path = PathField(obj);
    if (path && path->IsCurrentFor(&state)) {
      if (row) *row = RowField(obj);
      return path;
    }
    // Stale: the text to resolve again is the one the object showed.
    if (!obj->bytes) UpdateCursorString(obj);
  }
  Resolve(state, obj);
  if (row) *row = RowField(obj);
  return PathField(obj);
}

void SetCursorRow(BindingState& state, Tcl_Obj* obj, int row) {
  LockHold hold(state.Interp());
  CursorOf(state, obj, nullptr);
  // The string goes only after CursorOf, which may need it to resolve the path.
  Tcl_InvalidateStringRep(obj);
  SetRowField(obj, row);
}

Tcl_Obj* NewTemporaryCursor(BindingState& state) {
  LockHold hold(state.Interp());
  Tcl_Obj* obj = Tcl_NewObj();
  CursorOf(state, obj, nullptr);
  Tcl_InvalidateStringRep(obj);
  SetRowField(obj, 0);
  return obj;
}

}  // namespace vnbind
