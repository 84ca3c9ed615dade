// The runtime's application-initialisation routine, handed to Tcl_Main.
#pragma once

#include <tcl.h>

// Returns TCL_OK, or TCL_ERROR with the message as the interpreter result;
// Tcl_Main reports that message and still runs the script or the shell.
int dovranAppInit(Tcl_Interp* interp);
