// The runtime's files read from its own database, and the trees of open storages.

#include "startup/image_trees.h"

#include <memory>
#include <unordered_map>

#include "binding/binding_lock.h"
#include "binding/messages.h"
#include "binding/state.h"
#include "image/attached_files.h"
#include "startup/evaluate.h"

namespace dovran {

namespace {

// Serves files out of the directory trees of storages that an interpreter has open. The three
// library commands share one path: LibraryBytes takes the binding lock, has FindOpenTree resolve
// the tag to a storage, its directory view and its index, locates the file and copies its contents
// out before the lock goes. If no tree is open under the runtime's tag, it reads the database at
// the runtime path instead. The indexes hang on the interpreter as associated data, so later
// lookups reuse them.
const char kAssocKey[] = "dovran-image-trees";

// The tag under which the start-up opens the runtime's own file.
const char kRuntimeTag[] = "exe";

// The indexes of one interpreter, by the serial number of the storage they
// were built for (a storage opened again under a tag has a new serial).
struct Trees {
  std::unordered_map<unsigned long, std::unique_ptr<TreeIndex>> bySerial;
};

// Tcl calls this when the interpreter is deleted; an OpenTree::index pointer must not be used
// after that.
void DeleteTrees(ClientData data, Tcl_Interp*) { delete static_cast<Trees*>(data); }

Trees& TreesOf(Tcl_Interp* interp) {
  Trees* trees = static_cast<Trees*>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
  if (trees == nullptr) {
    trees = new Trees;
    Tcl_SetAssocData(interp, kAssocKey, DeleteTrees, trees);
  }
  return *trees;
}

// Read afresh on each call, so a changed ::tcl::dovranpath takes effect at once. The empty string
// means that neither source knows a path.
std::string RuntimePath(Tcl_Interp* interp) {
  const char* path = Tcl_GetVar2(interp, "::tcl::dovranpath", nullptr, TCL_GLOBAL_ONLY);
  if (path == nullptr) path = Tcl_GetNameOfExecutable();
  return path != nullptr ? path : "";
}

int LibraryBytesCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "path");
    return TCL_ERROR;
  }
  std::string bytes, error;
  if (!LibraryBytes(interp, Tcl_GetString(objv[1]), &bytes, &error)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.data(), (int)error.size()));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               (int)bytes.size()));
  return TCL_OK;
}

int LibraryTextCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "path");
    return TCL_ERROR;
  }
  std::string bytes, error;
  if (!LibraryBytes(interp, Tcl_GetString(objv[1]), &bytes, &error)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.data(), (int)error.size()));
    return TCL_ERROR;
  }
  Tcl_DString text;
  Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  // This call initialises text itself, and Tcl_DStringResult below empties it again, so it needs
  // neither an init nor a free here.
  Tcl_ExternalToUtfDString(utf8, bytes.data(), (int)bytes.size(), &text);
  Tcl_FreeEncoding(utf8);
  Tcl_DStringResult(interp, &text);
  return TCL_OK;
}

int LibrarySourceCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "path");
    return TCL_ERROR;
  }
  std::string bytes, error;
  if (!LibraryBytes(interp, Tcl_GetString(objv[1]), &bytes, &error)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.data(), (int)error.size()));
    return TCL_ERROR;
  }
  // The script runs from a local copy with LibraryBytes's lock hold already ended, so it may close
  // the storage it came from.
  return EvaluateBytes(interp, bytes.data(), (int)bytes.size());
}

}  // namespace

bool FindOpenTree(Tcl_Interp* interp, const char* tag, OpenTree* tree, std::string* error) {
  VNBIND_ASSERT_LOCKED();
  vnbind::BindingState* state = vnbind::BindingState::Of(interp);
  vnbind::OpenStorage* storage = state != nullptr ? state->FindTag(tag) : nullptr;
  if (storage == nullptr) {
    *error = vnbind::kNoStorage.text;
    return false;
  }
  // Tested before the index lookup, so a storage without a tree gets no entry in bySerial.
  if (!TreeIndex::DirsOf(storage->storage, &tree->dirs)) {
    *error = std::string("storage ") + tag + " holds no directory tree";
    return false;
  }
  // For a serial not seen before, operator[] inserts a null pointer, which the next line fills
  // through this reference.
  std::unique_ptr<TreeIndex>& index = TreesOf(interp).bySerial[storage->serial];
  if (!index) index.reset(new TreeIndex);
  tree->storage = storage;
  tree->index = index.get();
  return true;
}

bool LibraryBytes(Tcl_Interp* interp, const std::string& path, std::string* bytes,
                  std::string* error) {
  bool open = false;
  bool found = false;
  bool damaged = false;
  {
    // Declared before tree, so the view in tree is destroyed while the lock is still held.
    // RuntimePath, whose variable read can fire a script's trace, and the fallback's file access
    // wait until the block has ended.
    vnbind::LockHold hold(interp);
    OpenTree tree;
    std::string why;
    open = FindOpenTree(interp, kRuntimeTag, &tree, &why);
    if (open) {
      const TreeIndex::Entry entry = tree.index->Locate(tree.dirs, path.data(), path.size());
      // A path that names a directory also counts as not found and is reported as missing.
      found = entry.kind == TreeIndex::kFile;
      if (found)
        damaged = !FileContents(TreeIndex::FilesOf(tree.dirs, entry.dir), entry.row, bytes);
    }
  }
  const std::string runtime = RuntimePath(interp);
  if (!open) {
    // The storage is gone: the same tree, read through a storage of its own.
    AttachedFiles files(runtime.c_str());
    return files.Read(path, bytes, error);
  }
  if (!found) {
    *error = path + " is missing from the database attached to '" + runtime + "'";
  } else if (damaged) {
    *error = path + " in the database attached to '" + runtime + "' is damaged";
  }
  // damaged can be true only when found is, so exactly one message is set on failure.
  return found && !damaged;
}

void CreateLibraryCommands(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::libraryBytes", LibraryBytesCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::libraryText", LibraryTextCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::librarySource", LibrarySourceCmd, nullptr, nullptr);
}

}  // namespace dovran
