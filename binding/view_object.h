// View objects: interpreter commands that each stand for one c4_View.
//
// A view object reads and changes rows by plain row number, searches,
// loops, and builds derived views (sorted, hashed, joined, grouped, set
// operations and so on) as new view objects. Its command owns a counted
// handle on the view until the command is deleted, so a derived view keeps
// its sources alive whatever happens to their objects, and an object on a
// storage's view keeps the handle it had when the storage is restructured,
// rolled back, reloaded or closed (the engine cuts such views loose from
// the storage; they then read as what is left of them, never as freed
// memory).
//
// Generated command names are "view" and a number from one process-wide
// counter (view0, view1, ...); a number whose name is taken by a command
// is skipped, so that making an object never replaces a command.
//
// Every call runs under BindingLock, as the vn:: commands do: an object may
// stand for a view of a -shared storage that other threads use. The loop
// body and the scripts of command traces run with the lock released.
#ifndef DOVRAN_BINDING_VIEW_OBJECT_H
#define DOVRAN_BINDING_VIEW_OBJECT_H

#include <tcl.h>

#include <memory>
#include <string>

#include "binding/binding_lock.h"
#include "binding/messages.h"
#include "engine/view.h"

namespace vnbind {

class BindingState;
class ObjectCall;

class VnView {
 public:
  // What scripts may not do through an object, as flags.
  enum Limits : unsigned {
    // The row count stays: a storage's root, whose one row holds the
    // storage's views, and views that pass row changes on to it.
    kRowsFixed = 1,
    // Nothing is written: a read-only view, whose viewer would ignore the
    // change, and views that pass changes on to it.
    kReadOnly = 2,
  };

  // Makes a view object in interp on view and returns its command name
  // (a new object with no references), or null with the interpreter's
  // message. A null or empty name generates one.
  static Tcl_Obj* Create(Tcl_Interp* interp, const c4_View& view, Tcl_Obj* name, unsigned limits);

  // The object a command name names in interp, or null when it names no
  // command or a command that is no view object.
  static VnView* Find(Tcl_Interp* interp, Tcl_Obj* name);

  // The command's current name.
  std::string CmdName() const;

  Tcl_Interp* Interp() const { return _interp; }
  const c4_View& View() const { return _view; }
  unsigned Limits() const { return _limits; }
  Tcl_Command Token() const { return _token; }

  // The key row of the object's last find, kept for the next one (which
  // usually names the same properties), or null; the object owns it.
  c4_StandaloneRow* FindKey() const { return _findKey.get(); }
  void KeepFindKey(c4_StandaloneRow* key) { _findKey.reset(key); }

  // The object command procedure and the deletion routine.
  static int Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static void Delete(ClientData data);

 private:
  VnView(Tcl_Interp* interp, const c4_View& view, unsigned limits);
  ~VnView();
  VnView(const VnView&) = delete;
  VnView& operator=(const VnView&) = delete;

  Tcl_Interp* _interp;
  Tcl_Command _token;
  // The interpreter's binding state when the object was made; for
  // identification only (it may be gone before the object is).
  BindingState* _state;
  c4_View _view;
  std::string _name;
  unsigned _limits;
  std::unique_ptr<c4_StandaloneRow> _findKey;
};

// The state of one call of a view object. Failures follow the binding's
// error convention: the first one appends its message to the interpreter
// result (after whatever an interpreter library call left there) and the
// call returns TCL_ERROR; later ones change nothing. A call keeps its own
// state on the stack, so an object may be called again from its own loop
// body, and a loop outlives the deletion of its object.
class ObjectCall {
 public:
  ObjectCall(VnView& object, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
      : object(object), interp(interp), objc(objc), objv(objv), view(object.View()) {
    VNBIND_ASSERT_LOCKED();
  }

  // Always false, so that helpers can end with `return call.Fail(...)`.
  bool Fail();
  bool Fail(const Message& message, const char* word = nullptr);
  // "wrong # args: should be \"$obj " prefix usage "\"".
  bool WrongArgs(const char* prefix, const char* usage);
  bool Failed() const { return code != TCL_OK; }

  Tcl_Obj* Arg(int n) const { return objv[n]; }
  void SetResult(Tcl_Obj* value) { Tcl_SetObjResult(interp, value); }

  // A row argument: an integer or "end". Existing-row mode: "end" is the
  // last row and 0 <= n < size is required ("view index is out of range").
  // Insertion-point mode: "end" is the size and 0 <= n <= size is required
  // ("view index is too large" / "view index is negative"). A word that is
  // neither leaves the interpreter's integer message and counts as -1.
  bool ExistingRow(Tcl_Obj* word, int* row);
  bool InsertionPoint(Tcl_Obj* word, int* row);

  // A view argument: the view of the view object the word names, else an
  // empty view of its own. *limits gets that object's limits.
  c4_View ViewArg(Tcl_Obj* word, unsigned* limits = nullptr);

  // Makes a view object with a generated name on view and sets it as the
  // result.
  bool ResultObject(const c4_View& view, unsigned limits);

  // Whether scripts may change the object's row count, or its cells; fails
  // otherwise.
  bool RowsChangeable();
  bool Writable();
  // Rows of the view were inserted or removed: cursors in the process
  // resolve their texts again, since rows with subviews may have moved.
  void RowsChanged();

  VnView& object;
  Tcl_Interp* const interp;
  const int objc;
  Tcl_Obj* const* const objv;
  // The object's view, held for the call.
  c4_View view;
  int code = TCL_OK;

 private:
  bool RowNumber(Tcl_Obj* word, int endValue, int* row);
};

// The subcommand `view` (view_ops.cc).
void ViewOperation(ObjectCall& call);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_VIEW_OBJECT_H
