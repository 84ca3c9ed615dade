// Package dovranpath: the process-wide runtime path.

#include "startup/runtime_path.h"

#include <cstring>
#include <vector>

#include "startup/datafile_state.h"
#include "startup/evaluate.h"
#include "startup/image_trees.h"
#include "startup/library_init.h"
#include "startup/readonly_mount.h"
#include "startup/search_paths.h"
#include "startup/stand_in.h"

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

// Guards runtimePath and retiredPaths.
Tcl_Mutex pathMutex;

// The text is complete before the pointer to it is published (a release
// store), because linked-variable reads take the pointer without our lock.
char* NewRuntimePathText(const char* text, size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Returns the new text, which stays valid for the life of the process.
const char* SetRuntimePath(const char* text, size_t length) {
  char* copy = NewRuntimePathText(text, length);
  Tcl_MutexLock(&pathMutex);
  if (runtimePath != nullptr) {
    if (retiredPaths == nullptr) retiredPaths = new std::vector<char*>;
    retiredPaths->push_back(runtimePath);
  }
  __atomic_store_n(&runtimePath, copy, __ATOMIC_RELEASE);
  Tcl_MutexUnlock(&pathMutex);
  return copy;
}

const char* CurrentRuntimePath() {
  Tcl_MutexLock(&pathMutex);
  const char* path = runtimePath;
  Tcl_MutexUnlock(&pathMutex);
  if (path != nullptr) return path;
  const char* executable = Tcl_GetNameOfExecutable();
  return executable != nullptr ? executable : "";
}

int DovranpathCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?path?");
    return TCL_ERROR;
  }
  const char* path = nullptr;
  if (objc == 2) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[1], &length);
    path = SetRuntimePath(text, static_cast<size_t>(length));
  } else {
    path = CurrentRuntimePath();
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(path, -1));
  return TCL_OK;
}

}  // namespace

extern "C" int Dovranpath_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::tcl::dovranpath", DovranpathCmd, nullptr, nullptr);
  // The boot script loads this package first thing, in every interpreter:
  // these are the runtime's own commands that the boot script uses.
  dovran::CreateEvaluateCommand(interp);
  dovran::CreateDatafileStateCommand(interp);
  dovran::CreateLibraryCommands(interp);
  dovran::CreateMountCommands(interp);
  dovran::CreateSearchPathCommands(interp);
  dovran::CreateStandInCommand(interp);
  dovran::CreateLibraryInitCommand(interp);
  if (Tcl_LinkVar(interp, "::tcl::dovranpath", reinterpret_cast<char*>(&runtimePath),
                  TCL_LINK_STRING | TCL_LINK_READ_ONLY) != TCL_OK) {
    // The variable may exist in a form that cannot be linked (an array,
    // say); the command still offers the path.
    Tcl_ResetResult(interp);
  }
  // A later load, in this or another interpreter, keeps the current path.
  const char* executable = Tcl_GetNameOfExecutable();
  Tcl_MutexLock(&pathMutex);
  if (runtimePath == nullptr && executable != nullptr) {
    __atomic_store_n(&runtimePath, NewRuntimePathText(executable, std::strlen(executable)),
                     __ATOMIC_RELEASE);
  }
  Tcl_MutexUnlock(&pathMutex);
  return Tcl_PkgProvide(interp, "dovranpath", "1.0");
}
