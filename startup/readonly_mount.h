// Mounting an attached database as a directory, and the filesystem handler
// of read-only mounts, in C: the operations every start and every package
// search runs (stat, access, listings, reading files) cost a look-up in a
// tree index instead of a handler procedure compiled and run. Writable
// mounts keep the handler of the runtime's vfs.tcl, which their changes
// need.
#ifndef DOVRAN_STARTUP_READONLY_MOUNT_H
#define DOVRAN_STARTUP_READONLY_MOUNT_H

#include <tcl.h>

#include <cstddef>
#include <string>

namespace dovran {

// Creates in interp:
//
// ::dovran::vfs::resolve path
//     The path with every symbolic link resolved, its last part included.
//
// ::dovran::vfs::mount tag path ?-writable bool? ?-hide names? ?-defer bool?
//     Mounts the database open as tag (a storage of the binding) on the
//     resolved path of the file that carries it, and returns that mount
//     point; a point this thread has mounted already is left as it is.
//     -defer 1 (read-only mounts only) leaves loading the vfs core and
//     mounting to the first file operation that needs them
//     (deferred_mount.h), and makes ::vfs::filesystem a stand-in that
//     loads the vfs core.
//     The mount's description goes to ::dovran::vfs::mounts(point), a dict
//     of tag, writable, hidden (the root's entries that listings leave
//     out), hasMtime (whether files carry modification times) and the
//     carrying file's dev, uid, gid, atime, mtime and ctime, which every
//     entry shows. A writable mount is served by ::dovran::vfs::handler
//     (vfs.tcl), a read-only one by:
//
// ::dovran::vfs::readonly point op root relative actual ?arg ...?
//     The vfs core's entry point for a read-only mount at point, answering
//     as the writable handler does when nothing may change: every change
//     is refused with EROFS.
void CreateMountCommands(Tcl_Interp* interp);

// An entry of a read-only mount as its handler shows it (besides the
// carrying file's status, which every entry shows).
struct MountEntry {
  bool exists = false;
  bool directory = false;
  Tcl_WideInt size = 0;
  // A file of a tree whose files carry modification times: mtime is its
  // own (its atime and ctime too).
  bool hasMtime = false;
  Tcl_WideInt mtime = 0;
  Tcl_WideInt ino = 0;
};

// The entry at relative (length bytes) in the tree of the storage open as
// tag in interp; withMtime when the tree's files carry modification times.
// False, with the reason in *error, when there is no such storage.
bool FindMountEntry(Tcl_Interp* interp, const char* tag, bool withMtime, const char* relative,
                    size_t length, MountEntry* entry, std::string* error);

// Whether the vfs core of this thread has a mount at point (the vfs core
// loaded in interp).
int IsMounted(Tcl_Interp* interp, Tcl_Obj* point, bool* mounted);

// Whether the vfs core is loaded in interp (::vfs::filesystem is there
// and no stand-in).
bool HasVfsCore(Tcl_Interp* interp);

// Mounts point through the vfs core of interp, served by the handler of
// writable or of read-only mounts.
int MountWithVfs(Tcl_Interp* interp, Tcl_Obj* point, bool writable);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_READONLY_MOUNT_H
