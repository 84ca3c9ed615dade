// ::dovran::datafilestate: the tail scan of a datafile, as a load does it.

#include "startup/datafile_state.h"

#include <string>

#include "engine/strategy.h"

namespace dovran {

namespace {

// Opens the named file, scans it for the end of its data and returns that end with the root
// position and length the scan left in the strategy. The name is first converted to the system
// encoding. The scan runs between BeginLoad and EndLoad, and EndLoad is reached whether or not a
// datafile was found. An end still at -1, from a negative store size or a scan that found nothing,
// becomes an error message as the result.
int DatafileStateCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "file");
    return TCL_ERROR;
  }
  int length = 0;
  const char* text = Tcl_GetStringFromObj(objv[1], &length);
  Tcl_DString native;
  Tcl_UtfToExternalDString(nullptr, text, length, &native);
  const std::string name(Tcl_DStringValue(&native), Tcl_DStringLength(&native));
  Tcl_DStringFree(&native);

  c4_FileStrategy strategy;
  const char* failure = nullptr;
  int32_t end = -1;
  if (!strategy.OpenFile(name.c_str(), 0) || !strategy.IsBacked()) {
    failure = "no such file";
  } else if (!strategy.BeginLoad()) {
    failure = "file open failed: locked by another writer";
  } else {
    const int32_t size = strategy.StoreSize();
    if (size >= 0) end = strategy.FindDataEnd(size);
    strategy.EndLoad();
    if (end < 0) failure = "not a Varnel datafile";
  }
  if (failure != nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(failure, -1));
    return TCL_ERROR;
  }
  // The scan leaves the datafile's start where it found the header.
  Tcl_Obj* state[3] = {Tcl_NewWideIntObj((Tcl_WideInt)end), Tcl_NewIntObj(strategy._rootPos),
                       Tcl_NewIntObj(strategy._rootLen)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(3, state));
  return TCL_OK;
}

}  // namespace

void CreateDatafileStateCommand(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::datafilestate", DatafileStateCmd, nullptr, nullptr);
}

}  // namespace dovran
