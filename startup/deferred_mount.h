// Read-only mounts made when first needed. Loading the vfs core (its
// shared object is written to a memory file and opened by the dynamic
// loader) costs a start more than anything else the boot does, and a
// script that never reads the runtime's library does not need it.
//
// A deferred mount is served by a filesystem of the runtime's own until
// then: it claims the paths below the mount point of its thread, answers
// stat and access itself (from the tree, as the read-only handler would),
// and for any other operation (open, listings, attributes, changes) first
// loads the vfs core, mounts through it and hands the operation over. So
// does the first use of ::vfs::filesystem in an interpreter that booted
// (which looks as if it had loaded the vfs package: StandInForVfsCore).
#ifndef DOVRAN_STARTUP_DEFERRED_MOUNT_H
#define DOVRAN_STARTUP_DEFERRED_MOUNT_H

#include <tcl.h>

#include <string>

namespace dovran {

// The carrying file's status that a read-only mount's entries show.
struct CarrierStatus {
  Tcl_WideInt dev = 0;
  Tcl_WideInt uid = 0;
  Tcl_WideInt gid = 0;
  Tcl_WideInt atime = 0;
  Tcl_WideInt mtime = 0;
  Tcl_WideInt ctime = 0;
};

// Records a read-only mount of the storage open as tag in interp at point
// (its mount description is already in ::dovran::vfs::mounts), to be made
// in interp when first needed.
void DeferMount(Tcl_Interp* interp, const std::string& point, const std::string& tag, bool hasMtime,
                const CarrierStatus& carrier);

// Whether this thread has a deferred mount at point.
bool IsDeferred(const std::string& point);

// Makes this thread's deferred mounts now: every one, or the one at point
// (when not null). A point the vfs core has mounted meanwhile is left as
// it is. The vfs core is loaded into the mounting interpreters by its init
// routine, never by `load`: this may run in the middle of any file
// operation, also of `load` reading a library file below the mount point
// while it holds the interpreter library's lock on loading. Failures are
// reported on standard error, once for each reason; a mount that failed
// stays deferred, is tried again by the next operation that needs it, and
// until made fails those operations with the error number of its failure
// (stat and access still answer from the tree).
void MountDeferred(const char* point);

// Makes interp look as if it had loaded the vfs core, as the boot did
// before mounts were deferred: the package vfs is provided and listed by
// [info loaded], and ::vfs::filesystem is a stand-in whose first call
// loads the vfs core (and so makes the thread's deferred mounts).
void StandInForVfsCore(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_DEFERRED_MOUNT_H
