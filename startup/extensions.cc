// The shared objects of the carried extensions, built into the executable.

#include "startup/extensions.h"

#include "startup/deferred_mount.h"
#include "startup/embedded_extension.h"
#include "startup/tcl_internal.h"

// The shared objects of the two extensions are built into the executable:
// the build names their files, and the assembler copies their bytes into
// the read-only data between a start and an end symbol.
#if !defined(DOVRAN_VFS_OBJECT) || !defined(DOVRAN_THREAD_OBJECT)
#error "DOVRAN_VFS_OBJECT and DOVRAN_THREAD_OBJECT must name the shared objects"
#endif

// One assembler line per line of text.
// clang-format off
#define DOVRAN_CARRY(symbol, file)                  \
  ".section .rodata\n"                              \
  ".balign 64\n"                                    \
  ".hidden " #symbol "_start\n"                     \
  ".globl " #symbol "_start\n" #symbol "_start:\n"  \
  ".incbin \"" file "\"\n"                          \
  ".hidden " #symbol "_end\n"                       \
  ".globl " #symbol "_end\n" #symbol "_end:\n"      \
  ".previous\n"
// clang-format on

asm(DOVRAN_CARRY(dovran_vfs_object, DOVRAN_VFS_OBJECT)
        DOVRAN_CARRY(dovran_thread_object, DOVRAN_THREAD_OBJECT));

extern "C" {
extern const char dovran_vfs_object_start[];
extern const char dovran_vfs_object_end[];
extern const char dovran_thread_object_start[];
extern const char dovran_thread_object_end[];
}

namespace dovran {

namespace {

// The file name part of a path, for the loader and for messages.
const char* FileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

EmbeddedExtension vfsExtension("vfs", FileName(DOVRAN_VFS_OBJECT), dovran_vfs_object_start,
                               static_cast<size_t>(dovran_vfs_object_end - dovran_vfs_object_start),
                               "Vfs_Init");
EmbeddedExtension threadExtension(
    "Thread", FileName(DOVRAN_THREAD_OBJECT), dovran_thread_object_start,
    static_cast<size_t>(dovran_thread_object_end - dovran_thread_object_start), "Thread_Init");

// Set once an interpreter of the thread has loaded the vfs core.
thread_local bool vfsLoaded = false;

}  // namespace

int VfsInit(Tcl_Interp* interp) {
  // A deferred mount (or the stand-in for ::vfs::filesystem) may have
  // initialised the vfs core in this interpreter without `load`, which
  // then only records it.
  static const char kInitialised[] = "dovran-vfs-initialised";
  if (Tcl_GetAssocData(interp, kInitialised, nullptr) == nullptr) {
    // The init routine names its commands relative to the current
    // namespace, as `load` at global level has it; called directly from
    // inside a procedure of another namespace, it would create them there.
    Tcl_CallFrame frame;
    Tcl_PushCallFrame(interp, &frame, Tcl_GetGlobalNamespace(interp), 0);
    const int code = vfsExtension.Init(interp);
    Tcl_PopCallFrame(interp);
    if (code != TCL_OK) return code;
    Tcl_SetAssocData(interp, kInitialised, nullptr, interp);
  }
  vfsLoaded = true;
  MountDeferred(nullptr);
  return TCL_OK;
}

bool VfsLoadedInThread() { return vfsLoaded; }

int ThreadInit(Tcl_Interp* interp) { return threadExtension.Init(interp); }

}  // namespace dovran
