// tclInit's work in a runtime: init.tcl from the database, then the search paths.

#include "startup/library_init.h"

#include <sys/stat.h>

#include <string>

#include "binding/keep_ref.h"
#include "image/layout.h"
#include "startup/evaluate.h"
#include "startup/image_trees.h"
#include "startup/search_paths.h"
#include "startup/stand_in.h"

namespace dovran {

namespace {

using vnbind::KeepRef;

Tcl_Obj* Text(const char* text) { return Tcl_NewStringObj(text, -1); }

// The mount point of the runtime's library: two levels above
// .dovran/tcl8.6. Null on failure; the caller releases the result.
Tcl_Obj* LibraryMountPoint(Tcl_Interp* interp) {
  Tcl_Obj* library =
      Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (library == nullptr) return nullptr;
  // The variable owns the value, so a reference is held while Dirname works on it.
  KeepRef keep(library);
  Tcl_Obj* runtimeDir = Dirname(interp, library);
  if (runtimeDir == nullptr) return nullptr;
  // With ::tcl_library at /app/.dovran/tcl8.6, runtimeDir is /app/.dovran and point is /app.
  Tcl_Obj* point = Dirname(interp, runtimeDir);
  Tcl_DecrRefCount(runtimeDir);
  return point;
}

// Asks through Tcl's filesystem layer, so it also sees files below a mount. A failed stat or a
// directory of that name gives false.
bool IsFile(Tcl_Obj* directory, const char* name) {
  KeepRef tail(Text(name));
  Tcl_Obj* words[1] = {tail};
  KeepRef path(Tcl_FSJoinToPath(directory, 1, words));
  Tcl_StatBuf buf;
  return Tcl_FSStat(path, &buf) == 0 && S_ISREG(buf.st_mode);
}

int InitLibraryCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  // Done before anything can fail, so tclInit is gone even after an error. Tcl keeps a running
  // procedure's body alive when its command is deleted.
  Tcl_DeleteCommand(interp, "::tclInit");
  std::string bytes, error;
  if (!LibraryBytes(interp, DOVRAN_LAYOUT_RUNTIMEDIR "/tcl8.6/init.tcl", &bytes, &error)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.data(), (int)error.size()));
    return TCL_ERROR;
  }
  int code = EvaluateBytes(interp, bytes.data(), (int)bytes.size());
  if (code != TCL_OK) return code;

  Tcl_Obj* point = LibraryMountPoint(interp);
  if (point == nullptr) return TCL_ERROR;
  // app takes its own reference before the next line drops the one from LibraryMountPoint; in the
  // other order point could be freed while in use.
  KeepRef app(IsFile(point, DOVRAN_LAYOUT_MAINSCRIPT) ? point : Tcl_NewObj());
  Tcl_DecrRefCount(point);
  code = SettleSearchPaths(interp, app);
  if (code != TCL_OK) return code;

  if (Tcl_GetVar2Ex(interp, "::tcl::clock::TclLibDir", nullptr, TCL_GLOBAL_ONLY) != nullptr) {
    KeepRef loader(Text("::dovran::LoadClock"));
    for (const char* name : {"::tcl::clock::add", "::tcl::clock::format", "::tcl::clock::scan"}) {
      KeepRef word(Text(name));
      CreateStandIn(interp, word, loader);
    }
  }
  // Clears what the scripts and calls above left behind, so success returns an empty result.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

void CreateLibraryInitCommand(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::initLibrary", InitLibraryCmd, nullptr, nullptr);
}

}  // namespace dovran
