// Package dovranpath: the process-wide runtime path, the file name of the
// executable that carries the attached database.
#pragma once

#include <tcl.h>

extern "C" int Dovranpath_Init(Tcl_Interp* interp);
