// Package pwb: the librarypath command.

#include "startup/library_path.h"

#include "startup/tcl_internal.h"

namespace {

int LibrarypathCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_Obj* path = TclGetLibraryPath();
    if (path != nullptr) Tcl_SetObjResult(interp, path);
    return TCL_OK;
  }
  // Only the first directory counts; the search path gets a copy of its
  // text so that later changes to the argument's value cannot reach it.
  Tcl_Obj* directory = Tcl_NewStringObj(Tcl_GetString(objv[1]), -1);
  Tcl_Obj* searchPath = Tcl_NewListObj(1, &directory);
  Tcl_IncrRefCount(searchPath);
  Tcl_SetEncodingSearchPath(searchPath);
  Tcl_DecrRefCount(searchPath);
  TclpSetInitialEncodings();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

extern "C" int Pwb_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::librarypath", LibrarypathCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "pwb", "1.1");
}
