#include "startup/runtime_path.h"

#include <cstring>
#include <vector>

namespace {

// The runtime path, shared by every interpreter of the process. Each
// interpreter that loads the package links its variable ::tcl::dovranpath
// to this pointer, so a read of the variable anywhere sees the current text.
char* runtimePath = nullptr;

// Earlier values of the runtime path. A linked variable is read without any
// lock of ours, so an interpreter on another thread may be copying the old
// text while it is replaced; old texts therefore stay allocated (and
// reachable) instead of being freed under that reader.
std::vector<char*>* retiredPaths = nullptr;

// Serialises replacements of the runtime path.
Tcl_Mutex pathMutex;

void setRuntimePath(const char* text, size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  Tcl_MutexLock(&pathMutex);
  if (runtimePath != nullptr) {
    if (retiredPaths == nullptr) retiredPaths = new std::vector<char*>;
    retiredPaths->push_back(runtimePath);
  }
  runtimePath = copy;
  Tcl_MutexUnlock(&pathMutex);
}

const char* currentRuntimePath() {
  if (runtimePath != nullptr) return runtimePath;
  const char* executable = Tcl_GetNameOfExecutable();
  return executable != nullptr ? executable : "";
}

int DovranpathCmd(ClientData, Tcl_Interp* interp, int objc,
                  Tcl_Obj* const objv[]) {
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?path?");
    return TCL_ERROR;
  }
  if (objc == 2) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[1], &length);
    setRuntimePath(text, static_cast<size_t>(length));
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(currentRuntimePath(), -1));
  return TCL_OK;
}

}  // namespace

extern "C" int Dovranpath_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::tcl::dovranpath", DovranpathCmd, nullptr,
                       nullptr);
  if (Tcl_LinkVar(interp, "::tcl::dovranpath",
                  reinterpret_cast<char*>(&runtimePath),
                  TCL_LINK_STRING | TCL_LINK_READ_ONLY) != TCL_OK) {
    // The variable may exist in a form that cannot be linked (an array,
    // say); the command still offers the path.
    Tcl_ResetResult(interp);
  }
  if (runtimePath == nullptr) {
    const char* executable = Tcl_GetNameOfExecutable();
    if (executable != nullptr) {
      setRuntimePath(executable, std::strlen(executable));
    }
  }
  return Tcl_PkgProvide(interp, "dovranpath", "1.0");
}
