// Stand-ins: commands that a script defines on their first call.

#include "startup/stand_in.h"

#include <vector>

namespace dovran {

namespace {

// Lets a command exist by name while its definition waits for the first call. CreateStandIn
// registers StandInCmd with a StandIn record as its data; a call runs the loader, checks that the
// command was replaced, and repeats itself on the new one. The record owns a reference to both
// values and lives until Tcl deletes the command, which runs DeleteStandIn.
struct StandIn {
  Tcl_Obj* name;
  Tcl_Obj* loader;
};

void DeleteStandIn(ClientData data) {
  StandIn* standIn = static_cast<StandIn*>(data);
  Tcl_DecrRefCount(standIn->name);
  Tcl_DecrRefCount(standIn->loader);
  delete standIn;
}

int StandInCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const StandIn* standIn = static_cast<const StandIn*>(data);
  // The loader replaces this command, which deletes its data: what the call
  // needs is held here.
  Tcl_Obj* name = standIn->name;
  Tcl_Obj* loader = standIn->loader;
  Tcl_IncrRefCount(name);
  Tcl_IncrRefCount(loader);
  int code = Tcl_EvalObjEx(interp, loader, TCL_EVAL_GLOBAL);
  if (code == TCL_OK) {
    Tcl_CmdInfo info;
    // Without the second test, a loader that defines nothing would make the call below run this
    // function again without end.
    if (!Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info) || info.objProc == StandInCmd) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("\"%s\" left \"%s\" undefined", Tcl_GetString(loader),
                                             Tcl_GetString(name)));
      code = TCL_ERROR;
    }
  }
  if (code == TCL_OK) {
    std::vector<Tcl_Obj*> words(objv, objv + objc);
    // The qualified name replaces the word the caller used, so the call reaches the command just
    // checked.
    words[0] = name;
    Tcl_ResetResult(interp);
    code = Tcl_EvalObjv(interp, objc, words.data(), 0);
  } else if (code == TCL_ERROR) {
    Tcl_AddErrorInfo(interp, "\n    (loading the command's definition)");
  }
  Tcl_DecrRefCount(name);
  Tcl_DecrRefCount(loader);
  return code;
}

int StandInDefineCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "name loader");
    return TCL_ERROR;
  }
  CreateStandIn(interp, objv[1], objv[2]);
  return TCL_OK;
}

}  // namespace

void CreateStandIn(Tcl_Interp* interp, Tcl_Obj* name, Tcl_Obj* loader) {
  StandIn* standIn = new StandIn{name, loader};
  Tcl_IncrRefCount(standIn->name);
  Tcl_IncrRefCount(standIn->loader);
  Tcl_CreateObjCommand(interp, Tcl_GetString(standIn->name), StandInCmd, standIn, DeleteStandIn);
}

bool IsStandIn(Tcl_Interp* interp, const char* name) {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp, name, &info) && info.objProc == StandInCmd;
}

void CreateStandInCommand(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::standin", StandInDefineCmd, nullptr, nullptr);
}

}  // namespace dovran
