// Deferred read-only mounts, and the filesystem that stands for them.

#include "startup/deferred_mount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "binding/keep_ref.h"
#include "startup/extensions.h"
#include "startup/readonly_mount.h"
#include "startup/stand_in.h"

namespace dovran {

namespace {

struct Deferred {
  Tcl_Interp* interp;
  std::string point;
  std::string tag;
  bool hasMtime;
  CarrierStatus carrier;
  // Why the last try to make the mount failed (reported once), if it did.
  std::string failure;
};

// Mounts are the vfs core's per thread, and so are the deferred ones.
thread_local std::vector<Deferred> deferred;
// Set while this thread makes its deferred mounts: the paths are the vfs
// core's business then.
thread_local bool mounting = false;
// The error number of the last failed try to make a mount, which the
// operation that needed it reports.
thread_local int failedErrno = 0;

extern const Tcl_Filesystem kDeferredFilesystem;

// The deferred mount whose point is path or lies above it, and the path
// relative to the point; null for a path outside every one.
const Deferred* Owner(Tcl_Obj* path, std::string* relative) {
  if (deferred.empty() || mounting) return nullptr;
  Tcl_Obj* normal = Tcl_FSGetNormalizedPath(nullptr, path);
  if (normal == nullptr) return nullptr;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(normal, &length);
  for (const Deferred& mount : deferred) {
    const size_t n = mount.point.size();
    if ((size_t)length < n || memcmp(text, mount.point.data(), n) != 0) continue;
    if ((size_t)length == n) {
      if (relative != nullptr) relative->clear();
      return &mount;
    }
    if (text[n] == '/') {
      if (relative != nullptr) relative->assign(text + n + 1, length - n - 1);
      return &mount;
    }
  }
  return nullptr;
}

// The filesystem that serves path once its mount is made: the vfs core's,
// or whichever claims it otherwise. Null with *failed set (and the error
// number) when the mount could not be made: the path stays this
// filesystem's, and the next operation that needs the mount tries again.
const Tcl_Filesystem* MountedFilesystem(Tcl_Obj* path, bool* failed) {
  std::string relative;
  if (const Deferred* mount = Owner(path, &relative)) {
    const std::string point = mount->point;
    MountDeferred(point.c_str());
  }
  const Tcl_Filesystem* fs = Tcl_FSGetFileSystemForPath(path);
  *failed = fs == &kDeferredFilesystem;
  if (!*failed) return fs;
  Tcl_SetErrno(failedErrno != 0 ? failedErrno : EIO);
  return nullptr;
}

const Tcl_Filesystem* MountedFilesystem(Tcl_Obj* path) {
  bool failed = false;
  return MountedFilesystem(path, &failed);
}

int PathInFilesystem(Tcl_Obj* path, ClientData*) { return Owner(path, nullptr) ? TCL_OK : -1; }

// The entry at path as the read-only handler shows it; false (errno set)
// when there is none. The storage gone, the vfs core answers instead.
bool Entry(Tcl_Obj* path, MountEntry* entry, const Deferred** owner) {
  std::string relative;
  const Deferred* mount = Owner(path, &relative);
  std::string error;
  if (mount == nullptr || !FindMountEntry(mount->interp, mount->tag.c_str(), mount->hasMtime,
                                          relative.data(), relative.size(), entry, &error)) {
    *owner = nullptr;
    return false;
  }
  *owner = mount;
  if (!entry->exists) Tcl_SetErrno(ENOENT);
  return entry->exists;
}

int Stat(Tcl_Obj* path, Tcl_StatBuf* buf) {
  MountEntry entry;
  const Deferred* mount = nullptr;
  if (!Entry(path, &entry, &mount)) {
    if (mount != nullptr) return -1;
    bool failed = false;
    const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
    if (fs != nullptr && fs->statProc != nullptr) return fs->statProc(path, buf);
    if (!failed) Tcl_SetErrno(ENOENT);
    return -1;
  }
  memset(buf, 0, sizeof *buf);
  buf->st_mode = entry.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  buf->st_nlink = 1;
  buf->st_dev = (dev_t)mount->carrier.dev;
  // The vfs core keeps the low 32 bits of the handler's number.
  buf->st_ino = (ino_t)(uint32_t)entry.ino;
  buf->st_uid = (uid_t)mount->carrier.uid;
  buf->st_gid = (gid_t)mount->carrier.gid;
  buf->st_size = (off_t)entry.size;
  buf->st_atime = (time_t)(entry.hasMtime ? entry.mtime : mount->carrier.atime);
  buf->st_mtime = (time_t)(entry.hasMtime ? entry.mtime : mount->carrier.mtime);
  buf->st_ctime = (time_t)(entry.hasMtime ? entry.mtime : mount->carrier.ctime);
  return 0;
}

int Access(Tcl_Obj* path, int mode) {
  MountEntry entry;
  const Deferred* mount = nullptr;
  if (!Entry(path, &entry, &mount)) {
    if (mount != nullptr) return -1;
    bool failed = false;
    const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
    if (fs != nullptr && fs->accessProc != nullptr) return fs->accessProc(path, mode);
    if (!failed) Tcl_SetErrno(ENOENT);
    return -1;
  }
  int error = 0;
  if (mode & W_OK) {
    error = EROFS;
  } else if ((mode & X_OK) && !entry.directory) {
    error = EACCES;
  }
  if (error == 0) return 0;
  Tcl_SetErrno(error);
  return -1;
}

// ---- everything else: mounted first, then handed over -----------------

Tcl_Obj* PathType(Tcl_Obj* path) {
  const Tcl_Filesystem* fs = MountedFilesystem(path);
  return fs != nullptr && fs->filesystemPathTypeProc != nullptr ? fs->filesystemPathTypeProc(path)
                                                                : nullptr;
}

Tcl_Channel Open(Tcl_Interp* interp, Tcl_Obj* path, int mode, int permissions) {
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->openFileChannelProc != nullptr) {
    return fs->openFileChannelProc(interp, path, mode, permissions);
  }
  if (!failed) Tcl_SetErrno(ENOENT);
  if (interp != nullptr) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(path),
                                           Tcl_PosixError(interp)));
  }
  return nullptr;
}

int Match(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path, const char* pattern,
          Tcl_GlobTypeData* types) {
  // Asked for mount points inside a directory of another filesystem: a
  // deferred mount lies on a file that one lists itself.
  if (types != nullptr && (types->type & TCL_GLOB_TYPE_MOUNT)) return TCL_OK;
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->matchInDirectoryProc != nullptr) {
    return fs->matchInDirectoryProc(interp, result, path, pattern, types);
  }
  if (failed && interp != nullptr) {
    // Not an empty listing: the directory's contents are out of reach.
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't read directory \"%s\": %s",
                                           Tcl_GetString(path), Tcl_PosixError(interp)));
    return TCL_ERROR;
  }
  return TCL_OK;
}

int Utime(Tcl_Obj* path, struct utimbuf* times) {
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->utimeProc != nullptr) return fs->utimeProc(path, times);
  if (!failed) Tcl_SetErrno(EROFS);
  return -1;
}

const char* const* AttributeNames(Tcl_Obj* path, Tcl_Obj** names) {
  const Tcl_Filesystem* fs = MountedFilesystem(path);
  if (fs != nullptr && fs->fileAttrStringsProc != nullptr) {
    return fs->fileAttrStringsProc(path, names);
  }
  *names = nullptr;
  return nullptr;
}

int AttributeGet(Tcl_Interp* interp, int index, Tcl_Obj* path, Tcl_Obj** value) {
  const Tcl_Filesystem* fs = MountedFilesystem(path);
  if (fs != nullptr && fs->fileAttrsGetProc != nullptr) {
    return fs->fileAttrsGetProc(interp, index, path, value);
  }
  return TCL_ERROR;
}

int AttributeSet(Tcl_Interp* interp, int index, Tcl_Obj* path, Tcl_Obj* value) {
  const Tcl_Filesystem* fs = MountedFilesystem(path);
  if (fs != nullptr && fs->fileAttrsSetProc != nullptr) {
    return fs->fileAttrsSetProc(interp, index, path, value);
  }
  return TCL_ERROR;
}

int CreateDirectory(Tcl_Obj* path) {
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->createDirectoryProc != nullptr) return fs->createDirectoryProc(path);
  if (!failed) Tcl_SetErrno(EROFS);
  return -1;
}

int RemoveDirectory(Tcl_Obj* path, int recursive, Tcl_Obj** error) {
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->removeDirectoryProc != nullptr) {
    return fs->removeDirectoryProc(path, recursive, error);
  }
  if (!failed) Tcl_SetErrno(EROFS);
  return -1;
}

int DeleteFile(Tcl_Obj* path) {
  bool failed = false;
  const Tcl_Filesystem* fs = MountedFilesystem(path, &failed);
  if (fs != nullptr && fs->deleteFileProc != nullptr) return fs->deleteFileProc(path);
  if (!failed) Tcl_SetErrno(EROFS);
  return -1;
}

// The type name is the vfs core's, so that [file system] tells the same
// before and after the mount is made. Copies, renames, links and loading
// are left to the interpreter's generic ways, which go through the
// operations above.
const Tcl_Filesystem kDeferredFilesystem = {
    "tclvfs",                  // typeName
    sizeof(Tcl_Filesystem),    // structureLength
    TCL_FILESYSTEM_VERSION_1,  // version
    PathInFilesystem,          // pathInFilesystemProc
    nullptr,                   // dupInternalRepProc
    nullptr,                   // freeInternalRepProc
    nullptr,                   // internalToNormalizedProc
    nullptr,                   // createInternalRepProc
    nullptr,                   // normalizePathProc
    PathType,                  // filesystemPathTypeProc
    nullptr,                   // filesystemSeparatorProc: "/"
    Stat,                      // statProc
    Access,                    // accessProc
    Open,                      // openFileChannelProc
    Match,                     // matchInDirectoryProc
    Utime,                     // utimeProc
    nullptr,                   // linkProc
    nullptr,                   // listVolumesProc
    AttributeNames,            // fileAttrStringsProc
    AttributeGet,              // fileAttrsGetProc
    AttributeSet,              // fileAttrsSetProc
    CreateDirectory,           // createDirectoryProc
    RemoveDirectory,           // removeDirectoryProc
    DeleteFile,                // deleteFileProc
    nullptr,                   // copyFileProc
    nullptr,                   // renameFileProc
    nullptr,                   // copyDirectoryProc
    nullptr,                   // lstatProc: as stat
    nullptr,                   // loadFileProc
    nullptr,                   // getCwdProc
    nullptr,                   // chdirProc: by stat and access
};

// The stand-in's loader: the vfs core's init routine.
int InitVfsCoreCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  return VfsInit(interp);
}

// An interpreter that is deleted takes its deferred mounts along, as the
// vfs core does with the mounts it serves.
void ForgetInterp(ClientData data, Tcl_Interp*) {
  Tcl_Interp* gone = static_cast<Tcl_Interp*>(data);
  for (size_t i = deferred.size(); i-- > 0;) {
    if (deferred[i].interp == gone) deferred.erase(deferred.begin() + i);
  }
}

// Makes one mount in its interpreter, leaving that interpreter's state as
// it was: this may run in the middle of any command of any interpreter.
// False when it failed: the reason goes to standard error (once for each
// reason) and failedErrno holds the error number, EIO for a failure
// without one.
bool Mount(Deferred* mount) {
  Tcl_Interp* interp = mount->interp;
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  vnbind::KeepRef point(Tcl_NewStringObj(mount->point.data(), (int)mount->point.size()));
  int code = TCL_OK;
  errno = 0;
  if (!HasVfsCore(interp)) code = VfsInit(interp);
  const int loadErrno = code != TCL_OK ? errno : 0;
  bool mounted = false;
  if (code == TCL_OK) code = IsMounted(interp, point, &mounted);
  if (code == TCL_OK && !mounted) code = MountWithVfs(interp, point, false);
  if (code != TCL_OK) {
    failedErrno = loadErrno != 0 ? loadErrno : EIO;
    const std::string why = Tcl_GetStringResult(interp);
    if (why != mount->failure) {
      fprintf(stderr, "dovran: cannot mount \"%s\": %s\n", mount->point.c_str(), why.c_str());
      mount->failure = why;
    }
  }
  Tcl_RestoreInterpState(interp, state);
  return code == TCL_OK;
}

}  // namespace

void DeferMount(Tcl_Interp* interp, const std::string& point, const std::string& tag, bool hasMtime,
                const CarrierStatus& carrier) {
  static std::once_flag registered;
  std::call_once(registered, [] { Tcl_FSRegister(nullptr, &kDeferredFilesystem); });
  deferred.push_back(Deferred{interp, point, tag, hasMtime, carrier, std::string()});
  Tcl_CallWhenDeleted(interp, ForgetInterp, interp);
  // Paths looked up before now may be cached as the native filesystem's.
  Tcl_FSMountsChanged(&kDeferredFilesystem);
}

void StandInForVfsCore(Tcl_Interp* interp) {
  if (HasVfsCore(interp) || IsStandIn(interp, "::vfs::filesystem")) return;
  static const char kLoader[] = "::dovran::vfs::initcore";
  Tcl_CreateObjCommand(interp, kLoader, InitVfsCoreCmd, nullptr, nullptr);
  vnbind::KeepRef name(Tcl_NewStringObj("::vfs::filesystem", -1));
  vnbind::KeepRef loader(Tcl_NewStringObj(kLoader, -1));
  CreateStandIn(interp, name, loader);
  Tcl_StaticPackage(interp, "vfs", VfsInit, nullptr);
  Tcl_PkgProvide(interp, "vfs", DOVRAN_VFS_VERSION);
}

bool IsDeferred(const std::string& point) {
  for (const Deferred& mount : deferred) {
    if (mount.point == point) return true;
  }
  return false;
}

void MountDeferred(const char* point) {
  if (mounting) return;
  mounting = true;
  std::vector<Deferred> now;
  for (size_t i = 0; i < deferred.size();) {
    if (point == nullptr || deferred[i].point == point) {
      now.push_back(deferred[i]);
      deferred.erase(deferred.begin() + i);
    } else {
      ++i;
    }
  }
  // A mount that failed stays deferred and is tried again when next needed:
  // a cause such as a process out of file descriptors may pass.
  for (Deferred& mount : now) {
    if (Mount(&mount)) {
      Tcl_DontCallWhenDeleted(mount.interp, ForgetInterp, mount.interp);
    } else {
      deferred.push_back(mount);
    }
  }
  mounting = false;
  // Paths cached as this filesystem's are looked up again.
  if (!now.empty()) Tcl_FSMountsChanged(&kDeferredFilesystem);
}

}  // namespace dovran
