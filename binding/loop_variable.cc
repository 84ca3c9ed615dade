// The variable a loop stores its cursor in, found once for all passes.

#include "binding/loop_variable.h"

#include <tclInt.h>

#include <cstring>

namespace vnbind {

namespace {

Var* AsVar(void* p) { return static_cast<Var*>(p); }

// Flags that end the use of a kept record: the name now links elsewhere,
// or the record has left its hash table.
const int kGone = VAR_LINK | VAR_DEAD_HASH;

}  // namespace

LoopVariable::LoopVariable(Tcl_Interp* interp, Tcl_Obj* name)
    : _interp(interp), _name(name), _var(nullptr), _frame(nullptr), _counted(false), _tried(false) {
  Tcl_IncrRefCount(_name);
}

LoopVariable::~LoopVariable() {
  Release();
  Tcl_DecrRefCount(_name);
}

void LoopVariable::Acquire() {
  Interp* iPtr = (Interp*)_interp;
  CallFrame* frame = iPtr->varFramePtr;
  if (!frame || iPtr->resolverPtr) return;
  Namespace* ns = frame->nsPtr;
  if (!ns || ns->varResProc || ns->compiledVarResProc) return;
  bool proc = (frame->isProcCallFrame & FRAME_IS_PROC) != 0;
  // Outside procedures, a simple name means a variable of the global
  // namespace only when the frame is the global namespace's; names with
  // namespace qualifiers are resolved afresh by name.
  if (!proc && ns != iPtr->globalNsPtr) return;
  const char* name = Tcl_GetString(_name);
  if (strstr(name, "::")) return;

  Var* arrayPtr = nullptr;
  Var* var = TclObjLookupVar(_interp, _name, nullptr, 0, nullptr, 0, 0, &arrayPtr);
  if (!var || arrayPtr || (var->flags & (kGone | VAR_ARRAY_ELEMENT))) return;
  if (TclIsVarInHash(var)) {
    TclVarHashTable* table = proc ? frame->varTablePtr : &iPtr->globalNsPtr->varTable;
    VarInHash* entry = (VarInHash*)var;
    if (!table || entry->entry.tablePtr != &table->table) return;
    Tcl_Obj* key = (Tcl_Obj*)entry->entry.key.objPtr;
    if (!key || strcmp(Tcl_GetString(key), name) != 0) return;
    // The count that links hold: the record stays while we keep it.
    ++VarHashRefCount(var);
    _counted = true;
  } else {
    if (!proc) return;
    ptrdiff_t slot = var - frame->compiledLocals;
    if (slot < 0 || slot >= frame->numCompiledLocals || !frame->localCachePtr) return;
    Tcl_Obj* own = localName(frame, slot);
    if (!own || strcmp(Tcl_GetString(own), name) != 0) return;
  }
  _var = var;
  _frame = frame;
}

void LoopVariable::Release() {
  Var* var = AsVar(_var);
  _var = nullptr;
  if (var && _counted) {
    --VarHashRefCount(var);
    // Frees the record when it is undefined and nothing else holds it, as
    // the end of a link does.
    TclCleanupVar(var, nullptr);
  }
  _counted = false;
}

bool LoopVariable::Valid() const {
  return _var && ((Interp*)_interp)->varFramePtr == _frame && !(AsVar(_var)->flags & kGone);
}

bool LoopVariable::Holds(Tcl_Obj* value) {
  if (_var && !Valid()) Release();
  if (!_var) return Tcl_ObjGetVar2(_interp, _name, nullptr, 0) == value;
  Var* var = AsVar(_var);
  if (var->flags & (VAR_ARRAY | VAR_TRACED_READ))
    return TclPtrGetVar(_interp, (Tcl_Var)var, nullptr, _name, nullptr, 0) == value;
  return var->value.objPtr == value;
}

Tcl_Obj* LoopVariable::Unshared() {
  if (_var && !Valid()) Release();
  if (!_var) return nullptr;
  Var* var = AsVar(_var);
  if (!TclIsVarScalar(var) || TclIsVarUndefined(var) || (var->flags & VAR_ALL_TRACES))
    return nullptr;
  Tcl_Obj* value = var->value.objPtr;
  return value && !Tcl_IsShared(value) ? value : nullptr;
}

Tcl_Obj* LoopVariable::Store(Tcl_Obj* value) {
  if (_var && !Valid()) Release();
  if (_var) {
    // A scalar that holds this very value and has no write traces: storing
    // it again changes nothing and runs nothing.
    Var* var = AsVar(_var);
    if (TclIsVarScalar(var) && !TclIsVarUndefined(var) && !(var->flags & VAR_TRACED_WRITE) &&
        var->value.objPtr == value)
      return value;
    return TclPtrSetVar(_interp, (Tcl_Var)_var, nullptr, _name, nullptr, value, TCL_LEAVE_ERR_MSG);
  }
  Tcl_Obj* stored = Tcl_ObjSetVar2(_interp, _name, nullptr, value, TCL_LEAVE_ERR_MSG);
  if (stored && !_tried) {
    _tried = true;
    Acquire();
  }
  return stored;
}

}  // namespace vnbind
