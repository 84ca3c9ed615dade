// Init routines of the extensions the runtime carries but does not build:
// the virtual-filesystem core and the threading extension. They come from
// the shared objects linked into the executable; only packages.cc refers to
// them, so a loader that supplies them another way replaces this header.
#pragma once

#include <tcl.h>

extern "C" {
int Vfs_Init(Tcl_Interp* interp);
int Thread_Init(Tcl_Interp* interp);
}
