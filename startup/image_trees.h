// The directory trees of the storages an interpreter has open, as the
// runtime's own commands find files in them: the read-only mount
// (readonly_mount.h) and the reader of the runtime's library (the
// commands ::dovran::libraryBytes, libraryText and librarySource).
#ifndef DOVRAN_STARTUP_IMAGE_TREES_H
#define DOVRAN_STARTUP_IMAGE_TREES_H

#include <tcl.h>

#include <string>

#include "engine/view.h"
#include "image/tree_index.h"

namespace vnbind {
struct OpenStorage;
}

namespace dovran {

// A tree found by its storage's tag; valid while the binding lock is held.
struct OpenTree {
  vnbind::OpenStorage* storage = nullptr;
  c4_View dirs;
  TreeIndex* index = nullptr;
};

// Under the binding lock: the tree of the storage open as tag in interp
// (its own storages first, then the shared ones, as paths find them).
// False, with the reason in *error, when there is no such storage or it
// holds no tree. The index lives as long as the interpreter and is built
// again for a storage opened anew under the same tag.
bool FindOpenTree(Tcl_Interp* interp, const char* tag, OpenTree* tree, std::string* error);

// The bytes of the file at path (relative to the tree's root) in the
// runtime's own database: the storage "exe" that the start-up opened, or,
// once a script has closed that, the database attached to the runtime
// path. False with the error message in *error.
bool LibraryBytes(Tcl_Interp* interp, const std::string& path, std::string* bytes,
                  std::string* error);

// ::dovran::libraryBytes path, ::dovran::libraryText path (the file
// decoded from UTF-8) and ::dovran::librarySource path (the file
// evaluated at global level, as ::dovran::evaluate does it).
void CreateLibraryCommands(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_IMAGE_TREES_H
