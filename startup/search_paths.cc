// The package and module search paths of the runtime's interpreters.

#include "startup/search_paths.h"

#include <cstring>
#include <string>

#include "binding/keep_ref.h"
#include "startup/stand_in.h"

namespace dovran {

namespace {

using vnbind::KeepRef;

Tcl_Obj* Text(const char* text) { return Tcl_NewStringObj(text, -1); }

// Whether path is root or lies below it (`string match $root/* $path`).
bool Below(const char* path, int pathLength, Tcl_Obj* root) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(root, &length);
  if (length == pathLength && memcmp(path, text, length) == 0) return true;
  const std::string pattern = std::string(text, length) + "/*";
  return Tcl_StringMatch(path, pattern.c_str()) != 0;
}

// The entries of paths that lie below one of roots (inside), or below none
// (!inside), in their order; null when paths or roots is no list.
Tcl_Obj* Filter(Tcl_Interp* interp, Tcl_Obj* paths, Tcl_Obj* const* roots, int rootCount,
                bool inside) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, paths, &count, &items) != TCL_OK) return nullptr;
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < count; ++i) {
    int length = 0;
    const char* path = Tcl_GetStringFromObj(items[i], &length);
    bool below = false;
    for (int r = 0; r < rootCount && !below; ++r) below = Below(path, length, roots[r]);
    // An entry is appended once even if several roots cover it, while duplicates in paths stay
    // duplicates.
    if (below == inside) Tcl_ListObjAppendElement(nullptr, result, items[i]);
  }
  return result;
}

int InsideCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "paths roots");
    return TCL_ERROR;
  }
  // The items array belongs to this list value, so the list is held while Filter reads it.
  KeepRef roots(objv[2]);
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, roots, &count, &items) != TCL_OK) return TCL_ERROR;
  Tcl_Obj* result = Filter(interp, objv[1], items, count, true);
  if (result == nullptr) return TCL_ERROR;
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int OutsideCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "paths root");
    return TCL_ERROR;
  }
  // The root is taken as one value, not as a list, so a directory name with spaces stays whole.
  Tcl_Obj* root = objv[2];
  Tcl_Obj* result = Filter(interp, objv[1], &root, 1, false);
  if (result == nullptr) return TCL_ERROR;
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int SearchPathsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "app");
    return TCL_ERROR;
  }
  return SettleSearchPaths(interp, objv[1]);
}

int Eval(Tcl_Interp* interp, const char* command) {
  KeepRef word(Text(command));
  Tcl_Obj* words[1] = {word};
  return Tcl_EvalObjv(interp, 1, words, 0);
}

}  // namespace

Tcl_Obj* Dirname(Tcl_Interp* interp, Tcl_Obj* path) {
  KeepRef file(Text("file"));
  KeepRef dirname(Text("dirname"));
  Tcl_Obj* words[3] = {file, dirname, path};
  if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) return nullptr;
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  // Resetting the interpreter drops its own reference, so the caller's is taken first.
  Tcl_IncrRefCount(result);
  Tcl_ResetResult(interp);
  return result;
}

// With tcl_library /r/lib/tcl and auto_path {/usr/lib /r/lib}, own is /r/lib. App /m gives
// auto_path {/m/lib /r/lib} and roots {/r/lib /m}; an empty app gives {/r/lib /usr/lib} and
// {/r/lib}.
int SettleSearchPaths(Tcl_Interp* interp, Tcl_Obj* appObj) {
  KeepRef app(appObj);
  Tcl_Obj* library =
      Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (library == nullptr) return TCL_ERROR;
  Tcl_Obj* ownObj = Dirname(interp, library);
  if (ownObj == nullptr) return TCL_ERROR;
  KeepRef own(ownObj);
  // Gives up the reference that Dirname returned; own has its own by now.
  Tcl_DecrRefCount(ownObj);
  Tcl_Obj* autoPath = Tcl_GetVar2Ex(interp, "::auto_path", nullptr, TCL_GLOBAL_ONLY);
  KeepRef paths(autoPath != nullptr ? autoPath : Tcl_NewObj());
  Tcl_Obj* ownRoot = own;
  KeepRef inside(Filter(interp, paths, &ownRoot, 1, true));
  if (inside == nullptr) return TCL_ERROR;
  KeepRef roots(Tcl_NewListObj(1, &ownRoot));
  // Tcl's list-editing calls require an unshared list, which a fresh duplicate is.
  Tcl_Obj* result = Tcl_DuplicateObj(inside);
  if (Tcl_GetCharLength(app) > 0) {
    KeepRef lib(Text("lib"));
    Tcl_Obj* libWord = lib;
    Tcl_Obj* appLib = Tcl_FSJoinToPath(app, 1, &libWord);
    // Replacing zero elements at index 0 inserts, so the application's lib is searched before the
    // runtime's library.
    Tcl_ListObjReplace(nullptr, result, 0, 0, 1, &appLib);
    Tcl_ListObjAppendElement(nullptr, roots, app);
  } else {
    KeepRef outside(Filter(interp, paths, &ownRoot, 1, false));
    Tcl_ListObjAppendList(nullptr, result, outside);
  }
  if (Tcl_SetVar2Ex(interp, "::auto_path", nullptr, result, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) ==
          nullptr ||
      Tcl_SetVar2Ex(interp, "::dovran::moduleRoots", nullptr, roots,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    return TCL_ERROR;
  }
  int code = TCL_OK;
  Tcl_CmdInfo info;
  if (Tcl_GetVar2Ex(interp, "::tcl::tm::paths", nullptr, TCL_GLOBAL_ONLY) != nullptr) {
    code = Eval(interp, "::dovran::ArrangeModules");
  } else if (!Tcl_GetCommandInfo(interp, "::tcl::tm::UnknownHandler", &info)) {
    KeepRef loader(Text("::dovran::LoadModuleSearch"));
    for (const char* name : {"::tcl::tm::path", "::tcl::tm::roots", "::tcl::tm::UnknownHandler"}) {
      KeepRef word(Text(name));
      CreateStandIn(interp, word, loader);
    }
  }
  // On failure the result stays, since it holds the error message.
  if (code == TCL_OK) Tcl_ResetResult(interp);
  return code;
}

void CreateSearchPathCommands(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::searchPaths", SearchPathsCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::Inside", InsideCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::Outside", OutsideCmd, nullptr, nullptr);
}

}  // namespace dovran
