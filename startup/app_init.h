// The runtime's application-initialisation routine, handed to Tcl_Main.
#ifndef DOVRAN_STARTUP_APP_INIT_H
#define DOVRAN_STARTUP_APP_INIT_H

#include <tcl.h>

// Returns TCL_OK, or TCL_ERROR with the message as the interpreter result;
// Tcl_Main reports that message and still runs the script or the shell.
int DovranAppInit(Tcl_Interp* interp);

#endif  // DOVRAN_STARTUP_APP_INIT_H
