#include "startup/extensions.h"

#include "startup/embedded_extension.h"

// Paths of the shared objects inside the attached database; the build
// passes the same paths to the image builder.
#ifndef DOVRAN_VFS_MEMBER
#error "DOVRAN_VFS_MEMBER must name the vfs core's place in the image"
#endif
#ifndef DOVRAN_THREAD_MEMBER
#error "DOVRAN_THREAD_MEMBER must name the Thread extension's place in the image"
#endif

namespace dovran {

namespace {

EmbeddedExtension vfsExtension("vfs", DOVRAN_VFS_MEMBER, "Vfs_Init");
EmbeddedExtension threadExtension("Thread", DOVRAN_THREAD_MEMBER,
                                  "Thread_Init");

}  // namespace

int VfsInit(Tcl_Interp* interp) { return vfsExtension.Init(interp); }

int ThreadInit(Tcl_Interp* interp) { return threadExtension.Init(interp); }

}  // namespace dovran
