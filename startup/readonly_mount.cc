// Mounting attached databases, and the filesystem handler of read-only mounts.

#include "startup/readonly_mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binding/binding_lock.h"
#include "binding/convert.h"
#include "binding/keep_ref.h"
#include "binding/memo_channel.h"
#include "binding/state.h"
#include "engine/storage.h"
#include "image/layout.h"
#include "startup/deferred_mount.h"
#include "startup/extensions.h"
#include "startup/image_trees.h"
#include "startup/stand_in.h"

namespace dovran {

namespace {

// Serves attached databases as directories of Tcl's virtual filesystem. MountCmd resolves the
// mount point, reads the carrying file's status and stores a description in the array named here;
// then it mounts through the vfs core or puts that off. For a read-only mount the core later calls
// ReadOnlyCmd, which loads the description by mount point and passes a Call to the function for
// the operation. Those functions look the entry up in the tree index by storage tag while holding
// the binding lock, and signal POSIX errors through the core. The description must therefore be
// stored before the first operation reaches the mount.
const char kMounts[] = "::dovran::vfs::mounts";

// The size column gives the length a file shows. OpenOp compares it with the byte length of the
// contents cell to decide whether the cell can be read as it stands.
const c4_IntProp kSize(DOVRAN_LAYOUT_FILES_SIZE);
const c4_LongProp kMtime(DOVRAN_LAYOUT_FILES_MTIME);
const c4_BytesProp kContents(DOVRAN_LAYOUT_FILES_CONTENTS);

// Tcl_GlobTypeData's type bits for directories and plain files.
const int kTypeDirectory = 1 << 2;
const int kTypeFile = 1 << 4;

// Access modes as the vfs core passes them (those of access(2)).
const int kWriteAccess = 2;
const int kExecuteAccess = 1;

// Both forms return an object with no reference yet: the caller hands it to a container or to the
// interpreter, or takes a reference itself.
Tcl_Obj* Text(const char* text) { return Tcl_NewStringObj(text, -1); }
Tcl_Obj* Text(const std::string& text) { return Tcl_NewStringObj(text.data(), (int)text.size()); }

// Always returns TCL_ERROR, so that a caller can set the message and leave in one statement.
int Fail(Tcl_Interp* interp, const std::string& message) {
  Tcl_SetObjResult(interp, Text(message));
  return TCL_ERROR;
}

// Signals a POSIX error to the vfs core, the way its handlers do.
int Posix(Tcl_Interp* interp, int code) {
  Tcl_Obj* words[3] = {Text("::vfs::filesystem"), Text("posixerror"), Tcl_NewIntObj(code)};
  // The words are new and have no owner, so they are held for the length of the evaluation and
  // released after it.
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  // The code the vfs core returns is passed on unchanged; callers return it as their own result.
  const int result = Tcl_EvalObjv(interp, 3, words, 0);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  return result;
}

// `file dirname [file normalize [file join $path _]]`: normalising a name
// below the path resolves the path's own last part as well.
Tcl_Obj* Resolved(Tcl_Interp* interp, Tcl_Obj* path) {
  // The name need not exist. With /a/link pointing to /data/x, /a/link/_ normalises to /data/x/_,
  // and cutting two characters leaves /data/x.
  Tcl_Obj* below = Text("_");
  Tcl_IncrRefCount(below);
  Tcl_Obj* joined = Tcl_FSJoinToPath(path, 1, &below);
  Tcl_IncrRefCount(joined);
  Tcl_DecrRefCount(below);
  // The normalised path is borrowed from joined, which is why joined is released only after the
  // text has been copied out.
  Tcl_Obj* normal = Tcl_FSGetNormalizedPath(interp, joined);
  Tcl_Obj* result = nullptr;
  if (normal != nullptr) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(normal, &length);
    // A normalised path ends with the unresolved last part: "/_".
    if (length >= 2 && strcmp(text + length - 2, "/_") == 0) {
      // For the root the normalised text is just "/_", and cutting both characters would leave an
      // empty path instead of "/".
      result = length == 2 ? Text("/") : Tcl_NewStringObj(text, length - 2);
    } else {
      // Any other ending is left to Tcl's own [file dirname], evaluated as a list so that spaces
      // or brackets in the path are not parsed as script.
      Tcl_Obj* words[2] = {Text("file"), Text("dirname")};
      Tcl_Obj* command = Tcl_NewListObj(2, words);
      Tcl_ListObjAppendElement(nullptr, command, normal);
      Tcl_IncrRefCount(command);
      if (Tcl_EvalObjEx(interp, command, 0) == TCL_OK) result = Tcl_GetObjResult(interp);
      Tcl_DecrRefCount(command);
    }
  }
  // The result may be the interpreter's own result object, so it needs this reference before the
  // interpreter is reset below. The reference passes to the caller, who must release it.
  if (result != nullptr) Tcl_IncrRefCount(result);
  Tcl_DecrRefCount(joined);
  if (result != nullptr) Tcl_ResetResult(interp);
  return result;
}

// The interpreter takes its own reference to the result, so the one handed over by Resolved is
// dropped afterwards.
int ResolveCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "path");
    return TCL_ERROR;
  }
  Tcl_Obj* point = Resolved(interp, objv[1]);
  if (point == nullptr) return TCL_ERROR;
  Tcl_SetObjResult(interp, point);
  Tcl_DecrRefCount(point);
  return TCL_OK;
}

// The dict must be unshared, as Tcl refuses to change a shared one; MountCmd fills its dict before
// storing it anywhere.
Tcl_Obj* Pair(Tcl_Obj* dict, const char* key, Tcl_Obj* value) {
  Tcl_DictObjPut(nullptr, dict, Text(key), value);
  return dict;
}

const char kVfsCommand[] = "::vfs::filesystem";

// Works in a fixed order: options, resolved point, vfs core, status of the carrying file, tree
// look-up, description, mount. Failures up to the tree look-up return before a description is
// written for the point.
int MountCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "tag path ?-writable bool? ?-hide names? ?-defer bool?");
    return TCL_ERROR;
  }
  int writable = 0;
  int defer = 0;
  Tcl_Obj* hidden = nullptr;
  // Options come in pairs after the tag and the path; when one is repeated, its last value counts.
  for (int i = 3; i < objc; i += 2) {
    const char* option = Tcl_GetString(objv[i]);
    Tcl_Obj* value = i + 1 < objc ? objv[i + 1] : nullptr;
    if (value == nullptr)
      return Fail(interp, std::string("option \"") + option + "\" needs a value");
    if (strcmp(option, "-writable") == 0) {
      if (Tcl_GetBooleanFromObj(interp, value, &writable) != TCL_OK) return TCL_ERROR;
    } else if (strcmp(option, "-hide") == 0) {
      hidden = value;
    } else if (strcmp(option, "-defer") == 0) {
      if (Tcl_GetBooleanFromObj(interp, value, &defer) != TCL_OK) return TCL_ERROR;
    } else {
      return Fail(interp,
                  std::string("bad option \"") + option + "\": must be -defer, -hide or -writable");
    }
  }
  if (defer && writable) return Fail(interp, "a writable mount cannot be deferred");
  // Without -hide this is an empty list, which hides nothing. The holder keeps a reference, since
  // the object is used again when the description is built.
  vnbind::KeepRef hide(hidden != nullptr ? hidden : Tcl_NewObj());
  int length = 0;
  // A malformed list is refused here, because MatchOp later ignores a hidden value that it cannot
  // read as a list.
  if (Tcl_ListObjLength(interp, hide, &length) != TCL_OK) return TCL_ERROR;
  Tcl_Obj* resolved = Resolved(interp, objv[2]);
  if (resolved == nullptr) return TCL_ERROR;
  // The holder has its own reference, so the one Resolved returned is given back at once.
  vnbind::KeepRef point(resolved);
  Tcl_DecrRefCount(resolved);
  // The resolved text identifies the mount from here on: it is the key of the description and what
  // IsMounted compares, so two links to one file give one mount point.
  const std::string pointText = Tcl_GetString(point);

  // Once this thread has the vfs core, a mount costs little more than its
  // description: a deferred one is made at once.
  if (defer && VfsLoadedInThread()) defer = 0;
  if (defer) StandInForVfsCore(interp);
  // A second deferred request for a waiting point has nothing to add. One that cannot wait has the
  // pending mount carried out first, and the IsMounted check below then tells whether work is
  // left.
  if (IsDeferred(pointText)) {
    if (defer) {
      Tcl_SetObjResult(interp, point);
      return TCL_OK;
    }
    MountDeferred(pointText.c_str());
  }
  int code = TCL_OK;
  bool mounted = false;
  if (!defer) {
    if (IsStandIn(interp, kVfsCommand)) {
      code = VfsInit(interp);
    } else if (!HasVfsCore(interp)) {
      code = Tcl_EvalEx(interp, "load {} vfs", -1, TCL_EVAL_GLOBAL);
    }
    if (code == TCL_OK) code = IsMounted(interp, point, &mounted);
  }
  bool hasMtime = false;
  Tcl_StatBuf container;
  memset(&container, 0, sizeof container);
  if (code != TCL_OK || mounted) {
    // Mounted already: the point is the result.
  } else if (Tcl_FSStat(point, &container) != 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": %s", pointText.c_str(),
                                           Tcl_PosixError(interp)));
    code = TCL_ERROR;
  } else {
    // The tree may be used only under the binding lock. The block ends before the variable is
    // written and the vfs core is called, so neither runs with this hold in place.
    vnbind::LockHold hold(interp);
    OpenTree tree;
    std::string error;
    if (FindOpenTree(interp, Tcl_GetString(objv[1]), &tree, &error)) {
      hasMtime = tree.index->HasMtime(tree.dirs);
    } else {
      code = Fail(interp, error);
    }
  }
  if (code == TCL_OK && !mounted) {
    // These values are a snapshot taken at mount time. They go into the description and, for a
    // deferred mount, to DeferMount too, so entries do not follow later changes of the carrying
    // file's status.
    CarrierStatus carrier;
    carrier.dev = (Tcl_WideInt)(long)container.st_dev;
    carrier.uid = (Tcl_WideInt)container.st_uid;
    carrier.gid = (Tcl_WideInt)container.st_gid;
    carrier.atime = (Tcl_WideInt)container.st_atime;
    carrier.mtime = (Tcl_WideInt)container.st_mtime;
    carrier.ctime = (Tcl_WideInt)container.st_ctime;
    Tcl_Obj* mount = Tcl_NewDictObj();
    Pair(mount, "tag", objv[1]);
    Pair(mount, "writable", Tcl_NewIntObj(writable));
    Pair(mount, "mtime", Tcl_NewWideIntObj(carrier.mtime));
    Pair(mount, "atime", Tcl_NewWideIntObj(carrier.atime));
    Pair(mount, "ctime", Tcl_NewWideIntObj(carrier.ctime));
    Pair(mount, "uid", Tcl_NewWideIntObj(carrier.uid));
    Pair(mount, "gid", Tcl_NewWideIntObj(carrier.gid));
    Pair(mount, "dev", Tcl_NewWideIntObj(carrier.dev));
    Pair(mount, "hidden", hide);
    Pair(mount, "hasMtime", Tcl_NewIntObj(hasMtime));
    vnbind::KeepRef mounts(Text(kMounts));
    // The description is stored before the mount is made, because the read-only handler finds its
    // tag and status there from its first call on.
    if (Tcl_ObjSetVar2(interp, mounts, point, mount, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) ==
        nullptr) {
      code = TCL_ERROR;
    } else if (defer) {
      DeferMount(interp, pointText, Tcl_GetString(objv[1]), hasMtime, carrier);
    } else {
      code = MountWithVfs(interp, point, writable);
    }
  }
  // Replaces whatever the steps above left as result, so a new mount and one found already in
  // place answer alike.
  if (code == TCL_OK) Tcl_SetObjResult(interp, point);
  return code;
}

// ---- the read-only handler ----------------------------------------------

// What a mount's description in ::dovran::vfs::mounts says.
struct Mount {
  // Keeps the dict alive while an operation runs. The stat and hidden pointers below are borrowed
  // from it and would dangle if the variable were changed and nothing held the old value.
  vnbind::KeepRef description;
  std::string tag;
  // The carrying file's status that every entry shows (kMountStat), or
  // null where the description has none.
  Tcl_Obj* stat[6] = {};
  bool hasMtime = false;
  Tcl_Obj* hidden = nullptr;
};

// The order matters: StatList picks values by index and treats index 3 and above as times.
const char* const kMountStat[6] = {"dev", "uid", "gid", "atime", "ctime", "mtime"};

// The value of key in dict (borrowed from it), or null.
Tcl_Obj* DictValue(Tcl_Obj* dict, const char* key) {
  vnbind::KeepRef word(Text(key));
  Tcl_Obj* value = nullptr;
  // A missing key and a value that is not a dict both give null, so callers need a single test.
  if (Tcl_DictObjGet(nullptr, dict, word, &value) != TCL_OK) return nullptr;
  return value;
}

// Fills *mount from the array element named by point. Only the description itself and its tag are
// required; the other values fall back to null or false.
int MountOf(Tcl_Interp* interp, Tcl_Obj* point, Mount* mount) {
  vnbind::KeepRef mounts(Text(kMounts));
  mount->description = vnbind::KeepRef(Tcl_ObjGetVar2(interp, mounts, point, TCL_GLOBAL_ONLY));
  if (mount->description == nullptr) {
    return Fail(interp, std::string("no mount at \"") + Tcl_GetString(point) + "\"");
  }
  Tcl_Obj* tag = DictValue(mount->description, "tag");
  if (tag == nullptr) {
    return Fail(interp, std::string("the mount at \"") + Tcl_GetString(point) + "\" has no tag");
  }
  mount->tag = Tcl_GetString(tag);
  for (int i = 0; i < 6; ++i) mount->stat[i] = DictValue(mount->description, kMountStat[i]);
  mount->hidden = DictValue(mount->description, "hidden");
  int has = 0;
  Tcl_Obj* value = DictValue(mount->description, "hasMtime");
  // Parsed without an interpreter, so a missing or unreadable value leaves no message and the
  // default of false stands.
  if (value != nullptr && Tcl_GetBooleanFromObj(nullptr, value, &has) == TCL_OK) {
    mount->hasMtime = has != 0;
  }
  return TCL_OK;
}

// The entry at relative, under the binding lock; false with the message in
// *error when the mount's storage is gone.
bool Locate(Tcl_Interp* interp, const Mount& mount, Tcl_Obj* relative, OpenTree* tree,
            TreeIndex::Entry* entry, std::string* error) {
  // The tree found here is valid only under the lock, so the caller must hold it for as long as it
  // uses tree, not just for this call.
  VNBIND_ASSERT_LOCKED();
  if (!FindOpenTree(interp, mount.tag.c_str(), tree, error)) return false;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(relative, &length);
  *entry = tree->index->Locate(tree->dirs, text, (size_t)length);
  return true;
}

// The operands of one operation, borrowed from the command's words and so valid only until it
// returns. The relative path finds the entry in the tree; the actual path is what MatchOp builds
// its answers from.
struct Call {
  Tcl_Interp* interp;
  Mount mount;
  Tcl_Obj* point;
  Tcl_Obj* relative;
  Tcl_Obj* actual;
  Tcl_Obj* const* args;
  int argCount;
};

Tcl_WideInt CellNumber(const c4_RowRef& row, const c4_Property& prop) {
  vnbind::KeepRef value(vnbind::CellValue(row, prop));
  Tcl_WideInt number = 0;
  // A null cell, or one that is not a number, counts as 0.
  if (value != nullptr) Tcl_GetWideIntFromObj(nullptr, value, &number);
  return number;
}

// The stat list of an entry, as `file stat` of the writable handler
// gives it (dir and file rows of the tree, the carrying file's times).
Tcl_Obj* StatList(const Mount& mount, const MountEntry& entry) {
  Tcl_Obj* stat = Tcl_NewListObj(0, nullptr);
  auto add = [stat](const char* key, Tcl_Obj* value) {
    Tcl_ListObjAppendElement(nullptr, stat, Text(key));
    Tcl_ListObjAppendElement(nullptr, stat, value);
  };
  auto carried = [&mount, &entry](int i) {
    // Indexes 3 to 5 are the times. A file with its own mtime of 1000 shows 1000 as atime, ctime
    // and mtime, while dev, uid and gid still come from the carrying file.
    if (i >= 3 && entry.hasMtime) return Tcl_NewWideIntObj(entry.mtime);
    return mount.stat[i] != nullptr ? mount.stat[i] : Tcl_NewIntObj(0);
  };
  add("dev", carried(0));
  add("nlink", Tcl_NewIntObj(1));
  add("uid", carried(1));
  add("gid", carried(2));
  add("atime", carried(3));
  add("ctime", carried(4));
  add("mtime", carried(5));
  add("type", Text(entry.directory ? "directory" : "file"));
  add("size", Tcl_NewWideIntObj(entry.size));
  add("ino", Tcl_NewWideIntObj(entry.ino));
  // Must stay the last pair, because AttributesOp takes the mode from the end of the list. No
  // write bits are given, in keeping with the EROFS answers.
  add("mode", Tcl_NewIntObj(entry.directory ? 0555 : 0444));
  return stat;
}

// The entry's stat list, or null (with the interpreter's result set or a
// POSIX error signalled in *code).
Tcl_Obj* Stat(Call& call, int* code) {
  MountEntry entry;
  std::string error;
  int length = 0;
  const char* relative = Tcl_GetStringFromObj(call.relative, &length);
  // The look-up takes the binding lock itself and has released it on return, so the POSIX error
  // below is evaluated without it.
  if (!FindMountEntry(call.interp, call.mount.tag.c_str(), call.mount.hasMtime, relative,
                      (size_t)length, &entry, &error)) {
    *code = Fail(call.interp, error);
    return nullptr;
  }
  if (!entry.exists) {
    *code = Posix(call.interp, ENOENT);
    return nullptr;
  }
  return StatList(call.mount, entry);
}

// A null list means that Stat has already reported the reason, so its code is returned as it is.
int StatOp(Call& call) {
  int code = TCL_OK;
  Tcl_Obj* stat = Stat(call, &code);
  if (stat == nullptr) return code;
  Tcl_SetObjResult(call.interp, stat);
  return TCL_OK;
}

int AccessOp(Call& call) {
  int mode = 0;
  if (call.argCount != 1 || Tcl_GetIntFromObj(call.interp, call.args[0], &mode) != TCL_OK) {
    return Posix(call.interp, EINVAL);
  }
  TreeIndex::Entry entry;
  std::string error;
  {
    // The lock covers the look-up alone; the entry is a value of its own and is tested after the
    // block.
    vnbind::LockHold hold(call.interp);
    OpenTree tree;
    if (!Locate(call.interp, call.mount, call.relative, &tree, &entry, &error)) {
      return Fail(call.interp, error);
    }
  }
  // The order decides which error is seen. A missing entry gives ENOENT even for a write request,
  // and mode 3 on a file gives EROFS rather than EACCES. Mode 1 on a directory succeeds.
  if (entry.kind == TreeIndex::kNone) return Posix(call.interp, ENOENT);
  if (mode & kWriteAccess) return Posix(call.interp, EROFS);
  if ((mode & kExecuteAccess) && entry.kind == TreeIndex::kFile) return Posix(call.interp, EACCES);
  Tcl_ResetResult(call.interp);
  return TCL_OK;
}

// The names of dir's entries that match pattern, sorted, without
// repetitions; the root's hidden entries left out.
int MatchOp(Call& call) {
  int types = 0;
  if (call.argCount != 2 || Tcl_GetIntFromObj(call.interp, call.args[1], &types) != TCL_OK) {
    return Posix(call.interp, EINVAL);
  }
  const char* pattern = Tcl_GetString(call.args[0]);
  // A mask of 0 asks for both kinds. A mask of 4 lists directories alone, 16 plain files alone,
  // and 20 both.
  const bool dirs = types == 0 || (types & kTypeDirectory);
  const bool files = types == 0 || (types & kTypeFile);
  TreeIndex::Entry entry;
  std::string error;
  std::vector<std::string> names;
  {
    vnbind::LockHold hold(call.interp);
    OpenTree tree;
    if (!Locate(call.interp, call.mount, call.relative, &tree, &entry, &error)) {
      return Fail(call.interp, error);
    }
    // An empty pattern asks about the path itself, so no names are gathered for it. Otherwise they
    // are copied out under the lock and filtered after it.
    if (entry.kind == TreeIndex::kDirectory && *pattern != '\0') {
      tree.index->Names(tree.dirs, entry.dir, dirs, files, &names);
    }
  }
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  // Made the result while still empty, so each return below leaves a valid list. The interpreter
  // holds the one reference, so the list can still be appended to.
  Tcl_SetObjResult(call.interp, result);
  // A missing path is answered with an empty list, not with an error.
  if (entry.kind == TreeIndex::kNone) return TCL_OK;
  if (*pattern == '\0') {
    // Whether the path itself is of the types asked for.
    if ((entry.kind == TreeIndex::kDirectory && dirs) ||
        (entry.kind == TreeIndex::kFile && files)) {
      Tcl_ListObjAppendElement(nullptr, result, call.actual);
    }
    return TCL_OK;
  }
  if (entry.kind != TreeIndex::kDirectory) return TCL_OK;
  // Names that begin with a dot are matched too: the vfs core cannot tell a
  // request for hidden files from an ordinary one, and leaving them out
  // would lose them in [file copy] of a directory.
  std::vector<std::string> kept;
  for (std::string& name : names) {
    if (Tcl_StringMatch(name.c_str(), pattern)) kept.push_back(std::move(name));
  }
  // Directory row 0 is the root. Hidden names are compared exactly, not as patterns, and an entry
  // of the same name deeper in the tree stays listed.
  if (entry.dir == 0 && call.mount.hidden != nullptr) {
    int count = 0;
    Tcl_Obj** hidden = nullptr;
    if (Tcl_ListObjGetElements(nullptr, call.mount.hidden, &count, &hidden) == TCL_OK) {
      for (int i = 0; i < count; ++i) {
        const std::string name = Tcl_GetString(hidden[i]);
        kept.erase(std::remove(kept.begin(), kept.end(), name), kept.end());
      }
    }
  }
  // Sorting by bytes also brings equal names together, which the removal of repetitions below
  // depends on, as it drops only neighbours.
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return strcmp(a.c_str(), b.c_str()) < 0;
  });
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // Joined as text: [file join] would take a name such as ~x for a home
  // directory.
  const std::string prefix = std::string(Tcl_GetString(call.actual)) + "/";
  for (const std::string& name : kept) {
    Tcl_ListObjAppendElement(nullptr, result, Text(prefix + name));
  }
  return TCL_OK;
}

// A memo channel that reads a copy of data: the only row of a storage of
// its own in memory, which the channel keeps alive until it is closed.
Tcl_Channel CopyChannel(Tcl_Interp* interp, const std::string& data, const vnbind::Message** why) {
  VNBIND_ASSERT_LOCKED();
  const c4_BytesProp kData("data");
  c4_Storage scratch;
  c4_View view = scratch.ViewByDescription("file[data:B]");
  view.SetSize(1);
  kData(view[0]) = c4_Bytes(data.data(), (int)data.size());
  // The storage gets a new claim of its own, whereas a read in place passes the claim of the
  // mounted storage.
  return vnbind::MemoChannel::Open(interp, scratch, std::make_shared<vnbind::StorageClaim>(), view,
                                   kData, 0, vnbind::MemoChannel::kRead, why);
}

// The vfs core passes a coarse mode: "" or r to read, w or w+ to write
// afresh, a or a+ for everything else that writes.
int OpenOp(Call& call) {
  if (call.argCount < 1) return Posix(call.interp, EINVAL);
  const char* mode = Tcl_GetString(call.args[0]);
  const bool read = strcmp(mode, "") == 0 || strcmp(mode, "r") == 0;
  static const char* const kWriting[] = {"w", "w+", "a", "a+", "r+", nullptr};
  bool writing = false;
  for (const char* const* m = kWriting; *m != nullptr; ++m)
    writing = writing || strcmp(mode, *m) == 0;
  // Modes are matched as whole words, so a mode outside both sets, such as "rb", is refused before
  // the tree is touched.
  if (!read && !writing) return Posix(call.interp, EINVAL);

  TreeIndex::Entry entry;
  std::string error;
  Tcl_Channel channel = nullptr;
  const vnbind::Message* why = nullptr;
  bool damaged = false;
  {
    vnbind::LockHold hold(call.interp);
    OpenTree tree;
    if (!Locate(call.interp, call.mount, call.relative, &tree, &entry, &error)) {
      return Fail(call.interp, error);
    }
    if (read && entry.kind == TreeIndex::kFile) {
      const c4_View files = TreeIndex::FilesOf(tree.dirs, entry.dir);
      const c4_RowRef row = files[entry.row];
      // A file of size 5000 whose cell holds 5000 bytes is opened in place. If the cell holds
      // 1800, FileContents first produces the data and the channel reads a copy.
      if ((int32_t)kSize(row) == vnbind::CellSize(row, kContents)) {
        // Stored as is in a datafile that cannot change: read in place.
        channel = vnbind::MemoChannel::Open(call.interp, tree.storage->storage, tree.storage->claim,
                                            files, kContents, entry.row, vnbind::MemoChannel::kRead,
                                            &why);
      } else {
        std::string data;
        damaged = !FileContents(files, entry.row, &data);
        if (!damaged) channel = CopyChannel(call.interp, data, &why);
      }
    }
  }
  // The order of these tests chooses the error: a directory gives EISDIR in either mode, writing
  // gives EROFS whether or not the file exists, and ENOENT is left for reading a missing file.
  if (entry.kind == TreeIndex::kDirectory) return Posix(call.interp, EISDIR);
  if (!read) return Posix(call.interp, EROFS);
  if (entry.kind == TreeIndex::kNone) return Posix(call.interp, ENOENT);
  if (damaged) return Posix(call.interp, EIO);
  // Reached when opening the channel failed; the binding's reason is used if it gave one.
  if (channel == nullptr) return Fail(call.interp, why != nullptr ? why->text : "cannot read");
  Tcl_Obj* name = Text(Tcl_GetChannelName(channel));
  Tcl_SetObjResult(call.interp, Tcl_NewListObj(1, &name));
  return TCL_OK;
}

// Follows Tcl's protocol for file attributes: no argument lists the names, one argument is the
// index of the attribute to read, and more are an attempt to set one. The entry is looked up
// first, so a missing one gives ENOENT in each case.
int AttributesOp(Call& call) {
  int code = TCL_OK;
  Tcl_Obj* stat = Stat(call, &code);
  if (stat == nullptr) return code;
  Tcl_IncrRefCount(stat);
  // The position in this table is the index passed back for reading, so the order must match the
  // tests for 0 and 1 below.
  static const char* const kNames[] = {"-permissions", "-stored"};
  if (call.argCount == 0) {
    Tcl_Obj* names[2] = {Text(kNames[0]), Text(kNames[1])};
    Tcl_SetObjResult(call.interp, Tcl_NewListObj(2, names));
  } else if (call.argCount > 1) {
    code = Posix(call.interp, EROFS);
  } else {
    int index = -1;
    code = Tcl_GetIntFromObj(call.interp, call.args[0], &index);
    Tcl_ResetResult(call.interp);
    if (code == TCL_OK && index == 0) {
      // The stat list ends with the mode.
      Tcl_Obj* mode = nullptr;
      int count = 0;
      Tcl_ListObjLength(nullptr, stat, &count);
      Tcl_ListObjIndex(nullptr, stat, count - 1, &mode);
      int bits = 0;
      Tcl_GetIntFromObj(nullptr, mode, &bits);
      // A file's 0444 is shown as 00444 and a directory's 0555 as 00555.
      Tcl_SetObjResult(call.interp, Tcl_ObjPrintf("%05o", bits));
    } else if (code == TCL_OK && index == 1) {
      TreeIndex::Entry entry;
      std::string error;
      int stored = 0;
      vnbind::LockHold hold(call.interp);
      OpenTree tree;
      if (!Locate(call.interp, call.mount, call.relative, &tree, &entry, &error)) {
        code = Fail(call.interp, error);
      } else if (entry.kind == TreeIndex::kFile) {
        const c4_View files = TreeIndex::FilesOf(tree.dirs, entry.dir);
        // This is the length of the cell, which differs from the size in the stat list when the
        // contents are not stored as is. A directory keeps the 0 set above.
        stored = vnbind::CellSize(files[entry.row], kContents);
      }
      if (code == TCL_OK) Tcl_SetObjResult(call.interp, Tcl_NewIntObj(stored));
    }
  }
  Tcl_DecrRefCount(stat);
  return code;
}

int ReadOnlyCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 6) {
    Tcl_WrongNumArgs(interp, 1, objv, "point op root relative actual ?arg ...?");
    return TCL_ERROR;
  }
  // Words 1 to 5 are point, op, root, relative and actual; root is not used. The operation's own
  // arguments start at word 6, so argCount is 0 when there are none.
  Call call{interp, Mount(), objv[1], objv[4], objv[5], objv + 6, objc - 6};
  static const char* const kOps[] = {"stat",
                                     "access",
                                     "matchindirectory",
                                     "open",
                                     "fileattributes",
                                     "createdirectory",
                                     "removedirectory",
                                     "deletefile",
                                     "utime",
                                     nullptr};
  // Numbers the first five names of kOps and must keep their order. The names after them are the
  // changes, which is what makes the comparison with kAttributes work.
  enum { kStat, kAccess, kMatch, kOpen, kAttributes };
  int op = -1;
  if (Tcl_GetIndexFromObj(nullptr, objv[2], kOps, "operation", TCL_EXACT, &op) != TCL_OK) {
    return Posix(interp, EINVAL);
  }
  // Refused before the description is read, so these operations give EROFS without a look at the
  // mount or the entry.
  if (op > kAttributes) return Posix(interp, EROFS);
  if (MountOf(interp, call.point, &call.mount) != TCL_OK) return TCL_ERROR;
  switch (op) {
    case kStat:
      return StatOp(call);
    case kAccess:
      return AccessOp(call);
    case kMatch:
      return MatchOp(call);
    case kOpen:
      return OpenOp(call);
    // Changes were turned away above, so only kAttributes arrives here.
    default:
      return AttributesOp(call);
  }
}

}  // namespace

// Takes the binding lock itself and copies what it finds into *entry, so the caller needs no lock
// to use the answer. A missing entry is still a success, with exists false; false is returned only
// when the storage is not found.
bool FindMountEntry(Tcl_Interp* interp, const char* tag, bool withMtime, const char* relative,
                    size_t length, MountEntry* entry, std::string* error) {
  vnbind::LockHold hold(interp);
  OpenTree tree;
  if (!FindOpenTree(interp, tag, &tree, error)) return false;
  const TreeIndex::Entry found = tree.index->Locate(tree.dirs, relative, length);
  *entry = MountEntry();
  entry->exists = found.kind != TreeIndex::kNone;
  entry->directory = found.kind == TreeIndex::kDirectory;
  // Directories are numbered by their dirs row, files by their row below it.
  entry->ino = (Tcl_WideInt)(found.dir + 1) << 32;
  if (found.kind == TreeIndex::kFile) {
    const c4_View files = TreeIndex::FilesOf(tree.dirs, found.dir);
    // Adding 1 keeps a file in row 0 from sharing its directory's number: directory row 0 has
    // 4294967296, and its first file 4294967297.
    entry->ino += found.row + 1;
    entry->size = CellNumber(files[found.row], kSize);
    // Otherwise hasMtime stays false, and StatList shows the carrying file's times instead.
    if (withMtime) {
      entry->hasMtime = true;
      entry->mtime = CellNumber(files[found.row], kMtime);
    }
  }
  return true;
}

int IsMounted(Tcl_Interp* interp, Tcl_Obj* point, bool* mounted) {
  Tcl_Obj* words[2] = {Text("::vfs::filesystem"), Text("info")};
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  int code = Tcl_EvalObjv(interp, 2, words, 0);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  if (code != TCL_OK) return code;
  Tcl_Obj* points = Tcl_GetObjResult(interp);
  // The item array belongs to this list, so the list is held until the comparison is done.
  Tcl_IncrRefCount(points);
  int count = 0;
  Tcl_Obj** items = nullptr;
  code = Tcl_ListObjGetElements(interp, points, &count, &items);
  *mounted = false;
  // Compares plain text, so point must be in the resolved form under which it was mounted.
  const char* wanted = Tcl_GetString(point);
  for (int i = 0; code == TCL_OK && i < count && !*mounted; ++i) {
    *mounted = strcmp(Tcl_GetString(items[i]), wanted) == 0;
  }
  Tcl_DecrRefCount(points);
  // On success the list of mounts is not left behind as a result; on failure the message stays for
  // the caller.
  if (code == TCL_OK) Tcl_ResetResult(interp);
  return code;
}

bool HasVfsCore(Tcl_Interp* interp) {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp, kVfsCommand, &info) && !IsStandIn(interp, kVfsCommand);
}

int MountWithVfs(Tcl_Interp* interp, Tcl_Obj* point, bool writable) {
  // The core appends op, root, relative and actual to this prefix, which gives the word order that
  // ReadOnlyCmd expects, with point first.
  Tcl_Obj* handler[2] = {Text(writable ? "::dovran::vfs::handler" : "::dovran::vfs::readonly"),
                         point};
  Tcl_Obj* words[4] = {Text("::vfs::filesystem"), Text("mount"), point, Tcl_NewListObj(2, handler)};
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  const int code = Tcl_EvalObjv(interp, 4, words, 0);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  return code;
}

// The commands carry no client data: what they need is found through the interpreter and the array
// of descriptions.
void CreateMountCommands(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::vfs::resolve", ResolveCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::vfs::mount", MountCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::dovran::vfs::readonly", ReadOnlyCmd, nullptr, nullptr);
}

}  // namespace dovran
