// Entry points of the static interpreter library that its public headers
// leave out. They are stable within Tcl 8.6 and the runtime links that
// library statically, so declaring them here is enough.
#ifndef DOVRAN_STARTUP_TCL_INTERNAL_H
#define DOVRAN_STARTUP_TCL_INTERNAL_H

#include <tcl.h>

extern "C" {
// Keeps the pointer (no copy) and evaluates the text first in Tcl_Init.
const char* TclSetPreInitScript(const char* script);
// The directories the interpreter searches for its own script library.
Tcl_Obj* TclGetLibraryPath(void);
// Chooses the system encoding again from the process environment.
void TclpSetInitialEncodings(void);
// Turns the TCL_RETURN code of a script into the code and result that its
// return options ask for (as `source` does with a file's return).
int TclUpdateReturnInfo(Tcl_Interp* interp);
// Makes nsPtr the current namespace until the frame is popped, as a
// command evaluated at global level has it (isProcCallFrame 0).
int Tcl_PushCallFrame(Tcl_Interp* interp, Tcl_CallFrame* framePtr, Tcl_Namespace* nsPtr,
                      int isProcCallFrame);
void Tcl_PopCallFrame(Tcl_Interp* interp);
}

#endif  // DOVRAN_STARTUP_TCL_INTERNAL_H
