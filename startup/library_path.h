// Package pwb: the librarypath command, which reports the interpreter's
// library path and points the encoding search at another directory.
#pragma once

#include <tcl.h>

extern "C" int Pwb_Init(Tcl_Interp* interp);
