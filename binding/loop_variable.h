// LoopVariable: the variable a loop command stores its cursor in on every
// pass, found once instead of by name each time.
//
// A look-up by name costs a search of the frame's variables on every store.
// The variable record is kept instead, but only while the name is certain to
// mean that record: it is the name's own variable (not reached through a
// link) in the frame the loop runs in, a procedure frame or the global one,
// with no name resolvers installed. A record held in a hash table is kept
// alive by a count, as links do, so that a body unsetting the variable
// leaves it in place, undefined, exactly where a look-up by name would find
// it again. Should the record become a link or leave its table (an upvar
// after an unset, a deleted namespace), the loop goes back to names for its
// remaining passes. Reads and stores through the record run the variable's
// traces just as the by-name calls do.
#ifndef DOVRAN_BINDING_LOOP_VARIABLE_H
#define DOVRAN_BINDING_LOOP_VARIABLE_H

#include <tcl.h>

namespace vnbind {

class LoopVariable {
 public:
  LoopVariable(Tcl_Interp* interp, Tcl_Obj* name);
  ~LoopVariable();

  // Whether the variable holds exactly this object (read traces run, as for
  // Tcl_ObjGetVar2 without flags).
  bool Holds(Tcl_Obj* value);
  // Stores value as Tcl_ObjSetVar2 with TCL_LEAVE_ERR_MSG does; returns the
  // variable's new value, or null with the message in the interpreter.
  Tcl_Obj* Store(Tcl_Obj* value);
  // The variable's value when the variable alone holds it and no trace
  // watches the variable, else null. Such an object may be given its next
  // value in place (as incr does) and stored again: nothing else can see
  // the old value, and the store runs nothing.
  Tcl_Obj* Unshared();

 private:
  LoopVariable(const LoopVariable&) = delete;
  LoopVariable& operator=(const LoopVariable&) = delete;

  // Looks the variable up and keeps its record when that is safe.
  void Acquire();
  void Release();
  // Whether the kept record still is what the name means.
  bool Valid() const;

  Tcl_Interp* _interp;
  Tcl_Obj* _name;
  // The variable record (a Var of the interpreter), or null while stores go
  // by name.
  void* _var;
  // The frame the record was found in.
  void* _frame;
  // The record lives in a hash table and holds one count of ours.
  bool _counted;
  // A record is looked for after the first store only.
  bool _tried;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_LOOP_VARIABLE_H
