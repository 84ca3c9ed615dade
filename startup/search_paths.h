// The package and module search paths of an interpreter of the runtime,
// with the runtime's own library first.
#ifndef DOVRAN_STARTUP_SEARCH_PATHS_H
#define DOVRAN_STARTUP_SEARCH_PATHS_H

#include <tcl.h>

namespace dovran {

// Settles auto_path and the module search. For a packed application (app
// is its mount point, not empty) the search is hermetic: its own lib/ and
// the runtime's library, nothing of the host's (no TCLLIBPATH, no
// <exe>/../lib, no installed Tcl), so a package it did not bring fails here
// as it would on another machine. Otherwise the runtime runs a script from
// outside, as tclsh would, and the host's paths follow the runtime's own.
// ::dovran::moduleRoots becomes the directories whose modules the module
// search keeps (the runtime's library, then the application's).
//
// The module paths come into being only when tm.tcl is first needed, which
// is worth waiting for at start-up: until then stand-ins for its entry
// points (::tcl::tm::path, roots and UnknownHandler) load it through
// ::dovran::LoadModuleSearch; when it is loaded already,
// ::dovran::ArrangeModules puts the paths in order.
int SettleSearchPaths(Tcl_Interp* interp, Tcl_Obj* app);

// ::dovran::searchPaths app, and the filters it uses, which
// ::dovran::ArrangeModules uses too:
//   ::dovran::Inside paths roots: the entries of paths that are one of
//       roots or lie below one (a root is also a `string match` pattern
//       there);
//   ::dovran::Outside paths root: the other entries.
void CreateSearchPathCommands(Tcl_Interp* interp);

// [file dirname $path], through the command itself, so that whatever
// filesystem claims the path answers: a new reference for the caller to
// release, or null with the command's error in the interpreter.
Tcl_Obj* Dirname(Tcl_Interp* interp, Tcl_Obj* path);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_SEARCH_PATHS_H
