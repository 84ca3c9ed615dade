// Init routines of the extensions the runtime carries but does not build:
// the virtual-filesystem core and the threading extension. Their shared
// objects are built into the executable (embedded_extension.h); the
// routines below load them from there on first use.
#ifndef DOVRAN_STARTUP_EXTENSIONS_H
#define DOVRAN_STARTUP_EXTENSIONS_H

#include <tcl.h>

namespace dovran {

// Loading the vfs core also makes the thread's deferred mounts
// (deferred_mount.h).
int VfsInit(Tcl_Interp* interp);
int ThreadInit(Tcl_Interp* interp);

// Whether an interpreter of this thread has loaded the vfs core.
bool VfsLoadedInThread();

}  // namespace dovran

#endif  // DOVRAN_STARTUP_EXTENSIONS_H
