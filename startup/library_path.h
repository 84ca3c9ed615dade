// Package pwb: the librarypath command, which reports the interpreter's
// library path and points the encoding search at another directory.
#ifndef DOVRAN_STARTUP_LIBRARY_PATH_H
#define DOVRAN_STARTUP_LIBRARY_PATH_H

#include <tcl.h>

extern "C" int Pwb_Init(Tcl_Interp* interp);

#endif  // DOVRAN_STARTUP_LIBRARY_PATH_H
