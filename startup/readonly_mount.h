// Mounting an attached database as a directory, and the filesystem handler
// of read-only mounts, in C: the operations every start and every package
// search runs (stat, access, listings, reading files) cost a look-up in a
// tree index instead of a handler procedure compiled and run. Writable
// mounts keep the handler of the runtime's vfs.tcl, which their changes
// need.
#ifndef DOVRAN_STARTUP_READONLY_MOUNT_H
#define DOVRAN_STARTUP_READONLY_MOUNT_H

#include <tcl.h>

namespace dovran {

// Creates in interp:
//
// ::dovran::vfs::resolve path
//     The path with every symbolic link resolved, its last part included.
//
// ::dovran::vfs::mount tag path ?-writable bool? ?-hide names?
//     Mounts the database open as tag (a storage of the binding) on the
//     resolved path of the file that carries it, and returns that mount
//     point; a point this thread has mounted already is left as it is.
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

}  // namespace dovran

#endif  // DOVRAN_STARTUP_READONLY_MOUNT_H
