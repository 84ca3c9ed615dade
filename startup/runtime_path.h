// Package dovranpath: the process-wide runtime path, the file name of the
// executable that carries the attached database.
#ifndef DOVRAN_STARTUP_RUNTIME_PATH_H
#define DOVRAN_STARTUP_RUNTIME_PATH_H

#include <tcl.h>

extern "C" int Dovranpath_Init(Tcl_Interp* interp);

#endif  // DOVRAN_STARTUP_RUNTIME_PATH_H
